// task/cron.h
//
// Five-field cron expressions and the search for their next time.
//
//   [TZ=<zone> |CRON_TZ=<zone> ]<minute> <hour> <day of month> <month> <day of week>
//
// Each field is "*" or "?" (any value), a number, a range a-b, or a comma-separated list of
// these; "/n" may follow "*", a number or a range (a number with a step runs to the field's
// maximum). Months take jan..dec and days of the week sun..sat (0 is Sunday), in any case. Fields
// are separated by any white space. Descriptors ("@daily") and six-field expressions are refused;
// the second is always 0. Day of month and day of week combine as in classic cron: when either
// field is a bare "*" or "?", a day must satisfy both, otherwise a day satisfying either matches.
//
// Zone: the fields are read in the zone the prefix names (the system's zone database), otherwise
// in the local zone as localtime_r sees it, so TZ is honoured.
//
// Daylight-saving changes are handled on the wall clock, the way cron daemons do: each matching
// wall-clock minute runs once. A wall time skipped by a spring-forward change runs at the first
// moment after the gap (02:30 on the New York spring-forward day runs at 03:00 EDT); a wall time
// repeated by a fall-back change runs only at its first occurrence (01:30 EDT, not again at
// 01:30 EST), unless the search starts between the two occurrences, when the second one is next.
//
// Thread-safety: a Cron is immutable after Parse; Next may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/error.h"
#include "util/time.h"

namespace date {
class time_zone;
}

namespace hamlo::task {

class Cron {
 public:
  // The error's text says what is wrong, for logs and tests; users see their own hint instead.
  static Result<Cron> Parse(std::string_view expr);

  // The first moment strictly after `after` that matches. nullopt when nothing matches before the
  // end of the fifth calendar year after the year of `after` (in the expression's zone), or when
  // the match lies beyond what a TimePoint can hold.
  std::optional<TimePoint> Next(TimePoint after) const;

 private:
  Cron() = default;

  std::uint64_t minutes_ = 0;  // bit n: minute n
  std::uint32_t hours_ = 0;
  std::uint32_t daysOfMonth_ = 0;  // bits 1..31
  std::uint16_t months_ = 0;       // bits 1..12
  std::uint8_t daysOfWeek_ = 0;    // bits 0..6, 0 Sunday
  bool anyDayOfMonth_ = false;
  bool anyDayOfWeek_ = false;
  const date::time_zone* zone_ = nullptr;  // nullptr: the local zone
};

}  // namespace hamlo::task
