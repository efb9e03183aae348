// What only POSIX systems let a test observe: file modes.
#include <gtest/gtest.h>

#include "shell/http/upload.h"
#include "util/testing/temp_dir.h"

namespace hamlo::shell {
namespace {

namespace fs = std::filesystem;

TEST(UploadPosix, TheCopyAndItsFolderAreTheOwnersAlone) {
  hamlo::testing::TempDir root;
  auto path = SaveUpload(root.path(), "a.txt", "private");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(fs::status(path->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace hamlo::shell
