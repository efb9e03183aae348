#include "search/query_parser.h"

#include <gtest/gtest.h>

#include "search/cjk_query.h"
#include "search/snippet.h"

namespace hamlo::search {
namespace {

TEST(ParseQueryString, Forms) {
  auto clauses = ParseQueryString(
      "hello +title:world -spam fo*b?r /re[a-z]+/ \"two words\" "
      "colour~ colr~2 urgent^2.5 42 item_id:>=10 "
      "msg_time:<\"2026-01-01T00:00:00Z\" a\\:b\\*");
  ASSERT_TRUE(clauses) << clauses.error().message();
  ASSERT_EQ(clauses->size(), 13u);
  const auto& c = *clauses;
  EXPECT_EQ(c[0].kind, ClauseKind::kWord);
  EXPECT_EQ(c[0].occur, Occur::kShould);
  EXPECT_EQ(c[1].occur, Occur::kMust);
  EXPECT_EQ(c[1].field, "title");
  EXPECT_EQ(c[1].text, "world");
  EXPECT_EQ(c[2].occur, Occur::kMustNot);
  EXPECT_EQ(c[3].kind, ClauseKind::kWildcard);
  EXPECT_EQ(c[3].literalPrefix, "fo");
  EXPECT_EQ(c[3].text, "fo.*b.r");
  EXPECT_EQ(c[4].kind, ClauseKind::kRegex);
  EXPECT_EQ(c[4].text, "re[a-z]+");
  EXPECT_EQ(c[5].kind, ClauseKind::kPhrase);
  EXPECT_EQ(c[5].text, "two words");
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
  EXPECT_EQ(c[12].text, "a:b*");
}

TEST(ParseQueryString, ErrorsSayWhatToFix) {
  struct Case {
    std::string_view input;
    std::string_view mentions;
  } cases[] = {
      {"\"open quote", "unterminated quote"},
      {"title:\"open", "unterminated quote"},
      {"/abc", "unterminated regular expression"},
      {"/a(b/", "invalid regular expression"},
      {"word~3", "at most 2"},
      {"word^x", "^"},
      {"word^-1", "^"},
      {"+ word", "nothing follows +"},
      {"title: word", "nothing follows title:"},
      {"item_id:>abc", "needs a number"},
      {"trailing\\", "escapes nothing"},
      {"\"phrase\"~2", "fuzzy"},
      {"a\"b", "unexpected"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseQueryString(c.input);
    ASSERT_FALSE(parsed) << c.input;
    EXPECT_NE(parsed.error().message().find(c.mentions), std::string::npos)
        << c.input << ": " << parsed.error().message();
  }
}

TEST(ParseQueryString, SpacesOnlyIsNoClause) {
  auto parsed = ParseQueryString("   \t ");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->empty());
}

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
  EXPECT_FALSE(buildCJKQuery("hello world"));
  EXPECT_FALSE(buildCJKQuery(""));
}

TEST(Snippet, CutAt200CodePoints) {
  std::string exact, longer;
  for (int i = 0; i < 200; ++i) exact += "字";
  longer = exact + "多";
  EXPECT_EQ(Snippet(exact), exact);
  EXPECT_EQ(Snippet(longer), exact + "\u2026");
  EXPECT_EQ(Snippet(""), "");
}

// The index keeps only the beginning of a content; the snippet must not tell the difference.
TEST(Snippet, StoredSourceGivesTheSameSnippet) {
  std::string exact;
  for (int i = 0; i < 200; ++i) exact += "字";
  const std::string cases[] = {"",
                               "short",
                               exact,
                               exact + "多",
                               exact + "多多",
                               exact + "\xff\xfe tail",
                               std::string(500, 'a')};
  for (const auto& c : cases) {
    EXPECT_EQ(Snippet(SnippetSource(c)), Snippet(c)) << c.size();
    EXPECT_LE(SnippetSource(c).size(), (kSnippetCodePoints + 1) * 4);
  }
  EXPECT_EQ(SnippetSource(exact + "多多"), exact + "多");
}

}  // namespace
}  // namespace hamlo::search
