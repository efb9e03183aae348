/*
 * Checks how the storage root is settled and how a folder tree is copied, each test in its own
 * temporary home. Most tests lay out an old library, run ensureStorageRoot through a helper that
 * captures its log, then look at both roots. Replaced MoveOps steps force the paths that a single
 * disk would not take: a rename that fails leads to the copy, and a removal that fails leaves the
 * old tree behind. Where the log is expected to be empty, that is part of the check.
 */
#include "app/storage_migrate.h"

#include <gtest/gtest.h>

#include "app/storage_migrate_test_platform.h"
#include "util/testing/temp_dir.h"

namespace hamlo::app {
namespace {

namespace fs = std::filesystem;
using hamlo::testing::ReadFile;
using hamlo::testing::TempDir;
using hamlo::testing::WriteFile;

// An old library: a database, a stored file in a shard folder, an empty index folder.
void makeOldLibrary(const fs::path& home) {
  WriteFile(home / ".driftbox/metadata.db", "db bytes");
  WriteFile(home / ".driftbox/files/ab/abc.pdf", "pdf bytes");
  fs::create_directories(home / ".driftbox/index");
}

void expectLibraryAt(const fs::path& root) {
  EXPECT_EQ(ReadFile(root / "metadata.db"), "db bytes");
  EXPECT_EQ(ReadFile(root / "files/ab/abc.pdf"), "pdf bytes");
  EXPECT_TRUE(fs::is_directory(root / "index"));
}

// Only the rename is replaced, and it fails without touching the disk. removeAll keeps its real
// default, so the fallback can still clean up.
MoveOps failingRename() {
  MoveOps ops;
  ops.rename = [](const auto&, const auto&, std::error_code& ec) {
    ec = std::make_error_code(std::errc::cross_device_link);
  };
  return ops;
}

// Runs ensureStorageRoot and returns what it logged.
std::string settle(const fs::path& home, StorageRoot& got, const MoveOps& ops = {}) {
  ::testing::internal::CaptureStderr();
  got = ensureStorageRoot(home, ops);
  return ::testing::internal::GetCapturedStderr();
}

TEST(EnsureStorageRoot, NeitherFolderDoesNothing) {
  TempDir home;
  StorageRoot got;
  EXPECT_EQ(settle(home.path(), got), "");
  EXPECT_EQ(got.root, home / ".hamlo");
  EXPECT_FALSE(got.migrated);
  EXPECT_FALSE(fs::exists(home / ".hamlo"));  // created later, through its sub-folders
}

TEST(EnsureStorageRoot, BothFoldersKeepTheNewOneAndLeaveTheOld) {
  TempDir home;
  makeOldLibrary(home.path());
  // Any entry at the new path stops the move, whatever its type, so a plain file is enough here.
  WriteFile(home / ".hamlo", "a plain file counts as an existing root");
  StorageRoot got;
  EXPECT_EQ(settle(home.path(), got), "");
  EXPECT_FALSE(got.migrated);
  expectLibraryAt(home / ".driftbox");
}

TEST(EnsureStorageRoot, OnlyTheOldFolderIsMovedInOneStep) {
  TempDir home;
  makeOldLibrary(home.path());
  StorageRoot got;
  EXPECT_EQ(settle(home.path(), got), "");
  EXPECT_TRUE(got.migrated);
  expectLibraryAt(home / ".hamlo");
  EXPECT_FALSE(fs::exists(home / ".driftbox"));
}

TEST(EnsureStorageRoot, RenameImpossibleCopiesThenRemovesTheOld) {
  TempDir home;
  makeOldLibrary(home.path());
  StorageRoot got;
  // The empty log shows that a failed rename is not reported by itself; only a failed copy or
  // cleanup is.
  EXPECT_EQ(settle(home.path(), got, failingRename()), "");
  EXPECT_TRUE(got.migrated);
  expectLibraryAt(home / ".hamlo");
  EXPECT_FALSE(fs::exists(home / ".driftbox"));
}

TEST(EnsureStorageRoot, CleanupFailureIsLoggedAndStillMigrated) {
  TempDir home;
  makeOldLibrary(home.path());
  MoveOps ops = failingRename();
  // On this path removeAll is first called after the copy has succeeded, for the old root. Its
  // failure therefore leaves two whole trees, and the new one is used.
  ops.removeAll = [](const auto&, std::error_code& ec) {
    ec = std::make_error_code(std::errc::device_or_resource_busy);
  };
  StorageRoot got;
  const std::string log = settle(home.path(), got, ops);
  EXPECT_TRUE(got.migrated);
  expectLibraryAt(home / ".hamlo");
  EXPECT_NE(log.find("迁移完成但清理旧目录失败: remove " + (home / ".driftbox").string()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("，旧数据保留在 " + (home / ".driftbox").string() + "\n"), std::string::npos);
}

TEST(EnsureStorageRoot, CopyFailureRemovesThePartialCopyAndKeepsTheOld) {
  TempDir home;
  makeOldLibrary(home.path());
  // Entries are copied in name order, so "files" comes before "index" and "metadata.db", and "ab"
  // before "zz". The copy fails with abc.pdf already written, which leaves a partial tree to
  // remove. The object must live until settle returns, as on some platforms it is what keeps the
  // entry unopenable.
  const UnopenableEntry zz(home / ".driftbox" / "files" / "zz");
  StorageRoot got;
  const std::string log = settle(home.path(), got, failingRename());
  EXPECT_FALSE(got.migrated);
  EXPECT_EQ(got.root, home / ".hamlo");
  // The partial copy must go: left in place, it would count as an existing root at the next start,
  // and the old library would never be moved.
  EXPECT_FALSE(fs::exists(home / ".hamlo"));
  expectLibraryAt(home / ".driftbox");
  EXPECT_NE(log.find("迁移存储目录失败（复制阶段）: open " +
                     (home / ".driftbox" / "files" / "zz").string()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("，将使用全新目录启动，旧数据保留在 " + (home / ".driftbox").string() + "\n"),
            std::string::npos)
      << log;
}

TEST(CopyDir, RefusesAFileAndCopiesTreesInOrder) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  auto st = copyDir(dir / "file", dir / "out");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), (dir / "file").string() + " 不是目录");
  // A source that does not exist is refused too, before the target folder is created.
  EXPECT_FALSE(copyDir(dir / "missing", dir / "out"));

  WriteFile(dir / "tree/b/c.txt", "c");
  WriteFile(dir / "tree/a.txt", "a");
  WriteFile(dir / "out/a.txt", "longer old content");  // truncated, not appended to
  // The target folder already exists: copyDir accepts that and merges into it, replacing files of
  // the same name.
  ASSERT_TRUE(copyDir(dir / "tree", dir / "out"));
  EXPECT_EQ(ReadFile(dir / "out/a.txt"), "a");
  EXPECT_EQ(ReadFile(dir / "out/b/c.txt"), "c");
}

}  // namespace
}  // namespace hamlo::app
