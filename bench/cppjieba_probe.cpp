// The peer: cppjieba's MixSegment (dictionary route + HMM, as jieba's accurate mode), measured
// like segmenter_probe. Built by segmenter_vs_cppjieba.sh against the headers that the
// nodejieba package bundles; never part of the project's build.
//
//   cppjieba_probe DICT HMM_MODEL TEXT [USER_DICT]   (a second word list goes in as user words)
#include <cppjieba/MixSegment.hpp>

#include "segmenter_probe_common.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s DICT HMM_MODEL TEXT [USER_DICT]\n", argv[0]);
    return 2;
  }
  size_t bytes;
  const auto lines = probe::readLines(argv[3], bytes);
  const double rssBefore = probe::residentMB();
  const double start = probe::nowSeconds();
  cppjieba::MixSegment segmenter(argv[1], argv[2], argc == 5 ? argv[4] : "");
  std::vector<std::string> words;
  segmenter.Cut("北京", words, true);
  const double loadMs = (probe::nowSeconds() - start) * 1000;
  const double rssLoad = probe::residentMB() - rssBefore;
  size_t pieces;
  const double mbps = probe::throughputMBps(
      lines, bytes,
      [&](const std::string& line) {
        words.clear();
        segmenter.Cut(line, words, true);
        return words.size();
      },
      pieces);
  probe::report(argc == 5 ? "cppjieba/two-lists" : "cppjieba/one-list", loadMs, rssLoad,
                probe::residentMB() - rssBefore, mbps, pieces);
  return 0;
}
