/*
 * Reads query text in one left-to-right pass and returns clauses or a message for the user.
 * ParseQueryString runs a Parser, whose parse() skips white space and calls parseClause() until
 * the text ends or a clause fails. parseClause() takes the sign and field, picks a body reader by
 * the next character, then takes the ~ and ^ suffixes. The readers share the cursor i_ and on
 * success leave it on the first byte they did not consume, which the suffix and separator checks
 * rely on. Regex and wildcard patterns are compiled here just to find errors; the clause carries
 * their text.
 */
#include "search/query_parser.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <algorithm>

#include "util/time.h"
#include "util/utf8.h"

namespace hamlo::search {

namespace {

// Compares bytes, without the locale. Bytes of a multi-byte UTF-8 character are 0x80 or above and
// never match, so a full-width space stays part of a word.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A whole-text read of a decimal number; nothing else counts (no hex, no inf, no nan).
bool readNumber(std::string_view text, double* out) {
  if (text.empty() || text.size() > 64) return false;
  bool digit = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      // A sign passes only as the first character, so 1e5 is a number here and 1e-5 is not.
      digit = true;
    } else if (!((c == '-' || c == '+') && i == 0) && c != '.' && c != 'e' && c != 'E') {
      return false;
    }
  }
  if (!digit) return false;
  // strtod needs a terminating zero, which a view into the query does not have.
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  // The end check catches what the character check lets through, such as 1.2.3, where strtod stops
  // early; 1e999 fails as out of range. *out is untouched on failure.
  if (end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

// Why RE2 refused a pattern, in words, with the part it stumbled on where that helps.
std::string patternProblem(const RE2& re) {
  std::string_view why;
  switch (re.error_code()) {
    case RE2::ErrorBadEscape:
      why = "无效的转义";
      break;
    case RE2::ErrorBadCharClass:
      why = "无效的字符类";
      break;
    case RE2::ErrorBadCharRange:
      why = "无效的字符范围";
      break;
    case RE2::ErrorMissingBracket:
      why = "缺少与 [ 配对的 ]";
      break;
    case RE2::ErrorMissingParen:
      why = "缺少与 ( 配对的 )";
      break;
    case RE2::ErrorUnexpectedParen:
      why = "多了一个 )";
      break;
    case RE2::ErrorTrailingBackslash:
      why = "末尾多了一个 \\";
      break;
    case RE2::ErrorRepeatArgument:
      why = "重复符号前面没有内容";
      break;
    case RE2::ErrorRepeatSize:
      why = "重复次数无效";
      break;
    case RE2::ErrorRepeatOp:
      why = "重复符号的用法不对";
      break;
    case RE2::ErrorBadPerlOp:
      why = "无效的 (? 写法";
      break;
    case RE2::ErrorBadUTF8:
      return "含有无效的 UTF-8 字符";
    case RE2::ErrorBadNamedCapture:
      why = "无效的命名分组";
      break;
    case RE2::ErrorPatternTooLarge:
      return "表达式太长或太复杂";
    default:
      return "无法编译";
  }
  // The cases that return directly above never quote the pattern.
  if (re.error_arg().empty()) return std::string(why);
  return fmt::format("{}：{}", why, re.error_arg());
}

// Holds a view of the text, so the text must outlive the parser. The cursor is never reset: one
// parser serves one parse() call.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<std::vector<Clause>> parse() {
    std::vector<Clause> clauses;
    while (true) {
      while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
      if (i_ >= s_.size()) break;
      // A successful call consumes at least one byte, so the loop ends.
      auto clause = parseClause();
      if (!clause) return std::unexpected(clause.error());
      clauses.push_back(std::move(*clause));
    }
    return clauses;
  }

 private:
  // The 1-based character position of the byte at `at`, as the user counts.
  size_t pos(size_t at) const {
    at = std::min(at, s_.size());
    // Continuation bytes are not counted: in café"b the quote is at byte 5, four characters come
    // before it, and the result is 5.
    return 1 +
           static_cast<size_t>(std::count_if(s_.begin(), s_.begin() + static_cast<ptrdiff_t>(at),
                                             [](char c) { return !IsUTF8Continuation(c); }));
  }

  // The whole character that begins at `at`.
  std::string_view charAt(size_t at) const {
    size_t end = at + 1;
    while (end < s_.size() && IsUTF8Continuation(s_[end])) ++end;
    // Messages quote this instead of one byte, which could be a broken piece of a UTF-8 character.
    return s_.substr(at, end - at);
  }

  // Expects i_ on a byte that is not white space. The order is fixed: sign, field, body, ~, ^.
  Result<Clause> parseClause() {
    Clause c;
    if (s_[i_] == '+' || s_[i_] == '-') {
      c.occur = s_[i_] == '+' ? Occur::kMust : Occur::kMustNot;
      const char sign = s_[i_];
      ++i_;
      if (i_ >= s_.size() || isSpace(s_[i_])) {
        return Failf("第 {} 个字符“{}”后面缺少内容，请写成 {}词语", pos(i_ - 1), sign, sign);
      }
    }
    // A field name is a run up to an unescaped colon; a name that is no field is text.
    const size_t fieldEnd = findFieldColon();
    // When the name is not a field, i_ stays put and parseWord reads the name and colon as text.
    if (fieldEnd != std::string_view::npos && IsQueryField(s_.substr(i_, fieldEnd - i_))) {
      const size_t start = i_;
      c.field = std::string(s_.substr(i_, fieldEnd - i_));
      i_ = fieldEnd + 1;
      if (i_ >= s_.size() || isSpace(s_[i_])) {
        return Failf("第 {} 个字符起的“{}:”后面缺少内容，请写成 {}:词语", pos(start), c.field,
                     c.field);
      }
    }
    Status body;
    // Read after the sign and field, so item_id:>=10 reaches parseRange. The checks above
    // guarantee that a byte is left.
    const char first = s_[i_];
    if (first == '"') {
      body = parsePhrase(c);
    } else if (first == '/') {
      body = parseRegex(c);
    } else if (first == '>' || first == '<') {
      body = parseRange(c);
    } else {
      body = parseWord(c);
    }
    if (!body) return std::unexpected(body.error());
    if (i_ < s_.size() && s_[i_] == '~') {
      const size_t tilde = i_;
      if (c.kind != ClauseKind::kWord) {
        return Failf("第 {} 个字符“~”只能跟在一个词后面，如 word~1", pos(tilde));
      }
      ++i_;
      size_t start = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      if (start == i_) {
        c.fuzziness = 1;
      } else {
        // Three or more digits count as too large without being converted, so a long run cannot
        // overflow atoi: word~123 becomes 3 and is refused below.
        c.fuzziness = i_ - start > 2 ? kMaxFuzziness + 1
                                     : std::atoi(std::string(s_.substr(start, i_ - start)).c_str());
        if (c.fuzziness > kMaxFuzziness) {
          return Failf("第 {} 个字符“~”后面的编辑距离最多是 {}，如 word~{}", pos(tilde),
                       kMaxFuzziness, kMaxFuzziness);
        }
      }
    }
    if (i_ < s_.size() && s_[i_] == '^') {
      const size_t caret = i_;
      ++i_;
      const size_t start = i_;
      while (i_ < s_.size() && !isSpace(s_[i_])) ++i_;
      double boost = 0;
      // The number runs to the next white space, so a ~ must come before the ^: word~1^2 parses,
      // while in word^2~1 the text 2~1 is no number. Zero is allowed.
      if (!readNumber(s_.substr(start, i_ - start), &boost) || boost < 0) {
        return Failf("第 {} 个字符“^”后面需要一个不小于 0 的数，如 word^2", pos(caret));
      }
      c.boost = boost;
    }
    // Clauses must be separated by white space. In a"b the word ends at the quote, which is then
    // reported here.
    if (i_ < s_.size() && !isSpace(s_[i_])) {
      return Failf("第 {} 个字符“{}”不能出现在这里：请在两个条件之间加空格，或在它前面加 \\ 转义",
                   pos(i_), charAt(i_));
    }
    return c;
  }

  // The position of the colon ending a field name at i_, or npos. A clause opening with a quote,
  // a slash or a range sign has no field.
  size_t findFieldColon() const {
    if (s_[i_] == '"' || s_[i_] == '/' || s_[i_] == '>' || s_[i_] == '<' || s_[i_] == ':') {
      return std::string_view::npos;
    }
    for (size_t j = i_; j < s_.size(); ++j) {
      const char c = s_[j];
      // A backslash ends the search, so a\:b names no field. The first colon wins: title:14:30
      // gives the field title and leaves 14:30.
      if (c == '\\' || isSpace(c) || c == '"' || c == '/' || c == '^' || c == '~' || c == '*' ||
          c == '?') {
        return std::string_view::npos;
      }
      if (c == ':') return j;
    }
    return std::string_view::npos;
  }

  // Expects i_ on the opening quote. Also used by parseRange to read a quoted date.
  Status parsePhrase(Clause& c) {
    const size_t open = i_;
    ++i_;
    std::string text;
    while (i_ < s_.size() && s_[i_] != '"') {
      // Skips the backslash so that the next byte, even a quote, is added as text.
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
      text += s_[i_++];
    }
    if (i_ >= s_.size()) {
      return Failf("第 {} 个字符的引号“\"”没有配对，请在短语末尾补上 \"", pos(open));
    }
    ++i_;
    c.kind = ClauseKind::kPhrase;
    c.text = std::move(text);
    return {};
  }

  Status parseRegex(Clause& c) {
    const size_t open = i_;
    ++i_;
    std::string text;
    while (i_ < s_.size() && s_[i_] != '/') {
      // \/ stands for a slash; every other escape is the expression's own.
      if (s_[i_] == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '/')
        ++i_;
      else if (s_[i_] == '\\' && i_ + 1 < s_.size())
        text += s_[i_++];
      // After \/ this adds just the slash. After another escape it adds the second character
      // behind its backslash, so in \\/ both backslashes are kept and the slash closes the
      // expression.
      text += s_[i_++];
    }
    if (i_ >= s_.size()) {
      return Failf("第 {} 个字符“/”开始的正则表达式缺少结尾的 /", pos(open));
    }
    ++i_;
    // Compiled to report a bad pattern with its position; the compiled object is then dropped.
    RE2 re(text, PatternOptions());
    if (!re.ok()) {
      return Failf("第 {} 个字符起的正则表达式 /{}/ 有误：{}", pos(open), text, patternProblem(re));
    }
    c.kind = ClauseKind::kRegex;
    c.text = std::move(text);
    return {};
  }

  Status parseRange(Clause& c) {
    const size_t at = i_;
    c.op = std::string(1, s_[i_++]);
    if (i_ < s_.size() && s_[i_] == '=') {
      c.op += '=';
      ++i_;
    }
    c.kind = ClauseKind::kRange;
    if (i_ < s_.size() && s_[i_] == '"') {
      const size_t open = i_;
      // A scratch clause, because parsePhrase sets the kind to kPhrase and c must stay a range.
      Clause phrase;
      auto status = parsePhrase(phrase);
      if (!status) return status;
      // Checks the format only; the clause keeps the date as text.
      if (!ParseRFC3339(phrase.text)) {
        return Failf(
            "第 {} 个字符起的日期“{}”无法识别，请写成 2026-01-02T15:04:05+08:00 这样的格式",
            pos(open), phrase.text);
      }
      c.isDate = true;
      c.text = std::move(phrase.text);
      return {};
    }
    const size_t start = i_;
    while (i_ < s_.size() && !isSpace(s_[i_]) && s_[i_] != '^') ++i_;
    // The scan stops at ^ but not at ~, so >10^2 has a boost and >10~1 fails here. A bare > leaves
    // an empty number and fails too.
    if (!readNumber(s_.substr(start, i_ - start), &c.number)) {
      return Failf("第 {} 个字符“{}”后面需要一个数或带引号的日期，如 {}10 或 {}\"{}\"", pos(at),
                   c.op, c.op, c.op, "2026-01-01T00:00:00Z");
    }
    return {};
  }

  // Builds the plain text and an RE2 pattern side by side, since a wildcard may come late in the
  // word. For fo*b?r the prefix stops at fo and the pattern becomes fo.*b.r.
  Status parseWord(Clause& c) {
    const size_t start = i_;
    std::string text;
    std::string pattern;
    std::string literal;  // the run of plain characters not yet added to the pattern
    int wilds = 0;
    bool trailingStar = false;
    bool prefixDone = false;
    std::string prefix;
    auto flushLiteral = [&] {
      pattern += RE2::QuoteMeta(literal);
      literal.clear();
    };
    while (i_ < s_.size() && !isSpace(s_[i_]) && s_[i_] != '^' && s_[i_] != '~' && s_[i_] != '"') {
      char ch = s_[i_];
      if (ch == '\\') {
        if (i_ + 1 >= s_.size()) {
          return Failf("第 {} 个字符“\\”后面没有要转义的字符，反斜杠本身请写成 \\\\", pos(i_));
        }
        ch = s_[++i_];
        text += ch;
        // An escaped * or ? joins the literal run and is quoted later, so a\** gives the pattern
        // a\*.* with the prefix a*.
        literal += ch;
        if (!prefixDone) prefix += ch;
        trailingStar = false;
        ++i_;
        continue;
      }
      if (ch == '*' || ch == '?') {
        ++wilds;
        trailingStar = ch == '*';
        prefixDone = true;
        flushLiteral();
        pattern += ch == '*' ? ".*" : ".";
      } else {
        literal += ch;
        if (!prefixDone) prefix += ch;
        trailingStar = false;
      }
      text += ch;
      ++i_;
    }
    // Reached when a suffix mark comes first, as in ^2; the byte at i_ is that mark.
    if (text.empty()) return Failf("第 {} 个字符“{}”前面缺少词语", pos(i_), charAt(i_));
    flushLiteral();
    if (wilds > 0) {
      // The literal parts are quoted, but a pattern can still fail, for example on invalid UTF-8.
      RE2 re(pattern, PatternOptions());
      if (!re.ok()) {
        return Failf("第 {} 个字符起的通配符词“{}”无法使用：{}", pos(start), text,
                     patternProblem(re));
      }
      c.kind = ClauseKind::kWildcard;
      c.text = std::move(pattern);
      c.literalPrefix = std::move(prefix);
      // True for ab*; false for a*b, where the b clears trailingStar, and for ab?.
      c.prefixOnly = wilds == 1 && trailingStar;
      return {};
    }
    c.kind = ClauseKind::kWord;
    // Must come before text is moved from. The word is kept as text even when it reads as a
    // number.
    c.isNumber = readNumber(text, &c.number);
    c.text = std::move(text);
    return {};
  }

  std::string_view s_;
  // A byte offset; pos() turns it into a character position for messages.
  size_t i_ = 0;
};

}  // namespace

// The comparison is exact, so Title is not a field.
bool IsQueryField(std::string_view name) {
  return std::find(std::begin(kQueryFields), std::end(kQueryFields), name) !=
         std::end(kQueryFields);
}

// The clauses own their strings, so text need only live for the call.
Result<std::vector<Clause>> ParseQueryString(std::string_view text) { return Parser(text).parse(); }

RE2::Options PatternOptions() {
  RE2::Options options;
  // Bad patterns are reported through the returned error instead of RE2's log.
  options.set_log_errors(false);
  // Lets the dot match a newline too, so a wildcard covers any character.
  options.set_dot_nl(true);
  return options;
}

}  // namespace hamlo::search
