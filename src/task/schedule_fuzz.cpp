// parseSchedule, NextDue and ParseDue on arbitrary text: no crash, no hang, no sanitizer report.
// The first bytes pick the base and now, so the search also starts near the ends of the range.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "task/due.h"
#include "task/schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hamlo;
  if (size < 4) return 0;
  std::int32_t hoursFromEpoch;
  std::memcpy(&hoursFromEpoch, data, sizeof hoursFromEpoch);
  // Within about ±250 years of 1970, the span a TimePoint holds.
  const TimePoint now = TimePoint{} + std::chrono::hours{hoursFromEpoch % (250 * 8766)};
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);

  const ZonedTime bases[] = {{now - std::chrono::hours{30}, std::chrono::seconds{0}},
                             {now + std::chrono::minutes{7}, std::chrono::hours{8}},
                             {kZeroTime, std::chrono::seconds{0}}};
  if (auto next = task::parseSchedule(text)) {
    for (const auto& base : bases) {
      const ZonedTime due = (*next)(base, now);
      FormatRFC3339In(due.time, due.offset);
    }
  }
  if (auto due = task::ParseDue(text, now)) FormatRFC3339In(due->time, due->offset);
  return 0;
}
