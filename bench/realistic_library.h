// bench/realistic_library.h
//
// A chat library of real Chinese sentences: the zh_CN translations of the message catalogues
// installed on this machine (/usr/share/locale/zh_CN/LC_MESSAGES/*.mo), stripped of format
// codes and shortcut marks and shaped into chat messages of one to three sentences. Nothing of
// it is committed: it is read from the machine each run. Deterministic for a seed and the
// machine's catalogues.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "synthetic_library.h"

namespace hamlo::bench {

inline constexpr const char* kCatalogueDir = "/usr/share/locale/zh_CN/LC_MESSAGES";

namespace detail {

inline uint32_t readU32(const std::string& data, size_t at, bool swapped) {
  if (at + 4 > data.size()) return 0;
  uint32_t v;
  std::memcpy(&v, data.data() + at, 4);
  return swapped ? __builtin_bswap32(v) : v;
}

// A translation as a chat line: printf and brace codes, shortcut underscores and ampersands,
// and line breaks go; what is left must hold Han characters.
inline std::string chatLine(std::string_view text) {
  std::string out;
  bool han = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 1 < text.size()) {
      while (i + 1 < text.size() && std::strchr("0123456789.-+lhzu$", text[i + 1])) ++i;
      ++i;  // the conversion letter
      continue;
    }
    if (c == '{') {
      const size_t close = text.find('}', i);
      if (close != std::string_view::npos && close - i < 24) {
        i = close;
        continue;
      }
    }
    if (c == '_' || c == '&') continue;
    if (c == '\n' || c == '\t' || c == '\r') {
      out += ' ';
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0xE4 && static_cast<unsigned char>(c) <= 0xE9) {
      han = true;
    }
    out += c;
  }
  return han ? out : std::string();
}

}  // namespace detail

// The text's first `n` code points, never half of one.
inline std::string FirstCodePoints(const std::string& text, size_t n) {
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == n) break;
  }
  return text.substr(0, at);
}

// Every translation with Han characters of every catalogue, once each, in file order.
inline std::vector<std::string> LoadCatalogueSentences(const std::string& dir = kCatalogueDir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".mo") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> sentences;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    const uint32_t magic = detail::readU32(data, 0, false);
    if (magic != 0x950412de && magic != 0xde120495) continue;
    const bool swapped = magic == 0xde120495;
    const uint32_t count = detail::readU32(data, 8, swapped);
    const uint32_t table = detail::readU32(data, 16, swapped);
    for (uint32_t i = 1; i < count; ++i) {  // entry 0 is the catalogue's header
      const uint32_t length = detail::readU32(data, table + 8 * i, swapped);
      const uint32_t offset = detail::readU32(data, table + 8 * i + 4, swapped);
      if (offset + length > data.size()) break;
      // Plural forms follow the first after a NUL: the first is enough.
      std::string_view text(data.data() + offset, length);
      text = text.substr(0, text.find('\0'));
      if (auto line = detail::chatLine(text); CodePoints(line) >= 4) {
        sentences.push_back(std::move(line));
      }
    }
  }
  std::sort(sentences.begin(), sentences.end());
  sentences.erase(std::unique(sentences.begin(), sentences.end()), sentences.end());
  return sentences;
}

// `count` chat messages of one to three catalogue sentences each (drawn with repeats, as
// people repeat themselves), with the synthetic library's senders, kinds, times and folders.
inline std::vector<SyntheticMessage> RealisticLibrary(const std::vector<std::string>& sentences,
                                                      size_t count, uint32_t seed = 42) {
  auto out = SyntheticLibrary({"占位"}, count, seed);
  std::mt19937 rng(seed + 1);
  std::uniform_int_distribution<size_t> pick(0, sentences.size() - 1);
  for (auto& m : out) {
    m.content.clear();
    const int parts = 1 + static_cast<int>(rng() % 3);
    for (int p = 0; p < parts; ++p) {
      if (p > 0) m.content += ' ';
      m.content += sentences[pick(rng)];
    }
    if (!m.title.empty()) m.title = FirstCodePoints(sentences[pick(rng)], 10);
    m.attachments.clear();
    if (m.kind == "file") m.attachments.push_back("附件" + std::to_string(m.id) + ".pdf");
  }
  return out;
}

}  // namespace hamlo::bench
