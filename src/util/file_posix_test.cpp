// What only POSIX systems let a test arrange or observe: file modes and symbolic links.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "util/file.h"
#include "util/testing/temp_dir.h"

namespace hamlo {
namespace {

using testing::TempDir;

TEST(FileCreateNewPosix, IsPrivateAndNeverFollowsALink) {
  TempDir dir;
  auto file = File::CreateNew(dir / "private");
  ASSERT_TRUE(file) << file.error().message();
  struct stat info {};
  ASSERT_EQ(::stat((dir / "private").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A link planted under the name, even one to nowhere, must not send the bytes elsewhere.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "planted");
  EXPECT_FALSE(File::CreateNew(dir / "planted"));
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

}  // namespace
}  // namespace hamlo
