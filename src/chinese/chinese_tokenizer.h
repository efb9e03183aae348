// chinese/chinese_tokenizer.h
//
// The "chinese" tokenizer: every text field of the index and every analysed query clause goes
// through it. It gives two kinds of terms at once:
//   - word terms: the segmenter's pieces, lower-cased and trimmed (pure whitespace dropped), with
//     the byte offsets where each is found in the input, searching from a running cursor;
//   - character terms: every Han character of the input and every pair of adjacent Han
//     characters, with exact offsets. Chinese queries rely on these alone, so they never depend
//     on how the segmenter happened to cut.
// Positions number the word terms from 0, then the character terms after them (a run of k Han
// characters gives unigram, bigram, unigram, ..., unigram).
//
// The analyzer "chinese" is this tokenizer alone: no filters, no lower-casing beyond the
// segmenter's own, no stop words, no stemming. It does not depend on the index engine.
//
// Thread-safety: the tokenizer keeps its state in locals; any number of threads may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chinese/segmenter.h"

namespace hamlo::search {

// The name the tokenizer and the analyzer are registered under.
inline constexpr std::string_view kChineseAnalyzer = "chinese";

enum class TokenType : uint8_t { kAlphaNumeric = 0, kIdeographic = 1, kNumeric = 2 };

struct Token {
  std::string term;
  size_t start = 0;  // byte offset where the term begins in the analysed input
  size_t end =
      0;  // just past it; for a word the input did not contain as such, may pass the input's end
  uint32_t position = 0;
  TokenType type = TokenType::kAlphaNumeric;

  bool operator==(const Token&) const = default;
};

// Ideographic when the word's first character is Han; numeric when it is a decimal digit of any
// script (Unicode Nd); alphanumeric otherwise (an invalid first byte included).
TokenType tokenType(std::string_view word);

class ChineseTokenizer {
 public:
  // The process's tokenizer, on DefaultSegmenter().
  ChineseTokenizer();
  explicit ChineseTokenizer(const Segmenter& segmenter) : segmenter_(&segmenter) {}

  // Never fails: any bytes, invalid UTF-8 included, give a (possibly empty) token list. The
  // word terms come first; `words`, when given, receives how many there are.
  std::vector<Token> Tokenize(std::string_view input, size_t* words = nullptr) const;

  // Tokenize in two halves, for a caller that indexes the character terms one at a time rather
  // than holding them all (a 20 MB field has some 13 million): the word terms, then the
  // character terms handed to `take` in Tokenize's order, numbered on from `firstPosition`
  // (the number of word terms).
  std::vector<Token> Words(std::string_view input) const;
  // The word terms of Words, handed to `take` one at a time, with their positions and types
  // but without offsets; returns how many there were. The text is cut a stretch at a time,
  // each ending at a line break (or, in a very long line, at a space or tab), where a cut never
  // joins or splits a piece and lower-casing has no context to carry over: the terms are
  // exactly Words' terms, but the segmenter's working space (tens of bytes a character) and
  // the pieces are only ever held for one stretch of a long text.
  struct WordTerm {
    std::string_view term;  // valid during the call
    uint32_t position = 0;
    TokenType type = TokenType::kAlphaNumeric;
  };
  uint32_t ForEachWord(std::string_view input,
                       const std::function<void(const WordTerm&)>& take) const;

  struct CharacterTerm {
    std::string_view term;  // a view into the input
    size_t start = 0;
    size_t end = 0;
    uint32_t position = 0;
  };
  static void ForEachCharacterTerm(std::string_view input, uint32_t firstPosition,
                                   const std::function<void(const CharacterTerm&)>& take);

 private:
  const Segmenter* segmenter_;
};

}  // namespace hamlo::search
