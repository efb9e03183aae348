// NextDue for expressions that match often, rarely (29 February: one day in four years) and
// never (30 February: the whole five-year window is searched), in the local zone and in a named
// zone with daylight saving. Each call parses the expression, as the service does.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "task/schedule.h"

namespace {

using namespace hamlo;

void nextDue(benchmark::State& state, const char* expr) {
  const TimePoint now = ParseRFC3339("2026-11-05T14:23:51+08:00")->time;
  const ZonedTime base{now - std::chrono::hours{72}, std::chrono::hours{8}};
  for (auto _ : state) benchmark::DoNotOptimize(task::NextDue(expr, base, now));
}

BENCHMARK_CAPTURE(nextDue, every_1mo, "every 1mo");
BENCHMARK_CAPTURE(nextDue, weekly_cron, "0 9 * * 1");
BENCHMARK_CAPTURE(nextDue, every_quarter_hour, "*/15 9-17 * * mon-fri");
BENCHMARK_CAPTURE(nextDue, leap_day, "0 0 29 2 *");
BENCHMARK_CAPTURE(nextDue, leap_day_new_york, "TZ=America/New_York 0 0 29 2 *");
BENCHMARK_CAPTURE(nextDue, never_30_february, "0 0 30 2 *");
BENCHMARK_CAPTURE(nextDue, never_every_minute_of_30_february, "* * 30 2 *");

}  // namespace

int main(int argc, char** argv) {
  setenv("TZ", "Asia/Shanghai", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
