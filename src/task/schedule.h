// task/schedule.h
//
// Recurrence expressions of recurring tasks and the next due they give. Two kinds:
//
//   every <n>(d|w|mo|min)   counts from the previous due: exact days, weeks and minutes, or
//                           calendar months keeping day and clock time (31 January + 1 month is
//                           3 March, 2 March in a leap year); may give a moment already past
//   a cron expression        the first match strictly after the later of the previous due and
//                           now (see task/cron.h); never before now
//
// Results keep the zone kind of the moment they count from (task/moment.h): local moments stay
// local across daylight-saving changes, fixed offsets stay fixed. A cron expression with no
// match within five calendar years, and an every-form whose result a TimePoint cannot hold,
// give the zero moment kZeroTime (0001-01-01T00:00:00Z).
//
// Pure functions; the patterns are compiled once and only read, so any thread may call them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "types/types.h"
#include "util/error.h"
#include "util/time.h"

namespace hamlo::task {

// The next due after `base` (the previous due) as of `now`.
using NextTimeFunc = std::function<ZonedTime(const ZonedTime& base, TimePoint now)>;

// Fails with "周期表达式为空" for blank text, and with "无效的周期表达式 "<text>"（支持 every 3d 或
// cron 5 段如 0 9 * * 1）" for anything neither form reads (counts too large to add up included).
Result<NextTimeFunc> parseSchedule(std::string_view expr);

// parseSchedule's error alone.
Status ValidateSchedule(std::string_view expr);

Result<ZonedTime> NextDue(std::string_view expr, const ZonedTime& base, TimePoint now);

// Checks a task's fields as the user gave them and returns them ready to store: the due as RFC
// 3339 (whole seconds, in the zone it was given in), the priority "low", "medium" or "high", the
// schedule trimmed (empty for a one-time task), the mode "spawn" or "roll" (empty without a
// schedule); category, group and transferee pass through as given.
//
// Checks in this order, the first failure ending it: the due (ParseDue's error unchanged; a task
// always needs one); the priority (empty means "medium"; else exactly low, medium or high, or
// "无效优先级 "<priority>""); then, only when the trimmed schedule is not empty, the mode (empty
// means "spawn"; else exactly spawn or roll, or "无效周期模式 "<mode>"") and the schedule itself
// (ValidateSchedule's error unchanged). Without a schedule the mode is neither checked nor kept.
Result<types::TaskFields> parseTaskFields(const types::TaskFields& given, TimePoint now);

}  // namespace hamlo::task
