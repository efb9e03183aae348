#include "task/cron.h"

#include <string>

#include <gtest/gtest.h>

#include "util/testing/scoped_tz.h"

namespace hamlo::task {
namespace {

TimePoint at(std::string_view rfc3339) { return ParseRFC3339(rfc3339)->time; }

// The next time as UTC text, so that expectations do not depend on the zone a test runs in.
// The rule, then the moment.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
std::string next(std::string_view expr, std::string_view after) {
  auto cron = Cron::Parse(expr);
  if (!cron) return "error: " + cron.error().message();
  auto t = cron->Next(at(after));
  return t ? FormatRFC3339In(*t, std::chrono::seconds{0}) : "none";
}

std::string utc(std::string_view rfc3339) {
  return FormatRFC3339In(at(rfc3339), std::chrono::seconds{0});
}

TEST(Cron, Grammar) {
  for (std::string_view expr : {
           "* * * * *",
           "? ? ? ? ?",
           "0 9 * * 1",
           "0,30 8-18/2 1-7 * mon",
           "*/15 * * * *",
           "5/20 * * * *",
           "0 0 1 jan,JUL,Dec *",
           "0 0 * * SUN-sat",
           "59 23 31 12 6",
           "0  9\t*\n*\u3000*",
           "TZ=UTC 0 9 * * *",
           "CRON_TZ=America/New_York   0 9 * * *",
           "0 0 * */1 *",
           "0-59/100 * * * *",
       }) {
    EXPECT_TRUE(Cron::Parse(expr)) << expr;
  }
  for (std::string_view expr : {
           "",
           "@daily",
           "@every 1h",
           "0 0 9 * * 1",
           "0 9 * *",
           "60 * * * *",
           "* 24 * * *",
           "* * 0 * *",
           "* * 32 * *",
           "* * * 0 *",
           "* * * 13 *",
           "* * * * 7",
           "5-1 * * * *",
           "*/0 * * * *",
           "1/ * * * *",
           "/5 * * * *",
           "1,,2 * * * *",
           "1, * * * *",
           "1-2-3 * * * *",
           "*/5/2 * * * *",
           "*-5 * * * *",
           "a * * * *",
           "-1 * * * *",
           "+1 * * * *",
           "99999999999999999999 * * * *",
           "* * * january *",
           "* * * * monday",
           "* * * mon *",
           "TZ=UTC",
           "TZ= 0 9 * * *",
           "TZ=Nowhere/City 0 9 * * *",
           "TZ=../../etc/passwd 0 * * * *",
           "tz=UTC 0 9 * * *",
           "TZ=UTC @daily",
       }) {
    EXPECT_FALSE(Cron::Parse(expr)) << expr;
  }
}

TEST(Cron, NextMatches) {
  struct Case {
    std::string_view expr, after, want;
  } cases[] = {
      {"*/15 * * * *", "2026-11-05T10:07:30Z", "2026-11-05T10:15:00Z"},
      {"*/15 * * * *", "2026-11-05T10:15:00Z", "2026-11-05T10:30:00Z"},
      {"*/15 * * * *", "2026-11-05T10:14:59.999Z", "2026-11-05T10:15:00Z"},
      {"5/20 * * * *", "2026-11-05T10:46:00Z", "2026-11-05T11:05:00Z"},
      {"0 9 * * mon-fri", "2026-11-06T09:00:00Z", "2026-11-09T09:00:00Z"},
      {"0 0 1,15 * *", "2026-11-02T00:00:00Z", "2026-11-15T00:00:00Z"},
      {"30 8 * jan,JUL *", "2026-11-05T00:00:00Z", "2027-01-01T08:30:00Z"},
      {"0 0 31 * *", "2026-03-31T00:00:00Z", "2026-05-31T00:00:00Z"},
      {"59 23 31 12 *", "2026-12-31T23:59:00Z", "2027-12-31T23:59:00Z"},
      // Both day fields restricted: either matches (the 13th, or any Friday).
      {"0 0 13 * 5", "2026-11-07T00:00:00Z", "2026-11-13T00:00:00Z"},
      {"0 0 13 * 5", "2026-11-13T00:00:00Z", "2026-11-20T00:00:00Z"},
      {"0 0 13 * 3", "2026-11-01T00:00:00Z", "2026-11-04T00:00:00Z"},
      // One of them "*" or "?": the other decides alone.
      {"0 0 13 * ?", "2026-11-14T00:00:00Z", "2026-12-13T00:00:00Z"},
      {"0 0 ? * 0", "2026-11-01T00:00:00Z", "2026-11-08T00:00:00Z"},
      // A step is not "any": "*/1" in day of week makes the day fields combine with "or".
      {"0 0 13 */1 */1", "2026-11-14T00:00:00Z", "2026-11-15T00:00:00Z"},
      // The search runs to the end of the fifth calendar year after the start.
      {"0 0 29 2 *", "2023-03-01T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"0 0 29 2 *", "2099-03-01T00:00:00Z", "2104-02-29T00:00:00Z"},
      {"0 0 29 2 *", "2098-03-01T00:00:00Z", "none"},
      {"0 0 30 2 *", "2026-11-05T00:00:00Z", "none"},
      // Past what a TimePoint holds.
      {"0 0 1 1 *", "2262-01-02T00:00:00Z", "none"},
  };
  ScopedTZ tz("UTC");
  for (const auto& c : cases) EXPECT_EQ(next(c.expr, c.after), c.want) << c.expr << " " << c.after;
}

TEST(Cron, LocalZoneIsWhatLocaltimeSays) {
  const std::string_view after = "2026-11-05T00:00:00Z";
  {
    ScopedTZ tz("UTC");
    EXPECT_EQ(next("0 9 * * *", after), "2026-11-05T09:00:00Z");
  }
  {
    ScopedTZ tz("Asia/Shanghai");
    EXPECT_EQ(next("0 9 * * *", after), "2026-11-05T01:00:00Z");
    EXPECT_EQ(next("TZ=America/New_York 0 9 * * *", after), "2026-11-05T14:00:00Z");
  }
  {
    // A POSIX TZ string the zone database has no file for still works for the local zone.
    ScopedTZ tz("XYZ-3");
    EXPECT_EQ(next("0 9 * * *", after), "2026-11-05T06:00:00Z");
  }
}

// Each case runs in the local zone (TZ) and, with the zone prefix, through the zone database;
// both must agree.
TEST(Cron, DaylightSavingChanges) {
  struct Case {
    const char* zone;
    std::string_view fields, after, want;
  } cases[] = {
      // Spring forward in New York, 2026-03-08 02:00 EST → 03:00 EDT: a skipped wall time runs
      // at the first moment after the gap, once; the next day is back to normal.
      {"America/New_York", "30 2 * * *", "2026-03-08T00:00:00-05:00", "2026-03-08T03:00:00-04:00"},
      {"America/New_York", "30 2 * * *", "2026-03-08T03:00:00-04:00", "2026-03-09T02:30:00-04:00"},
      {"America/New_York", "*/20 2 * * *", "2026-03-08T01:59:00-05:00",
       "2026-03-08T03:00:00-04:00"},
      {"America/New_York", "*/20 2 * * *", "2026-03-08T03:00:00-04:00",
       "2026-03-09T02:00:00-04:00"},
      {"America/New_York", "0 * * * *", "2026-03-08T01:30:00-05:00", "2026-03-08T03:00:00-04:00"},
      {"America/New_York", "0 * * * *", "2026-03-08T03:00:00-04:00", "2026-03-08T04:00:00-04:00"},
      {"America/New_York", "0 3 * * *", "2026-03-08T00:00:00-05:00", "2026-03-08T03:00:00-04:00"},
      // Fall back, 2026-11-01 02:00 EDT → 01:00 EST: a repeated wall time runs once, at its
      // first occurrence...
      {"America/New_York", "30 1 * * *", "2026-11-01T00:00:00-04:00", "2026-11-01T01:30:00-04:00"},
      {"America/New_York", "30 1 * * *", "2026-11-01T01:30:00-04:00", "2026-11-02T01:30:00-05:00"},
      {"America/New_York", "*/30 * * * *", "2026-11-01T01:30:00-04:00",
       "2026-11-01T02:00:00-05:00"},
      // ...unless the search starts inside the repeated hour, after the first occurrence.
      {"America/New_York", "30 1 * * *", "2026-11-01T01:10:00-05:00", "2026-11-01T01:30:00-05:00"},
      {"America/New_York", "0 9 * * *", "2026-11-01T00:00:00-04:00", "2026-11-01T09:00:00-05:00"},
      // Southern hemisphere, change at midnight: 2018-11-04 00:00 → 01:00 in São Paulo, so the
      // day starts at 01:00.
      {"America/Sao_Paulo", "0 0 * * *", "2018-11-03T12:00:00-03:00", "2018-11-04T01:00:00-02:00"},
      {"America/Sao_Paulo", "30 0 4 11 *", "2018-11-03T12:00:00-03:00",
       "2018-11-04T01:00:00-02:00"},
      // And back, 2019-02-17 00:00 → 2019-02-16 23:00: the 23 o'clock hour repeats.
      {"America/Sao_Paulo", "0 0 * * *", "2019-02-16T12:00:00-02:00", "2019-02-17T00:00:00-03:00"},
      {"America/Sao_Paulo", "30 23 * * *", "2019-02-16T12:00:00-02:00",
       "2019-02-16T23:30:00-02:00"},
      {"America/Sao_Paulo", "30 23 * * *", "2019-02-16T23:30:00-02:00",
       "2019-02-17T23:30:00-03:00"},
      // Lord Howe moves by half an hour.
      {"Australia/Lord_Howe", "15 2 * * *", "2026-10-04T00:00:00+10:30",
       "2026-10-04T02:30:00+11:00"},
      // Samoa skipped 30 December 2011 altogether: that day's times run as the gap ends.
      {"Pacific/Apia", "0 12 * * *", "2011-12-29T13:00:00-10:00", "2011-12-31T00:00:00+14:00"},
      {"Pacific/Apia", "0 12 * * *", "2011-12-31T00:00:00+14:00", "2011-12-31T12:00:00+14:00"},
      {"Pacific/Apia", "0 12 30 12 *", "2011-12-29T13:00:00-10:00", "2011-12-31T00:00:00+14:00"},
  };
  for (const auto& c : cases) {
    {
      ScopedTZ tz(c.zone);
      EXPECT_EQ(next(c.fields, c.after), utc(c.want))
          << "local " << c.zone << " " << c.fields << " after " << c.after;
    }
    const std::string prefixed = std::string("TZ=") + c.zone + " " + std::string(c.fields);
    EXPECT_EQ(next(prefixed, c.after), utc(c.want)) << prefixed << " after " << c.after;
  }
}

}  // namespace
}  // namespace hamlo::task
