// Measurements shared by segmenter_probe (ours) and cppjieba_probe (the peer), so that both are
// timed and weighed the same way: resident memory from /proc/self/status, wall time from
// steady_clock, throughput over the corpus cut line by line.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace probe {

inline double residentMB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

inline double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline std::vector<std::string> readLines(const char* path, size_t& bytes) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  bytes = 0;
  while (std::getline(in, line)) {
    bytes += line.size() + 1;
    lines.push_back(line);
  }
  return lines;
}

// Cuts every line `rounds` times and reports MB/s of input.
template <typename CutLine>
double throughputMBps(const std::vector<std::string>& lines, size_t bytes, CutLine&& cut,
                      size_t& pieces) {
  pieces = 0;
  for (const auto& l : lines) pieces += cut(l);  // warm-up round
  int rounds = 0;
  const double start = nowSeconds();
  double elapsed = 0;
  while (rounds < 3 || elapsed < 2.0) {
    for (const auto& l : lines) cut(l);
    ++rounds;
    elapsed = nowSeconds() - start;
  }
  return static_cast<double>(bytes) * rounds / elapsed / 1e6;
}

inline void report(const char* name, double loadMs, double rssLoadMB, double rssAfterMB,
                   double mbps, size_t pieces) {
  std::printf(
      "%s load_ms=%.1f rss_after_load_mb=%.1f rss_after_cutting_mb=%.1f cut_mb_s=%.2f "
      "pieces=%zu\n",
      name, loadMs, rssLoadMB, rssAfterMB, mbps, pieces);
}

}  // namespace probe
