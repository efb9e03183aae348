/*
 * Checks ParseDue against fixed values of now, comparing results as RFC 3339 text and failures as
 * whole messages. The tests that set no zone build now from local wall-clock time and expect
 * +08:00, so they hold only where the local zone has that offset. OtherZones sets its own zones to
 * show which results follow the local zone and which keep a written offset.
 */
#include "task/due.h"

#include <string>

#include <gtest/gtest.h>

#include "util/strings.h"
#include "util/testing/scoped_tz.h"

namespace hamlo::task {
namespace {

using namespace std::chrono;

// Dereferences without a check, so pass only wall times that MakeLocalTime accepts.
TimePoint localTime(int y, int mo, int d, int h, int mi, int s) {
  return *MakeLocalTime(y, mo, d, h, mi, s);
}

// Shows whole seconds only, so a fraction has to be checked on the time itself.
std::string text(const ZonedTime& z) { return FormatRFC3339In(z.time, z.offset); }

// Folds success and failure into one string, so a case that wrongly fails shows its error message
// in the test output.
std::string parsed(std::string_view input, TimePoint now) {
  auto due = ParseDue(input, now);
  return due ? text(*due) : "error: " + due.error().message();
}

// Spells the message out instead of reusing the code's own text, so a change to the list of
// accepted forms fails here. Quote is shared with the code under test and is therefore not checked
// by this helper.
std::string hint(std::string_view input) {
  return "error: 无法识别的日期格式: " + Quote(input) +
         "（支持 +2d、明天、11-05 18:00、2026-11-05 18:00）";
}

TEST(ParseDue, RelativeForms) {
  // The 250 ms do not show in the table's texts; they are there for the exact comparison with now
  // after the loop.
  const auto now = localTime(2026, 11, 5, 14, 23, 51) + milliseconds{250};
  // Besides the units, the rows cover an optional plus, leading zeros ("+0090min" is 90 minutes)
  // and trimming of U+3000 and U+00A0.
  struct Case {
    std::string_view input;
    std::string_view want;
  } cases[] = {
      {"今天", "2026-11-05T14:23:51+08:00"},
      {"+0d", "2026-11-05T14:23:51+08:00"},
      {"0min", "2026-11-05T14:23:51+08:00"},
      {"明天", "2026-11-06T14:23:51+08:00"},
      {"+1d", "2026-11-06T14:23:51+08:00"},
      {" \u3000明天\u00a0\n", "2026-11-06T14:23:51+08:00"},
      {"后天", "2026-11-07T14:23:51+08:00"},
      {"1w", "2026-11-12T14:23:51+08:00"},
      {"+5h", "2026-11-05T19:23:51+08:00"},
      {"90min", "2026-11-05T15:53:51+08:00"},
      {"+0090min", "2026-11-05T15:53:51+08:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.input, now), c.want) << c.input;
  // "+0d" is `now` itself, fraction and all.
  EXPECT_EQ(ParseDue("今天", now)->time, now);
}

TEST(ParseDue, AbsoluteForms) {
  // A day in December, so that "11-05" has already passed and must still stay in 2026.
  const auto now = localTime(2026, 12, 1, 8, 0, 0);
  struct Case {
    std::string_view input;
    std::string_view want;
  } cases[] = {
      {"2026-11-05 18:00", "2026-11-05T18:00:00+08:00"},
      {"2026-11-05 9:30", "2026-11-05T09:30:00+08:00"},
      {"2026-11-05   09:30", "2026-11-05T09:30:00+08:00"},
      {"2026-11-05 18:00:30", "2026-11-05T18:00:30+08:00"},
      {"2026-11-05 18:00:30.999", "2026-11-05T18:00:30+08:00"},
      {"2026-11-05", "2026-11-05T23:59:00+08:00"},
      // The year of `now`, even when the day has passed.
      {"11-05 18:00", "2026-11-05T18:00:00+08:00"},
      {"02-29 10:00", "2026-03-01T10:00:00+08:00"},
      // RFC 3339 keeps the offset it was written with.
      {"2026-11-05T10:00:00Z", "2026-11-05T10:00:00Z"},
      {"2026-11-05T10:00:00+05:30", "2026-11-05T10:00:00+05:30"},
      {"2026-11-05T18:00:00.75+08:00", "2026-11-05T18:00:00+08:00"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.input, now), c.want) << c.input;
  // 2028 has a 29 February, so the day is not carried over as it is in the table.
  EXPECT_EQ(parsed("02-29 10:00", localTime(2028, 1, 1, 0, 0, 0)), "2028-02-29T10:00:00+08:00");
  // Compares moments, because the formatted text would drop the half second.
  EXPECT_EQ(ParseDue("2026-11-05 18:00:30.5", now)->time,
            localTime(2026, 11, 5, 18, 0, 30) + milliseconds{500});
}

// Near misses of each form come first: wrong case, stray spaces, missing digits, impossible dates.
// Then come values that are well formed but out of range, and last, input that needs escaping in
// the message.
TEST(ParseDue, RefusalsNameTheInputAndTheForms) {
  const auto now = localTime(2026, 11, 5, 14, 23, 51);
  for (std::string_view input : {
           "5D",
           "+5 d",
           "明天 18:00",
           "下周",
           "-1d",
           "++1d",
           "1mo",
           "2026-11-5 18:00",
           "2026-11-05 18:0",
           "2026-11-05 24:00",
           "2026-11-05 18:60",
           "2026-02-29",
           "2026/11/05 18:00",
           "2026-11-05\t18:00",
           "11-5 18:00",
           "02-30 10:00",
           "2026-11-05T25:00:00Z",
           "2026-11-05 18:00:30.",
           "2026-11-05 18:00.5",
           // Counts and years no moment can hold.
           "+99999999999999999999d",
           "+9223372036854775807min",
           "200000d",
           "2300-01-01",
           "9999-12-31 23:59",
           "0000-01-01",
           // Quoting of what cannot be printed as it is.
           "a\"b\\",
           "\x01\xff",
       }) {
    auto due = ParseDue(input, now);
    // Has to be an ASSERT, since the next lines read the error, which exists only on failure.
    ASSERT_FALSE(due) << input;
    EXPECT_EQ("error: " + due.error().message(), hint(input)) << input;
    // Matching text alone would not prove that the sentinel is wrapped, which callers depend on.
    EXPECT_TRUE(due.error().is(errBadDue)) << input;
  }
  // Written out in full, so the quoting itself is checked once without going through Quote.
  EXPECT_EQ(parsed("下周", now),
            "error: 无法识别的日期格式: \"下周\"（支持 +2d、明天、11-05 18:00、2026-11-05 18:00）");
}

// Blank text has nothing worth quoting, so the message is the sentinel's own, with no input and no
// list of forms.
TEST(ParseDue, EmptyIsTheBareSentinel) {
  for (std::string_view input : {"", "  ", "\u3000\t\n"}) {
    auto due = ParseDue(input, localTime(2026, 11, 5, 0, 0, 0));
    ASSERT_FALSE(due);
    EXPECT_EQ(due.error().message(), "无法识别的日期格式");
    EXPECT_TRUE(due.error().is(errBadDue));
  }
}

TEST(ParseDue, OtherZones) {
  {
    // The zone is set before localTime is called, because now is itself read from the local wall
    // clock.
    ScopedTZ tz("UTC");
    const auto now = localTime(2026, 11, 5, 14, 23, 51);
    EXPECT_EQ(parsed("明天", now), "2026-11-06T14:23:51Z");
    EXPECT_EQ(parsed("2026-11-05", now), "2026-11-05T23:59:00Z");
    // The written +08:00 survives although the local zone is UTC.
    EXPECT_EQ(parsed("2026-11-05T10:00:00+08:00", now), "2026-11-05T10:00:00+08:00");
  }
  {
    ScopedTZ tz("America/New_York");
    // Exact durations: a day across the spring-forward change moves the clock by an hour.
    const auto now = localTime(2026, 3, 7, 12, 0, 0);
    // Noon EST is 17:00Z; 24 hours later, 17:00Z is 13:00 EDT.
    EXPECT_EQ(parsed("明天", now), "2026-03-08T13:00:00-04:00");
    EXPECT_EQ(parsed("11-05 18:00", now), "2026-11-05T18:00:00-05:00");
    // now is at -05:00 in March, yet the result has -04:00: the offset belongs to the due date,
    // not to now.
    EXPECT_EQ(parsed("2026-07-01", now), "2026-07-01T23:59:00-04:00");
    // A skipped wall time moves on by the gap.
    EXPECT_EQ(parsed("2026-03-08 02:30", now), "2026-03-08T03:30:00-04:00");
  }
}

}  // namespace
}  // namespace hamlo::task
