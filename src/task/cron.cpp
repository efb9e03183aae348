/*
 * Turns a five-field cron expression into one bit mask per field, then searches for the next
 * moment the masks allow. Parse splits off an optional zone prefix and hands each field to
 * parseField, which rejects bad input before any bit is set for it. Next works on wall-clock time:
 * it finds the next matching minute by calendar arithmetic alone, and ZoneView then maps that
 * minute to real moments, of which there may be one, two or none around a clock change. Next only
 * reads the Cron, so nothing carries over between searches.
 */
#include "task/cron.h"

#include <date/tz.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <vector>

#include "util/strings.h"
#include "util/utf8.h"

namespace hamlo::task {
namespace {

using namespace std::chrono;

// Wall-clock times are held as sys_seconds, as if the zone were UTC; only ZoneView turns them
// into moments.
using Wall = sys_seconds;

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
// Sunday comes first so that an index here equals weekday::c_encoding(), which Next uses to test
// the mask.
constexpr std::array<std::string_view, 7> kWeekdayNames = {"sun", "mon", "tue", "wed",
                                                           "thu", "fri", "sat"};

// The limits also protect the masks: no maximum exceeds 59, so every accepted value is a valid
// shift in 64 bits.
struct FieldRule {
  const char* what;
  int min, max;
  const std::string_view* names = nullptr;  // names[i] stands for min + i
  size_t nameCount = 0;
};

constexpr FieldRule kMinute{"minute", 0, 59};
constexpr FieldRule kHour{"hour", 0, 23};
constexpr FieldRule kDayOfMonth{"day of month", 1, 31};
constexpr FieldRule kMonth{"month", 1, 12, kMonthNames.data(), kMonthNames.size()};
constexpr FieldRule kDayOfWeek{"day of week", 0, 6, kWeekdayNames.data(), kWeekdayNames.size()};

// Folds ASCII letters only, so the result does not depend on the locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// ASCII digits only; long runs read as a value beyond every field's range instead of overflowing.
std::optional<int> readNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // The cap is applied after each digit, so the intermediate value stays near a million at most
    // and fits an int. The capped 100000 then fails the range check in parseField.
    value = std::min(value * 10 + (c - '0'), 100000);
  }
  return value;
}

// Names are tried first, so "jan" gives 1 and "sun" gives 0; anything else must be a plain number.
// An empty string yields nullopt, which is how parseField refuses "1,,2", "-5" and "5-".
std::optional<int> readValue(std::string_view s, const FieldRule& rule) {
  for (size_t i = 0; i < rule.nameCount; ++i) {
    if (equalsIgnoringCase(s, rule.names[i])) return rule.min + static_cast<int>(i);
  }
  return readNumber(s);
}

// Bits of the values a field allows; `any` is set when one of its elements is a bare "*" or "?".
Result<std::uint64_t> parseField(std::string_view field, const FieldRule& rule, bool& any) {
  auto bad = [&](std::string_view why) {
    return Failf("cron: {} field {}: {}", rule.what, Quote(field), why);
  };
  std::uint64_t bits = 0;
  size_t pos = 0;
  while (true) {
    const size_t comma = field.find(',', pos);
    const std::string_view element =
        field.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    const size_t slash = element.find('/');
    const std::string_view range = element.substr(0, slash);
    int start, end, step = 1;
    const bool star = range == "*" || range == "?";
    if (star) {
      start = rule.min;
      end = rule.max;
    } else {
      const size_t dash = range.find('-');
      const auto low = readValue(range.substr(0, dash), rule);
      if (!low) return bad("not a number or name");
      start = end = *low;
      if (dash != std::string_view::npos) {
        const auto high = readValue(range.substr(dash + 1), rule);
        if (!high) return bad("not a number or name");
        end = *high;
      }
    }
    if (slash != std::string_view::npos) {
      const auto n = readNumber(element.substr(slash + 1));
      if (!n) return bad("step is not a number");
      if (*n == 0) return bad("step must be positive");
      step = *n;
      // A single number with a step is open-ended: "5/15" in the minute field becomes 5-59/15,
      // that is 5, 20, 35 and 50. An explicit range keeps its own end.
      if (!star && range.find('-') == std::string_view::npos) end = rule.max;
    } else if (star) {
      any = true;
    }
    // Both checks must come before the loop below, whose shift is defined only for values under
    // 64. Ranges do not wrap: "fri-mon" is 5-1 and is refused.
    if (start < rule.min || end > rule.max) return bad("out of range");
    if (start > end) return bad("range runs backwards");
    // Steps count from the start of the range, not from the field's minimum: "10-30/10" sets bits
    // 10, 20 and 30.
    for (int v = start; v <= end; v += step) bits |= std::uint64_t{1} << v;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return bits;
}

// The returned views point into `text`, so its storage must outlive them. Bytes that are not valid
// UTF-8 count as part of a field, where parseField then refuses them.
std::vector<std::string_view> splitOnWhiteSpace(std::string_view text) {
  std::vector<std::string_view> fields;
  std::optional<size_t> fieldStart;
  for (size_t at = 0; at < text.size();) {
    const UTF8Char c = DecodeUTF8(text, at, InvalidUTF8::kMaximalSubpart);
    const bool space = c.valid() && u_isUWhiteSpace(c.code);
    if (space && fieldStart) {
      fields.push_back(text.substr(*fieldStart, at - *fieldStart));
      fieldStart.reset();
    } else if (!space && !fieldStart) {
      fieldStart = at;
    }
    at += c.length;
  }
  if (fieldStart) fields.push_back(text.substr(*fieldStart));
  return fields;
}

// The expression's zone: a named one from the zone database, or the local zone.
class ZoneView {
 public:
  explicit ZoneView(const date::time_zone* zone) : zone_(zone) {}

  // A null zone pointer selects the local zone.
  seconds offsetAt(sys_seconds t) const {
    if (zone_ != nullptr) return zone_->get_info(t).offset;
    return LocalOffset(t);
  }

  Wall wallOf(sys_seconds t) const { return t + offsetAt(t); }

  // The moments whose wall time is `wall`: `first` and `last` differ when a fall-back change
  // repeats it; both are empty when a spring-forward change skips it, and `gapEnd` is then the
  // first moment after the gap.
  struct Moments {
    std::optional<sys_seconds> first, last;
    sys_seconds gapEnd;
  };

  Moments resolve(Wall wall) const {
    // The offsets in force around `wall`; transitions are far more than two days apart.
    std::array<seconds, 4> offsets = {offsetAt(wall - days{2}), offsetAt(wall),
                                      offsetAt(wall + days{2}), seconds{0}};
    // The entries above read `wall` as if it were UTC, which is off by the offset itself. This one
    // asks again at the moment the middle guess yields.
    offsets[3] = offsetAt(wall - offsets[1]);
    Moments m;
    for (const seconds offset : offsets) {
      const sys_seconds t = wall - offset;
      // An offset counts only if it is in force at the moment it produces. In New York's repeated
      // hour, 01:30 passes with both -4h and -5h, giving 05:30 and 06:30 UTC; in the skipped hour,
      // 02:30 passes with neither.
      if (offsetAt(t) != offset) continue;
      if (!m.first || t < *m.first) m.first = t;
      if (!m.last || t > *m.last) m.last = t;
    }
    if (m.first) return m;
    const auto [lowest, highest] = std::minmax_element(offsets.begin(), offsets.end());
    // Subtracting the highest offset gives the earliest moment. For a skipped 02:30 in New York
    // these are 06:30 and 07:30 UTC, which read 01:30 and 03:30 on the wall and so enclose the
    // change.
    sys_seconds before = wall - *highest, after = wall - *lowest;
    m.gapEnd = after;
    if (wallOf(before) >= wall || wallOf(after) < wall) return m;
    // Halves the interval while keeping wallOf(before) < wall <= wallOf(after). When one second is
    // left, `after` is the first moment past the gap, 07:00 UTC in the example above.
    while (after - before > seconds{1}) {
      const sys_seconds mid = before + (after - before) / 2;
      (wallOf(mid) >= wall ? after : before) = mid;
    }
    m.gapEnd = after;
    return m;
  }

 private:
  const date::time_zone* zone_;
};

}  // namespace

Result<Cron> Cron::Parse(std::string_view expr) {
  Cron cron;
  std::string_view fieldsText = expr;
  if (expr.starts_with("TZ=") || expr.starts_with("CRON_TZ=")) {
    const size_t eq = expr.find('=');
    // The zone name ends at the first ASCII space.
    const size_t space = expr.find(' ');
    if (space == std::string_view::npos) return Failf("cron: zone prefix without fields");
    const std::string_view name = expr.substr(eq + 1, space - eq - 1);
    if (name.empty()) return Failf("cron: empty zone name");
    cron.zone_ = LocateZone(name);
    if (cron.zone_ == nullptr) return Failf("cron: unknown zone {}", Quote(name));
    fieldsText = TrimSpace(expr.substr(space));
  }
  // Tested before the fields are counted, so "@daily" gets this message rather than a complaint
  // about one field.
  if (fieldsText.starts_with("@")) return Failf("cron: descriptors are not accepted");
  const auto fields = splitOnWhiteSpace(fieldsText);
  if (fields.size() != 5) return Failf("cron: expected exactly 5 fields, found {}", fields.size());

  // Only the two day fields need to know about a bare star; the flag is discarded for the others.
  bool ignored = false;
  auto minutes = parseField(fields[0], kMinute, ignored);
  if (!minutes) return Fail(minutes.error());
  auto hours = parseField(fields[1], kHour, ignored);
  if (!hours) return Fail(hours.error());
  auto daysOfMonth = parseField(fields[2], kDayOfMonth, cron.anyDayOfMonth_);
  if (!daysOfMonth) return Fail(daysOfMonth.error());
  auto months = parseField(fields[3], kMonth, ignored);
  if (!months) return Fail(months.error());
  auto daysOfWeek = parseField(fields[4], kDayOfWeek, cron.anyDayOfWeek_);
  if (!daysOfWeek) return Fail(daysOfWeek.error());

  cron.minutes_ = *minutes;
  // The narrowing casts lose nothing, because parseField has already held each value to its
  // field's maximum: 23, 31, 12 and 6.
  cron.hours_ = static_cast<std::uint32_t>(*hours);
  cron.daysOfMonth_ = static_cast<std::uint32_t>(*daysOfMonth);
  cron.months_ = static_cast<std::uint16_t>(*months);
  cron.daysOfWeek_ = static_cast<std::uint8_t>(*daysOfWeek);
  return cron;
}

std::optional<TimePoint> Cron::Next(TimePoint after) const {
  // The first matching wall-clock minute at or after `from`, before `end`.
  auto nextWall = [this](Wall from, sys_days end) -> std::optional<Wall> {
    sys_days day = floor<days>(from);
    auto clock = duration_cast<minutes>(from - day);
    while (day < end) {
      const year_month_day date{day};
      if ((months_ >> static_cast<unsigned>(date.month()) & 1) == 0) {
        // Skips the rest of a month that cannot match. Going through day 1 keeps the date valid
        // whatever the month's length, and December rolls over into January.
        day = sys_days{year_month_day{date.year() / date.month() / 1} + months{1}};
        clock = minutes{0};
        continue;
      }
      const bool dayOfMonth = (daysOfMonth_ >> static_cast<unsigned>(date.day()) & 1) != 0;
      const bool dayOfWeek = (daysOfWeek_ >> weekday{day}.c_encoding() & 1) != 0;
      // A bare star sets every bit of its field, so requiring both leaves the other field to
      // decide. With two restricted fields either is enough: "0 0 13 * 5" matches every 13th and
      // every Friday.
      const bool dayMatches =
          anyDayOfMonth_ || anyDayOfWeek_ ? dayOfMonth && dayOfWeek : dayOfMonth || dayOfWeek;
      if (dayMatches) {
        const auto firstHour = static_cast<int>(clock.count() / 60);
        for (int hour = firstHour; hour < 24; ++hour) {
          if ((hours_ >> hour & 1) == 0) continue;
          const int firstMinute = hour == firstHour ? static_cast<int>(clock.count() % 60) : 0;
          // Shifting right and back clears the minutes before firstMinute. With 0, 15, 30 and 45
          // set and firstMinute 20, the lowest bit left is 30.
          const std::uint64_t candidates = minutes_ >> firstMinute << firstMinute;
          if (candidates != 0) return day + hours{hour} + minutes{std::countr_zero(candidates)};
        }
      }
      day += days{1};
      // Only the first day starts part-way through; later days are searched from midnight.
      clock = minutes{0};
    }
    return std::nullopt;
  };

  try {
    const ZoneView zone(zone_);
    // Candidates are whole seconds, so "after `after`" is "after its whole second".
    const sys_seconds afterSecond = floor<seconds>(after);
    const Wall start = zone.wallOf(afterSecond);
    const int lastYear = static_cast<int>(year_month_day{floor<days>(start)}.year()) + 5;
    // The end is exclusive and bounds the search for dates that never come, such as 30 February. A
    // search from 2024 stops at 1 January 2030.
    const sys_days end{year{lastYear + 1} / January / 1};
    const sys_seconds latest = floor<seconds>(TimePoint::max());

    // Each wall-clock minute is considered once, strictly after the start's wall time; that is
    // what keeps a repeated hour from running its jobs twice.
    for (Wall from = floor<minutes>(start) + minutes{1};;) {
      const auto wall = nextWall(from, end);
      if (!wall) return std::nullopt;
      const auto moments = zone.resolve(*wall);
      std::optional<sys_seconds> at;
      if (!moments.first) {
        // Several skipped minutes share one run: 02:00 and 02:30 both give 03:00 EDT, and a search
        // from there starts at wall time 03:01.
        if (moments.gapEnd > afterSecond) at = moments.gapEnd;
      } else if (*moments.first > afterSecond) {
        at = moments.first;
      } else if (*moments.last > afterSecond) {
        // Reached when the search starts in the second pass of a repeated hour: from 01:10 EST,
        // the first 01:30 is already past and the second is still to come.
        at = moments.last;
      }
      if (at) {
        // Must precede the cast, which could overflow if TimePoint counts in units finer than
        // seconds.
        if (*at > latest) return std::nullopt;
        return time_point_cast<TimePoint::duration>(*at);
      }
      from = *wall + minutes{1};
    }
  } catch (...) {
    // The zone database throws when its files cannot be read; no time can be found then.
    return std::nullopt;
  }
}

}  // namespace hamlo::task
