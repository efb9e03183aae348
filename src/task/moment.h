// task/moment.h
//
// Moment arithmetic shared by due dates and schedules. A ZonedTime counts as local when its
// offset is the local one in force at that moment (what the local zone would have written), and
// as a fixed zone otherwise; results keep the zone kind of the moment they were computed from.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "util/time.h"

namespace hamlo::task {

inline ZonedTime LocalMoment(TimePoint t) { return ZonedTime{t, LocalOffset(t)}; }

inline bool IsLocal(const ZonedTime& z) { return z.offset == LocalOffset(z.time); }

// `t` written in the zone of `like`: the local offset at `t`, or `like`'s fixed offset.
inline ZonedTime InZoneOf(const ZonedTime& like, TimePoint t) {
  return IsLocal(like) ? LocalMoment(t) : ZonedTime{t, like.offset};
}

// `t` plus `s` seconds, or nullopt when a TimePoint cannot hold the result.
inline std::optional<TimePoint> AddSeconds(TimePoint t, std::int64_t s) {
  using std::chrono::seconds;
  constexpr std::int64_t kLimit =
      std::chrono::duration_cast<seconds>(TimePoint::duration::max()).count() - 1;
  const std::int64_t now = std::chrono::floor<seconds>(t.time_since_epoch()).count();
  if (s > kLimit || s < -kLimit || now + s > kLimit || now + s < -kLimit) return std::nullopt;
  return t + seconds{s};
}

}  // namespace hamlo::task
