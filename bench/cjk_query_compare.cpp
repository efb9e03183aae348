// Whether two indexes of the realistic library answer Chinese searches alike: the same hits in
// the same order with the same scores. Built to show that a change in what the index holds for
// Han text keeps what every Chinese search finds: build the library's index with the old
// program, build it again with the new one, and compare the two.
//
// Usage: cjk_query_compare build <dir> [count]
//        cjk_query_compare compare <old dir> <new dir> [count] [queries]
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "chinese/segmenter.h"
#include "realistic_library.h"
#include "search/engine.h"
#include "util/utf8.h"

namespace {

namespace fs = std::filesystem;
using hamlo::bench::SyntheticMessage;

std::unique_ptr<hamlo::search::Engine> openEngine(const fs::path& dir) {
  auto engine = hamlo::search::Engine::New(dir);
  if (!engine) throw std::runtime_error(engine.error().message());
  return std::move(*engine);
}

// The runs of Han characters of a text, each as its characters' byte offsets.
std::vector<std::vector<size_t>> hanRuns(std::string_view text) {
  std::vector<std::vector<size_t>> runs;
  bool inRun = false;
  for (size_t pos = 0; pos < text.size();) {
    const hamlo::UTF8Char c = hamlo::DecodeUTF8(text, pos, hamlo::InvalidUTF8::kMaximalSubpart);
    const bool han = c.valid() && hamlo::search::IsHan(static_cast<char32_t>(c.code));
    if (han && !inRun) runs.emplace_back();
    if (han) runs.back().push_back(pos);
    inRun = han;
    pos += c.length;
  }
  for (auto& run : runs) {
    const size_t last = run.back();
    run.push_back(last + hamlo::DecodeUTF8(text, last, hamlo::InvalidUTF8::kMaximalSubpart).length);
  }
  return runs;
}

// Chinese searches as people type them: one to six characters cut from a message, now and then
// two such pieces with a space between.
std::vector<std::string> queriesOf(const std::vector<SyntheticMessage>& library, size_t count) {
  std::mt19937 rng(7);
  std::vector<std::string> queries;
  auto piece = [&]() -> std::string {
    for (;;) {
      const std::string& text = library[rng() % library.size()].content;
      const auto runs = hanRuns(text);
      if (runs.empty()) continue;
      const auto& run = runs[rng() % runs.size()];
      const size_t chars = run.size() - 1;
      const size_t length = std::min<size_t>(chars, 1 + rng() % 6);
      const size_t from = rng() % (chars - length + 1);
      return text.substr(run[from], run[from + length] - run[from]);
    }
  };
  while (queries.size() < count) {
    queries.push_back(rng() % 5 == 0 ? piece() + " " + piece() : piece());
  }
  return queries;
}

int build(const fs::path& dir, const std::vector<SyntheticMessage>& library) {
  std::vector<hamlo::search::Doc> docs;
  for (const auto& m : library) docs.push_back(hamlo::bench::ToDoc(m));
  fs::remove_all(dir);
  auto engine = openEngine(dir);
  if (auto st = engine->BulkIndex(docs); !st) throw std::runtime_error(st.error().message());
  (void)engine->Close();
  std::printf("built %zu documents into %s: %.1f MB\n", docs.size(), dir.c_str(),
              hamlo::bench::DirBytes(dir) / 1e6);
  return 0;
}

int compare(const fs::path& oldDir, const fs::path& newDir,
            const std::vector<SyntheticMessage>& library, size_t count) {
  auto before = openEngine(oldDir);
  auto after = openEngine(newDir);
  size_t same = 0, hits = 0;
  for (const std::string& q : queriesOf(library, count)) {
    auto a = before->Search(q, {}, 1000);
    auto b = after->Search(q, {}, 1000);
    if (!a || !b) throw std::runtime_error("search failed: " + q);
    bool alike = a->size() == b->size();
    for (size_t i = 0; alike && i < a->size(); ++i) {
      alike = (*a)[i].ItemID == (*b)[i].ItemID &&
              std::abs((*a)[i].Score - (*b)[i].Score) <= 1e-9 * std::abs((*a)[i].Score);
    }
    hits += a->size();
    if (alike) {
      ++same;
    } else {
      std::printf("differs: \"%s\" (%zu hits before, %zu after)\n", q.c_str(), a->size(),
                  b->size());
    }
  }
  std::printf("%zu of %zu Chinese searches alike (limit 1000, %zu hits compared in rank order)\n",
              same, count, hits);
  return same == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string_view verb = argc > 2 ? argv[1] : "";
  const bool comparing = verb == "compare" && argc > 3;
  if (verb != "build" && !comparing) {
    std::fprintf(stderr,
                 "usage: cjk_query_compare build <dir> [count]\n"
                 "       cjk_query_compare compare <old dir> <new dir> [count] [queries]\n");
    return 2;
  }
  const int countArg = comparing ? 4 : 3;
  const size_t count = argc > countArg ? std::stoul(argv[countArg]) : 100000;
  try {
    const auto sentences = hamlo::bench::LoadCatalogueSentences();
    if (sentences.empty()) throw std::runtime_error("no zh_CN catalogues on this machine");
    const auto library = hamlo::bench::RealisticLibrary(sentences, count);
    if (!comparing) return build(argv[2], library);
    const size_t queries = argc > 5 ? std::stoul(argv[5]) : 5000;
    return compare(argv[2], argv[3], library, queries);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cjk_query_compare: %s\n", e.what());
    return 1;
  }
}
