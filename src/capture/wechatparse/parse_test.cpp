#include "capture/wechatparse/parse.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/testing/scoped_tz.h"

namespace hamlo::wechatparse {

// Printed by gtest when a comparison fails.
void PrintTo(const ParsedMessage& m, std::ostream* os) {
  *os << "{" << m.Sender << " | " << m.Time << " | " << m.Content << "}";
}
bool operator==(const ParsedMessage& a, const ParsedMessage& b) {
  return a.Sender == b.Sender && a.Time == b.Time && a.Content == b.Content;
}

namespace {

using Messages = std::vector<ParsedMessage>;

constexpr const char* kT1430 = "2024-03-05T14:30:00+08:00";

TEST(Parse, ChatExcerptWithOneLineHeaders) {
  EXPECT_EQ(Parse("张三 2024-03-05 14:30:12\n你好\n李四 2024/3/5 9:05\n收到"),
            (Messages{{"张三", "2024-03-05T14:30:12+08:00", "你好"},
                      {"李四", "2024-03-05T09:05:00+08:00", "收到"}}));
}

TEST(Parse, TwoLineHeaders) {
  // The name may hold spaces; the clock may have seconds.
  EXPECT_EQ(Parse("张 三\n2024年3月5日 14:30\n在吗\n李四\n2024年03月05日 14:31:05\n在"),
            (Messages{{"张 三", kT1430, "在吗"}, {"李四", "2024-03-05T14:31:05+08:00", "在"}}));

  // A name of 64 characters still is one; at 65 the two lines are content.
  std::string han64;
  for (int i = 0; i < 64; ++i) han64 += "名";
  EXPECT_EQ(Parse(han64 + "\n2024年3月5日 14:30\n嗨"), (Messages{{han64, kT1430, "嗨"}}));
  const std::string han65 = han64 + "名";
  EXPECT_EQ(Parse(han65 + "\n2024年3月5日 14:30\n嗨"),
            (Messages{{"", "", han65 + "\n2024年3月5日 14:30\n嗨"}}));

  // A line that is itself a time is never taken for a name.
  EXPECT_EQ(Parse("2024-03-05 14:30\n2024年3月5日 14:30\n嗨"),
            (Messages{{"", kT1430, "2024年3月5日 14:30\n嗨"}}));
}

TEST(Parse, HeaderPatternCountsCharactersAndKnowsOnlyAsciiSpace) {
  std::string han64, han65;
  for (int i = 0; i < 64; ++i) han64 += "名";
  han65 = han64 + "名";
  EXPECT_EQ(Parse(han64 + " 2024-03-05 14:30\n嗨"), (Messages{{han64, kT1430, "嗨"}}));
  EXPECT_EQ(Parse(han65 + " 2024-03-05 14:30\n嗨"),
            (Messages{{"", "", han65 + " 2024-03-05 14:30\n嗨"}}));

  // U+3000 and U+00A0 are trimmed from the ends of a line but do not separate a header's parts.
  EXPECT_EQ(Parse("\u3000张三 2024-03-05 14:30\u00a0\n嗨"), (Messages{{"张三", kT1430, "嗨"}}));
  EXPECT_EQ(Parse("张三\u30002024-03-05 14:30\n嗨"),
            (Messages{{"", "", "张三\u30002024-03-05 14:30\n嗨"}}));
  // A tab separates the header's parts, but the time forms want plain spaces.
  EXPECT_EQ(Parse("张三\t2024-03-05\t14:30\n嗨"), (Messages{{"张三", "", "嗨"}}));
}

TEST(Parse, SeparatorsAreDroppedAnywhere) {
  EXPECT_EQ(Parse("张三 2024-03-05 14:30\n你好\n---- 3条消息 ----\n还在吗\n______\n-"),
            (Messages{{"张三", kT1430, "你好\n还在吗"}}));
  // Only separators: nothing structured is left, so the whole text is one message.
  EXPECT_EQ(Parse("----\n\n____"), (Messages{{"", "", "----\n\n____"}}));
}

TEST(Parse, PlainProseGivesOneMessagePerParagraph) {
  EXPECT_EQ(Parse("第一段\n  缩进的第二行  \n\n第二段"),
            (Messages{{"", "", "第一段\n  缩进的第二行"}, {"", "", "第二段"}}));
  EXPECT_EQ(Parse("a\r\nb\rc\r\n\r\nd"), (Messages{{"", "", "a\nb\nc"}, {"", "", "d"}}));
}

TEST(Parse, HeaderFollowedByHeaderKeepsTheEmptyMessage) {
  EXPECT_EQ(Parse("张三 2024-03-05 14:30\n李四 2024-03-05 14:31\n收到"),
            (Messages{{"张三", kT1430, ""}, {"李四", "2024-03-05T14:31:00+08:00", "收到"}}));
}

TEST(Parse, BlankLineRuns) {
  // Three blank lines after content: the second opens a message with the last sender and time,
  // the third ends it empty.
  EXPECT_EQ(Parse("张三 2024-03-05 14:30\n你好\n\n\n\n再见"),
            (Messages{{"张三", kT1430, "你好"}, {"张三", kT1430, ""}, {"张三", kT1430, "再见"}}));
  // Two blank lines then text: the text continues the newly opened message.
  EXPECT_EQ(Parse("张三 2024-03-05 14:30\n你好\n\n\n再见"),
            (Messages{{"张三", kT1430, "你好"}, {"张三", kT1430, "再见"}}));
  // A blank line right after a header is content of that header's message; a second one ends it.
  EXPECT_EQ(Parse("张三 2024-03-05 14:30\n\n你好"), (Messages{{"张三", kT1430, "你好"}}));
  EXPECT_EQ(Parse("张三 2024-03-05 14:30\n\n\n你好"),
            (Messages{{"张三", kT1430, ""}, {"张三", kT1430, "你好"}}));
}

TEST(Parse, LoneTimeLines) {
  // A 年月日 line opens a message and its time is inherited by later header-less messages.
  EXPECT_EQ(Parse("2024年3月5日 14:30\n你好\n\n再见"),
            (Messages{{"", kT1430, "你好"}, {"", kT1430, "再见"}}));
  // A dash line gives only its own message the time.
  EXPECT_EQ(Parse("2024-03-05 14:30\n你好\n\n再见"),
            (Messages{{"", kT1430, "你好"}, {"", "", "再见"}}));
  // Inside an open message both are plain content.
  EXPECT_EQ(Parse("张三 2024-03-05 14:30\n2024年3月5日 14:30\n2024-03-05 14:30"),
            (Messages{{"张三", kT1430, "2024年3月5日 14:30\n2024-03-05 14:30"}}));
  // Any short line before a 年月日 line is a sender, even inside a message.
  EXPECT_EQ(Parse("你好\n2024年3月5日 14:30\n2024-03-05 14:30"),
            (Messages{{"你好", kT1430, "2024-03-05 14:30"}}));
}

TEST(Parse, ImpossibleHeaderDateKeepsTheSender) {
  EXPECT_EQ(Parse("张三 2024-02-30 10:00\n你好"), (Messages{{"张三", "", "你好"}}));
}

TEST(Parse, WhiteSpaceOnly) {
  EXPECT_TRUE(Parse("").empty());
  EXPECT_TRUE(Parse("  \n\t\r\n \u3000\n").empty());
}

TEST(Parse, HostileInputNeverFails) {
  const std::string blank(100000, '\n');
  EXPECT_TRUE(Parse(blank).empty());

  std::string longLine(1 << 20, 'x');
  longLine += " 2024-03-05 14:30";
  auto got = Parse(longLine);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Content, longLine);
  const std::string dashes(1 << 20, '-');
  EXPECT_EQ(Parse(dashes + "\n" + std::string(1 << 20, '9')).size(), 1u);

  // Invalid UTF-8 is carried along unchanged.
  const std::string invalid = "\xff\xfe 2024-03-05 14:30\n\xc3(\x80";
  got = Parse(invalid);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().Content.back(), '\x80');
}

TEST(ParseTime, Forms) {
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"2024-03-05 14:30:12", "2024-03-05T14:30:12+08:00"},
      {"2024/3/5 9:05", "2024-03-05T09:05:00+08:00"},
      {"2024-3-5 9:5:7", "2024-03-05T09:05:07+08:00"},
      {"2024-03/05   14:30", kT1430},
      {"2024年3月5日 14:30", kT1430},
      {"2024年03月05日 4:30:09", "2024-03-05T04:30:09+08:00"},
      {"2024-02-29 00:00", "2024-02-29T00:00:00+08:00"},
      // The 年月日 forms want two-digit minutes and seconds.
      {"2024年3月5日 14:3", ""},
      {"2024年3月5日 14:30:9", ""},
      {"2024-02-30 10:00", ""},
      {"2023-02-29 10:00", ""},
      {"2024-13-01 10:00", ""},
      {"2024-03-05 24:00", ""},
      {"2024-03-05 23:60", ""},
      {"2024-03-05 23:59:60", ""},
      {"2024-03-05\t14:30", ""},
      {"2024-03-05 14:30 ", ""},
      {"2024-003-05 14:30", ""},
      {"24-03-05 14:30", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTime(c.raw), c.want) << c.raw;
}

TEST(ParseTime, OtherZones) {
  struct Case {
    const char* zone;
    const char* raw;
    const char* want;
  } cases[] = {
      {"UTC", "2024-03-05 14:30", "2024-03-05T14:30:00Z"},
      {"America/New_York", "2024-07-01 09:00", "2024-07-01T09:00:00-04:00"},
      {"America/New_York", "2024-12-01 09:00", "2024-12-01T09:00:00-05:00"},
      // A wall time skipped by spring-forward moves on by the gap.
      {"America/New_York", "2024-03-10 02:30", "2024-03-10T03:30:00-04:00"},
  };
  for (const auto& c : cases) {
    ScopedTZ tz(c.zone);
    EXPECT_EQ(parseTime(c.raw), c.want) << c.zone << " " << c.raw;
  }
}

TEST(TitleFromContent, FirstLineCutToFortyCharacters) {
  std::string fifty, forty;
  for (int i = 0; i < 50; ++i) fifty += "字";
  for (int i = 0; i < 40; ++i) forty += "字";
  struct Case {
    std::string content;
    std::string want;
  } cases[] = {
      {fifty, forty},
      {forty + "\n后面", forty},
      {" \n\t\u3000\n", "无标题"},
      {"", "无标题"},
      {"第一行\n第二行", "第一行"},
      {"\n\n  第一行  \n第二行", "第一行  "},
      {"a\xff" + fifty, "a\xff" + forty.substr(0, 38 * 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(TitleFromContent(c.content), c.want) << c.content;
}

}  // namespace
}  // namespace hamlo::wechatparse
