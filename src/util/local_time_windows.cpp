#include <date/tz.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "util/local_time.h"
#include "util/platform.h"
#include "util/time.h"

namespace hamlo {
namespace {

// Windows keeps no IANA database: the program ships the text files beside itself.
void useShippedZones() {
  static std::once_flag once;
  std::call_once(once, [] { date::set_install((ExecutableDir() / "tzdata").string()); });
}

}  // namespace

const date::time_zone* LocateZone(std::string_view name) {
  useShippedZones();
  try {
    return date::locate_zone(name);
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

}  // namespace hamlo

namespace hamlo::detail {
namespace {

using namespace std::chrono;

// The local zone's rules: an IANA zone, or a fixed offset.
struct LocalZone {
  const date::time_zone* zone = nullptr;
  seconds fixed{0};
};

// A POSIX TZ without daylight saving ("XYZ-3", "<+0530>-5:30"): a name, then the offset west of
// UTC as [+-]hh[:mm[:ss]].
std::optional<seconds> fixedOffsetOf(std::string_view tz) {
  size_t i = 0;
  if (tz.starts_with('<')) {
    i = tz.find('>');
    if (i == std::string_view::npos) return std::nullopt;
    ++i;
  } else {
    while (i < tz.size() && ((tz[i] >= 'A' && tz[i] <= 'Z') || (tz[i] >= 'a' && tz[i] <= 'z'))) ++i;
    if (i < 3) return std::nullopt;
  }
  int sign = 1;
  if (i < tz.size() && (tz[i] == '+' || tz[i] == '-')) sign = tz[i++] == '-' ? -1 : 1;
  int parts[3] = {0, 0, 0};
  for (int p = 0; p < 3; ++p) {
    if (p > 0) {
      if (i == tz.size()) break;
      if (tz[i++] != ':') return std::nullopt;
    }
    const size_t start = i;
    while (i < tz.size() && i - start < 2 && tz[i] >= '0' && tz[i] <= '9') {
      parts[p] = parts[p] * 10 + (tz[i++] - '0');
    }
    if (i == start) return std::nullopt;
  }
  if (i != tz.size() || parts[0] > 24 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
  return -sign * (hours{parts[0]} + minutes{parts[1]} + seconds{parts[2]});
}

// TZ as on Linux when it names an IANA zone or a fixed POSIX one; Windows' own zone otherwise.
LocalZone localZone() {
  useShippedZones();
  try {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
      if (const date::time_zone* zone = LocateZone(tz)) return {.zone = zone};
      if (auto fixed = fixedOffsetOf(tz)) return {.fixed = *fixed};
    }
    return {.zone = date::current_zone()};
  } catch (const std::exception&) {
    return {};  // no readable database: UTC
  }
}

}  // namespace

seconds LocalOffsetAt(sys_seconds t) {
  const LocalZone local = localZone();
  return local.zone != nullptr ? local.zone->get_info(t).offset : local.fixed;
}

std::optional<sys_seconds> LocalWallToSys(local_seconds wall) {
  const sys_seconds asUtc{wall.time_since_epoch()};
  const LocalZone local = localZone();
  if (local.zone == nullptr) return asUtc - local.fixed;
  // Skipped and repeated wall times alike are read in the offset in force before the change.
  return asUtc - local.zone->get_info(date::local_seconds{wall.time_since_epoch()}).first.offset;
}

}  // namespace hamlo::detail
