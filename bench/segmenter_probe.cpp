// Our segmenter from the outside, for the scripts beside it:
//
//   segmenter_probe measure TEXT [HMM_MODEL LIST...]
//       load time, resident memory and line-by-line cutting throughput, in the same form as
//       cppjieba_probe (segmenter_vs_cppjieba.sh runs both);
//   segmenter_probe cut [HMM_MODEL LIST...] < TEXT
//       the pieces of the whole input, each followed by a NUL byte (segmenter_quality.py).
//
// Without word lists the embedded dictionaries are used, as the program uses them; with lists
// they are compiled first (that time is not counted as loading).
#include <iostream>
#include <iterator>
#include <optional>

#include "chinese/segmenter.h"
#include "segmenter_probe_common.h"

namespace {

using hamlo::search::Dictionary;
using hamlo::search::Segmenter;

std::optional<Dictionary> compileLists(int argc, char** argv, int from) {
  if (argc <= from) return std::nullopt;
  auto read = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string hmm = read(argv[from]);
  std::vector<std::string> texts;
  std::vector<hamlo::search::DictionaryText> lists;
  for (int i = from + 1; i < argc; ++i) texts.push_back(read(argv[i]));
  for (size_t i = 0; i < texts.size(); ++i) lists.push_back({argv[from + 1 + i], texts[i]});
  auto blob = hamlo::search::CompileDictionary(lists, hmm);
  if (!blob) {
    std::fprintf(stderr, "%s\n", blob.error().what());
    std::exit(1);
  }
  return std::move(*Dictionary::Own(std::move(*blob)));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "cut") {
    auto lists = compileLists(argc, argv, 2);
    std::optional<Segmenter> own;
    if (lists) own.emplace(std::move(*lists));
    const Segmenter& segmenter = own ? *own : hamlo::search::DefaultSegmenter();
    const std::string text(std::istreambuf_iterator<char>(std::cin), {});
    std::string lowered;
    std::vector<std::string_view> pieces;
    segmenter.Cut(text, lowered, pieces);
    for (auto p : pieces) {
      std::cout.write(p.data(), static_cast<std::streamsize>(p.size()));
      std::cout.put('\0');
    }
    return 0;
  }
  if (mode != "measure" || argc < 3) {
    std::fprintf(stderr, "usage: %s measure TEXT [HMM_MODEL LIST...] | cut [HMM_MODEL LIST...]\n",
                 argv[0]);
    return 2;
  }
  size_t bytes;
  const auto lines = probe::readLines(argv[2], bytes);
  auto lists = compileLists(argc, argv, 3);
  const double rssBefore = probe::residentMB();
  const double start = probe::nowSeconds();
  std::optional<Segmenter> own;
  if (lists) {
    own.emplace(std::move(*lists));
  } else if (auto status = hamlo::search::LoadSegmenter(); !status) {
    std::fprintf(stderr, "%s\n", status.error().what());
    return 1;
  }
  const Segmenter& segmenter = own ? *own : hamlo::search::DefaultSegmenter();
  std::string lowered;
  std::vector<std::string_view> pieces;
  segmenter.Cut("北京", lowered, pieces);
  const double loadMs = (probe::nowSeconds() - start) * 1000;
  const double rssLoad = probe::residentMB() - rssBefore;
  size_t count;
  const double mbps = probe::throughputMBps(
      lines, bytes,
      [&](const std::string& line) {
        pieces.clear();
        segmenter.Cut(line, lowered, pieces);
        return pieces.size();
      },
      count);
  probe::report(lists ? "hamlo/one-list" : "hamlo/embedded-two-lists", loadMs, rssLoad,
                probe::residentMB() - rssBefore, mbps, count);
  return 0;
}
