/*
 * Pins down how the next due of a repeating task is computed, which schedule texts are accepted,
 * and how a task's raw fields are checked and normalised. Times go in and come out as RFC 3339
 * text, so a comparison covers the offset as well as the instant. The expected texts need a
 * process whose local zone is +08:00, except where a test swaps the zone through ScopedTZ.
 * Refusals are compared by full message, so changing the wording of an error breaks these tests
 * too.
 */
#include "task/schedule.h"

#include <string>

#include <gtest/gtest.h>

#include "task/due.h"
#include "util/testing/scoped_tz.h"

namespace hamlo::task {
namespace {

using namespace std::chrono;

// The result is dereferenced unchecked, so the parts must name a real local time. They are read in
// the zone in force at the call, which is why a ScopedTZ has to be set up first.
TimePoint localTime(int y, int mo, int d, int h, int mi, int s) {
  return *MakeLocalTime(y, mo, d, h, mi, s);
}

ZonedTime zoned(std::string_view rfc3339) { return *ParseRFC3339(rfc3339); }

// Folds success and failure into one string, so a case expecting a time shows the error text when
// it fails. The time is printed with the offset NextDue returned, not with the base's.
std::string next(std::string_view expr, std::string_view base, TimePoint now) {
  auto due = NextDue(expr, zoned(base), now);
  return due ? FormatRFC3339In(due->time, due->offset) : "error: " + due.error().message();
}

// The argument must already carry its quotes and escapes as the message shows them: a tab in the
// expression is passed here as a backslash and a t.
std::string cronHint(std::string_view quoted) {
  return "error: 无效的周期表达式 " + std::string(quoted) +
         "（支持 every 3d 或 cron 5 段如 0 9 * * 1）";
}

// A month step keeps the day number and lets it overflow: January 31 plus one month is February
// 31, which is March 3 in 2026 and March 2 in leap year 2024. A count of zero is valid and gives
// the base back.
TEST(NextDue, EveryFormCountsFromTheBase) {
  const auto now = localTime(2026, 11, 5, 12, 0, 0);
  struct Case {
    std::string_view expr, base, want;
  } cases[] = {
      {"every 2w", "2026-01-03T09:15:00+08:00", "2026-01-17T09:15:00+08:00"},
      {"every 1mo", "2026-01-31T10:00:00+08:00", "2026-03-03T10:00:00+08:00"},
      {"every 1mo", "2024-01-31T10:00:00+08:00", "2024-03-02T10:00:00+08:00"},
      {"every 12mo", "2024-02-29T10:00:00+08:00", "2025-03-01T10:00:00+08:00"},
      {"every 13mo", "2026-12-15T10:00:00+08:00", "2028-01-15T10:00:00+08:00"},
      {"every 90min", "2026-11-05T23:00:00+08:00", "2026-11-06T00:30:00+08:00"},
      {"every\t \f3d", "2026-11-05T23:00:00+08:00", "2026-11-08T23:00:00+08:00"},
      {"  every 0d\u3000", "2026-11-05T23:00:00+08:00", "2026-11-05T23:00:00+08:00"},
      // Completed three days late, a daily task's next due is already past: `now` is ignored.
      {"every 1d", "2026-11-02T09:00:00+08:00", "2026-11-03T09:00:00+08:00"},
      // Fixed offsets stay fixed, UTC stays UTC.
      {"every 1d", "2026-11-02T09:00:00+05:30", "2026-11-03T09:00:00+05:30"},
      {"every 1mo", "2026-01-31T22:00:00Z", "2026-03-03T22:00:00Z"},
      {"every 1mo", "2026-01-31T23:30:00-01:00", "2026-03-03T23:30:00-01:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(next(c.expr, c.base, now), c.want) << c.expr << " " << c.base;
}

TEST(NextDue, EveryFormAcrossDaylightSaving) {
  ScopedTZ tz("America/New_York");
  const auto now = localTime(2026, 1, 1, 0, 0, 0);
  // Calendar months keep the local clock time; days are exact 24 hours.
  EXPECT_EQ(next("every 1mo", "2026-02-08T09:00:00-05:00", now), "2026-03-08T09:00:00-04:00");
  // The opposite change: the zone leaves daylight saving on November 1, so the offset goes from
  // -04:00 to -05:00 while the clock stays at 09:00.
  EXPECT_EQ(next("every 1mo", "2026-10-08T09:00:00-04:00", now), "2026-11-08T09:00:00-05:00");
  // Clocks jump forward on March 8, 2026, so 24 hours after 09:00 at -05:00 is 14:00 UTC, which
  // reads 10:00 at -04:00.
  EXPECT_EQ(next("every 1d", "2026-03-07T09:00:00-05:00", now), "2026-03-08T10:00:00-04:00");
  // A base written with another offset is a fixed zone and keeps it.
  EXPECT_EQ(next("every 1mo", "2026-02-08T09:00:00+08:00", now), "2026-03-08T09:00:00+08:00");
}

TEST(NextDue, CronFormCountsFromTheLaterOfBaseAndNow) {
  const auto wednesday = localTime(2026, 11, 4, 12, 0, 0);
  // The base is earlier than `now`, so counting starts on Wednesday November 4 and the next Monday
  // is the 9th. In the following case the base, Tuesday the 10th, is later and leads to the 16th.
  EXPECT_EQ(next("0 9 * * 1", "2026-10-30T09:00:00+08:00", wednesday), "2026-11-09T09:00:00+08:00");
  EXPECT_EQ(next("0 9 * * 1", "2026-11-10T09:00:00+08:00", wednesday), "2026-11-16T09:00:00+08:00");
  // Expressed in the zone of the starting moment: `now` is local, a later base keeps its own.
  EXPECT_EQ(next("0 9 * * 1", "2026-10-30T09:00:00+05:30", wednesday), "2026-11-09T09:00:00+08:00");
  // The fields are still matched in the local zone: 09:00 at +08:00 is 01:00 UTC. Only the printed
  // offset comes from the base.
  EXPECT_EQ(next("0 9 * * 1", "2026-11-10T09:00:00Z", wednesday), "2026-11-16T01:00:00Z");
  // A zone prefix changes where the fields are matched, not how the result is written. Noon at
  // +08:00 is 04:00 UTC, so 09:00 UTC is still ahead that day, at 17:00 local.
  EXPECT_EQ(next("TZ=UTC 0 9 * * *", "2026-11-01T00:00:00+08:00", wednesday),
            "2026-11-04T17:00:00+08:00");
  // It is already 13:00 in Tokyo, so the match falls on the next day; 09:00 there is 08:00 at
  // +08:00.
  EXPECT_EQ(next("CRON_TZ=Asia/Tokyo 0 9 * * *", "2026-11-01T00:00:00+08:00", wednesday),
            "2026-11-05T08:00:00+08:00");
  // Strictly after: a base right on a match moves to the following one.
  EXPECT_EQ(next("0 9 * * 1", "2026-11-09T09:00:00+08:00", wednesday), "2026-11-16T09:00:00+08:00");
}

// An expression can be well formed and still never match, as with February 30. That is a success
// carrying the zero moment, not an error, so callers have to tell it from a real due.
TEST(NextDue, CronWithoutAMatchGivesTheZeroMoment) {
  const auto now = localTime(2026, 11, 4, 12, 0, 0);
  EXPECT_EQ(next("0 0 30 2 *", "2026-11-01T00:00:00+08:00", now), "0001-01-01T00:00:00Z");
  // The search must reach past 2027, which has no February 29.
  EXPECT_EQ(next("0 0 29 2 *", "2026-11-01T00:00:00+08:00", now), "2028-02-29T00:00:00+08:00");
}

// Blank input has a message of its own; the other refusals quote the expression after trimming, so
// " every 3x " appears without its outer spaces. A count may be refused for its size alone, as
// 7300mo shows, and a tab does not end a zone prefix.
TEST(ParseSchedule, Refusals) {
  struct Case {
    std::string_view expr, want;
  } cases[] = {
      {"", "error: 周期表达式为空"},
      {" \u3000\n", "error: 周期表达式为空"},
      {"every 3 d", "\"every 3 d\""},
      {"Every 3d", "\"Every 3d\""},
      {"every 3h", "\"every 3h\""},
      {"every3d", "\"every3d\""},
      {"every -1d", "\"every -1d\""},
      {" every 3x ", "\"every 3x\""},
      {"every 99999999999999999999999d", "\"every 99999999999999999999999d\""},
      {"every 7300mo", "\"every 7300mo\""},
      {"@daily", "\"@daily\""},
      {"0 0 9 * * 1", "\"0 0 9 * * 1\""},
      {"0 9 * *", "\"0 9 * *\""},
      {"TZ=Nowhere/City 0 9 * * *", "\"TZ=Nowhere/City 0 9 * * *\""},
      {"TZ=UTC", "\"TZ=UTC\""},
      {"TZ=UTC\t0 9 * * *", "\"TZ=UTC\\t0 9 * * *\""},
      {"TZ= 0 9 * * *", "\"TZ= 0 9 * * *\""},
      {"60 9 * * *", "\"60 9 * * *\""},
      {"下周一", "\"下周一\""},
  };
  for (const auto& c : cases) {
    auto err = ValidateSchedule(c.expr);
    // An assertion that ends the test, because the error read below exists only on failure.
    ASSERT_FALSE(err) << c.expr;
    // A `want` starting with "error: " is the whole text; otherwise it is just the quoted
    // expression, to be set into the common hint.
    const std::string want = c.want.starts_with("error: ") ? std::string(c.want) : cronHint(c.want);
    EXPECT_EQ("error: " + err.error().message(), want) << c.expr;
  }
}

// Also fixes the looser spellings: `?` as a field, month and weekday names in either case, and
// U+3000 as a separator between fields.
TEST(ParseSchedule, Accepted) {
  for (std::string_view expr :
       {"every 3d", "every 1w", "every 6mo", "every 45min", "0 9 * * 1", "TZ=UTC 0 9 * * *",
        "CRON_TZ=America/New_York 30 2 * * *", "*/15 9-17 ? JAN-dec Mon-FRI", "0\u30009 * * 1"}) {
    EXPECT_TRUE(ValidateSchedule(expr)) << expr;
  }
}

TEST(ParseTaskFields, ChecksInOrder) {
  const auto now = localTime(2026, 11, 5, 14, 23, 51);
  // Without a schedule the mode has no meaning, so even an unknown one is accepted and comes back
  // empty. The relative due keeps the clock time of `now`, 14:23:51, on the following day.
  auto ok =
      parseTaskFields({.DueAt = "明天", .Category = "工作", .RecurrenceMode = "whatever"}, now);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->DueAt, "2026-11-06T14:23:51+08:00");
  EXPECT_EQ(ok->Priority, "medium");
  EXPECT_EQ(ok->Schedule, "");
  EXPECT_EQ(ok->RecurrenceMode, "");
  EXPECT_EQ(ok->Category, "工作");

  // An RFC 3339 due keeps its own offset, the schedule is trimmed, and a schedule without a mode
  // gets "spawn".
  ok = parseTaskFields(
      {.DueAt = "2026-11-05T10:00:00Z", .Priority = "high", .Schedule = "  every 1d "}, now);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->DueAt, "2026-11-05T10:00:00Z");
  EXPECT_EQ(ok->Priority, "high");
  EXPECT_EQ(ok->Schedule, "every 1d");
  EXPECT_EQ(ok->RecurrenceMode, "spawn");

  ok = parseTaskFields(
      {.DueAt = "明天", .Priority = "low", .Schedule = "0 9 * * 1", .RecurrenceMode = "roll"}, now);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->RecurrenceMode, "roll");

  // Rows with several bad fields show which error wins: the due comes before the priority, and the
  // priority before mode and schedule. Values match exactly, so "High", " low" and "Roll" are
  // refused.
  struct Case {
    std::string due, priority, schedule, mode, want;
  } failures[] = {
      {"", "High", "bad", "bad", "无法识别的日期格式"},
      {"下周", "High", "", "",
       "无法识别的日期格式: \"下周\"（支持 +2d、明天、11-05 18:00、2026-11-05 18:00）"},
      {"明天", "High", "bad", "bad", "无效优先级 \"High\""},
      {"明天", " low", "", "", "无效优先级 \" low\""},
      {"明天", "low", "every 1d", "whatever", "无效周期模式 \"whatever\""},
      {"明天", "low", "every 1d", "Roll", "无效周期模式 \"Roll\""},
      {"明天", "low", "every 1 d", "roll",
       "无效的周期表达式 \"every 1 d\"（支持 every 3d 或 cron 5 段如 0 9 * * 1）"},
  };
  for (const auto& c : failures) {
    auto got = parseTaskFields(
        {.DueAt = c.due, .Priority = c.priority, .Schedule = c.schedule, .RecurrenceMode = c.mode},
        now);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
  // Callers can recognise a bad due by its error kind instead of its text; an empty due counts as
  // one.
  EXPECT_TRUE(parseTaskFields({}, now).error().is(errBadDue));
}

}  // namespace
}  // namespace hamlo::task
