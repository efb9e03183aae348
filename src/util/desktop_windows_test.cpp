#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/desktop.h"
#include "util/fs.h"
#include "util/testing/temp_dir.h"

namespace hamlo {
namespace {

using ::testing::HasSubstr;

// The shell's own error boxes are off: the caller gets the error.
TEST(OpenWithDesktop, AMissingFileIsAnErrorNamingIt) {
  testing::TempDir dir;
  const std::string missing = (dir.path() / PathFromUTF8("没有这个文件.txt")).string();
  auto opened = OpenWithDesktop(missing);
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error().message(), HasSubstr("没有这个文件.txt"));
}

}  // namespace
}  // namespace hamlo
