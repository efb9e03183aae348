// search/snippet.h
//
// The snippet of a hit: the beginning of the item's own content, cut by code points with no regard
// for words or lines, and marked with "…" when cut.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hamlo::search {

inline constexpr size_t kSnippetCodePoints = 200;

// `content` whole when it has at most 200 code points, else its first 200 followed by "…".
// Invalid UTF-8 bytes count one code point each and are kept as they are.
std::string Snippet(std::string_view content);

}  // namespace hamlo::search

namespace hamlo::search {

// The words a reader would look for in a hit: the query split at white space, with the query
// language's marks taken off (quotes, a leading "+" or "-", a "field:" prefix, a trailing "*")
// and the words "AND", "OR", "NOT" left out. Excluded words ("-x") are not looked for.
std::vector<std::string> QueryWords(std::string_view query);

// A short piece of `text` around the first place any of `words` occurs (ASCII letters compared
// without case; a word of Han characters not found whole is looked for by its adjacent pairs,
// which is how the index matched it): about 30 code points before it and 90 after, white space
// runs as one space, "…" where it was cut. Empty when no word occurs.
std::string Excerpt(std::string_view text, const std::vector<std::string>& words);

}  // namespace hamlo::search
