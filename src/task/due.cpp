/*
 * Turns typed due text into a moment plus the offset it is shown with. ParseDue trims the text,
 * swaps a shortcut word for its relative form, and then tries the relative pattern, RFC 3339 and
 * the three local forms in turn. The local forms walk the text with a Reader and go through
 * localWall, which takes the offset from the resulting moment. A form that does not fit gives
 * nullopt and the next is tried, so the error that names the accepted forms is built once all have
 * failed, or when a relative count is too large.
 */
#include "task/due.h"

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "task/moment.h"
#include "util/strings.h"

namespace hamlo::task {

const Error errBadDue = Error::Sentinel("无法识别的日期格式");

namespace {

using namespace std::chrono;

// The match is case-sensitive and allows no space before the unit, so "5D" and "+5 d" fall through
// to the absolute forms and fail there. The pattern is compiled on first use, and the static's
// initialization is thread-safe.
const RE2& relativeDuePattern() {
  static const RE2 compiled(R"re(^\+?(\d+)(d|w|h|min)$)re");
  return compiled;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kDueShortcuts = {{
    {"今天", "+0d"},
    {"明天", "+1d"},
    {"后天", "+2d"},
}};

// Wraps errBadDue as the cause, so callers can still test with is() while the message quotes the
// text.
Error badDue(std::string_view text) {
  return Error::WithCause(fmt::format("{}: {}（支持 +2d、明天、11-05 18:00、2026-11-05 18:00）",
                                      errBadDue.message(), Quote(text)),
                          errBadDue);
}

// Must cover every unit in relativeDuePattern, because ParseDue dereferences the result without a
// check.
std::optional<std::int64_t> unitSeconds(std::string_view unit) {
  if (unit == "d") return 24 * 3600;
  if (unit == "w") return 7 * 24 * 3600;
  if (unit == "h") return 3600;
  if (unit == "min") return 60;
  return std::nullopt;
}

// A run of ASCII digits, or nullopt when it does not fit.
std::optional<std::int64_t> readCount(std::string_view digits) {
  std::int64_t value = 0;
  for (char c : digits) {
    // Tested before multiplying, so value * 10 + 9 cannot overflow. The bound is slightly strict:
    // counts from 9223372036854775800 up are refused although a few of them would fit.
    if (value > (INT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A cursor over the absolute forms; each read either advances or fails.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool digits(size_t width, int& out) {
    // pos_ never passes the end, so the unsigned subtraction cannot wrap. On failure neither pos_
    // nor out changes, which hour() relies on.
    if (text_.size() - pos_ < width) return false;
    int value = 0;
    for (size_t i = 0; i < width; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += width;
    out = value;
    return true;
  }

  // One digit, or two when a second follows.
  bool hour(int& out) {
    if (!digits(1, out)) return false;
    int second;
    // A failed second read consumes nothing: "9:30" gives 9 with the cursor on the colon, "18:00"
    // gives 18. The range is not checked here, so 24 is left for MakeLocalTime to refuse.
    if (digits(1, second)) out = out * 10 + second;
    return true;
  }

  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool spaces() {
    if (!literal(' ')) return false;
    while (literal(' ')) {
    }
    return true;
  }

  // "." or "," and one or more digits; the value keeps nanoseconds and drops finer digits.
  bool fraction(nanoseconds& out) {
    // Looks at the separator and the first digit together before moving, so "30." fails without
    // consuming the point.
    if (pos_ + 1 >= text_.size() || (text_[pos_] != '.' && text_[pos_] != ',') ||
        text_[pos_ + 1] < '0' || text_[pos_ + 1] > '9') {
      return false;
    }
    ++pos_;
    std::int64_t nanos = 0;
    int count = 0;
    for (; pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; ++pos_, ++count) {
      if (count < 9) nanos = nanos * 10 + (text_[pos_] - '0');
    }
    // Scales short fractions up to nanoseconds: ".5" leaves nanos at 5 with count 1, and eight
    // more rounds give 500000000.
    for (; count < 9; ++count) nanos *= 10;
    out = nanoseconds{nanos};
    return true;
  }

  bool done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Gives nullopt when MakeLocalTime refuses the fields, which is how impossible dates and hours end
// up as parse failures. The fraction is added afterwards, since MakeLocalTime takes whole seconds.
std::optional<ZonedTime> localWall(int y, int mo, int d, int h, int mi, int s,
                                   nanoseconds fraction = nanoseconds{0}) {
  auto t = MakeLocalTime(y, mo, d, h, mi, s);
  if (!t) return std::nullopt;
  return LocalMoment(*t + duration_cast<TimePoint::duration>(fraction));
}

// "2026-11-05 18:00" and "2026-11-05 18:00:30[.5]".
std::optional<ZonedTime> readDateTime(std::string_view text) {
  Reader r(text);
  int y, mo, d, h, mi, s = 0;
  nanoseconds fraction{0};
  if (!r.digits(4, y) || !r.literal('-') || !r.digits(2, mo) || !r.literal('-') ||
      !r.digits(2, d) || !r.spaces() || !r.hour(h) || !r.literal(':') || !r.digits(2, mi)) {
    return std::nullopt;
  }
  if (!r.done()) {
    if (!r.literal(':') || !r.digits(2, s)) return std::nullopt;
    // A fraction is read only after seconds, and nothing may follow it; "18:00.5" already failed
    // at the colon above.
    if (!r.done() && (!r.fraction(fraction) || !r.done())) return std::nullopt;
  }
  return localWall(y, mo, d, h, mi, s, fraction);
}

// "11-05 18:00" in the year of `now`; the day is checked against a leap year and carried over.
std::optional<ZonedTime> readMonthDayTime(std::string_view text, TimePoint now) {
  Reader r(text);
  int mo, d, h, mi;
  if (!r.digits(2, mo) || !r.literal('-') || !r.digits(2, d) || !r.spaces() || !r.hour(h) ||
      !r.literal(':') || !r.digits(2, mi) || !r.done()) {
    return std::nullopt;
  }
  // Year 2000 is a leap year, so 02-29 passes here whatever the current year, while 02-30 is
  // refused instead of carrying into March.
  if (mo < 1 || mo > 12 || d < 1 ||
      d > static_cast<int>(static_cast<unsigned>(
              (year{2000} / month{static_cast<unsigned>(mo)} / last).day()))) {
    return std::nullopt;
  }
  // The year is taken from the local calendar, not from UTC: at +08:00, 2026-12-31T20:00Z is
  // already 2027.
  const auto localNow = floor<seconds>(now) + LocalOffset(now);
  const year thisYear = year_month_day{floor<days>(localNow)}.year();
  // Counting days from the first of the month does the carry: 02-29 in 2026 is 1 February plus 28
  // days, 1 March. In 2028 the same sum stays on 29 February.
  const year_month_day date{sys_days{thisYear / month{static_cast<unsigned>(mo)} / 1} +
                            days{d - 1}};
  return localWall(static_cast<int>(date.year()), static_cast<int>(unsigned(date.month())),
                   static_cast<int>(unsigned(date.day())), h, mi, 0);
}

// "2026-11-05": 23:59 of that day.
std::optional<ZonedTime> readDate(std::string_view text) {
  Reader r(text);
  int y, mo, d;
  if (!r.digits(4, y) || !r.literal('-') || !r.digits(2, mo) || !r.literal('-') ||
      !r.digits(2, d) || !r.done()) {
    return std::nullopt;
  }
  return localWall(y, mo, d, 23, 59, 0);
}

}  // namespace

Result<ZonedTime> ParseDue(std::string_view input, TimePoint now) {
  std::string_view text = TrimSpace(input);
  if (text.empty()) return Fail(errBadDue);
  for (const auto& [word, replacement] : kDueShortcuts) {
    if (text == word) text = replacement;
  }
  if (text == "+0d") return LocalMoment(now);

  re2::StringPiece count, unit;
  if (RE2::FullMatch(text, relativeDuePattern(), &count, &unit)) {
    const auto n = readCount(count);
    const std::int64_t length = *unitSeconds(unit);
    // The division keeps *n * length within 64 bits; AddSeconds then checks the range of a
    // TimePoint. "200000d" passes here, about 547 years, and is refused there.
    if (!n || *n > INT64_MAX / length) return Fail(badDue(text));
    const auto due = AddSeconds(now, *n * length);
    if (!due) return Fail(badDue(text));
    return LocalMoment(*due);
  }

  // A written offset wins over the local zone. The three local forms differ in shape and must
  // consume the whole text, so at most one can accept it. A well-shaped but impossible date such
  // as 2026-02-29 is refused by its own form and reaches the error at the end.
  if (auto written = ParseRFC3339(text)) return *written;
  if (auto due = readDateTime(text)) return *due;
  if (auto due = readMonthDayTime(text, now)) return *due;
  if (auto due = readDate(text)) return *due;
  return Fail(badDue(text));
}

}  // namespace hamlo::task
