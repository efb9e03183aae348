#include "chinese/chinese_tokenizer.h"

#include <algorithm>
#include <unordered_map>

#include <unicode/uchar.h>

#include "util/strings.h"
#include "util/utf8.h"

namespace hamlo::search {
namespace {

// The character at `pos` as Go's range loop reads it: an invalid byte is one character.
UTF8Char decodeAt(std::string_view text, size_t pos) {
  return DecodeUTF8(text, pos, InvalidUTF8::kByte);
}

bool isHan(const UTF8Char& c) { return c.valid() && IsHan(static_cast<char32_t>(c.code)); }

// Finds each word in the input from the cursor on. Most words are found right at the cursor. One
// that is not (upper-case text, whose pieces are lower-cased) needs a search through the rest of
// the input, and over a long upper-case text those searches add up to quadratic time; so misses
// go through an index of the input's positions by their first two bytes, built on the first miss,
// and every answer is remembered: the cursor only moves forward, so "nowhere after c" stays true
// and an occurrence at or after the cursor stays the first one.
class WordFinder {
 public:
  explicit WordFinder(std::string_view input) : input_(input) {}

  size_t Find(std::string_view word, size_t cursor) {
    if (input_.compare(cursor, word.size(), word) == 0) return cursor;
    auto [it, fresh] = known_.try_emplace(word, 0);
    if (!fresh && (it->second == std::string_view::npos || it->second >= cursor)) {
      return it->second;
    }
    it->second = search(word, cursor);
    return it->second;
  }

 private:
  static constexpr size_t kIndexFrom = 4096;  // shorter inputs are searched directly

  static uint32_t key(std::string_view at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(at[0])) << 8 |
           static_cast<unsigned char>(at[1]);
  }

  size_t search(std::string_view word, size_t cursor) {
    if (word.size() < 2 || input_.size() < kIndexFrom || input_.size() >= UINT32_MAX) {
      return input_.find(word, cursor);
    }
    if (starts_.empty()) buildIndex();
    const uint32_t k = key(word);
    auto first = positions_.begin() + starts_[k], last = positions_.begin() + starts_[k + 1];
    for (auto at = std::lower_bound(first, last, static_cast<uint32_t>(cursor)); at != last; ++at) {
      if (input_.compare(*at, word.size(), word) == 0) return *at;
    }
    return std::string_view::npos;
  }

  // Positions grouped by their two-byte key, rising within each group (a counting sort).
  void buildIndex() {
    starts_.assign(65537, 0);
    const size_t n = input_.size() - 1;
    for (size_t p = 0; p < n; ++p) ++starts_[key(input_.substr(p)) + 1];
    for (size_t k = 1; k < starts_.size(); ++k) starts_[k] += starts_[k - 1];
    positions_.resize(n);
    std::vector<uint32_t> fill(starts_.begin(), starts_.end() - 1);
    for (size_t p = 0; p < n; ++p)
      positions_[fill[key(input_.substr(p))]++] = static_cast<uint32_t>(p);
  }

  std::string_view input_;
  std::unordered_map<std::string_view, size_t> known_;
  std::vector<uint32_t> starts_;
  std::vector<uint32_t> positions_;
};

// An upper bound of the character tokens: two per Han character.
size_t hanCount(std::string_view input) {
  size_t count = 0, length = 0;
  for (size_t offset = 0; offset < input.size(); offset += length) {
    // Han characters are three or four bytes long and start at 0xE2 or above.
    if (static_cast<unsigned char>(input[offset]) < 0xE2) {
      length = 1;
      continue;
    }
    const UTF8Char c = decodeAt(input, offset);
    length = c.length;
    if (isHan(c)) ++count;
  }
  return count;
}

}  // namespace

TokenType tokenType(std::string_view word) {
  if (word.empty()) return TokenType::kAlphaNumeric;
  const UTF8Char c = decodeAt(word, 0);
  if (!c.valid()) return TokenType::kAlphaNumeric;
  if (isHan(c)) return TokenType::kIdeographic;
  if (u_charType(c.code) == U_DECIMAL_DIGIT_NUMBER) return TokenType::kNumeric;
  return TokenType::kAlphaNumeric;
}

ChineseTokenizer::ChineseTokenizer() : segmenter_(&DefaultSegmenter()) {}

std::vector<Token> ChineseTokenizer::Tokenize(std::string_view input, size_t* words) const {
  std::vector<Token> tokens = Words(input);
  if (words != nullptr) *words = tokens.size();
  tokens.reserve(tokens.size() + 2 * hanCount(input));
  ForEachCharacterTerm(input, static_cast<uint32_t>(tokens.size()), [&](const CharacterTerm& t) {
    tokens.push_back(
        Token{std::string(t.term), t.start, t.end, t.position, TokenType::kIdeographic});
  });
  return tokens;
}

std::vector<Token> ChineseTokenizer::Words(std::string_view input) const {
  std::vector<Token> tokens;
  if (input.empty()) return tokens;
  std::string lowered;
  std::vector<std::string_view> pieces;
  segmenter_->Cut(input, lowered, pieces);
  tokens.reserve(pieces.size());
  uint32_t position = 0;
  size_t cursor = 0;
  WordFinder finder(input);
  for (std::string_view piece : pieces) {
    const std::string_view word = TrimSpace(piece);
    if (word.empty()) continue;
    size_t start = cursor;
    if (cursor < input.size()) {
      const size_t found = finder.Find(word, cursor);
      if (found != std::string_view::npos) start = found;
    }
    cursor = start + word.size();
    tokens.push_back(Token{std::string(word), start, cursor, position++, tokenType(word)});
  }
  return tokens;
}

namespace {

// A stretch of a long text cut on its own; the last stretch may be shorter, and one without a
// break to end at longer.
constexpr size_t kStretchBytes = 64 * 1024;

// Where the stretch that starts at `from` ends: just past the first line feed at or after
// from + kStretchBytes, else past the first space or tab there, else at the text's end. A
// line feed or a space is a piece of its own and ends every block, and neither is cased nor
// case-ignorable, so lower-casing never looks across it ("\r\n" is one piece: it ends at the
// line feed).
size_t stretchEnd(std::string_view input, size_t from) {
  if (input.size() - from <= kStretchBytes) return input.size();
  const size_t at = from + kStretchBytes;
  size_t cut = input.find('\n', at);
  if (cut == std::string_view::npos || cut - at > kStretchBytes) {
    cut = input.find_first_of(" \t\n", at);
  }
  return cut == std::string_view::npos ? input.size() : cut + 1;
}

}  // namespace

uint32_t ChineseTokenizer::ForEachWord(std::string_view input,
                                       const std::function<void(const WordTerm&)>& take) const {
  uint32_t position = 0;
  std::string lowered;
  std::vector<std::string_view> pieces;
  for (size_t from = 0; from < input.size();) {
    const size_t to = stretchEnd(input, from);
    pieces.clear();
    segmenter_->Cut(input.substr(from, to - from), lowered, pieces);
    for (std::string_view piece : pieces) {
      const std::string_view word = TrimSpace(piece);
      if (word.empty()) continue;
      take({word, position++, tokenType(word)});
    }
    from = to;
  }
  return position;
}

void ChineseTokenizer::ForEachCharacterTerm(std::string_view input, uint32_t firstPosition,
                                            const std::function<void(const CharacterTerm&)>& take) {
  uint32_t position = firstPosition;
  size_t length = 0;
  for (size_t offset = 0; offset < input.size(); offset += length) {
    const UTF8Char c = decodeAt(input, offset);
    length = c.length;
    if (!isHan(c)) continue;
    take({input.substr(offset, length), offset, offset + length, position});
    const size_t next = offset + length;
    if (next < input.size()) {
      const UTF8Char d = decodeAt(input, next);
      if (isHan(d)) {
        take({input.substr(offset, length + d.length), offset, next + d.length, position + 1});
        position += 2;
        continue;
      }
    }
    position += 1;
  }
}

}  // namespace hamlo::search
