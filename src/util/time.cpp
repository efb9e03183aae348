/*
 * Converts between moments, RFC 3339 text and local wall-clock fields. Formatting adds an offset
 * to the moment and splits the sum into date and clock. ParseRFC3339 and MakeLocalTime go the
 * other way: validCivil checks the fields, and representable checks the range before anything
 * becomes a TimePoint. The zone rules come from detail::LocalOffsetAt and detail::LocalWallToSys.
 * FormatRFC3339In and ParseRFC3339 single out kZeroTime by comparison, ahead of arithmetic it
 * would not survive.
 */
#include "util/time.h"

#include "util/local_time.h"
#include "util/strings.h"

namespace hamlo {
namespace {

using namespace std::chrono;

std::string formatOffset(seconds offset) {
  if (offset == seconds{0}) return "Z";
  const char sign = offset < seconds{0} ? '-' : '+';
  // The sign is taken off first, because division would carry it into both parts: -210 minutes
  // must give "-03:30", not -3 and -30.
  const auto minutesTotal = std::abs(duration_cast<minutes>(offset).count());
  return fmt::format("{}{:02}:{:02}", sign, minutesTotal / 60, minutesTotal % 60);
}

// Reads exactly `width` ASCII digits at `pos`.
bool readDigits(std::string_view text, size_t pos, size_t width, int& out) {
  if (pos + width > text.size()) return false;
  int value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

// A civil date and time in its written order, as every caller has it.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
bool validCivil(int y, int mo, int d, int h, int mi, int s) {
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  return date.ok() && h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && s >= 0 && s <= 59;
}

// Whole seconds a TimePoint holds with any fraction added; one second of margin at the top.
bool representable(sys_seconds t) {
  // The lower bound lies above TimePoint::min(), so no accepted moment can be mistaken for
  // kZeroTime.
  return t >= ceil<seconds>(TimePoint::min()) + seconds{1} &&
         t <= floor<seconds>(TimePoint::max()) - seconds{1};
}

}  // namespace

seconds LocalOffset(TimePoint t) { return detail::LocalOffsetAt(floor<seconds>(t)); }

seconds LocalOffset(sys_seconds t) { return detail::LocalOffsetAt(t); }

std::string FormatRFC3339In(TimePoint t, seconds offset) {
  if (t == kZeroTime) return "0001-01-01T00:00:00Z";
  // Both floors matter before 1970: half a second before the epoch becomes second -1, then day -1
  // with 86399 seconds on the clock, which is 23:59:59.
  const auto wall = floor<seconds>(t) + offset;
  const auto dayStart = floor<days>(wall);
  const year_month_day date{dayStart};
  const hh_mm_ss clock{wall - dayStart};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     formatOffset(offset));
}

std::string FormatRFC3339(TimePoint t) {
  // The zero moment has no local offset worth asking for (and asking would overflow).
  if (t == kZeroTime) return FormatRFC3339In(t, seconds{0});
  return FormatRFC3339In(t, LocalOffset(t));
}

Result<ZonedTime> ParseRFC3339(std::string_view text) {
  auto bad = [&] { return Failf("parsing time {}: not an RFC 3339 time", Quote(text)); };
  int y, mo, d, h, mi, s;
  // The size test comes before the first fixed index. Twenty is the 19 characters up to the
  // seconds plus at least a "Z", so text[19] below exists as well.
  if (!readDigits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' ||
      !readDigits(text, 5, 2, mo) || text[7] != '-' || !readDigits(text, 8, 2, d) ||
      text[10] != 'T' || !readDigits(text, 11, 2, h) || text[13] != ':' ||
      !readDigits(text, 14, 2, mi) || text[16] != ':' || !readDigits(text, 17, 2, s)) {
    return bad();
  }
  if (!validCivil(y, mo, d, h, mi, s)) return bad();
  size_t pos = 19;
  nanoseconds fraction{0};
  if (text[pos] == '.') {
    ++pos;
    const size_t start = pos;
    int64_t nanos = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the ninth are read but dropped. A shorter fraction is scaled up afterwards:
      // ".25" gives 25, then seven times ten, 250000000 ns.
      if (pos - start < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return bad();
    for (size_t digits = pos - start; digits < 9; ++digits) nanos *= 10;
    fraction = nanoseconds{nanos};
  }
  seconds offset{0};
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    if (!readDigits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !readDigits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    // The sign applies to the whole sum: "-05:30" is minus 19800 seconds.
    offset = hours{oh} + minutes{om};
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();
  const sys_days date{year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)}};
  const auto wall = date + hours{h} + minutes{mi} + seconds{s};
  // This has to precede the range check, which refuses year 1. The comparison is made in UTC, so
  // "0001-01-01T08:00:00+08:00" is the zero moment too.
  if (wall - offset == sys_days{year{1} / 1 / 1} && fraction == nanoseconds{0}) {
    return ZonedTime{kZeroTime, offset};
  }
  // Still in whole seconds here; a moment out of range would overflow in the nanosecond conversion
  // below.
  if (!representable(wall - offset)) return bad();
  const auto utc = sys_time<nanoseconds>(wall - offset) + fraction;
  return ZonedTime{time_point_cast<TimePoint::duration>(utc), offset};
}

Result<TimePoint> MakeLocalTime(int year, int month, int day, int hour, int minute, int second) {
  if (!validCivil(year, month, day, hour, minute, second)) {
    return Failf("invalid date {:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, day, hour, minute,
                 second);
  }
  // The parameter year hides the chrono type of that name, hence the full qualification.
  const local_seconds wall = local_days{std::chrono::year{year} / month / day} + hours{hour} +
                             minutes{minute} + seconds{second};
  const auto t = detail::LocalWallToSys(wall);
  if (!t || !representable(*t)) {
    return Failf("time {:04}-{:02}-{:02} out of range", year, month, day);
  }
  return TimePoint{*t};
}

}  // namespace hamlo
