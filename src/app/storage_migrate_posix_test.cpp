// What only POSIX systems let the migration tests arrange or observe: file modes and sockets.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "app/storage_migrate.h"
#include "app/storage_migrate_test_platform.h"
#include "util/testing/temp_dir.h"

namespace hamlo::app {

UnopenableEntry::UnopenableEntry(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    ADD_FAILURE() << "socket: " << std::strerror(errno);
    return;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);
}

namespace {

namespace fs = std::filesystem;
using hamlo::testing::TempDir;
using hamlo::testing::WriteFile;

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

// The copy lands in a root that is private before its first byte, not only once start-up gets
// to it.
TEST(EnsureStorageRoot, ACopiedRootIsPrivate) {
  TempDir home;
  WriteFile(home / ".driftbox/metadata.db", "db bytes");
  fs::permissions(home / ".driftbox", static_cast<fs::perms>(0755));
  MoveOps ops;
  ops.rename = [](const auto&, const auto&, std::error_code& ec) {
    ec = std::make_error_code(std::errc::cross_device_link);
  };
  ::testing::internal::CaptureStderr();
  const StorageRoot got = ensureStorageRoot(home.path(), ops);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(got.migrated);
  EXPECT_EQ(fs::status(home / ".hamlo").permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace hamlo::app
