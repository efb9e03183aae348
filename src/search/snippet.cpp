#include "search/snippet.h"

#include <algorithm>
#include <climits>

#include <unicode/utf8.h>

namespace hamlo::search {

namespace {

// The byte length of the first `n` code points of `content` (all of it when it has fewer).
size_t prefixOf(std::string_view content, size_t n) {
  const auto* s = reinterpret_cast<const uint8_t*>(content.data());
  // U8_NEXT indexes with int32_t; a longer content is cut long before that matters.
  const auto length = static_cast<int32_t>(std::min<size_t>(content.size(), INT32_MAX));
  int32_t i = 0;
  size_t count = 0;
  while (i < length && count < n) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    ++count;
  }
  return static_cast<size_t>(i);
}

}  // namespace

std::string Snippet(std::string_view content) {
  const size_t cut = prefixOf(content, kSnippetCodePoints);
  if (cut >= content.size()) return std::string(content);
  std::string out(content.substr(0, cut));
  out += "\u2026";
  return out;
}

std::string_view SnippetSource(std::string_view content) {
  return content.substr(0, prefixOf(content, kSnippetCodePoints + 1));
}

}  // namespace hamlo::search
