/*
 * Stamps a message with the local date and time, then hands the finished line, newline included,
 * to a single fwrite.
 */
#include "util/log.h"

#include <cstdio>

#include "util/time.h"

namespace hamlo {

void Log(std::string_view message) {
  using namespace std::chrono;
  const auto now = floor<seconds>(Clock::now());
  // Shifted by the offset, the fields read as local time: 23:30 UTC at +1 h gives 00:30 on the
  // next day.
  const auto wall = now + LocalOffset(now);
  const auto dayStart = floor<days>(wall);
  const year_month_day date{dayStart};
  const hh_mm_ss clock{wall - dayStart};
  const std::string line =
      fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  clock.hours().count(), clock.minutes().count(), clock.seconds().count(), message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace hamlo
