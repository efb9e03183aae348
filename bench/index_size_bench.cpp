// The index's size against the text it holds, on the synthetic library and on a realistic one
// (real Chinese sentences from the machine's zh_CN catalogues, see realistic_library.h): the
// index written in one bulk batch (as a rebuild writes it), the index grown by pastes of 1,000
// messages (as a user's library grows), and SQLite FTS5 with the trigram tokenizer holding the
// same text with its content. Also the bulk build's CPU time and each paste's write.
//
// Usage: index_size_bench [count [synthetic|realistic]]   (default 100000 messages in both)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "realistic_library.h"
#include "search/engine.h"
#include "synthetic_library.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using hamlo::bench::SyntheticMessage;

constexpr size_t kPaste = 1000;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::unique_ptr<hamlo::search::Engine> freshEngine(const fs::path& dir) {
  fs::remove_all(dir);
  auto engine = hamlo::search::Engine::New(dir);
  if (!engine) throw std::runtime_error(engine.error().message());
  return std::move(*engine);
}

// Waits for a background compaction, if one runs, to finish: nothing in the engine's folder,
// the live index and what a compaction writes beside it, has changed for five seconds (longer
// than a compaction's pause between two tries).
void settle(const fs::path& dir) {
  uint64_t last = hamlo::bench::DirBytes(dir);
  for (int still = 0; still < 25;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint64_t now = hamlo::bench::DirBytes(dir);
    still = now == last ? still + 1 : 0;
    last = now;
  }
}

void run(const char* name, const std::vector<SyntheticMessage>& library, const fs::path& root) {
  uint64_t textBytes = 0;
  std::vector<hamlo::search::Doc> docs;
  docs.reserve(library.size());
  for (const auto& m : library) {
    textBytes += m.sender.size() + m.title.size() + m.content.size();
    docs.push_back(hamlo::bench::ToDoc(m));
  }
  std::printf("== %s: %zu messages, %.2f MB of text (load average %s)\n", name, library.size(),
              textBytes / 1e6, hamlo::bench::LoadAverage().c_str());

  const double cpuStart = hamlo::bench::CpuSeconds();
  auto start = Clock::now();
  uint64_t bulkBytes = 0;
  {
    auto engine = freshEngine(root / "bulk");
    if (auto st = engine->BulkIndex(docs); !st) throw std::runtime_error(st.error().message());
    (void)engine->Close();
  }
  bulkBytes = hamlo::bench::DirBytes(root / "bulk");
  std::printf("  bulk build: %.1f s wall, %.1f s CPU, index %.1f MB (%.1f× the text)\n",
              msSince(start) / 1000, hamlo::bench::CpuSeconds() - cpuStart, bulkBytes / 1e6,
              double(bulkBytes) / double(textBytes));
  fs::remove_all(root / "bulk");

  std::vector<double> pasteMs;
  uint64_t largestBytes = 0, lastPasteBytes = 0, grownBytes = 0;
  {
    auto engine = freshEngine(root / "grown");
    // The live index only: a compaction's copies beside it are gone once it has swapped.
    const fs::path live = root / "grown" / "xapian";
    for (size_t from = 0; from < docs.size(); from += kPaste) {
      const std::vector<hamlo::search::Doc> paste(
          docs.begin() + static_cast<ptrdiff_t>(from),
          docs.begin() + static_cast<ptrdiff_t>(std::min(docs.size(), from + kPaste)));
      start = Clock::now();
      if (auto st = engine->BulkIndex(paste); !st) throw std::runtime_error(st.error().message());
      pasteMs.push_back(msSince(start));
      largestBytes = std::max(largestBytes, hamlo::bench::DirBytes(live));
    }
    lastPasteBytes = hamlo::bench::DirBytes(live);
    settle(root / "grown");
    grownBytes = hamlo::bench::DirBytes(live);
    (void)engine->Close();
  }
  std::sort(pasteMs.begin(), pasteMs.end());
  const auto ratio = [&](uint64_t bytes) { return double(bytes) / double(bulkBytes); };
  std::printf(
      "  grown by pastes of %zu, compacted in the background: index %.1f MB, %.2f× the "
      "bulk-built one (%.2f× right after the last paste, at most %.2f× after any paste); a "
      "paste's write median %.0f ms, p95 %.0f ms\n",
      kPaste, grownBytes / 1e6, ratio(grownBytes), ratio(lastPasteBytes), ratio(largestBytes),
      pasteMs[pasteMs.size() / 2], pasteMs[pasteMs.size() * 95 / 100]);
  fs::remove_all(root / "grown");

  double ftsMs = 0;
  const fs::path ftsPath = root / "fts5.db";
  sqlite3_close(hamlo::bench::BuildFts5(ftsPath, library, &ftsMs));
  const uint64_t ftsBytes = fs::file_size(ftsPath);
  std::printf("  FTS5 trigram with its content: %.1f s, %.1f MB; bulk-built index / FTS5 %.2f\n",
              ftsMs / 1000, ftsBytes / 1e6, double(bulkBytes) / double(ftsBytes));
  fs::remove(ftsPath);
  fs::remove(ftsPath.string() + "-wal");
  fs::remove(ftsPath.string() + "-shm");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const size_t count = argc > 1 ? std::stoul(argv[1]) : 100000;
  const fs::path root = fs::temp_directory_path() / "hamlo-index-size-bench";
  try {
    const std::string_view only = argc > 2 ? argv[2] : "";
    if (only != "realistic") {
      const auto words = hamlo::bench::LoadDictionaryWords(HAMLO_DICT_WORDS);
      run("synthetic library", hamlo::bench::SyntheticLibrary(words, count), root);
    }
    if (only == "synthetic") return 0;
    const auto sentences = hamlo::bench::LoadCatalogueSentences();
    if (sentences.empty()) {
      std::printf("== realistic library: no zh_CN catalogues under %s\n",
                  hamlo::bench::kCatalogueDir);
    } else {
      std::printf("(%zu distinct sentences from the zh_CN catalogues)\n", sentences.size());
      run("realistic library", hamlo::bench::RealisticLibrary(sentences, count), root);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "index_size_bench: %s\n", e.what());
    fs::remove_all(root);
    return 1;
  }
  fs::remove_all(root);
  return 0;
}
