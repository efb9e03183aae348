// On Windows the live index is a stub file naming the current folder.
#include <fstream>

#include <gtest/gtest.h>
#include <xapian.h>

#include "search/engine_test_util.h"
#include "search/xapian_engine.h"

namespace hamlo::search {
namespace {

namespace fs = std::filesystem;

std::string stubOf(const TempDir& dir) {
  std::ifstream in(dir / "index" / kEngineDirName, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return line;
}

// A rebuild writes a new folder and points the stub at it; the old folder goes.
TEST(IndexPlaceWindows, ARebuildSwapsTheStubAndRemovesTheOldFolder) {
  TempDir dir;
  auto e = open(dir);
  EXPECT_EQ(stubOf(dir), "auto xapian.1");
  std::vector<Doc> batch;
  for (int i = 0; i < 1200; ++i) batch.push_back(doc(i + 1, "bulk " + std::to_string(i)));
  ASSERT_TRUE(e->BulkIndex(batch));
  EXPECT_EQ(stubOf(dir), "auto xapian.2");
  EXPECT_FALSE(fs::exists(dir / "index/xapian.1"));
  EXPECT_EQ(ids(*e, "1199"), Ids{1200});
}

// An old folder a search still reads when its rebuild swaps the stub cannot be removed then:
// the first write after the search lets go of it removes it.
TEST(IndexPlaceWindows, AnOldFolderStillReadGoesWithTheNextWrite) {
  TempDir dir;
  auto e = open(dir);
  ASSERT_TRUE(e->Index(doc(1, "kept")));
  std::vector<Doc> batch;
  for (int i = 0; i < 1200; ++i) batch.push_back(doc(i + 2, "bulk " + std::to_string(i)));
  {
    Xapian::Database search((dir / "index" / kEngineDirName).string());
    ASSERT_FALSE(search.get_document(1).get_data().empty());
    ASSERT_TRUE(e->BulkIndex(batch));
    EXPECT_TRUE(fs::exists(dir / "index/xapian.1"));
  }
  ASSERT_TRUE(e->Index(doc(1, "changed")));
  EXPECT_FALSE(fs::exists(dir / "index/xapian.1"));
  EXPECT_EQ(ids(*e, "changed"), Ids{1});
}

// Folders named after the live index other than the one the stub names are a killed rebuild's
// (or an old index a search held open): opening removes them, but only under the live index's
// lock.
TEST(IndexPlaceWindows, OpenRemovesEveryFolderTheStubDoesNotName) {
  TempDir dir;
  {
    auto e = open(dir);
    ASSERT_TRUE(e->Index(doc(1, "kept")));
  }
  const std::vector<std::string> leftovers = {"xapian.2", "xapian.shard0", "xapian.tmp-ab12"};
  for (const auto& name : leftovers) testing::WriteFile(dir / "index" / name / "x.glass", "x");
  testing::WriteFile(dir / "index/notes/x", "x");
  auto e = open(dir);
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir / "index" / name)) << name;
  EXPECT_TRUE(fs::exists(dir / "index/notes/x"));
  EXPECT_EQ(ids(*e, "kept"), Ids{1});

  testing::WriteFile(dir / "index/xapian.shard0/x.glass", "a running rebuild's");
  ASSERT_FALSE(Engine::New(dir / "index"));
  EXPECT_TRUE(fs::exists(dir / "index/xapian.shard0/x.glass"));
}

}  // namespace
}  // namespace hamlo::search
