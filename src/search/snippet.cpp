/*
 * Builds the text shown with a search hit. One path cuts the content by code points. The other
 * takes the words from the query, finds the earliest byte offset where one occurs, widens it to a
 * window on code point boundaries and copies that with white space folded. Offsets are bytes
 * throughout, and npos means "not found", which as the largest size_t loses every std::min.
 */
#include "search/snippet.h"

#include <algorithm>

#include "util/utf8.h"

namespace hamlo::search {

std::string Snippet(std::string_view content) {
  const size_t cut = UTF8PrefixLength(content, kSnippetCodePoints);
  if (cut >= content.size()) return std::string(content);
  std::string out(content.substr(0, cut));
  out += "\u2026";
  return out;
}

}  // namespace hamlo::search

namespace hamlo::search {
namespace {

constexpr size_t kExcerptBefore = 30;
constexpr size_t kExcerptAfter = 90;

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

size_t findFolded(std::string_view text, std::string_view word) {
  // An empty word would otherwise match at 0 and pull the excerpt to the start of the text.
  if (word.empty() || word.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < word.size() && lowerASCII(text[i + k]) == lowerASCII(word[k])) ++k;
    if (k == word.size()) return i;
  }
  return std::string_view::npos;
}

// Byte offsets of the code points of `word`.
std::vector<size_t> codePointStarts(std::string_view word) {
  std::vector<size_t> starts;
  for (size_t pos = 0; pos < word.size();
       pos += DecodeUTF8(word, pos, InvalidUTF8::kMaximalSubpart).length) {
    starts.push_back(pos);
  }
  return starts;
}

// Where the word, or failing that its first pair of characters found, begins in `text`.
size_t findWord(std::string_view text, std::string_view word) {
  const size_t whole = findFolded(text, word);
  if (whole != std::string_view::npos) return whole;
  const auto starts = codePointStarts(word);
  size_t best = std::string_view::npos;
  // Pairs overlap: a word of three 3-byte characters has starts 0, 3, 6 and is tried as bytes 0-6,
  // then 3-9. A word of one code point has no pair and stays npos.
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    const size_t end = i + 2 < starts.size() ? starts[i + 2] : word.size();
    best = std::min(best, findFolded(text, word.substr(starts[i], end - starts[i])));
  }
  return best;
}

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; }

// Back from `pos` by n code points.
size_t backCodePoints(std::string_view text, size_t pos, size_t n) {
  // Only a byte that begins a code point counts. In "ab窖c", one code point back from offset 5
  // passes 4 and 3 and stops at 2.
  while (pos > 0 && n > 0) {
    --pos;
    if (!IsUTF8Continuation(text[pos])) --n;
  }
  while (pos > 0 && IsUTF8Continuation(text[pos])) --pos;
  return pos;
}

}  // namespace

std::vector<std::string> QueryWords(std::string_view query) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < query.size()) {
    while (pos < query.size() && isSpace(query[pos])) ++pos;
    size_t end = pos;
    while (end < query.size() && !isSpace(query[end])) ++end;
    std::string_view word = query.substr(pos, end - pos);
    // Moved on before the checks below, whose `continue` would otherwise read the same word
    // forever.
    pos = end;
    if (word.empty() || word.front() == '-') continue;
    // Compared before the marks come off and with case, so "and" and a quoted "AND" are still
    // looked for.
    if (word == "AND" || word == "OR" || word == "NOT") continue;
    if (word.front() == '+') word.remove_prefix(1);
    if (const size_t colon = word.find(':'); colon != std::string_view::npos) {
      word.remove_prefix(colon + 1);
    }
    while (!word.empty() && (word.front() == '"' || word.front() == '(')) word.remove_prefix(1);
    // Marks can stack, so they come off one at a time: +title:"foo*" loses the plus, the field and
    // the opening quote, then the closing quote and the star, leaving foo.
    while (!word.empty() && (word.back() == '"' || word.back() == ')' || word.back() == '*')) {
      word.remove_suffix(1);
    }
    if (!word.empty()) words.emplace_back(word);
  }
  return words;
}

std::string Excerpt(std::string_view text, const std::vector<std::string>& words) {
  size_t at = std::string_view::npos;
  for (const auto& word : words) at = std::min(at, findWord(text, word));
  if (at == std::string_view::npos) return {};
  const size_t from = backCodePoints(text, at, kExcerptBefore);
  // The 90 code points start at the match, so they include the word itself.
  const size_t to = at + UTF8PrefixLength(text.substr(at), kExcerptAfter);
  std::string out;
  if (from > 0) out += "\u2026";
  // A space is held back until a visible character follows. White space at either end of the
  // window is thus dropped, and none follows the opening "…".
  bool space = false;
  for (char c : text.substr(from, to - from)) {
    if (isSpace(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty() && out != "\u2026") out += ' ';
    space = false;
    out += c;
  }
  if (to < text.size()) out += "\u2026";
  return out;
}

}  // namespace hamlo::search
