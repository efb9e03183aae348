// task/due.h
//
// Due dates typed by the user as free text. Pure functions of the text and of `now`, the moment
// the calling operation read the clock once; any thread may call them.
#pragma once

#include <string_view>

#include "util/error.h"
#include "util/time.h"

namespace hamlo::task {

// "无法识别的日期格式": every due-date failure is this error or wraps it (test with is()).
extern const Error errBadDue;

// Reads, after trimming Unicode white space:
//   今天 / 明天 / 后天           now, +24 h, +48 h (exact durations: the clock time stays)
//   [+]<n>(d|w|h|min)            now plus n days, weeks, hours or minutes
//   RFC 3339                     that moment, keeping the offset it was written with
//   2026-11-05 18:00[:30[.5]]    local wall-clock time (one- or two-digit hour)
//   11-05 18:00                  that day of the year of `now`, even when past; 02-29 in a
//                                year without it is 1 March
//   2026-11-05                   23:59:00 local on that day
// Local results carry the local offset in force at the result. Empty input fails with errBadDue
// itself; any other failure (counts or years a TimePoint cannot hold included) names the input
// and the accepted forms.
Result<ZonedTime> ParseDue(std::string_view input, TimePoint now);

}  // namespace hamlo::task
