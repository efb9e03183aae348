#include <thread>

#include "db/test_db.h"

namespace hamlo::db {
namespace {

using UnitOfWork = DbTest;

// The statements of every method called inside one unit of work commit together: other
// connections see none of them until the end, and its own reads see all of them.
TEST_F(UnitOfWork, CommitsEverythingAtTheEndAndReadsItsOwnWrites) {
  int64_t id = 0;
  ASSERT_TRUE(db->InTransaction([&]() -> Status {
    auto inserted = db->InsertItem(TextItem("一起"));
    if (!inserted) return Fail(inserted.error());
    id = *inserted;
    if (auto st = db->SetItemTags(id, {"甲", "乙"}); !st) return st;
    if (auto st = db->UpsertContact("张三"); !st) return st;
    EXPECT_EQ(db->GetItemTags(id)->size(), 2u);
    int64_t seenElsewhere = -1;
    std::thread([&] { seenElsewhere = *db->CountItems(0, true); }).join();
    EXPECT_EQ(seenElsewhere, 0);
    return {};
  }));
  EXPECT_EQ(*db->CountItems(0, true), 1);
  EXPECT_EQ(db->GetItemTags(id)->size(), 2u);
  EXPECT_EQ(db->ListContacts()->size(), 1u);
}

// A failing unit keeps nothing; inside one, a method's own transaction that fails undoes only
// its own statements, and the unit goes on.
TEST_F(UnitOfWork, FailuresUndoTheirOwnShare) {
  EXPECT_FALSE(db->InTransaction([&]() -> Status {
    EXPECT_TRUE(db->InsertItem(TextItem("不留")));
    return Fail(Error("中途失败"));
  }));
  EXPECT_EQ(*db->CountItems(0, true), 0);

  Sql("CREATE TRIGGER refuse BEFORE INSERT ON item_tags WHEN "
      "(SELECT name FROM tags WHERE id = NEW.tag_id) = '坏' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  int64_t id = 0;
  ASSERT_TRUE(db->InTransaction([&]() -> Status {
    id = *db->InsertItem(TextItem("留下"));
    EXPECT_TRUE(db->SetItemTags(id, {"好"}));
    EXPECT_FALSE(db->SetItemTags(id, {"新", "坏"}));
    return {};
  }));
  EXPECT_EQ(*db->CountItems(0, true), 1);
  EXPECT_EQ(*db->GetItemTags(id), std::vector<std::string>{"好"});
}

}  // namespace
}  // namespace hamlo::db
