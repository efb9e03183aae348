// search/snippet.h
//
// The snippet of a hit: the beginning of the item's own content, cut by code points with no regard
// for words or lines, and marked with "…" when cut.
#pragma once

#include <string>
#include <string_view>

namespace hamlo::search {

inline constexpr size_t kSnippetCodePoints = 200;

// `content` whole when it has at most 200 code points, else its first 200 followed by "…".
// Invalid UTF-8 bytes count one code point each and are kept as they are.
std::string Snippet(std::string_view content);

// The beginning of `content` that decides its snippet: at most 201 code points, so that
// Snippet(SnippetSource(c)) == Snippet(c). The index stores only this much of an item's content.
std::string_view SnippetSource(std::string_view content);

}  // namespace hamlo::search
