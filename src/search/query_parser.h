// search/query_parser.h
//
// The query-string language for text without Han characters: clauses separated by white space,
// each optionally marked + (required) or - (excluded), optionally naming a field (field:), and
// one of a word, a word with * or ? (wildcard), /regex/, a "phrase", a range (>N, >=N, <N, <=N,
// or the same with a quoted date), followed by ~ or ~N (fuzzy, words only) and ^N (boost).
// A backslash takes the next character literally. A `name:` names a field only when the name is
// one of the index's fields (kQueryFields); any other name and its colon are part of the word, as
// in a pasted URL (https://example.com/a) or a clock time (14:30).
//
// The parser knows the index's field names and nothing else of it: it produces clauses, and the
// engine turns them into index queries (analysis, expansion of patterns against the index's
// terms). Errors are values whose message, in Chinese, says where the text goes wrong (counting
// characters from 1) and what to write instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "util/error.h"

namespace hamlo::search {

enum class Occur { kShould, kMust, kMustNot };

enum class ClauseKind {
  kWord,      // text: the word, escapes resolved
  kPhrase,    // text: the phrase, escapes resolved
  kWildcard,  // text: an RE2 pattern for whole terms; literalPrefix: what every match begins with;
              // prefixOnly: the pattern is literalPrefix and one trailing *
  kRegex,     // text: the user's RE2 pattern, matched against whole terms
  kRange,     // op and number, or op and date (isDate)
};

struct Clause {
  Occur occur = Occur::kShould;
  ClauseKind kind = ClauseKind::kWord;
  std::string field;  // empty: the composite default field
  std::string text;
  std::string literalPrefix;
  bool prefixOnly = false;
  int fuzziness = -1;  // >= 0 for word~N
  double boost = 1;
  bool isNumber = false;  // a word that reads as a number; number holds it
  double number = 0;
  std::string op;  // ">", ">=", "<", "<="
  bool isDate = false;
};

inline constexpr int kMaxFuzziness = 2;

// The fields a clause may name, in the engine's order (it checks that at compile time); _all is
// the composite default field.
inline constexpr std::string_view kQueryFields[] = {
    "sender", "title",    "content",   "note", "attachments", "attachment_text",
    "kind",   "msg_time", "node_path", "tags", "item_id",     "_all",
};

bool IsQueryField(std::string_view name);

// Every clause of `text` in order, or the first syntax error.
Result<std::vector<Clause>> ParseQueryString(std::string_view text);

// How regular expressions and wildcard patterns are compiled, here and in the engine.
RE2::Options PatternOptions();

}  // namespace hamlo::search
