// util/local_time.h
//
// The local zone's rules: the one part of util/time that each platform answers its own way.
// local_time_posix.cpp asks the C library, which honours TZ. local_time_windows.cpp asks
// date/tz, reading the IANA files shipped in a tzdata folder beside the program: TZ when it
// names a zone there (as the tests set it), Windows' own zone otherwise. Internal to util.
#pragma once

#include <chrono>
#include <optional>

namespace hamlo::detail {

// The UTC offset in force at `t`.
std::chrono::seconds LocalOffsetAt(std::chrono::sys_seconds t);

// The moment a local wall-clock time names. A wall time skipped by a daylight-saving change is
// moved forward by the gap, the way mktime resolves it; a repeated one is read in the earlier of
// its two offsets. Nothing when the system cannot say.
std::optional<std::chrono::sys_seconds> LocalWallToSys(std::chrono::local_seconds wall);

}  // namespace hamlo::detail
