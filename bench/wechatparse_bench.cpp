// Parse throughput on a synthetic WeChat excerpt of 10,000 messages: one-line and two-line
// headers, multi-line contents of Chinese and Latin text, separators and blank lines.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "capture/wechatparse/parse.h"

namespace {

// The fixed seed and plain remainders, instead of library distributions, give the same excerpt on
// each run.
std::string syntheticExcerpt(int messages) {
  std::mt19937 rng(42);
  const char* senders[] = {"张三", "李四", "王小明", "Alice", "项目群-老周", "小红书运营"};
  const char* phrases[] = {"好的，收到", "明天上午十点开会，记得带上周报",
                           "这个文件我已经发到群里了，请大家查看一下",
                           "https://example.com/docs/12345 这个链接打不开",
                           "ok 👍", "周五前把方案定下来，然后跟客户确认一下预算和排期",
                           "我在路上，十分钟后到", "图片"};
  std::string out;
  for (int i = 0; i < messages; ++i) {
    // One message a minute from 8:00 to 19:59, then the next day, so times never run backwards: i
    // = 725 gives minute 5, hour 8, day 2.
    const int minute = i % 60, hour = 8 + (i / 60) % 12, day = 1 + (i / 720) % 28;
    const char* sender = senders[rng() % std::size(senders)];
    // About a quarter of the headers put the name on its own line, with a Chinese date and no
    // seconds below it.
    if (rng() % 4 == 0) {
      out += std::string(sender) + "\n2024年3月" + std::to_string(day) + "日 " +
             std::to_string(hour) + ":" + (minute < 10 ? "0" : "") + std::to_string(minute) + "\n";
    } else {
      out += std::string(sender) + " 2024-03-" + (day < 10 ? "0" : "") + std::to_string(day) +
             " " + std::to_string(hour) + ":" + (minute < 10 ? "0" : "") +
             std::to_string(minute) + ":07\n";
    }
    const int lines = 1 + static_cast<int>(rng() % 3);
    for (int l = 0; l < lines; ++l) out += std::string(phrases[rng() % std::size(phrases)]) + "\n";
    // Separators and blank lines are occasional, so most messages end only where the next header
    // begins.
    if (rng() % 50 == 0) out += "---- 以下为新消息 ----\n";
    if (rng() % 5 == 0) out += "\n";
  }
  return out;
}

void BM_Parse(benchmark::State& state) {
  const std::string text = syntheticExcerpt(10000);
  size_t messages = 0;
  for (auto _ : state) {
    auto parsed = hamlo::wechatparse::Parse(text);
    // Assigned, not summed, so the counter shows what one parse found, to be held against the
    // 10,000 generated.
    messages = parsed.size();
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_TitleFromContent(benchmark::State& state) {
  std::string content;
  // Thirty times nine characters make a first line of 270, so the input has both a long line and a
  // line break.
  for (int i = 0; i < 30; ++i) content += "周五前把方案定下来";
  content += "\n第二行";
  for (auto _ : state) benchmark::DoNotOptimize(hamlo::wechatparse::TitleFromContent(content));
}
BENCHMARK(BM_TitleFromContent);

}  // namespace

int main(int argc, char** argv) {
  // The headers carry no time zone, so it is fixed before any benchmark runs, overriding the
  // caller's; BENCHMARK_MAIN would leave no place for this.
  setenv("TZ", "Asia/Shanghai", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
