#include "search/cjk_query.h"

#include <unordered_set>

#include <unicode/utf8.h>

#include "chinese/segmenter.h"

namespace hamlo::search {

namespace {

struct Char {
  char32_t code;
  size_t start;
  size_t end;
};

std::vector<Char> decode(std::string_view text) {
  std::vector<Char> chars;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    chars.push_back({c < 0 ? 0xFFFD : static_cast<char32_t>(c), static_cast<size_t>(start),
                     static_cast<size_t>(i)});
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
