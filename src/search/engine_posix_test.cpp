// What only Linux lets a test arrange or see: file modes, the folders a killed rebuild leaves, a
// full disk (a tmpfs mount) and a read-only index folder (a bind mount).
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "search/engine_test_util.h"
#include "search/xapian_engine.h"
#include "util/fs.h"

namespace hamlo::search {
namespace {

TEST(EngineMarker, TheMarkerIsReadableByEveryone) {
  TempDir dir;
  auto e = open(dir);
  EXPECT_EQ(
      std::filesystem::status(dir / "index/.version").permissions() & std::filesystem::perms::all,
      std::filesystem::perms(0644));
}

// A rebuild killed part-way leaves its shards and the new (or, swapped out, the old) index
// beside the live one. Opening removes them, but only under the live index's lock: a second
// open that is refused must not take the files of the rebuild the first one may be running.
TEST(EngineMarker, OpenRemovesWhatAKilledRebuildLeft) {
  TempDir dir;
  namespace fs = std::filesystem;
  {
    auto e = open(dir);
    ASSERT_TRUE(e->Index(doc(1, "kept")));
  }
  const std::vector<std::string> leftovers = {"xapian.new", "xapian.old", "xapian.shard0",
                                              "xapian.shard12"};
  const std::vector<std::string> others = {"xapian.shardx", "xapian.newer", "notes"};
  for (const auto& name : leftovers) testing::WriteFile(dir / "index" / name / "x.glass", "x");
  for (const auto& name : others) testing::WriteFile(dir / "index" / name / "x", "x");
  auto e = open(dir);
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir / "index" / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(fs::exists(dir / "index" / name)) << name;
  EXPECT_EQ(*e->DocCount(), 1u);
  EXPECT_EQ(ids(*e, "kept"), Ids{1});

  testing::WriteFile(dir / "index/xapian.shard0/x.glass", "a running rebuild's");
  ASSERT_FALSE(Engine::New(dir / "index"));
  EXPECT_TRUE(fs::exists(dir / "index/xapian.shard0/x.glass"));
}

// A disk that fills up: the writes fail, and once there is room again the next ones work (a
// failed commit used to leave Xapian's writer closed until a restart). Needs a tmpfs mount.
TEST(EngineWrites, WritesWorkAgainOnceAFullDiskHasRoom) {
  TempDir dir;
  const auto small = dir / "small";
  std::filesystem::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "no mount";
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  auto opened = Engine::New(small / "index");
  ASSERT_TRUE(opened) << opened.error().message();
  auto& e = *opened;
  ASSERT_TRUE(e->Index(doc(1, "before")));
  {
    std::ofstream filler(small / "filler", std::ios::binary);
    const std::string megabyte(1 << 20, 'x');
    for (int i = 0; i < 3; ++i) filler << megabyte;
  }
  std::string large;
  for (int i = 0; i < 20000; ++i) large += fmt::format("word{} ", i);
  std::vector<Doc> batch;
  for (int i = 0; i < 1500; ++i) batch.push_back(doc(1000 + i, "batch " + std::to_string(i)));
  EXPECT_FALSE(e->BulkIndex(batch));
  EXPECT_FALSE(e->Index(doc(2, "small")));
  EXPECT_FALSE(e->Index(doc(3, large)));

  std::filesystem::remove(small / "filler");
  const Status after = e->Index(doc(5, "after"));
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(*e->ItemIDs(), (std::vector<int64_t>{1, 5}));
  EXPECT_EQ(ids(*e, "before OR after"), (Ids{1, 5}));
  ASSERT_TRUE(e->Close());
}

// The writer comes back after a spell in which the index folder could not be written: a failed
// commit costs Xapian its writer, and opening a new one fails until the folder is writable again.
TEST(EngineWrites, WritesWorkAgainAfterTheIndexFolderWasReadOnly) {
  TempDir dir;
  auto e = open(dir);
  ASSERT_TRUE(e->Index(doc(1, "before")));
  const auto folder = dir / "index" / kEngineDirName;
  // Read-only through a bind mount where mounting is allowed (root, whom permissions do not
  // stop); by permissions elsewhere.
  bool mounted = ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
  if (mounted &&
      ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    ::umount2(folder.c_str(), MNT_DETACH);
    mounted = false;
  }
  auto writable = [&](bool on) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      std::filesystem::permissions(
          entry.path(), std::filesystem::perms::owner_write,
          on ? std::filesystem::perm_options::add : std::filesystem::perm_options::remove);
    }
    std::filesystem::permissions(
        folder, std::filesystem::perms::owner_write,
        on ? std::filesystem::perm_options::add : std::filesystem::perm_options::remove);
  };
  if (!mounted) {
    if (::geteuid() == 0) GTEST_SKIP() << "no mount, and permissions do not stop root";
    writable(false);
  }
  const Status refused = e->Index(doc(2, "during"));
  ASSERT_FALSE(refused);
  // The page names a read-only disk from the system's words kept in the message.
  if (mounted) {
    EXPECT_TRUE(UserErrorText(refused.error()).starts_with("存储目录是只读的"))
        << refused.error().message();
  }
  EXPECT_FALSE(e->Index(doc(3, "during")));
  EXPECT_EQ(ids(*e, "before"), Ids{1});  // searches go on meanwhile
  if (mounted) {
    ASSERT_EQ(::umount2(folder.c_str(), MNT_DETACH), 0);
  } else {
    writable(true);
  }
  const Status after = e->Index(doc(4, "after"));
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(*e->ItemIDs(), (std::vector<int64_t>{1, 4}));
  EXPECT_EQ(ids(*e, "before after during"), (Ids{1, 4}));
  ASSERT_TRUE(e->Close());
  EXPECT_FALSE(e->Index(doc(5, "closed")));  // a closed engine stays closed
}

}  // namespace
}  // namespace hamlo::search
