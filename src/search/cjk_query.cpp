/*
 * Decodes text into characters with their byte ranges, finds the runs of Han characters and cuts
 * each term out of the original bytes, so nothing is encoded again.
 */
#include "search/cjk_query.h"

#include <unordered_set>

#include "chinese/segmenter.h"
#include "util/utf8.h"

namespace hamlo::search {

namespace {

struct Char {
  char32_t code;
  size_t start;
  size_t end;
};

std::vector<Char> decode(std::string_view text) {
  std::vector<Char> chars;
  for (size_t pos = 0; pos < text.size();) {
    const UTF8Char c = DecodeUTF8(text, pos, InvalidUTF8::kMaximalSubpart);
    // An invalid sequence becomes U+FFFD, which is not Han and so ends a run; its bytes still
    // advance the offsets.
    chars.push_back({c.valid() ? static_cast<char32_t>(c.code) : 0xFFFD, pos, pos + c.length});
    pos += c.length;
  }
  return chars;
}

}  // namespace

bool HasHan(std::string_view text) {
  for (const Char& c : decode(text)) {
    if (IsHan(c.code)) return true;
  }
  return false;
}

std::optional<std::vector<std::string>> buildCJKQuery(std::string_view text) {
  const std::vector<Char> chars = decode(text);
  std::vector<std::string> terms;
  std::unordered_set<std::string> taken;
  auto take = [&](std::string term) {
    // The set takes a copy, which leaves the term free to be moved.
    if (taken.insert(term).second) terms.push_back(std::move(term));
  };
  size_t i = 0;
  while (i < chars.size()) {
    if (!IsHan(chars[i].code)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < chars.size() && IsHan(chars[end].code)) ++end;
    if (end - i == 1) {
      take(std::string(text.substr(chars[i].start, chars[i].end - chars[i].start)));
    } else {
      // Pairs overlap: a run of three characters ABC gives AB and BC.
      for (size_t k = i; k + 1 < end; ++k) {
        take(std::string(text.substr(chars[k].start, chars[k + 1].end - chars[k].start)));
      }
    }
    i = end;
  }
  if (terms.empty()) return std::nullopt;
  return terms;
}

}  // namespace hamlo::search
