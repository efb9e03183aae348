#include <date/tz.h>

#include <cstdlib>
#include <mutex>

#include "util/local_time.h"
#include "util/platform.h"

namespace hamlo::detail {
namespace {

using namespace std::chrono;

// Windows keeps no IANA database: the program ships the text files beside itself.
const date::time_zone* localZone() {
  static std::once_flag once;
  std::call_once(once, [] { date::set_install((ExecutableDir() / "tzdata").string()); });
  try {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
      try {
        return date::locate_zone(tz);
      } catch (const std::runtime_error&) {
        // Not an IANA name (a Windows-style TZ such as "CST-8"): Windows' own zone instead.
      }
    }
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;  // no readable database: UTC
  }
}

}  // namespace

seconds LocalOffsetAt(sys_seconds t) {
  const date::time_zone* zone = localZone();
  return zone != nullptr ? zone->get_info(t).offset : seconds{0};
}

std::optional<sys_seconds> LocalWallToSys(local_seconds wall) {
  const sys_seconds asUtc{wall.time_since_epoch()};
  const date::time_zone* zone = localZone();
  if (zone == nullptr) return asUtc;
  // Skipped and repeated wall times alike are read in the offset in force before the change.
  return asUtc - zone->get_info(date::local_seconds{wall.time_since_epoch()}).first.offset;
}

}  // namespace hamlo::detail
