/*
 * Runs CleanTitle over a table of titles, covering a name without a separator, both orders of the
 * two endings, a repeated ending, ideographic spaces and empty input.
 */
#include <gtest/gtest.h>

#include "capture/platform/foreground.h"

namespace hamlo::platform {
namespace {

TEST(CleanTitle, DropsEachEndingOnceInOrderThenTrims) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"项目群 - 微信", "项目群"},         {"微信", "微信"},
      {"Team - WeChat", "Team"},           {"群 - WeChat - 微信", "群"},
      {"群 - 微信 - WeChat", "群 - 微信"}, {"  a - 微信 - 微信", "a - 微信"},
      {"\u3000张三\u3000", "张三"},        {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanTitle(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace hamlo::platform
