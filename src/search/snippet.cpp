#include "search/snippet.h"

#include <unicode/utf8.h>

namespace hamlo::search {

std::string Snippet(std::string_view content) {
  const auto* s = reinterpret_cast<const uint8_t*>(content.data());
  const int32_t length = static_cast<int32_t>(content.size());
  int32_t i = 0;
  size_t count = 0;
  while (i < length && count < kSnippetCodePoints) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    ++count;
  }
  if (i >= length) return std::string(content);
  std::string cut(content.substr(0, static_cast<size_t>(i)));
  cut += "\u2026";
  return cut;
}

}  // namespace hamlo::search
