// Full-text index figures on a synthetic chat library of 100,000 messages: bulk indexing time and
// size, single durable replaces, search latency by query form, and SQLite FTS5 (trigram) beside it.
// One run each; figures as measured on whatever else the machine is doing.
//
// Usage: search_index_bench [count]   (default 100000)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "search/engine.h"
#include "search/xapian_engine.h"
#include "synthetic_library.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using hamlo::bench::CpuSeconds;
using hamlo::bench::DirBytes;
using hamlo::bench::LoadAverage;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Latency {
  double median = 0, p95 = 0;
};

// Runs `once` the given number of times, passing the run's index so that a caller can vary its
// input. `runs` must be at least 1. The p95 is the sorted time at 95 % of the count: index 190 of
// 200 runs, 47 of 50, and with 10 runs index 9, the slowest.
Latency measure(int runs, const std::function<void(int)>& once) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    once(i);
    ms.push_back(msSince(start));
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::stoul(argv[1]) : 100000;
  const auto words = hamlo::bench::LoadDictionaryWords(HAMLO_DICT_WORDS);
  // The library and the Chinese queries below are all built from these words, so nothing can be
  // measured without them.
  if (words.empty()) {
    std::fprintf(stderr, "no dictionary words at %s\n", HAMLO_DICT_WORDS);
    return 1;
  }
  const auto library = hamlo::bench::SyntheticLibrary(words, count);
  std::printf("load average at start %s\n", LoadAverage().c_str());
  const fs::path root = fs::temp_directory_path() / "hamlo-search-bench";
  // Clears what an earlier run left behind when it stopped early, so that the bulk build starts in
  // an empty folder.
  fs::remove_all(root);
  auto engine = hamlo::search::Engine::New(root / "index");
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().message().c_str());
    return 1;
  }
  auto& e = **engine;

  std::vector<hamlo::search::Doc> docs;
  docs.reserve(library.size());
  for (const auto& m : library) docs.push_back(hamlo::bench::ToDoc(m));
  // Both clocks start after the documents have been converted, so the figures cover the indexing
  // alone.
  const double cpuStart = CpuSeconds();
  auto start = Clock::now();
  if (auto s = e.BulkIndex(docs); !s) {
    std::fprintf(stderr, "%s\n", s.error().message().c_str());
    return 1;
  }
  const double bulkMs = msSince(start);
  const double bulkCPU = CpuSeconds() - cpuStart;
  // Taken before the replaces below, so the size, and the ratio to FTS5 later, describe the index
  // as the bulk build left it.
  const uint64_t xapianBytes = DirBytes(root / "index");
  std::printf("BulkIndex %zu docs: %.1f s wall, %.1f s CPU, index %.1f MB\n", count, bulkMs / 1000,
              bulkCPU, xapianBytes / 1e6);
  for (const auto& f : fs::directory_iterator(root / "index" / hamlo::search::kEngineDirName)) {
    if (f.is_regular_file() && f.file_size() > 1000000) {
      std::printf("  %s %.1f MB\n", f.path().filename().c_str(), f.file_size() / 1e6);
    }
  }

  const auto replace = measure(50, [&](int i) {
    // Steps of 997 spread the edits over the library: with 100,000 documents the 50 runs touch
    // numbers 0, 997, 1994 and on to 48853, each once. The document is a copy, so `docs` keeps its
    // original text.
    auto d = docs[static_cast<size_t>(i) * 997 % docs.size()];
    d.Content += " edited";
    (void)e.Index(d);
  });
  std::printf("Index (replace + commit): median %.2f ms, p95 %.2f ms\n", replace.median,
              replace.p95);

  // A 4-character query taken from a word in the corpus, so it has hits.
  std::string four;
  for (const auto& w : words) {
    // Sizes are in bytes and a common Han character takes three in UTF-8, so 12 bytes are four
    // characters. The six bytes cut from words[7] below are two.
    if (w.size() == 12) {
      four = w;
      break;
    }
  }
  const std::string two = words[7].substr(0, 6);
  // Queries that expand to many terms set fewer runs than the default 200, which keeps the whole
  // bench short.
  struct Q {
    std::string label, text;
    int runs = 200;
  } queries[] = {
      {"2-char Chinese " + two, two},
      {"4-char Chinese " + four, four},
      {"English word", "report"},
      {"kind:file", "kind:file"},
      {"wildcard", "dead*"},
      {"fuzzy", "budgit~1"},
      {"fuzzy, two edits", "budgit~2"},
      // Every message time is a term of the composite field: these reach every message.
      {"time wildcard 2025*", "2025*", 20},
      {"time wildcard 2025-03*", "2025-03*", 20},
      {"wide wildcard r*", "r*", 20},
      {"regex /re.*/", "/re.*/", 20},
      {"every term \" * \"", " * ", 10},
      {"regex /.*e.*/", "/.*e.*/", 10},
      // Twelve misspelt words, as a user might paste a line: the expansions share one budget.
      {"12 fuzzy clauses",
       "budgit~2 meetnig~2 travle~2 invoce~1 phota~1 dedline~2 projcet~2 reveiw~1 sumary~1 "
       "reprot~2 budgte~1 meting~1",
       10},
  };
  for (const auto& q : queries) {
    size_t hits = 0;
    std::string error;
    // Each run overwrites `hits` and `error`, so the line printed below shows the last run's
    // outcome; a failed search shows 0 hits and its message.
    const auto lat = measure(q.runs, [&](int) {
      auto r = e.Search(q.text, {}, 50);
      hits = r ? r->size() : 0;
      error = r ? "" : r.error().message();
    });
    std::printf("Search %-28s median %.2f ms, p95 %.2f ms (%zu hits)%s%s\n", q.label.c_str(),
                lat.median, lat.p95, hits, error.empty() ? "" : " error: ", error.c_str());
  }

  // The peer: the same contents in SQLite FTS5 with the trigram tokenizer.
  const fs::path dbPath = root / "fts5.db";
  double ftsMs = 0;
  // Returns the open database and stores the build's time in ftsMs. The handle is used for the
  // queries below and closed at the end.
  sqlite3* db = hamlo::bench::BuildFts5(dbPath, library, &ftsMs);
  const uint64_t ftsBytes = fs::file_size(dbPath);
  std::printf("FTS5 trigram insert: %.1f s, size %.1f MB (Xapian/FTS5 size ratio %.2f)\n",
              ftsMs / 1000, ftsBytes / 1e6, double(xapianBytes) / double(ftsBytes));
  sqlite3_stmt* select = nullptr;
  // Prepared once, outside the timing. Ordering by rank makes FTS5 score the matches before the
  // limit applies, and the substr makes it read the content of the rows it returns.
  sqlite3_prepare_v2(
      db, "SELECT rowid, substr(content, 1, 200) FROM t WHERE t MATCH ? ORDER BY rank LIMIT 50", -1,
      &select, nullptr);
  // The quotes make FTS5 take the Chinese text as one string. They are FTS5 syntax, so the Xapian
  // side gets the bare word instead.
  for (const auto& q :
       {Q{"4-char Chinese " + four, "\"" + four + "\""}, Q{"English word", "report"}}) {
    size_t hits = 0;
    const auto lat = measure(200, [&](int) {
      hits = 0;
      sqlite3_bind_text(select, 1, q.text.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(select) == SQLITE_ROW) ++hits;
      // A statement that has been stepped must be reset before the next run can bind its parameter
      // again.
      sqlite3_reset(select);
    });
    const std::string xapianText = q.text[0] == '"' ? four : q.text;
    // Times the engine on the same term right after FTS5, so both meet a similar machine load. A
    // ratio above 1 means Xapian is slower: 3 ms against 2 ms gives 1.50.
    const auto ours = measure(200, [&](int) { (void)e.Search(xapianText, {}, 50); });
    std::printf(
        "FTS5 %-30s median %.2f ms, p95 %.2f ms (%zu hits); Xapian/FTS5 median ratio %.2f\n",
        q.label.c_str(), lat.median, lat.p95, hits, ours.median / lat.median);
  }
  std::printf("(trigram cannot match a 2-character query: it needs three characters)\n");
  std::printf("load average at the end %s\n", LoadAverage().c_str());
  // The statement goes first, since sqlite3_close refuses to close a connection that still has
  // one.
  sqlite3_finalize(select);
  sqlite3_close(db);
  fs::remove_all(root);
  return 0;
}
