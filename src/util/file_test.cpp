/*
 * Checks that creating a new file succeeds only under a free name and leaves whatever holds a
 * taken one untouched.
 */
#include "util/file.h"

#include <gtest/gtest.h>

#include "util/fs.h"
#include "util/testing/temp_dir.h"

namespace hamlo {
namespace {

using testing::ReadFile;
using testing::TempDir;

TEST(FileCreateNew, MakesAFileOnlyUnderAFreeName) {
  TempDir dir;
  auto file = File::CreateNew(dir / "a.txt");
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->WriteAll("bytes"));
  ASSERT_TRUE(file->Close());
  EXPECT_EQ(ReadFile(dir / "a.txt"), "bytes");

  std::filesystem::create_directory(dir / "folder");
  // A file and a folder both count as taken, and both fail at the open step.
  for (const char* taken : {"a.txt", "folder"}) {
    auto again = File::CreateNew(dir / taken);
    ASSERT_FALSE(again) << taken;
    EXPECT_TRUE(again.error().message().starts_with("open ")) << again.error().message();
  }
  EXPECT_EQ(ReadFile(dir / "a.txt"), "bytes") << "a taken name keeps its file";
  // A missing parent folder is not created; it gives the error callers recognise by identity.
  EXPECT_TRUE(File::CreateNew(dir / "missing" / "b.txt").error().is(ErrNotExist));
}

}  // namespace
}  // namespace hamlo
