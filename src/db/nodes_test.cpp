/*
 * Checks the folder operations on a fresh database that holds just the inbox, id 1 with sort order
 * 0. Most tests build a small tree with CreateNode, change it, and compare what ListNodes returns,
 * which is sorted by parent, then sort order, then id. That sorting is why positions in the list
 * can be checked directly. Plain SQL is used for states the operations do not produce here, such
 * as equal sort orders or a loop of parents.
 */
#include "db/test_db.h"

namespace hamlo::db {
namespace {

using NodesTest = DbTest;

TEST_F(NodesTest, NewFoldersGoLastAmongSiblings) {
  const int64_t a = *db->CreateNode(0, "a");
  const int64_t child1 = *db->CreateNode(a, "c1");
  const int64_t child2 = *db->CreateNode(a, " c2 ");  // names are stored as given
  // A sibling may repeat a name. It gets sort order 2, one above the highest among top-level
  // folders.
  const int64_t b = *db->CreateNode(0, "a");
  EXPECT_EQ(*db->ListNodes(), (std::vector<Node>{{1, 0, "收件箱", 0},
                                                 {a, 0, "a", 1},
                                                 {b, 0, "a", 2},
                                                 {child1, a, "c1", 1},
                                                 {child2, a, " c2 ", 2}}));
}

TEST_F(NodesTest, InboxCannotBeRenamedOrDeleted) {
  EXPECT_EQ(db->RenameNode(1, "x").error().message(), "不能重命名收件箱");
  EXPECT_EQ(db->DeleteNode(1).error().message(), "不能删除收件箱");
  EXPECT_EQ(db->ListNodes()->front().Name, "收件箱");
  const int64_t a = *db->CreateNode(0, "a");
  ASSERT_TRUE(db->RenameNode(a, "b"));
  // An unknown id is no error: the update simply matches no row.
  ASSERT_TRUE(db->RenameNode(999, "b"));
  EXPECT_EQ((*db->ListNodes())[1].Name, "b");
}

TEST_F(NodesTest, DeleteMovesItemsToInboxAndDirectChildrenUp) {
  const int64_t top = *db->CreateNode(0, "top");
  const int64_t mid = *db->CreateNode(top, "mid");
  const int64_t kid1 = *db->CreateNode(mid, "k1");
  const int64_t kid2 = *db->CreateNode(mid, "k2");
  const int64_t deep = *db->CreateNode(kid1, "deep");
  // One item in the deleted folder, one two levels below it and one directly below, so the
  // returned list has to cover the whole subtree.
  const int64_t item = Insert(TextItem("x", mid));
  const int64_t deepItem = Insert(TextItem("y", deep));
  const int64_t kidItem = Insert(TextItem("z", kid2));
  Insert(TextItem("elsewhere", top));

  // Every item whose folder path changes: the folder's own and those of all folders below.
  EXPECT_EQ(*db->DeleteNode(mid), (std::vector{item, deepItem, kidItem}));
  EXPECT_EQ(db->GetItem(item)->NodeID, types::InboxNodeID);
  // Reported because its path changed, yet it stays in its own folder.
  EXPECT_EQ(db->GetItem(deepItem)->NodeID, deep);
  EXPECT_EQ(*db->ListNodes(), (std::vector<Node>{{1, 0, "收件箱", 0},
                                                 {top, 0, "top", 1},
                                                 {kid1, top, "k1", 1},
                                                 {kid2, top, "k2", 2},
                                                 {deep, kid1, "deep", 1}}));
  ASSERT_TRUE(db->DeleteNode(top));  // a top-level folder's children become top level
  EXPECT_EQ(db->ListNodes()->at(1).ParentID, 0);
}

TEST_F(NodesTest, MoveNodeOrderSwapsWithTheNeighbourAndStopsAtTheEnds) {
  const int64_t parent = *db->CreateNode(0, "p");
  const int64_t a = *db->CreateNode(parent, "a");
  const int64_t b = *db->CreateNode(parent, "b");
  const int64_t c = *db->CreateNode(parent, "c");
  auto order = [&] {
    std::vector<int64_t> ids;
    const auto nodes = *db->ListNodes();
    for (const auto& n : nodes)
      if (n.ParentID == parent) ids.push_back(n.ID);
    return ids;
  };
  // The cases run in sequence, each starting from the order the last one left. Only the sign of
  // delta counts: -3 moves b up one place, and 7 moves a down one. Zero searches downwards, which
  // finds nothing for c at the end.
  struct Case {
    int64_t id, delta;
    std::vector<int64_t> want;
  } cases[] = {
      {a, -1, {a, b, c}}, {c, 1, {a, b, c}}, {c, 0, {a, b, c}},
      {b, -3, {b, a, c}}, {b, 1, {a, b, c}}, {a, 7, {b, a, c}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db->MoveNodeOrder(c.id, c.delta));
    EXPECT_EQ(order(), c.want) << c.id << " " << c.delta;
  }
  EXPECT_EQ(db->MoveNodeOrder(999, 1).error().message(), "sql: no rows in result set");
}

TEST_F(NodesTest, MoveNodeOrderNeverSwapsWithAnEqualSortOrder) {
  const int64_t a = *db->CreateNode(0, "a");
  const int64_t b = *db->CreateNode(0, "b");
  Sql("UPDATE nodes SET sort_order = 1 WHERE id IN (" + std::to_string(a) + "," +
      std::to_string(b) + ")");
  // Neighbours are searched with a strict comparison, so b at the same value is no candidate and
  // the move succeeds without a change.
  ASSERT_TRUE(db->MoveNodeOrder(a, 1));
  EXPECT_EQ((*db->ListNodes())[1].SortOrder, 1);
  EXPECT_EQ((*db->ListNodes())[2].SortOrder, 1);
}

TEST_F(NodesTest, NodePathListsAncestorsAndIsCutAfter32Levels) {
  EXPECT_EQ(*db->NodePath(1), "1/");
  // Id 0 stands above the top level, so the walk ends before its first lookup.
  EXPECT_EQ(*db->NodePath(0), "");
  const int64_t five = *db->CreateNode(0, "five");
  const int64_t nine = *db->CreateNode(five, "nine");
  EXPECT_EQ(*db->NodePath(nine), fmt::format("{}/{}/", five, nine));
  EXPECT_FALSE(db->NodePath(999));

  int64_t parent = 0;
  std::vector<int64_t> chain;
  for (int i = 0; i < 40; ++i) chain.push_back(parent = *db->CreateNode(parent, "n"));
  std::string want;
  // The walk climbs from the folder upwards, so the cut drops the topmost ancestors: of 40 levels,
  // the first 8 are missing.
  for (size_t i = chain.size() - 32; i < chain.size(); ++i) want += fmt::format("{}/", chain[i]);
  EXPECT_EQ(*db->NodePath(chain.back()), want);

  Sql(fmt::format("UPDATE nodes SET parent_id = {} WHERE id = {}", nine, five));  // a loop
  auto looped = db->NodePath(nine);
  ASSERT_TRUE(looped);
  // The depth limit is what ends the walk here, with the two ids alternating until 32 are
  // collected.
  EXPECT_EQ(std::count(looped->begin(), looped->end(), '/'), 32);
}

}  // namespace
}  // namespace hamlo::db
