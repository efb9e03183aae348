/*
 * Turns a recurrence expression into a function from the previous due and now to the next due, and
 * checks task fields with the same parser. The every-forms add a step to the previous due and
 * ignore now, while cron searches from the later of the two. Bad text is an error at parse time; a
 * step or search that finds no moment gives the zero moment instead, so callers have to test for
 * it. parseTaskFields normalizes a copy of the fields and stops at the first one that fails.
 */
#include "task/schedule.h"

#include <re2/re2.h>

#include <cstdint>
#include <optional>

#include "task/cron.h"
#include "task/due.h"
#include "task/moment.h"
#include "util/strings.h"

namespace hamlo::task {
namespace {

using namespace std::chrono;

// There is no "h" unit here, unlike in due dates: "every 5h" does not match, is tried as cron and
// is refused.
const RE2& everyPattern() {
  static const RE2 compiled(R"re(^every\s+(\d+)(d|w|mo|min)$)re");
  return compiled;
}

// Longer steps than the whole span a TimePoint covers (about 584 years) can never land anywhere.
constexpr std::int64_t kLongestStepSeconds = 600LL * 366 * 24 * 3600;
// 7200 months. This lower cap also keeps the count well inside the int that addMonths casts it to.
constexpr std::int64_t kLongestStepMonths = 600LL * 12;

const ZonedTime kZeroMoment{kZeroTime, seconds{0}};

// `base` plus `n` calendar months: same day number and clock time, a day past the end of the
// target month carrying over into the next one. Local moments are moved on the local wall clock,
// so 09:00 stays 09:00 across a daylight-saving change.
ZonedTime addMonths(const ZonedTime& base, std::int64_t n) {
  const bool local = IsLocal(base);
  const sys_seconds whole = floor<seconds>(base.time);
  // floor, unlike truncation, keeps the fraction non-negative for moments before 1970 too, so it
  // can be added back unchanged at the end.
  const auto fraction = base.time - whole;
  // Shifted by the offset, the value reads as the wall clock of the base's own zone, so the day
  // and clock below are the ones its owner sees.
  const sys_seconds wall = whole + base.offset;
  const sys_days day = floor<days>(wall);
  const year_month_day date{day};
  const hh_mm_ss clock{wall - day};
  const year_month target = year_month{date.year(), date.month()} + months{static_cast<int>(n)};
  // Adding to the first of the month makes the carry: 31 August plus one month is 1 September plus
  // 30 days, 1 October.
  const sys_days landed = sys_days{target / 1} + days{static_cast<unsigned>(date.day()) - 1};
  if (local) {
    const year_month_day d{landed};
    // Goes back through the local zone because the offset on the target date may differ from the
    // base's.
    const auto t = MakeLocalTime(
        static_cast<int>(d.year()), static_cast<int>(unsigned(d.month())),
        static_cast<int>(unsigned(d.day())), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    if (!t) return kZeroMoment;
    return LocalMoment(*t + fraction);
  }
  // Subtracting the offset turns the wall clock back into UTC. The sum is made in whole seconds
  // and passed through AddSeconds, so a far result is refused before it can overflow a TimePoint.
  const auto t =
      AddSeconds(TimePoint{} + fraction,
                 (landed + clock.to_duration() - base.offset).time_since_epoch().count());
  if (!t) return kZeroMoment;
  return ZonedTime{*t, base.offset};
}

Error invalidSchedule(std::string_view text) {
  return Error(
      fmt::format("无效的周期表达式 {}（支持 every 3d 或 cron 5 段如 0 9 * * 1）", Quote(text)));
}

}  // namespace

Result<NextTimeFunc> parseSchedule(std::string_view expr) {
  const std::string_view text = TrimSpace(expr);
  if (text.empty()) return Failf("周期表达式为空");

  re2::StringPiece countText, unit;
  if (RE2::FullMatch(text, everyPattern(), &countText, &unit)) {
    std::int64_t count = 0;
    for (char c : countText) {
      count = count * 10 + (c - '0');
      // Checked after each digit, so count never grows far enough for the next multiplication to
      // overflow, however long the text is.
      if (count > kLongestStepSeconds) return Fail(invalidSchedule(text));
    }
    if (unit == "mo") {
      if (count > kLongestStepMonths) return Fail(invalidSchedule(text));
      return NextTimeFunc([count](const ZonedTime& base, TimePoint) {
        // A zero base stays zero: with no previous due there is nothing to count from.
        if (base.time == kZeroTime) return kZeroMoment;
        return addMonths(base, count);
      });
    }
    const std::int64_t unitSeconds = unit == "d" ? 24 * 3600 : unit == "w" ? 7 * 24 * 3600 : 60;
    // Divides instead of multiplying, so the test cannot overflow. For days the largest count is
    // 219600; 219601 is refused.
    if (count > kLongestStepSeconds / unitSeconds) return Fail(invalidSchedule(text));
    const std::int64_t step = count * unitSeconds;
    return NextTimeFunc([step](const ZonedTime& base, TimePoint) {
      if (base.time == kZeroTime) return kZeroMoment;
      const auto t = AddSeconds(base.time, step);
      return t ? InZoneOf(base, *t) : kZeroMoment;
    });
  }

  auto cron = Cron::Parse(text);
  if (!cron) return Fail(invalidSchedule(text));
  // The parsed cron is copied into the function, which outlives this call.
  return NextTimeFunc([cron = *cron](const ZonedTime& base, TimePoint now) {
    // A base already past is replaced by the local now, so its own offset is dropped and the
    // result is written in local time. A base at or after now keeps its zone.
    const ZonedTime start = base.time < now ? LocalMoment(now) : base;
    const auto next = cron.Next(start.time);
    return next ? InZoneOf(start, *next) : kZeroMoment;
  });
}

// Proves only that the text can be read: "0 0 30 2 *" is valid although no date ever matches it.
Status ValidateSchedule(std::string_view expr) {
  auto parsed = parseSchedule(expr);
  if (!parsed) return Fail(parsed.error());
  return {};
}

Result<ZonedTime> NextDue(std::string_view expr, const ZonedTime& base, TimePoint now) {
  auto next = parseSchedule(expr);
  if (!next) return Fail(next.error());
  return (*next)(base, now);
}

Result<types::TaskFields> parseTaskFields(const types::TaskFields& given, TimePoint now) {
  auto due = ParseDue(given.DueAt, now);
  if (!due) return Fail(due.error());
  // Starting from a full copy lets the fields not handled here pass through unchanged.
  types::TaskFields fields = given;
  fields.DueAt = FormatRFC3339In(due->time, due->offset);

  if (fields.Priority.empty()) fields.Priority = "medium";
  if (fields.Priority != "low" && fields.Priority != "medium" && fields.Priority != "high") {
    return Failf("无效优先级 {}", Quote(given.Priority));
  }

  // Trimmed before the test for empty, so a schedule of blanks counts as a one-time task and even
  // an unknown mode is cleared without an error.
  fields.Schedule = std::string(TrimSpace(given.Schedule));
  if (fields.Schedule.empty()) {
    fields.RecurrenceMode.clear();
    return fields;
  }

  if (fields.RecurrenceMode.empty()) fields.RecurrenceMode = "spawn";
  if (fields.RecurrenceMode != "spawn" && fields.RecurrenceMode != "roll") {
    return Failf("无效周期模式 {}", Quote(given.RecurrenceMode));
  }
  // Runs on the trimmed text that will be stored, so the stored schedule is known to parse when
  // NextDue reads it later.
  if (auto valid = ValidateSchedule(fields.Schedule); !valid) return Fail(valid.error());
  return fields;
}

}  // namespace hamlo::task
