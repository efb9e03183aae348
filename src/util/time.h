// util/time.h
//
// The one text form of every stored moment: RFC 3339 with whole seconds and the local offset,
// "Z" when the offset is zero (2026-11-05T18:00:00+08:00). Text order is time order under one
// offset, which is what the database relies on when it compares these columns as text.
//
// "Local" is what the C library's localtime_r says, so the TZ environment variable is honoured.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.h"

namespace date {
class time_zone;
}

namespace hamlo {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// The zero moment, 0001-01-01T00:00:00Z: what a schedule that never comes due yields. A TimePoint
// (nanosecond ticks, about 1677 to 2262) cannot reach year 1, so its earliest value stands for it
// and the RFC 3339 helpers below write and read it as that text.
inline constexpr TimePoint kZeroTime = TimePoint::min();

// A moment together with the UTC offset it was written in.
struct ZonedTime {
  TimePoint time;
  std::chrono::seconds offset{0};
};

// The local UTC offset in force at `t`.
std::chrono::seconds LocalOffset(TimePoint t);
// The same for a moment in whole seconds, which reaches years a TimePoint cannot hold (after
// 2262), as a search for the next time a rule matches may.
std::chrono::seconds LocalOffset(std::chrono::sys_seconds t);

// The IANA zone `name` from date/tz's database (the system's on Linux; on Windows the text files
// shipped beside the program), or nullptr when there is no such zone.
const date::time_zone* LocateZone(std::string_view name);

// `t` in the local zone, fraction of a second dropped (rounded toward the past).
std::string FormatRFC3339(TimePoint t);

// `t` written with a fixed offset, fraction of a second dropped.
std::string FormatRFC3339In(TimePoint t, std::chrono::seconds offset);

// Reads "YYYY-MM-DDThh:mm:ss[.fraction](Z|±hh:mm)"; the offset is kept. Impossible dates,
// out-of-range fields and moments a TimePoint cannot hold are refused, except the zero moment,
// which reads as kZeroTime.
Result<ZonedTime> ParseRFC3339(std::string_view text);

// The moment at a local wall-clock time. Refuses impossible dates (2024-02-30) and fields out of
// range, and moments a TimePoint cannot hold. A wall time skipped by a daylight-saving change is
// moved forward by the gap, the way mktime resolves it.
Result<TimePoint> MakeLocalTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace hamlo
