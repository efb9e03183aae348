#include <functional>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "db/test_db.h"

namespace hamlo::db {
namespace {

using ItemsTest = DbTest;

// Every member gets a value of its own, so a column read into the wrong member shows.
TEST_F(ItemsTest, InsertAndGetRoundTripEveryColumnButTags) {
  Item item;
  int64_t number = 0;
  types::ForEachField<Item>([&](const auto& field) {
    auto& member = item.*field.Member;
    using T = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_same_v<T, std::string>) member = fmt::format("{} 值", field.Name);
    if constexpr (std::is_same_v<T, int64_t>) member = number += 10;
  });
  item.Tags = std::vector<std::string>{"ignored"};
  const int64_t id = Insert(item);

  auto got = db->GetItem(id);
  ASSERT_TRUE(got);
  item.ID = id;
  item.Tags.reset();
  EXPECT_EQ(*got, item);
  EXPECT_TRUE(db->GetItem(id + 1).error().is(ErrNotFound));
}

TEST_F(ItemsTest, PagesAreNewestFirstWithFolderAndTaskFilters) {
  const int64_t folder = *db->CreateNode(0, "工作");
  Insert(TextItem("a"));              // 1
  Insert(TextItem("b", folder));      // 2
  Item task = TextItem("c", folder);  // 3
  task.TaskStatus = "open";
  Insert(task);
  Item done = TextItem("d");  // 4
  done.TaskStatus = "done";
  Insert(done);
  Insert(TextItem("e"));  // 5

  struct Case {
    int64_t node, limit, offset;
    bool tasks;
    std::vector<int64_t> want;
    int64_t count;
  } cases[] = {
      {0, 10, 0, false, {5, 2, 1}, 3},
      {0, 10, 0, true, {5, 4, 3, 2, 1}, 5},
      {-1, 2, 1, true, {4, 3}, 5},
      {folder, 10, 0, false, {2}, 1},
      {folder, 10, 0, true, {3, 2}, 2},
      {0, 10, 99, true, {}, 5},
      {types::InboxNodeID, 1, 0, true, {5}, 3},
  };
  for (const auto& c : cases) {
    auto page = db->ListItems(c.node, c.limit, c.offset, c.tasks);
    ASSERT_TRUE(page);
    EXPECT_EQ(IDs(*page), c.want) << c.node << " " << c.offset << " " << c.tasks;
    EXPECT_EQ(*db->CountItems(c.node, c.tasks), c.count) << c.node << " " << c.tasks;
  }
}

// The counts are kept by triggers, not counted: after every kind of write that adds, removes,
// moves an item or makes it a task or not, each folder's count under each scope must equal the
// rows there. Marking a task done changes neither scope.
TEST_F(ItemsTest, CountsFollowEveryWriteThatMovesAnItemInOrOut) {
  const int64_t folder = *db->CreateNode(0, "工作");
  const int64_t a = Insert(TextItem("a"));
  const int64_t b = Insert(TextItem("b", folder));
  Insert(TextItem("c", folder));
  const types::TaskFields open{.DueAt = "", .Priority = "", .Category = ""};
  const auto counted = [&](int64_t node, bool tasks) {
    int64_t n = -1;
    auto conn = Conn::Open(path());
    (void)(*conn)->Query(fmt::format("SELECT COUNT(*) FROM items WHERE {} AND {}",
                                     node > 0 ? fmt::format("node_id = {}", node) : "1",
                                     tasks ? "1" : "task_status = ''"),
                         {}, [&](const Row& row) {
                           n = row.Int(0);
                           return Status{};
                         });
    return n;
  };
  const std::pair<const char*, std::function<Status()>> writes[] = {
      {"mark a task", [&] { return db->MarkTask(b, open, ""); }},
      {"complete it", [&] { return db->CompleteOneTime(b, "2026-12-16T10:00:00+08:00", {}); }},
      {"move it", [&] { return db->UpdateItemMeta(b, {.NodeID = types::InboxNodeID}); }},
      {"unmark it", [&] { return db->UnmarkTask(b); }},
      {"delete one", [&] { return db->DeleteItem(a); }},
      {"delete the folder",
       [&]() -> Status {
         if (auto moved = db->DeleteNode(folder); !moved) return Fail(moved.error());
         return {};
       }},
  };
  for (const auto& [what, write] : writes) {
    auto st = write();
    ASSERT_TRUE(st) << what << ": " << st.error().message();
    for (int64_t node : {int64_t{0}, types::InboxNodeID, folder}) {
      for (bool tasks : {false, true}) {
        EXPECT_EQ(*db->CountItems(node, tasks), counted(node, tasks))
            << what << ", folder " << node << ", tasks " << tasks;
      }
    }
  }
}

// The list's columns order the whole selection before the page is cut: titles and senders in
// Chinese reading order (阿 a, 北 bei, 张 zhang; code point order would be 北 张 阿), the time a
// row shows (a task's due time first), equal keys by id, higher first when ascending and the
// whole order reversed when descending.
TEST_F(ItemsTest, PagesCanBeOrderedByAColumnOverTheWholeFolder) {
  Item zhang = TextItem("张");
  zhang.MsgTime = "2026-01-03T00:00:00+08:00";
  Insert(zhang);               // 1
  Insert(TextItem("阿"));      // 2: no message time, captured 2026-11-05T18:00
  Item task = TextItem("北");  // 3
  task.Kind = "file";
  task.MsgTime = "2026-12-01T00:00:00+08:00";
  task.TaskStatus = "open";
  task.DueAt = "2025-06-01T00:00:00+08:00";
  Insert(task);
  Item a = TextItem("阿");  // 4
  a.MsgTime = "2026-01-01T00:00:00+08:00";
  Insert(a);
  ASSERT_TRUE(db->SetItemTags(1, {"b"}));
  ASSERT_TRUE(db->SetItemTags(4, {"c", "a"}));

  using enum ItemSort;
  struct Case {
    ItemSort key;
    bool desc, tasks;
    int64_t limit, offset;
    std::vector<int64_t> want;
  } cases[] = {
      {kTitle, false, true, 10, 0, {4, 2, 3, 1}},
      {kTitle, true, true, 10, 0, {1, 3, 2, 4}},
      {kTitle, false, true, 2, 1, {2, 3}},
      // Pages past the middle are read from the other end: the same rows in the same order.
      {kTitle, false, true, 2, 3, {1}},
      {kTitle, false, true, 3, 3, {1}},
      {kTitle, true, true, 1, 3, {4}},
      {kTitle, true, true, 2, 2, {2, 4}},
      {kTitle, false, true, 2, 4, {}},
      {kTime, false, true, 10, 0, {3, 4, 1, 2}},
      {kTime, true, true, 10, 0, {2, 1, 4, 3}},
      {kTime, true, false, 10, 0, {2, 1, 4}},
      {kTime, true, false, 1, 2, {4}},
      {kKind, false, true, 10, 0, {3, 4, 2, 1}},
      {kTags, false, true, 10, 0, {3, 2, 4, 1}},
      {kSender, false, true, 10, 0, {4, 3, 2, 1}},
      {kNewest, false, true, 10, 0, {4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    auto page = db->ListItems(types::InboxNodeID, c.limit, c.offset, c.tasks, {c.key, c.desc});
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(IDs(*page), c.want) << static_cast<int>(c.key) << " desc " << c.desc << " tasks "
                                  << c.tasks << " offset " << c.offset;
  }
}

TEST_F(ItemsTest, UpdatesTouchOnlyTheirColumnsAndIgnoreUnknownIDs) {
  const int64_t id = Insert(TextItem("t"));
  ASSERT_TRUE(db->UpdateItemMeta(id, {.Sender = "s", .MsgTime = "m", .Title = "t2", .NodeID = 7}));
  ASSERT_TRUE(db->UpdateItemEdit(id, {.Sender = "s2",
                                      .MsgTime = "m2",
                                      .Title = "t3",
                                      .Content = "body",
                                      .Note = "note",
                                      .Tags = {"ignored"}}));
  ASSERT_TRUE(db->UpdateItemExtract(id, 1, "", "extracted"));
  auto item = *db->GetItem(id);
  EXPECT_EQ(item.Sender, "s2");
  EXPECT_EQ(item.NodeID, 7);
  EXPECT_EQ(item.Title, "t3");
  EXPECT_EQ(item.Note, "note");
  EXPECT_EQ(item.ContentText, "extracted");
  EXPECT_EQ(item.Extracted, 1);
  EXPECT_TRUE(db->GetItemTags(id)->empty());
  EXPECT_TRUE(db->UpdateItemMeta(999, {.NodeID = 1}));
}

TEST_F(ItemsTest, DeleteItemRemovesLinksEventsAttachmentsButNotTags) {
  const int64_t id = Insert(TextItem("t"));
  const int64_t other = Insert(TextItem("u"));
  ASSERT_TRUE(db->SetItemTags(id, {"x"}));
  ASSERT_TRUE(db->InsertTaskEvent({0, id, "created", "", "open", "2026-01-01T00:00:00Z", ""}));
  ASSERT_TRUE(db->InsertAttachment({0, id, "a.txt", "files/aa/a.txt", 1, "t", 0, "", ""}));
  ASSERT_TRUE(db->InsertAttachment({0, other, "b.txt", "files/bb/b.txt", 1, "t", 0, "", ""}));
  ASSERT_TRUE(db->DeleteItem(id));
  EXPECT_TRUE(db->GetItem(id).error().is(ErrNotFound));
  EXPECT_TRUE(db->GetItemTags(id)->empty());
  EXPECT_TRUE(db->ListTaskEvents(id)->empty());
  EXPECT_EQ(db->ListAllAttachments()->size(), 1u);
  EXPECT_EQ(db->ListTags()->size(), 1u);
}

TEST_F(ItemsTest, FindRecentByHashComparesCaptureTimeAsText) {
  // Written by the same formatter as the bound, as capture does, whatever the local zone.
  const auto at = *ParseRFC3339("2026-11-05T18:00:00+08:00");
  Item file = TextItem("f");
  file.CapturedAt = FormatRFC3339(at.time);
  const int64_t id = Insert(file);
  ASSERT_TRUE(db->SetItemHash(id, "abc"));
  EXPECT_EQ(*db->FindRecentByHash("abc", at.time - std::chrono::seconds(60)), id);
  EXPECT_EQ(*db->FindRecentByHash("abc", at.time), id);  // equal counts
  EXPECT_TRUE(
      db->FindRecentByHash("abc", at.time + std::chrono::seconds(1)).error().is(ErrNotFound));
  EXPECT_TRUE(db->FindRecentByHash("abd", at.time).error().is(ErrNotFound));
}

// Tasks included; unknown ids are passed over, repeats give one item, order is by id.
TEST_F(ItemsTest, ItemIDsAndItemsByIDAreInIdOrder) {
  Insert(TextItem("a"));
  Item task = TextItem("b");
  task.TaskStatus = "done";
  Insert(task);
  EXPECT_EQ(*db->ListItemIDs(), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(IDs(*db->GetItems({2, 99, 1, 2})), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(db->GetItems({})->empty());
}

}  // namespace
}  // namespace hamlo::db
