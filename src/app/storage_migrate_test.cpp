#include "app/storage_migrate.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
  EXPECT_EQ(settle(home.path(), got, failingRename()), "");
  EXPECT_TRUE(got.migrated);
  expectLibraryAt(home / ".hamlo");
  EXPECT_FALSE(fs::exists(home / ".driftbox"));
  // Private while the copy is under way, not only once start-up gets to it.
  EXPECT_EQ(fs::status(home / ".hamlo").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(MakeRootPrivate, CreatesPrivateTightensAndLeavesTheInsideAlone) {
  TempDir home;
  const fs::path fresh = home / "fresh";
  ASSERT_TRUE(makeRootPrivate(fresh));
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);

  const fs::path old = home / "old";
  WriteFile(old / "metadata.db", "db");
  fs::permissions(old, static_cast<fs::perms>(0755));
  fs::permissions(old / "metadata.db", static_cast<fs::perms>(0644));
  ASSERT_TRUE(makeRootPrivate(old));
  EXPECT_EQ(fs::status(old).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(old / "metadata.db").permissions() & fs::perms::all,
            static_cast<fs::perms>(0644));

  // Read-only stays read-only: only the bits for others go.
  const fs::path readOnly = home / "read-only";
  fs::create_directories(readOnly);
  fs::permissions(readOnly, static_cast<fs::perms>(0555));
  ASSERT_TRUE(makeRootPrivate(readOnly));
  EXPECT_EQ(fs::status(readOnly).permissions() & fs::perms::all, static_cast<fs::perms>(0500));
  fs::permissions(readOnly, fs::perms::owner_all);

  // A plain file is not a root to tighten; the caller refuses it.
  WriteFile(home / "plain", "x");
  fs::permissions(home / "plain", static_cast<fs::perms>(0644));
  ASSERT_TRUE(makeRootPrivate(home / "plain"));
  EXPECT_EQ(fs::status(home / "plain").permissions() & fs::perms::all,
            static_cast<fs::perms>(0644));
}

TEST(EnsureStorageRoot, CleanupFailureIsLoggedAndStillMigrated) {
  TempDir home;
  makeOldLibrary(home.path());
  MoveOps ops = failingRename();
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

// A socket cannot be opened as a file, whoever runs the test: the copy fails midway.
void addUnopenableEntry(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);
}

TEST(EnsureStorageRoot, CopyFailureRemovesThePartialCopyAndKeepsTheOld) {
  TempDir home;
  makeOldLibrary(home.path());
  addUnopenableEntry(home / ".driftbox/files/zz");
  StorageRoot got;
  const std::string log = settle(home.path(), got, failingRename());
  EXPECT_FALSE(got.migrated);
  EXPECT_EQ(got.root, home / ".hamlo");
  EXPECT_FALSE(fs::exists(home / ".hamlo"));
  expectLibraryAt(home / ".driftbox");
  EXPECT_NE(
      log.find("迁移存储目录失败（复制阶段）: open " + (home / ".driftbox/files/zz").string()),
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
  EXPECT_FALSE(copyDir(dir / "missing", dir / "out"));

  WriteFile(dir / "tree/b/c.txt", "c");
  WriteFile(dir / "tree/a.txt", "a");
  WriteFile(dir / "out/a.txt", "longer old content");  // truncated, not appended to
  ASSERT_TRUE(copyDir(dir / "tree", dir / "out"));
  EXPECT_EQ(ReadFile(dir / "out/a.txt"), "a");
  EXPECT_EQ(ReadFile(dir / "out/b/c.txt"), "c");
}

}  // namespace
}  // namespace hamlo::app
