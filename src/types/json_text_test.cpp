/*
 * Holds the hand-written JSON text against what nlohmann prints for the same value, for strings
 * and for a whole item. Numbers are parsed back instead, so their exact spelling is left free.
 */
#include "types/json_text.h"

#include <limits>

#include <gtest/gtest.h>

namespace hamlo::types {
namespace {

// What the shells print a Json to: the text written by hand must be the same.
std::string printed(const Json& j) {
  // Compact, with non-ASCII characters left unescaped; `replace` turns invalid bytes into U+FFFD
  // where the default handler would throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The nul case passes its length, 12, because a plain literal would end at the nul.
TEST(JSONText, TextsPrintAsJsonPrintsThem) {
  const std::string cases[] = {
      "",
      "plain words",
      "收到，我订会议室 🎉",
      "quote \" backslash \\ slash /",
      "\b\f\n\r\t and \x01\x1f\x7f",
      std::string("nul \0 inside", 12),
      "lone continuation \x80 here",
      "cut short \xE4\xBD",            // a three-byte character missing its last byte, at the end
      "cut short \xE4\xBD then more",  // the same in the middle
      "overlong \xC0\xAF and surrogate \xED\xA0\x80",
      "past U+10FFFF \xF4\x90\x80\x80",
      "\xFF\xFE",
  };
  for (const std::string& text : cases) {
    std::string out;
    AppendJSON(out, text);
    EXPECT_EQ(out, printed(Json(text))) << testing::PrintToString(text);
  }
}

// Runs the item through the three states of its tags: absent, empty and filled. The body ends in a
// cut-off character, so replacement is checked inside a record too.
TEST(JSONText, AnItemPrintsAsItsJson) {
  Item item;
  item.ID = 42;
  item.Kind = "text";
  item.Title = "标题 \"引号\"";
  item.ContentText = "第一行\n第二行 \xE4\xBD";
  item.FileSize = -1;
  item.DueAt = "2026-12-17T09:00:00+08:00";
  for (const auto& tags : {std::optional<std::vector<std::string>>{},
                           std::optional<std::vector<std::string>>{std::vector<std::string>{}},
                           std::optional<std::vector<std::string>>{{"工作", "a\"b"}}}) {
    item.Tags = tags;
    std::string out;
    AppendJSON(out, item);
    EXPECT_EQ(out, printed(Json(item)));
  }
}

TEST(JSONText, NumbersReadBackTheSame) {
  for (const double d : {0.0, 1.0, -2.5, 1.0 / 3, 123456.789, 1e-300, 6.02e23}) {
    std::string out;
    AppendJSON(out, d);
    EXPECT_EQ(Json::parse(out).get<double>(), d) << out;
  }
  std::string out;
  AppendJSON(out, std::numeric_limits<double>::infinity());
  EXPECT_EQ(out, "null");
  // AppendJSON only adds to the string, so the earlier "null" must go first.
  out.clear();
  AppendJSON(out, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(Json::parse(out).get<int64_t>(), std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace hamlo::types
