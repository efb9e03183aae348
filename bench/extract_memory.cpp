// Memory and latency of one large text attachment, end to end through the library service with
// the real index: the program's peak resident memory while a 10 MiB .txt is extracted, saved
// and indexed, and how long a small attachment added right after it waits for its own result.
//
// usage: extract_memory [chinese|log] [MiB]
//   chinese  a document of dictionary words with punctuation, some English, a line every
//            ~80 characters (the default)
//   log      one log line repeated, as the 20 MB paste of the bad-input test
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "service/service.h"
#include "synthetic_library.h"
#include "util/testing/temp_dir.h"

namespace hamlo::bench {
namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

// Kilobytes from /proc/self/status ("VmRSS", "VmHWM").
long statusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key) && line[std::strlen(key)] == ':') {
      return std::stol(line.substr(std::strlen(key) + 1));
    }
  }
  return -1;
}

// Lets VmHWM start again from the current resident size.
void resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

std::string chineseText(size_t bytes) {
  const auto words = LoadDictionaryWords(HAMLO_DICT_WORDS);
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> word(0, words.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::string text;
  text.reserve(bytes + 64);
  size_t line = 0;
  while (text.size() < bytes) {
    const size_t before = text.size();
    if (percent(rng) < 8) {
      text += fmt::format(" {} ", kSyntheticEnglish[rng() % 10]);
    } else {
      text += words[word(rng)];
    }
    const int p = percent(rng);
    if (p < 10) text += "，";
    if (p >= 95) text += "。";
    line += text.size() - before;
    if (line > 240) {
      text += "\n";
      line = 0;
    }
  }
  text.resize(bytes - 8);
  // Cut back to a whole character, then a word only the end holds.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
    text.pop_back();
  }
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text + " zztail";
}

std::string logText(size_t bytes) {
  const std::string line =
      "2026-12-15 10:00:00 服务器连接超时，正在重试 retry connection timeout\n";
  std::string text = "zzhead ";
  while (text.size() + line.size() + 7 < bytes) text += line;
  return text + " zztail";
}

int run(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "chinese";
  const double mib = argc > 2 ? std::stod(argv[2]) : 10;
  const auto bytes = static_cast<size_t>(mib * 1024 * 1024);
  std::string text = kind == "log" ? logText(bytes) : chineseText(bytes);

  testing::TempDir dir;
  const fs::path big = dir / "in/big.txt";
  const fs::path small = dir / "in/small.txt";
  testing::WriteFile(big, text);
  testing::WriteFile(small, "一份小小的附件 zzsmall");
  const size_t textBytes = text.size();
  std::string().swap(text);  // not counted in the program's memory

  std::mutex mu;
  std::condition_variable changed;
  std::map<int64_t, int> updates;  // attachments-updated events per item
  std::map<int64_t, std::chrono::steady_clock::time_point> doneAt;
  auto store = std::move(*store::Store::New(dir / "root"));
  auto db = std::move(*db::SQLite::Open((dir / "root/metadata.db").string()));
  auto engine = std::move(*search::Engine::New(dir / "root/index"));
  auto svc = service::Service::New({db.get(),
                                    &store,
                                    engine.get(),
                                    "",
                                    [&](const std::string& name, const service::Json& payload) {
                                      if (name != "attachments-updated") return;
                                      std::lock_guard lock(mu);
                                      const int64_t item = payload["itemId"].get<int64_t>();
                                      // The first event of an item is its add, the second its
                                      // extraction result.
                                      if (++updates[item] == 2)
                                        doneAt[item] = std::chrono::steady_clock::now();
                                      changed.notify_all();
                                    },
                                    {}});
  svc->WaitForStartupJob();
  const int64_t bigItem = *svc->CreateItem({.Content = "大附件"});
  const int64_t smallItem = *svc->CreateItem({.Content = "小附件"});

  const long baseline = statusKB("VmRSS");
  resetPeak();
  const auto started = std::chrono::steady_clock::now();
  if (auto added = svc->AddAttachments(bigItem, {big.string()}); !added) {
    std::fprintf(stderr, "attach: %s\n", added.error().what());
    return 1;
  }
  if (auto added = svc->AddAttachments(smallItem, {small.string()}); !added) {
    std::fprintf(stderr, "attach: %s\n", added.error().what());
    return 1;
  }
  {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return doneAt.size() == 2; });
  }
  const long peak = statusKB("VmHWM");
  const bool found = !svc->SearchItems({.Query = "zztail", .Limit = 10})->empty() &&
                     !svc->SearchItems({.Query = "zzsmall", .Limit = 10})->empty();
  svc->Close();

  std::printf("%s text, %.1f MiB (%zu bytes)\n", kind.c_str(), textBytes / 1048576.0, textBytes);
  std::printf("resident before %.0f MB, peak %.0f MB: %.0f MB more (%.1f× the text)\n",
              baseline / 1024.0, peak / 1024.0, (peak - baseline) / 1024.0,
              (peak - baseline) * 1024.0 / static_cast<double>(textBytes));
  std::printf("large attachment's text searchable after %.2f s\n",
              Seconds(doneAt[bigItem] - started).count());
  std::printf("small attachment added after it: its result after %.2f s\n",
              Seconds(doneAt[smallItem] - started).count());
  std::printf("both texts found: %s\n", found ? "yes" : "NO");
  return found ? 0 : 1;
}

}  // namespace
}  // namespace hamlo::bench

int main(int argc, char** argv) { return hamlo::bench::run(argc, argv); }
