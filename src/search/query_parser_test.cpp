/*
 * Pins down the clauses and error messages of ParseQueryString, then the results of buildCJKQuery,
 * Snippet, QueryWords and Excerpt. The tests work on strings alone and need no index. Many run a
 * table of cases and print the input on failure, so a new case is usually one more row.
 */
#include "search/query_parser.h"

#include <gtest/gtest.h>

#include "search/cjk_query.h"
#include "search/snippet.h"

namespace hamlo::search {
namespace {

// One query holds thirteen clauses of different forms, so it also shows that a clause ends where
// it should and leaves the next one intact.
TEST(ParseQueryString, Forms) {
  auto clauses = ParseQueryString(
      "hello +title:world -spam fo*b?r /re[a-z]+/ \"two words\" "
      "colour~ colr~2 urgent^2.5 42 item_id:>=10 "
      "msg_time:<\"2026-01-01T00:00:00Z\" a\\:b\\*");
  ASSERT_TRUE(clauses) << clauses.error().message();
  // Must stop the test on a mismatch, because the checks below index up to c[12].
  ASSERT_EQ(clauses->size(), 13u);
  const auto& c = *clauses;
  EXPECT_EQ(c[0].kind, ClauseKind::kWord);
  EXPECT_EQ(c[0].occur, Occur::kShould);
  EXPECT_EQ(c[1].occur, Occur::kMust);
  EXPECT_EQ(c[1].field, "title");
  EXPECT_EQ(c[1].text, "world");
  EXPECT_EQ(c[2].occur, Occur::kMustNot);
  EXPECT_EQ(c[3].kind, ClauseKind::kWildcard);
  // The prefix ends at the first wildcard, though b and r are literal too.
  EXPECT_EQ(c[3].literalPrefix, "fo");
  EXPECT_EQ(c[3].text, "fo.*b.r");
  EXPECT_EQ(c[4].kind, ClauseKind::kRegex);
  EXPECT_EQ(c[4].text, "re[a-z]+");
  EXPECT_EQ(c[5].kind, ClauseKind::kPhrase);
  EXPECT_EQ(c[5].text, "two words");
  // A bare ~ means a distance of 1.
  EXPECT_EQ(c[6].fuzziness, 1);
  EXPECT_EQ(c[7].fuzziness, 2);
  EXPECT_DOUBLE_EQ(c[8].boost, 2.5);
  EXPECT_TRUE(c[9].isNumber);
  EXPECT_DOUBLE_EQ(c[9].number, 42);
  EXPECT_EQ(c[10].kind, ClauseKind::kRange);
  EXPECT_EQ(c[10].op, ">=");
  EXPECT_DOUBLE_EQ(c[10].number, 10);
  EXPECT_TRUE(c[11].isDate);
  EXPECT_EQ(c[11].op, "<");
  EXPECT_EQ(c[11].text, "2026-01-01T00:00:00Z");
  // Escapes: no field, no wildcard.
  EXPECT_EQ(c[12].kind, ClauseKind::kWord);
  EXPECT_EQ(c[12].field, "");
  // The parser sees a\:b\*; the doubled backslashes belong to the C++ literal.
  EXPECT_EQ(c[12].text, "a:b*");
}

// The page shows these as they are: Chinese, with the character where the text goes wrong
// (counted from 1, in characters, not bytes).
TEST(ParseQueryString, ErrorsSayWhereAndWhatToFix) {
  // A row gives a part of the message, not the whole, so wording outside that part can change
  // freely. The row with é before the quote tells characters from bytes: the quote is character 5
  // but the sixth byte. The \xff row shows that invalid UTF-8 is refused once a wildcard makes the
  // word a pattern.
  struct Case {
    std::string_view input;
    std::string_view mentions;
  } cases[] = {
      {"\"open quote", "第 1 个字符的引号“\"”没有配对"},
      {"title:\"open", "第 7 个字符的引号"},
      {"/abc", "第 1 个字符“/”开始的正则表达式缺少结尾的 /"},
      {"x /a(b/", "第 3 个字符起的正则表达式 /a(b/ 有误：缺少与 ( 配对的 )"},
      {"/a**/", "重复符号的用法不对"},
      {"word~3", "第 5 个字符“~”后面的编辑距离最多是 2"},
      {"word~123", "编辑距离最多是 2"},
      {"word^x", "第 5 个字符“^”后面需要一个不小于 0 的数"},
      {"word^-1", "“^”后面需要一个不小于 0 的数"},
      {"+ word", "第 1 个字符“+”后面缺少内容，请写成 +词语"},
      {"a -", "第 3 个字符“-”后面缺少内容"},
      {"title: word", "第 1 个字符起的“title:”后面缺少内容，请写成 title:词语"},
      {"item_id:>abc", "第 9 个字符“>”后面需要一个数或带引号的日期"},
      {"msg_time:>\"yesterday\"", "第 11 个字符起的日期“yesterday”无法识别"},
      {"trailing\\", "第 9 个字符“\\”后面没有要转义的字符"},
      {"\"phrase\"~2", "第 9 个字符“~”只能跟在一个词后面"},
      {"a\"b", "第 2 个字符“\"”不能出现在这里"},
      {"café\"b", "第 5 个字符“\"”不能出现在这里"},
      {"ab^2é", "第 3 个字符“^”"},
      {"^2", "第 1 个字符“^”前面缺少词语"},
      {"a\xff*", "第 1 个字符起的通配符词"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseQueryString(c.input);
    // Ends the whole test at the first input that parses, since there is no error to read below.
    ASSERT_FALSE(parsed) << c.input;
    EXPECT_NE(parsed.error().message().find(c.mentions), std::string::npos)
        << c.input << ": " << parsed.error().message();
  }
}

// Only the index's fields are fields: any other `name:` stays in the word.
TEST(ParseQueryString, ColonsThatNameNoFieldStayInTheWord) {
  // The wildcard row expects escaped colons and slashes because the literal part passes through
  // RE2's quoting. The row with a space after the colon yields two clauses, 14: and 30.
  struct Case {
    std::string_view input;
    std::string_view field;
    std::string_view text;
    ClauseKind kind = ClauseKind::kWord;
  } cases[] = {
      {"https://example.com/a", "", "https://example.com/a"},
      {"14:30", "", "14:30"},
      {"+14:30:15", "", "14:30:15"},
      {"Title:x", "", "Title:x"},
      {"title:14:30", "title", "14:30"},
      {"_all:x", "_all", "x"},
      {"note:a\\:b", "note", "a:b"},
      {"mailto:a@b.cn~1", "", "mailto:a@b.cn"},
      {"http://ex*", "", R"(http\:\/\/ex.*)", ClauseKind::kWildcard},
      {"14: 30", "", "14:"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseQueryString(c.input);
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().message();
    ASSERT_FALSE(parsed->empty()) << c.input;
    // Just the first clause is compared; the check above keeps front() from being called on an
    // empty list.
    const Clause& got = parsed->front();
    EXPECT_EQ(got.field, c.field) << c.input;
    EXPECT_EQ(got.text, c.text) << c.input;
    EXPECT_EQ(got.kind, c.kind) << c.input;
  }
}

// Blank input succeeds with an empty list; it is not a syntax error.
TEST(ParseQueryString, SpacesOnlyIsNoClause) {
  auto parsed = ParseQueryString("   \t ");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->empty());
}

// A run of Han characters becomes overlapping pairs, and a run of one stays single. Repeats are
// dropped in order of first appearance: 北京北京 has the pairs 北京, 京北, 北京 and yields two terms. Latin
// letters split runs and are left out.
TEST(BuildCJKQuery, Terms) {
  using V = std::vector<std::string>;
  struct Case {
    std::string_view input;
    V want;
  } cases[] = {
      {"北京天安门", {"北京", "京天", "天安", "安门"}},
      {"北京北京", {"北京", "京北"}},
      {"报", {"报"}},
      {"报 北", {"报", "北"}},
      {"iPhone 报价", {"报价"}},
      {"报价 报价x报", {"报价", "报"}},
  };
  for (const auto& c : cases) {
    auto got = buildCJKQuery(c.input);
    ASSERT_TRUE(got) << c.input;
    EXPECT_EQ(*got, c.want) << c.input;
  }
  // Text without Han characters gives no value at all, rather than an empty list.
  EXPECT_FALSE(buildCJKQuery("hello world"));
  EXPECT_FALSE(buildCJKQuery(""));
}

TEST(Snippet, CutAt200CodePoints) {
  std::string exact, longer;
  // 字 takes three bytes in UTF-8, so a limit counted in bytes would already cut this string.
  for (int i = 0; i < 200; ++i) exact += "字";
  longer = exact + "多";
  EXPECT_EQ(Snippet(exact), exact);
  // The ellipsis comes on top of the 200 characters kept; exactly 200 are returned unchanged.
  EXPECT_EQ(Snippet(longer), exact + "\u2026");
  EXPECT_EQ(Snippet(""), "");
}

// An excluded word goes together with its mark, and AND is dropped. Kind: comes off despite its
// capital, unlike in ParseQueryString, where Title:x stays one word.
TEST(QueryWords, TakesTheQueryLanguagesMarksOff) {
  EXPECT_EQ(QueryWords("  季度报告 \"budget plan\" -草稿 +Kind:file title:合同* AND (预算) "),
            (std::vector<std::string>{"季度报告", "budget", "plan", "file", "合同", "预算"}));
  EXPECT_EQ(QueryWords(""), std::vector<std::string>{});
}

TEST(Excerpt, AroundTheFirstPlaceAWordOccurs) {
  // Both sides are longer than the excerpt can show, so the cut case loses text at both ends: 30 +
  // 2 + 88 makes 120 code points, not counting the two ellipses.
  const std::string before(40, 'x'), after(100, 'y');
  struct Case {
    std::string text;
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {"第三季度报告：收入增长", {"季度报告"}, "第三季度报告：收入增长"},
      // Letters without case; white space runs become one space.
      {"Quarter\n\n  BUDGET  review", {"budget"}, "Quarter BUDGET review"},
      // A Han word not found whole is found by a pair of its characters.
      {"今年的报告已经交了", {"季度报告"}, "今年的报告已经交了"},
      // Cut around the place, by code points, marked on both sides.
      {before + "合同" + after,
       {"合同"},
       "\u2026" + std::string(30, 'x') + "合同" + std::string(88, 'y') + "\u2026"},
      {"没有这个词", {"合同"}, ""},
      {"有词", {}, ""},
  };
  // The last two rows expect an empty excerpt: one has a word that does not occur, the other has
  // no words.
  for (const auto& c : cases) EXPECT_EQ(Excerpt(c.text, c.words), c.want) << c.text;
}

}  // namespace
}  // namespace hamlo::search
