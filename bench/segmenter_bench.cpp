// The Chinese segmenter and tokenizer on mixed chat text: opening the embedded dictionary, the
// cut, and Tokenize (the analyzer every indexed field and query goes through). The peer
// comparison with cppjieba is segmenter_vs_cppjieba.sh, which needs the peer fetched first.
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "chinese/chinese_tokenizer.h"
#include "chinese/segmenter.h"

namespace {

// Chat lines as they are pasted out of a messenger: names and times, Chinese with Latin words,
// numbers, links and punctuation of both kinds.
const char* const kLines[] = {
    "张伟 2024/3/15 14:23:51",
    "明天下午三点在会议室开项目评审会，记得带上笔记本电脑和上周的测试报告。",
    "好的，收到！我把PPT再改一下，晚上8点前发到群里。",
    "李娜 2024/3/15 14:25:02",
    "客户那边说iPhone 15的适配问题还没解决，能不能今天给个时间表？",
    "服务器CPU占用率一直在95%左右，怀疑是日志模块的bug，已经提了工单#4521。",
    "报销单据请在月底之前交给财务部王老师，发票抬头写公司全称。",
    "周末一起去西湖边骑车吗？天气预报说周六晴，气温18到25度。",
    "https://example.com/docs/onboarding 新人入职文档在这里，有问题随时问我。",
    "我们这个季度的目标是把用户留存率从32.5%提升到40%以上。",
    "王芳 2024/3/15 15:02:11",
    // One message, split to fit the line.
    "刚才的会议纪要已经整理好了，主要有三点：一、接口文档周三前定稿；二、前端改用Vue "  // NOLINT(bugprone-suspicious-missing-comma)
    "3；三、下周一上线灰度版本。",
    "收到，辛苦了👍",
    "Please review the PR before 5pm, thanks!",
    "订了明早7:45的高铁G1234次，北京南站出发，大概11点到上海虹桥。",
    "这个问题我查了一下，是因为数据库连接池满了，调大max_connections之后就好了。",
    "孩子幼儿园下周三开家长会，我可能要请半天假。",
    "老板说年终奖按绩效系数发放，A档1.5倍，B档1.2倍。",
};

std::string chatText(size_t approxBytes) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<size_t> pick(0, std::size(kLines) - 1);
  std::string text;
  while (text.size() < approxBytes) {
    text += kLines[pick(rng)];
    text += '\n';
  }
  return text;
}

std::vector<std::string> chatMessages(size_t approxBytes) {
  std::vector<std::string> messages;
  const std::string text = chatText(approxBytes);
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    messages.push_back(text.substr(start, end - start));
  }
  return messages;
}

// What start-up loading does: check the embedded blob and point into it.
void BM_OpenEmbeddedDictionary(benchmark::State& state) {
  const auto blob = hamlo::search::EmbeddedDictionary();
  for ([[maybe_unused]] auto _ : state) {
    auto dict = hamlo::search::Dictionary::Open(blob);
    benchmark::DoNotOptimize(dict);
  }
}
BENCHMARK(BM_OpenEmbeddedDictionary);

void BM_CutChatLineByLine(benchmark::State& state) {
  const auto messages = chatMessages(512 * 1024);
  const auto& segmenter = hamlo::search::DefaultSegmenter();
  std::string lowered;
  std::vector<std::string_view> pieces;
  size_t bytes = 0;
  for ([[maybe_unused]] auto _ : state) {
    for (const auto& m : messages) {
      pieces.clear();
      segmenter.Cut(m, lowered, pieces);
      bytes += m.size();
    }
    benchmark::DoNotOptimize(pieces.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CutChatLineByLine)->Unit(benchmark::kMillisecond);

// One chat message at a time, as capture indexes them.
void BM_TokenizeChatMessages(benchmark::State& state) {
  const auto messages = chatMessages(512 * 1024);
  const hamlo::search::ChineseTokenizer tokenizer;
  size_t bytes = 0, tokens = 0;
  for ([[maybe_unused]] auto _ : state) {
    for (const auto& m : messages) {
      tokens += tokenizer.Tokenize(m).size();
      bytes += m.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["tokens/byte"] = static_cast<double>(tokens) / static_cast<double>(bytes);
}
BENCHMARK(BM_TokenizeChatMessages)->Unit(benchmark::kMillisecond);

// A whole pasted excerpt or an extracted document as one field.
void BM_TokenizeLongText(benchmark::State& state) {
  const std::string text = chatText(static_cast<size_t>(state.range(0)));
  const hamlo::search::ChineseTokenizer tokenizer;
  for ([[maybe_unused]] auto _ : state) benchmark::DoNotOptimize(tokenizer.Tokenize(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TokenizeLongText)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

// Upper-case Latin text: no lower-cased word is found at the cursor, the worst case of the
// offset search.
void BM_TokenizeUpperCaseText(benchmark::State& state) {
  std::string text;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> letter('A', 'Z'), length(2, 9);
  while (text.size() < static_cast<size_t>(state.range(0))) {
    for (int n = length(rng); n > 0; --n) text += static_cast<char>(letter(rng));
    text += ' ';
  }
  const hamlo::search::ChineseTokenizer tokenizer;
  for ([[maybe_unused]] auto _ : state) benchmark::DoNotOptimize(tokenizer.Tokenize(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TokenizeUpperCaseText)->Arg(256 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
