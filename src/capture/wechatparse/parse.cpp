#include "capture/wechatparse/parse.h"

#include <re2/re2.h>

#include <cstdint>
#include <optional>

#include "util/strings.h"
#include "util/time.h"
#include "util/utf8.h"

namespace hamlo::wechatparse {
namespace {

// RE2 in UTF-8 mode: `\s` is [\t\n\f\r ] only and {1,64} counts code points, which is what the
// header rules are written against. Lines are trimmed with Unicode white space before matching.
struct Patterns {
  RE2 header{R"re(^(\S{1,64})\s+(\d{4}[-/]\d{1,2}[-/]\d{1,2}\s+\d{1,2}:\d{2}(:\d{2})?)\s*$)re"};
  RE2 separator{R"re(^(?:[-_]+[\s\d条消息]*)+$)re"};
  RE2 timeOnly{R"re(^\d{4}[-/]\d{1,2}[-/]\d{1,2}\s+\d{1,2}:\d{2}(:\d{2})?$)re"};
  RE2 dateLine{R"re(^\d{4}年\d{1,2}月\d{1,2}日\s+\d{1,2}:\d{2}(:\d{2})?$)re"};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

// Cheap tests that every match of a pattern passes; they keep ordinary content lines away from
// the regular-expression engine. Trimmed lines never end in white space, so a line any of the
// time patterns matches ends in an ASCII digit.
bool endsInDigit(std::string_view s) { return !s.empty() && s.back() >= '0' && s.back() <= '9'; }
bool startsInDigit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

bool isSeparator(std::string_view trimmed) {
  if (trimmed.empty() || (trimmed[0] != '-' && trimmed[0] != '_')) return false;
  return RE2::FullMatch(trimmed, patterns().separator);
}

bool isDateLine(std::string_view trimmed) {
  return startsInDigit(trimmed) && endsInDigit(trimmed) &&
         RE2::FullMatch(trimmed, patterns().dateLine);
}

bool isTimeOnly(std::string_view trimmed) {
  return startsInDigit(trimmed) && endsInDigit(trimmed) &&
         RE2::FullMatch(trimmed, patterns().timeOnly);
}

// The two outputs in the order a header line holds them.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
bool matchHeader(std::string_view trimmed, std::string_view& sender, std::string_view& when) {
  if (!endsInDigit(trimmed)) return false;
  re2::StringPiece senderPiece, whenPiece;
  if (!RE2::FullMatch(trimmed, patterns().header, &senderPiece, &whenPiece)) return false;
  sender = senderPiece;
  when = whenPiece;
  return true;
}

// Code points, an invalid byte sequence counting as one; stops counting past `limit`.
size_t countChars(std::string_view s, size_t limit) {
  size_t count = 0;
  for (size_t pos = 0; pos < s.size() && count <= limit; ++count) {
    pos += DecodeUTF8(s, pos, InvalidUTF8::kMaximalSubpart).length;
  }
  return count;
}

// The first `n` characters of `s` (all of it when shorter), cut at a character boundary.
std::string_view firstChars(std::string_view s, size_t n) {
  return s.substr(0, UTF8PrefixLength(s, n));
}

// Reads 1 or 2 digits, taking the second when there is one, as the header forms allow.
bool readShort(std::string_view s, size_t& pos, int& out) {
  if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
  out = s[pos++] - '0';
  if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') out = out * 10 + (s[pos++] - '0');
  return true;
}

bool readExact(std::string_view s, size_t& pos, size_t width, int& out) {
  if (s.size() - pos < width) return false;
  int value = 0;
  for (size_t end = pos + width; pos < end; ++pos) {
    if (s[pos] < '0' || s[pos] > '9') return false;
    value = value * 10 + (s[pos] - '0');
  }
  out = value;
  return true;
}

bool skipLiteral(std::string_view s, size_t& pos, std::string_view literal) {
  if (s.substr(pos).substr(0, literal.size()) != literal) return false;
  pos += literal.size();
  return true;
}

struct Wall {
  int year, month, day, hour, minute, second;
};

// One reader for all the accepted forms: they differ only in the date separators and in whether
// minutes and seconds may have one digit (the dash forms) or need exactly two (the 年月日 forms).
// Date and clock are separated by one or more plain spaces; a missing second is zero.
std::optional<Wall> readWall(std::string_view s, bool chinese) {
  Wall w{};
  size_t pos = 0;
  if (!readExact(s, pos, 4, w.year)) return std::nullopt;
  if (!skipLiteral(s, pos, chinese ? "年" : "-") || !readShort(s, pos, w.month))
    return std::nullopt;
  if (!skipLiteral(s, pos, chinese ? "月" : "-") || !readShort(s, pos, w.day)) return std::nullopt;
  if (chinese && !skipLiteral(s, pos, "日")) return std::nullopt;
  if (pos >= s.size() || s[pos] != ' ') return std::nullopt;
  while (pos < s.size() && s[pos] == ' ') ++pos;
  if (!readShort(s, pos, w.hour) || !skipLiteral(s, pos, ":")) return std::nullopt;
  auto readClock = [&](int& out) {
    return chinese ? readExact(s, pos, 2, out) : readShort(s, pos, out);
  };
  if (!readClock(w.minute)) return std::nullopt;
  w.second = 0;
  if (pos < s.size() && (!skipLiteral(s, pos, ":") || !readClock(w.second))) return std::nullopt;
  if (pos != s.size()) return std::nullopt;
  return w;
}

// Walks the lines of a text with line feeds as the only breaks, one line of lookahead.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool done() const { return done_; }
  std::string_view current() const { return text_.substr(start_, end_ - start_); }
  bool hasNext() const { return end_ != std::string_view::npos; }
  std::string_view next() const { return lineAt(end_ + 1); }
  void advance() {
    if (!hasNext()) {
      done_ = true;
      return;
    }
    start_ = end_ + 1;
    end_ = text_.find('\n', start_);
  }

 private:
  std::string_view lineAt(size_t start) const {
    const size_t end = text_.find('\n', start);
    return text_.substr(start,
                        end == std::string_view::npos ? std::string_view::npos : end - start);
  }

  std::string_view text_;
  size_t start_ = 0;
  size_t end_ = text_.find('\n');
  bool done_ = false;
};

}  // namespace

std::string parseTime(std::string_view raw) {
  std::string text(raw);
  for (char& c : text) {
    if (c == '/') c = '-';
  }
  auto wall = readWall(text, false);
  if (!wall) wall = readWall(text, true);
  if (!wall) return "";
  auto t =
      MakeLocalTime(wall->year, wall->month, wall->day, wall->hour, wall->minute, wall->second);
  return t ? FormatRFC3339(*t) : "";
}

std::vector<ParsedMessage> Parse(std::string_view text) {
  // Carriage returns become line feeds ("\r\n" one); text without them is read in place.
  std::string normalizedCopy;
  std::string_view normalized = text;
  if (text.find('\r') != std::string_view::npos) {
    normalizedCopy.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') {
        normalizedCopy += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        normalizedCopy += text[i];
      }
    }
    normalized = normalizedCopy;
  }

  std::vector<ParsedMessage> finished;
  // The message under construction: sender and time set, content lines gathered apart.
  std::optional<ParsedMessage> current;
  std::vector<std::string_view> contentLines;
  std::string lastSender, lastTime;

  auto finish = [&] {
    if (!current) return;
    std::string content;
    for (size_t k = 0; k < contentLines.size(); ++k) {
      if (k > 0) content += '\n';
      content.append(contentLines[k]);
    }
    const std::string_view trimmed = TrimSpace(content);
    current->Content = trimmed.size() == content.size() ? std::move(content) : std::string(trimmed);
    finished.push_back(std::move(*current));
    current.reset();
    contentLines.clear();
  };
  auto start = [&](std::string sender, std::string time) {
    current.emplace();
    current->Sender = std::move(sender);
    current->Time = std::move(time);
  };

  for (Lines lines(normalized); !lines.done(); lines.advance()) {
    const std::string_view line = lines.current();
    const std::string_view trimmed = TrimSpace(line);
    std::string_view sender, when;

    if (isSeparator(trimmed)) continue;

    if (matchHeader(trimmed, sender, when)) {
      finish();
      lastTime = parseTime(when);
      lastSender = std::string(sender);
      start(lastSender, lastTime);
      continue;
    }

    // A sender line followed by a 年月日 line; unlike the one-line header the name may hold
    // spaces, so it is recognised by its length and by what follows it.
    if (lines.hasNext() && !trimmed.empty()) {
      const std::string_view next = TrimSpace(lines.next());
      if (isDateLine(next) && countChars(trimmed, 64) <= 64 && !isDateLine(trimmed) &&
          !isTimeOnly(trimmed)) {
        finish();
        lastTime = parseTime(next);
        lastSender = std::string(trimmed);
        start(lastSender, lastTime);
        lines.advance();
        continue;
      }
    }

    if (!current && isDateLine(trimmed)) {
      lastTime = parseTime(trimmed);
      start("", lastTime);
      continue;
    }

    // Unlike a 年月日 line, a bare dash-or-slash time gives only this message its time.
    if (!current && isTimeOnly(trimmed)) {
      start("", parseTime(trimmed));
      continue;
    }

    if (trimmed.empty() && current && !contentLines.empty()) {
      finish();
      continue;
    }

    if (!current) start(lastSender, lastTime);
    contentLines.push_back(line);
  }
  finish();

  std::erase_if(finished, [](const ParsedMessage& m) {
    return m.Content.empty() && m.Sender.empty() && m.Time.empty();
  });
  if (finished.empty()) {
    const std::string_view whole = TrimSpace(normalized);
    if (!whole.empty()) finished.push_back(ParsedMessage{"", "", std::string(whole)});
  }
  return finished;
}

std::string TitleFromContent(std::string_view content) {
  const std::string_view trimmed = TrimSpace(content);
  if (trimmed.empty()) return "无标题";
  const std::string_view firstLine = trimmed.substr(0, trimmed.find('\n'));
  return std::string(firstChars(firstLine, 40));
}

}  // namespace hamlo::wechatparse
