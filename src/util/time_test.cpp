/*
 * Checks the RFC 3339 formatter and parser and MakeLocalTime against moments built directly in UTC
 * by utc(), so that expected values do not depend on the code under test. Tests that need the
 * local zone pin it with ScopedTZ, which changes the whole process and is restored at the end of
 * its scope. The others pass an offset or read it from the text.
 */
#include "util/time.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "util/testing/scoped_tz.h"

namespace hamlo {
namespace {

using namespace std::chrono;

TimePoint utc(int y, int mo, int d, int h, int mi, int s) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

TEST(FormatRFC3339, LocalOffsetAndZAtZero) {
  // The 999 ms would show up as second 01 if the formatter rounded to the nearest second.
  const auto t = utc(2026, 11, 5, 10, 0, 0) + milliseconds{999};
  struct Case {
    const char* zone;
    const char* want;
  } cases[] = {
      {"Asia/Shanghai", "2026-11-05T18:00:00+08:00"},
      {"UTC", "2026-11-05T10:00:00Z"},
      {"America/New_York", "2026-11-05T05:00:00-05:00"},
      {"Asia/Kolkata", "2026-11-05T15:30:00+05:30"},
  };
  for (const auto& c : cases) {
    // Constructed anew in each round, so the previous zone is restored before the next one is set.
    ScopedTZ tz(c.zone);
    EXPECT_EQ(FormatRFC3339(t), c.want) << c.zone;
  }
  ScopedTZ tz("America/New_York");
  // The same zone as in the table, but in July: daylight saving makes the offset -04:00, so it has
  // to be looked up for the moment itself.
  EXPECT_EQ(FormatRFC3339(utc(2026, 7, 1, 12, 0, 0)), "2026-07-01T08:00:00-04:00");
}

TEST(FormatRFC3339, BeforeEpochRoundsTowardThePast) {
  // Truncating toward zero would give 1970-01-01T00:00:00Z here.
  EXPECT_EQ(FormatRFC3339In(utc(1969, 12, 31, 23, 59, 59) + milliseconds{500}, seconds{0}),
            "1969-12-31T23:59:59Z");
  EXPECT_EQ(FormatRFC3339In(TimePoint{}, hours{8}), "1970-01-01T08:00:00+08:00");
}

TEST(ParseRFC3339, AcceptedForms) {
  struct Case {
    const char* text;
    TimePoint want;
    int offsetMinutes;
  } cases[] = {
      {"2026-11-05T18:00:00+08:00", utc(2026, 11, 5, 10, 0, 0), 480},
      {"2026-11-05T10:00:00Z", utc(2026, 11, 5, 10, 0, 0), 0},
      {"2026-11-05T10:00:00.25Z", utc(2026, 11, 5, 10, 0, 0) + milliseconds{250}, 0},
      {"2026-11-05T05:00:00.123456789-05:00", utc(2026, 11, 5, 10, 0, 0) + nanoseconds{123456789},
       -300},
      {"2024-02-29T00:00:00+00:00", utc(2024, 2, 29, 0, 0, 0), 0},
  };
  for (const auto& c : cases) {
    auto got = ParseRFC3339(c.text);
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->time, c.want) << c.text;
    EXPECT_EQ(got->offset, minutes{c.offsetMinutes}) << c.text;
  }
}

// Most texts break a single rule: a missing offset, an impossible date, second 60, an offset
// without a colon, a dot without digits, a trailing character. The last one starts with a
// full-width digit, which is not ASCII.
TEST(ParseRFC3339, RefusedForms) {
  for (const char* text :
       {"", "2026-11-05", "2026-11-05 18:00:00+08:00", "2026-11-05T18:00:00",
        "2024-02-30T00:00:00Z", "2026-13-01T00:00:00Z", "2026-11-05T24:00:00Z",
        "2026-11-05T18:00:60Z", "2026-11-05T18:00:00+0800", "2026-11-05T18:00:00.Z",
        "2026-11-05T18:00:00Zx", "2026-11-05t18:00:00Z", "２026-11-05T18:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(text)) << text;
  }
}

TEST(ParseRFC3339, RoundTripsThroughTheFormatter) {
  ScopedTZ tz("Asia/Shanghai");
  const std::string text = "2026-11-05T18:00:00+08:00";
  EXPECT_EQ(FormatRFC3339(ParseRFC3339(text)->time), text);
}

TEST(ParseRFC3339, ZeroMomentAndTheEdgesOfTheRange) {
  auto zero = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->time, kZeroTime);
  EXPECT_EQ(FormatRFC3339In(zero->time, zero->offset), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(kZeroTime), "0001-01-01T00:00:00Z");
  // The day after the zero moment is already refused, so year 1 has just that one exception. The
  // last text has an offset of almost a day, which carries it into year 10000 in UTC.
  for (const char* text : {"0001-01-02T00:00:00Z", "1500-01-01T00:00:00Z", "2300-01-01T00:00:00Z",
                           "9999-12-31T23:59:59.999999999-23:59"}) {
    EXPECT_FALSE(ParseRFC3339(text)) << text;
  }
  EXPECT_TRUE(ParseRFC3339("2262-01-01T00:00:00Z"));
  EXPECT_TRUE(ParseRFC3339("1678-01-01T00:00:00Z"));
}

TEST(MakeLocalTime, ValidatesAndReadsLocalWallClock) {
  ScopedTZ tz("Asia/Shanghai");
  EXPECT_EQ(*MakeLocalTime(2026, 11, 5, 18, 0, 0), utc(2026, 11, 5, 10, 0, 0));
  EXPECT_FALSE(MakeLocalTime(2024, 2, 30, 0, 0, 0));
  EXPECT_FALSE(MakeLocalTime(2023, 2, 29, 0, 0, 0));
  EXPECT_FALSE(MakeLocalTime(2026, 1, 1, 24, 0, 0));
  EXPECT_TRUE(MakeLocalTime(2024, 2, 29, 23, 59, 59));
  // Valid as dates, both years lie beyond 2262 and fail on the range instead.
  EXPECT_FALSE(MakeLocalTime(2300, 1, 1, 0, 0, 0));
  EXPECT_FALSE(MakeLocalTime(9999, 12, 31, 23, 59, 59));
}

}  // namespace
}  // namespace hamlo
