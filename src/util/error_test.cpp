/*
 * Checks that an error stays recognisable and readable once wrapped, with sentinels compared by
 * identity and messages built from the outside in.
 */
#include "util/error.h"

#include <gtest/gtest.h>

namespace hamlo {
namespace {

TEST(Error, SentinelsAreComparedByIdentityThroughWraps) {
  const Error notFound = Error::Sentinel("not found");
  const Error lookalike = Error::Sentinel("not found");
  const Error wrapped = notFound.wrap("read item").wrap("migrate");

  EXPECT_EQ(wrapped.message(), "migrate: read item: not found");
  EXPECT_TRUE(wrapped.is(notFound));
  EXPECT_FALSE(wrapped.is(lookalike));
  // The same text without an identity is not the sentinel.
  EXPECT_FALSE(Error("not found").is(notFound));
  ASSERT_NE(wrapped.cause(), nullptr);
  // One step down the chain drops only the outermost prefix, "migrate".
  EXPECT_EQ(wrapped.cause()->message(), "read item: not found");
}

TEST(Error, WithCauseKeepsItsOwnTextAndTheSentinel) {
  const Error bad = Error::Sentinel("无法识别的日期格式");
  const Error detailed = Error::WithCause(bad.message() + ": \"下周\"", bad);
  EXPECT_EQ(detailed.message(), "无法识别的日期格式: \"下周\"");
  EXPECT_TRUE(detailed.is(bad));
  // The sentinel is now two levels down: "save", then the detailed text, then bad.
  EXPECT_TRUE(detailed.wrap("save").is(bad));
}

TEST(Error, FailfFormats) {
  Status s = Failf("{} 不是目录", "/tmp/x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "/tmp/x 不是目录");
}

}  // namespace
}  // namespace hamlo
