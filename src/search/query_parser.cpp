#include "search/query_parser.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <re2/re2.h>

namespace hamlo::search {

namespace {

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
      digit = true;
    } else if (!((c == '-' || c == '+') && i == 0) && c != '.' && c != 'e' && c != 'E') {
      return false;
    }
  }
  if (!digit) return false;
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<std::vector<Clause>> parse() {
    std::vector<Clause> clauses;
    while (true) {
      while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
      if (i_ >= s_.size()) break;
      auto clause = parseClause();
      if (!clause) return std::unexpected(clause.error());
      clauses.push_back(std::move(*clause));
    }
    return clauses;
  }

 private:
  Result<Clause> parseClause() {
    Clause c;
    if (s_[i_] == '+' || s_[i_] == '-') {
      c.occur = s_[i_] == '+' ? Occur::kMust : Occur::kMustNot;
      const char sign = s_[i_];
      ++i_;
      if (i_ >= s_.size() || isSpace(s_[i_])) {
        return Failf("nothing follows {} at position {}; write {}word", sign, i_, sign);
      }
    }
    // A field name is a run up to an unescaped colon.
    const size_t fieldEnd = findFieldColon();
    if (fieldEnd != std::string_view::npos) {
      c.field = std::string(s_.substr(i_, fieldEnd - i_));
      i_ = fieldEnd + 1;
      if (i_ >= s_.size() || isSpace(s_[i_])) {
        return Failf("nothing follows {}: ; write {}:word", c.field, c.field);
      }
    }
    Status body;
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
      if (c.kind != ClauseKind::kWord) {
        return Failf(
            "~ at position {} follows something other than a word; fuzzy search takes "
            "a single word, as in word~1",
            i_);
      }
      ++i_;
      size_t start = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      if (start == i_) {
        c.fuzziness = 1;
      } else {
        if (i_ - start > 2) return Failf("the fuzziness after ~ is at most {}", kMaxFuzziness);
        c.fuzziness = std::atoi(std::string(s_.substr(start, i_ - start)).c_str());
        if (c.fuzziness > kMaxFuzziness) {
          return Failf("the fuzziness after ~ is at most {}", kMaxFuzziness);
        }
      }
    }
    if (i_ < s_.size() && s_[i_] == '^') {
      ++i_;
      const size_t start = i_;
      while (i_ < s_.size() && !isSpace(s_[i_])) ++i_;
      double boost = 0;
      if (!readNumber(s_.substr(start, i_ - start), &boost) || boost < 0) {
        return Failf("^ at position {} needs a number that is not negative, as in word^2",
                     start - 1);
      }
      c.boost = boost;
    }
    if (i_ < s_.size() && !isSpace(s_[i_])) {
      return Failf("unexpected {} at position {}; put a space between clauses or escape it with \\",
                   s_[i_], i_);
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
      if (c == '\\' || isSpace(c) || c == '"' || c == '/' || c == '^' || c == '~' || c == '*' ||
          c == '?') {
        return std::string_view::npos;
      }
      if (c == ':') return j;
    }
    return std::string_view::npos;
  }

  Status parsePhrase(Clause& c) {
    const size_t open = i_;
    ++i_;
    std::string text;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
      text += s_[i_++];
    }
    if (i_ >= s_.size()) {
      return Failf("unterminated quote: the \" at position {} has no closing \"", open);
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
      text += s_[i_++];
    }
    if (i_ >= s_.size()) {
      return Failf("unterminated regular expression: the / at position {} has no closing /", open);
    }
    ++i_;
    RE2::Options options;
    options.set_log_errors(false);
    options.set_dot_nl(true);
    RE2 re(text, options);
    if (!re.ok()) return Failf("invalid regular expression /{}/: {}", text, re.error());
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
      Clause phrase;
      auto status = parsePhrase(phrase);
      if (!status) return status;
      c.isDate = true;
      c.text = std::move(phrase.text);
      return {};
    }
    const size_t start = i_;
    while (i_ < s_.size() && !isSpace(s_[i_]) && s_[i_] != '^') ++i_;
    if (!readNumber(s_.substr(start, i_ - start), &c.number)) {
      return Failf("{} at position {} needs a number or a quoted date, as in {}10 or {}\"{}\"",
                   c.op, at, c.op, c.op, "2026-01-01T00:00:00Z");
    }
    return {};
  }

  Status parseWord(Clause& c) {
    std::string text;
    std::string pattern;
    std::string literal;  // the run of plain characters not yet added to the pattern
    bool wild = false;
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
          return Failf("the \\ at position {} escapes nothing; write \\\\ for a backslash", i_);
        }
        ch = s_[++i_];
        text += ch;
        literal += ch;
        if (!prefixDone) prefix += ch;
        ++i_;
        continue;
      }
      if (ch == '*' || ch == '?') {
        wild = true;
        prefixDone = true;
        flushLiteral();
        pattern += ch == '*' ? ".*" : ".";
      } else {
        literal += ch;
        if (!prefixDone) prefix += ch;
      }
      text += ch;
      ++i_;
    }
    if (text.empty()) return Failf("a clause at position {} is empty", i_);
    flushLiteral();
    if (wild) {
      c.kind = ClauseKind::kWildcard;
      c.text = std::move(pattern);
      c.literalPrefix = std::move(prefix);
      return {};
    }
    c.kind = ClauseKind::kWord;
    c.isNumber = readNumber(text, &c.number);
    c.text = std::move(text);
    return {};
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

Result<std::vector<Clause>> ParseQueryString(std::string_view text) { return Parser(text).parse(); }

}  // namespace hamlo::search
