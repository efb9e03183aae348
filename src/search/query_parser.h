// search/query_parser.h
//
// The query-string language for text without Han characters: clauses separated by white space,
// each optionally marked + (required) or - (excluded), optionally naming a field (field:), and
// one of a word, a word with * or ? (wildcard), /regex/, a "phrase", a range (>N, >=N, <N, <=N,
// or the same with a quoted date), followed by ~ or ~N (fuzzy, words only) and ^N (boost).
// A backslash takes the next character literally.
//
// The parser knows nothing of the index: it produces clauses, and the engine turns them into
// index queries (analysis, expansion of patterns against the index's terms). Errors are values
// whose message tells the user what to fix.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace hamlo::search {

enum class Occur { kShould, kMust, kMustNot };

enum class ClauseKind {
  kWord,      // text: the word, escapes resolved
  kPhrase,    // text: the phrase, escapes resolved
  kWildcard,  // text: an RE2 pattern for whole terms; literalPrefix: what every match begins with
  kRegex,     // text: the user's RE2 pattern, matched against whole terms
  kRange,     // op and number, or op and date (isDate)
};

struct Clause {
  Occur occur = Occur::kShould;
  ClauseKind kind = ClauseKind::kWord;
  std::string field;  // empty: the composite default field
  std::string text;
  std::string literalPrefix;
  int fuzziness = -1;  // >= 0 for word~N
  double boost = 1;
  bool isNumber = false;  // a word that reads as a number; number holds it
  double number = 0;
  std::string op;  // ">", ">=", "<", "<="
  bool isDate = false;
};

inline constexpr int kMaxFuzziness = 2;

// Every clause of `text` in order, or the first syntax error.
Result<std::vector<Clause>> ParseQueryString(std::string_view text);

}  // namespace hamlo::search
