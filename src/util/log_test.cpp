/*
 * Captures standard error around one formatted log call and matches the whole output, so a missing
 * newline or extra text fails it.
 */
#include "util/log.h"

#include <regex>

#include <gtest/gtest.h>

namespace hamlo {
namespace {

TEST(Log, OneLineWithLocalDateAndTime) {
  testing::internal::CaptureStderr();
  Logf("已从 {} 迁移数据", "~/.driftbox");
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      out, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} 已从 ~/\.driftbox 迁移数据\n)")))
      << out;
}

}  // namespace
}  // namespace hamlo
