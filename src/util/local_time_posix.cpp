/*
 * Answers zone questions from two sources: named zones come from the date library's database,
 * while the local offset and the local-to-UTC conversion rest on localtime_r and mktime. An
 * unknown zone name becomes a null pointer instead of an exception.
 */
#include <date/tz.h>

#include <ctime>

#include "util/local_time.h"
#include "util/time.h"

namespace hamlo {

const date::time_zone* LocateZone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

}  // namespace hamlo

namespace hamlo::detail {

using namespace std::chrono;

seconds LocalOffsetAt(sys_seconds t) {
  const std::time_t tt = t.time_since_epoch().count();
  std::tm local{};
  localtime_r(&tt, &local);
  return seconds{local.tm_gmtoff};
}

std::optional<sys_seconds> LocalWallToSys(local_seconds wall) {
  const auto dayStart = floor<days>(wall);
  const year_month_day date{dayStart};
  const hh_mm_ss clock{wall - dayStart};
  std::tm local{};
  // tm counts years from 1900 and months from 0, so 2024-03 is stored as 124 and 2.
  local.tm_year = static_cast<int>(date.year()) - 1900;
  local.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  local.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  local.tm_hour = static_cast<int>(clock.hours().count());
  local.tm_min = static_cast<int>(clock.minutes().count());
  local.tm_sec = static_cast<int>(clock.seconds().count());
  // A negative value has mktime work out for itself whether daylight saving applies; 0 or 1 would
  // assert an answer.
  local.tm_isdst = -1;
  const std::time_t tt = std::mktime(&local);
  // -1 is also the answer for 1969-12-31T23:59:59Z.
  if (tt == static_cast<std::time_t>(-1) && !(local.tm_year == 69 && local.tm_mon == 11)) {
    return std::nullopt;
  }
  return sys_seconds{seconds{tt}};
}

}  // namespace hamlo::detail
