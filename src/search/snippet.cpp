#include "search/snippet.h"

#include "util/utf8.h"

namespace hamlo::search {

std::string Snippet(std::string_view content) {
  const size_t cut = UTF8PrefixLength(content, kSnippetCodePoints);
  if (cut >= content.size()) return std::string(content);
  std::string out(content.substr(0, cut));
  out += "\u2026";
  return out;
}

std::string_view SnippetSource(std::string_view content) {
  return content.substr(0, UTF8PrefixLength(content, kSnippetCodePoints + 1));
}

}  // namespace hamlo::search
