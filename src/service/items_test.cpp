// Hand edits, folders and the index: refusals, moves, folder deletion, extraction marks, and
// saves the index missed.
#include <gtest/gtest.h>

#include <map>

#include "service/test_service.h"

namespace hamlo::service {
namespace {

constexpr const char* kExcerptForIndexTest =
    "张三 2024-03-05 14:30:12\n明天开会\n\n李四 2024-03-05 14:31:00\n收到\n";

std::vector<int64_t> hitIDs(const Result<std::vector<SearchHit>>& hits) {
  std::vector<int64_t> ids;
  if (!hits) return {-1};
  for (const auto& h : *hits) ids.push_back(h.Item.ID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_F(ServiceTest, MoveItemsPassesOverUnknownIdsAndReindexesEveryKnownOne) {
  const int64_t folder = *db->CreateNode(0, "工作");
  const int64_t a = *svc->CreateItem({.Content = "甲报告"});
  const int64_t b = *svc->CreateItem({.Content = "乙报告"});
  ASSERT_TRUE(svc->MoveItems({a, 999999, b}, folder));
  EXPECT_EQ(db->GetItem(b)->NodeID, folder);
  EXPECT_EQ(hitIDs(svc->SearchItems({.Query = "报告", .NodeID = folder})), (std::vector{a, b}));
  EXPECT_EQ(hitIDs(svc->SearchItems({.Query = "报告", .NodeID = 1})), std::vector<int64_t>{});
  EXPECT_FALSE(engine.Get(999999));
}

// A hit's snippet is the beginning of the item's own content as the library holds it.
TEST_F(ServiceTest, SearchHitsShowTheBeginningOfTheirOwnContent) {
  std::string exact;
  for (int i = 0; i < 200; ++i) exact += "报";
  const int64_t whole = *svc->CreateItem({.Content = exact});
  const int64_t cut = *svc->CreateItem({.Content = exact + "告"});
  auto hits = svc->SearchItems({.Query = "报报"});
  ASSERT_TRUE(hits);
  std::map<int64_t, std::string> snippets;
  for (const auto& h : *hits) snippets[h.Item.ID] = h.Snippet;
  EXPECT_EQ(snippets, (std::map<int64_t, std::string>{{whole, exact}, {cut, exact + "…"}}));
  EXPECT_TRUE(hits->front().Item.ContentText.empty());
}

// The page reads the hits from the text written by hand: it says what their Json says.
TEST_F(ServiceTest, SearchHitsWrittenAsTextReadAsTheirJson) {
  const int64_t id = *svc->CreateItem({.Content = "报告 \"第一\"\n第二行", .Note = "备注"});
  ASSERT_TRUE(svc->SetItemTags(id, {"工作", "a\\b"}));
  ASSERT_TRUE(svc->CreateItem({.Content = "另一份报告"}));
  auto hits = svc->SearchItems({.Query = "报告"});
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ(Json::parse(SearchHitsJSON(*hits)), Json(*hits));
  EXPECT_EQ(SearchHitsJSON({}), "[]");
}

// Deleting a folder moves its items to the inbox and its subfolders up: the paths of the items
// below it change too, down to the deepest folder.
TEST_F(ServiceTest, DeletingAFolderReindexesItsItemsAndEveryItemBelowIt) {
  const int64_t top = *db->CreateNode(0, "top");
  const int64_t mid = *db->CreateNode(top, "mid");
  const int64_t kid = *db->CreateNode(mid, "kid");
  const int64_t deep = *db->CreateNode(kid, "deep");
  const int64_t side = *db->CreateNode(top, "side");
  const int64_t inMid = *svc->CreateItem({.Content = "报告 mid", .NodeID = mid});
  const int64_t inKid = *svc->CreateItem({.Content = "报告 kid", .NodeID = kid});
  const int64_t inDeep = *svc->CreateItem({.Content = "报告 deep", .NodeID = deep});
  const int64_t inSide = *svc->CreateItem({.Content = "报告 side", .NodeID = side});

  ASSERT_TRUE(svc->DeleteNode(mid));
  expectIndexAgrees();
  EXPECT_EQ(hitIDs(svc->SearchItems({.Query = "报告", .NodeID = 1})), std::vector{inMid});
  EXPECT_EQ(hitIDs(svc->SearchItems({.Query = "报告", .NodeID = top})),
            (std::vector{inKid, inDeep, inSide}));
  EXPECT_EQ(hitIDs(svc->SearchItems({.Query = "报告", .NodeID = kid})),
            (std::vector{inKid, inDeep}));
  EXPECT_EQ(svc->DeleteNode(1).error().message(), "不能删除收件箱");
}

TEST_F(ServiceTest, FilesAndImagesSaveWithoutABodyTextItemsDoNot) {
  auto ids = svc->CapturePaths({file("报告.pdf", "pdf bytes"), file("photo.png", "png bytes")});
  ASSERT_TRUE(ids) << ids.error().message();
  ASSERT_EQ(ids->size(), 2u);
  for (int64_t id : *ids) {
    auto saved = svc->SaveItemEdit(id, {.Title = "改过的标题", .Note = "备注", .Tags = {"存档"}});
    ASSERT_TRUE(saved) << saved.error().message();
    auto item = *svc->GetItem(id);
    EXPECT_EQ(item.Title, "改过的标题");
    EXPECT_EQ(item.Note, "备注");
    EXPECT_EQ(*item.Tags, std::vector<std::string>{"存档"});
    EXPECT_EQ(engine.Get(id)->Title, "改过的标题");
  }
  const int64_t note = *svc->CreateItem({.Content = "正文"});
  EXPECT_EQ(svc->SaveItemEdit(note, {.Title = "t", .Content = " \n"}).error().message(),
            "正文不能为空");
  EXPECT_EQ(db->GetItem(note)->ContentText, "正文");
  EXPECT_TRUE(svc->SaveItemEdit(999, {.Title = "t", .Content = "x"}).error().is(db::ErrNotFound));
  waitFor("attachments-updated", 4);
}

// A dropped file's own state stays "not extracted": what the page shows is its attachments'.
TEST_F(ServiceTest, AnItemShowsTheExtractionStateOfItsAttachments) {
  struct Att {
    int64_t extracted;
    std::string error;
  };
  struct Case {
    std::vector<Att> atts;
    int64_t want;
    std::string wantError;
  } cases[] = {
      {{{1, ""}, {2, ""}, {0, "坏了"}}, 2, ""},  // pending wins
      {{{1, ""}, {0, "坏了"}}, 0, "f1.docx：坏了"},
      {{{0, "坏了"}, {1, ""}, {0, "也坏了"}}, 0, "f0.docx：坏了（另有 1 个附件提取失败）"},
      {{{1, ""}, {1, ""}}, 1, ""},
      {{{1, ""}, {0, ""}}, 0, ""},  // one an old library never extracted: no mark
      {{}, 0, ""},                  // no attachments: the item's own state
  };
  std::vector<int64_t> ids;
  for (const auto& c : cases) {
    types::Item item;
    item.Kind = types::kKindFile;
    item.Title = "卷宗";
    item.CapturedAt = "2026-12-15T10:00:00+08:00";
    item.NodeID = 1;
    const int64_t id = *db->InsertItem(item);
    for (size_t i = 0; i < c.atts.size(); ++i) {
      ASSERT_TRUE(db->InsertAttachment({0, id, fmt::format("f{}.docx", i), "", 1,
                                        "2026-12-15T10:00:00+08:00", c.atts[i].extracted,
                                        c.atts[i].error, ""}));
    }
    ASSERT_TRUE(svc->indexItem(id));
    ids.push_back(id);
  }
  auto page = *svc->ListItems(1, 0, 50, true);
  auto hits = *svc->SearchItems({.Query = "卷宗"});
  ASSERT_EQ(page.Items.size(), std::size(cases));
  ASSERT_EQ(hits.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const int64_t id = ids[i];
    auto listed = std::find_if(page.Items.begin(), page.Items.end(),
                               [&](const Item& it) { return it.ID == id; });
    auto hit =
        std::find_if(hits.begin(), hits.end(), [&](const SearchHit& h) { return h.Item.ID == id; });
    ASSERT_NE(listed, page.Items.end());
    ASSERT_NE(hit, hits.end());
    const Item opened = *svc->GetItem(id);
    for (const Item* got : std::initializer_list<const Item*>{&*listed, &hit->Item, &opened}) {
      EXPECT_EQ(got->Extracted, c.want) << "case " << i;
      EXPECT_EQ(got->ExtractError, c.wantError) << "case " << i;
    }
    EXPECT_EQ(Json(opened)["extracted"], c.want) << "case " << i;
  }
}

// The hits' items and tags are read for all hits at once: each hit must still get its own
// tags (in name order), lose its body, and keep the engine's order; a hit whose item is gone
// meanwhile is left out.
TEST_F(ServiceTest, SearchHitsCarryTheirOwnTagsInTheEnginesOrder) {
  const int64_t a = *svc->CreateItem({.Content = "卷宗甲", .Tags = {"乙", "甲"}});
  const int64_t b = *svc->CreateItem({.Content = "卷宗乙"});
  const int64_t c = *svc->CreateItem({.Content = "卷宗丙", .Tags = {"工作"}});
  const int64_t gone = *svc->CreateItem({.Content = "卷宗丁", .Tags = {"丁"}});
  ASSERT_TRUE(db->DeleteItem(gone));  // its document stays behind in the index

  auto hits = svc->SearchItems({.Query = "卷宗"});
  ASSERT_TRUE(hits) << hits.error().message();
  auto engineOrder = *engine.Search("卷宗", {}, 50);
  std::vector<int64_t> want, got;
  for (const auto& h : engineOrder) {
    if (h.ItemID != gone) want.push_back(h.ItemID);
  }
  const std::map<int64_t, std::vector<std::string>> tags = {
      {a, {"乙", "甲"}}, {b, {}}, {c, {"工作"}}};
  for (const auto& h : *hits) {
    got.push_back(h.Item.ID);
    EXPECT_EQ(h.Item.Tags, tags.at(h.Item.ID)) << h.Item.ID;
    EXPECT_EQ(h.Item.ContentText, "") << h.Item.ID;
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 3u);
}

TEST_F(ServiceTest, BadTimesFoldersAndNamesAreRefusedAndChangeNothing) {
  const int64_t folder = *db->CreateNode(0, "工作");
  const int64_t id = *svc->CreateItem({.Sender = "张三",
                                       .MsgTime = "2024-03-05T14:30:12+08:00",
                                       .Content = "正文",
                                       .NodeID = folder});
  const auto item = *db->GetItem(id);
  const auto doc = *engine.Get(id);
  const auto nodes = *db->ListNodes();
  const auto contacts = *db->ListContacts();

  auto text = [](const auto& result) {
    return result ? std::string("成功") : result.error().message();
  };
  const std::string badTime = "无法识别的时间，请写成 2024-01-02T15:04:05+08:00 这样的格式";
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string want;
  } cases[] = {
      {"CreateItem time",
       [&] { return text(svc->CreateItem({.MsgTime = "not-a-time", .Content = "x"})); }, badTime},
      {"CreateItem no zone",
       [&] { return text(svc->CreateItem({.MsgTime = "2024-03-05 14:30", .Content = "x"})); },
       badTime},
      {"CreateItem folder", [&] { return text(svc->CreateItem({.Content = "x", .NodeID = 999})); },
       "目标目录不存在"},
      {"SetItemMeta time",
       [&] {
         return text(svc->SetItemMeta(
             id, {.Sender = "李四", .MsgTime = "not-a-time", .Title = "t", .NodeID = 1}));
       },
       badTime},
      {"SetItemMeta folder",
       [&] {
         return text(svc->SetItemMeta(
             id,
             {.Sender = "李四", .MsgTime = "2024-03-05T14:30:12Z", .Title = "t", .NodeID = 999}));
       },
       "目标目录不存在"},
      {"SaveItemEdit time",
       [&] {
         return text(svc->SaveItemEdit(
             id,
             {.Sender = "李四", .MsgTime = "2024-13-01T00:00:00Z", .Title = "t", .Content = "y"}));
       },
       badTime},
      {"MoveItem", [&] { return text(svc->MoveItem(id, 999)); }, "目标目录不存在"},
      {"MoveItems", [&] { return text(svc->MoveItems({id}, 999)); }, "目标目录不存在"},
      {"CreateNode parent", [&] { return text(db->CreateNode(999, "x")); }, "上级目录不存在"},
      {"CreateNode blank", [&] { return text(db->CreateNode(0, " \t\u3000")); }, "目录名不能为空"},
      {"CreateNode empty", [&] { return text(db->CreateNode(folder, "")); }, "目录名不能为空"},
      {"RenameNode blank", [&] { return text(db->RenameNode(folder, "  ")); }, "目录名不能为空"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.want) << c.what;
  EXPECT_EQ(*db->GetItem(id), item);
  EXPECT_EQ(engine.Get(id)->NodePath, doc.NodePath);
  EXPECT_EQ(*db->CountItems(0, true), 1);
  EXPECT_EQ(*db->ListNodes(), nodes);
  EXPECT_EQ(*db->ListContacts(), contacts);

  // Folder 0 is the inbox, as for a new note; a fraction of a second is dropped.
  ASSERT_TRUE(svc->SetItemMeta(
      id, {.Sender = "张三", .MsgTime = "2024-03-05T14:30:12.75+08:00", .Title = "t"}));
  EXPECT_EQ(db->GetItem(id)->NodeID, 1);
  EXPECT_EQ(db->GetItem(id)->MsgTime, "2024-03-05T14:30:12+08:00");
  EXPECT_EQ(engine.Get(id)->NodePath, "1/");
}

// A read-only index folder must not make a saved note look unsaved: the user would save it
// again and have it twice. The index catches up by itself once it takes writes again.
TEST_F(ServiceTest, SavesTheIndexMissedAreWrittenOnceItTakesWritesAgain) {
  // With a long pause the retry comes from the next write that goes through.
  retryDelay = std::chrono::hours(1);
  open();
  engine.readOnly = true;
  auto missed = svc->CreateItem({.Content = "只读时记下的"});
  ASSERT_TRUE(missed) << missed.error().message();
  EXPECT_FALSE(engine.Get(*missed));
  engine.readOnly = false;
  ASSERT_TRUE(svc->CreateItem({.Content = "之后的"}));
  EXPECT_TRUE(eventually([&] { return engine.Get(*missed).has_value(); }));

  // With a short one it comes by itself: a paste, an edit, a move and a deletion.
  retryDelay = std::chrono::milliseconds(20);
  open();
  const int64_t folder = *db->CreateNode(0, "归档");
  const int64_t moved = *svc->CreateItem({.Content = "要移动的"});
  const int64_t edited = *svc->CreateItem({.Content = "旧正文"});
  const int64_t deleted = *svc->CreateItem({.Content = "要删除的"});
  engine.readOnly = true;
  auto pasted = svc->CaptureText(kExcerptForIndexTest);
  ASSERT_TRUE(pasted) << pasted.error().message();
  EXPECT_EQ(eventsNamed("item-saved").size(), 1u);
  ASSERT_TRUE(svc->MoveItem(moved, folder));
  ASSERT_TRUE(svc->SaveItemEdit(edited, {.Content = "新正文"}));
  ASSERT_TRUE(svc->DeleteItem(deleted));
  EXPECT_EQ(*db->CountItems(0, true), 6);  // nothing saved twice, nothing lost
  EXPECT_EQ(engine.Get(edited)->Content, "旧正文");
  engine.readOnly = false;
  EXPECT_TRUE(eventually([&] {
    return engine.Get(pasted->back()).has_value() && engine.Get(edited)->Content == "新正文" &&
           !engine.Get(deleted).has_value();
  }));
  expectIndexAgrees();
}

// The start-up check reads the index's ids, then the database's: an item pasted in between is
// in the second list only, though its own save indexed it. It is written once, and an item the
// index really lacks is still written.
TEST_F(ServiceTest, APasteDuringTheStartUpCheckIsIndexedOnce) {
  ASSERT_TRUE(svc->CreateItem({.Content = "已经索引的"}));
  types::Item lost;
  lost.Kind = types::kKindText;
  lost.NodeID = types::InboxNodeID;
  lost.ContentText = "索引里没有的";
  const int64_t missing = *db->InsertItem(lost);
  int64_t pasted = 0;
  engine.afterItemIDs = [&] {
    types::Item item = lost;
    item.ContentText = "启动时粘贴的";
    pasted = *db->InsertItem(item);
    ASSERT_TRUE(engine.Index({.ItemID = pasted, .Content = item.ContentText}));
  };
  open();
  ASSERT_NE(pasted, 0);
  std::map<int64_t, int> writes;
  for (const auto& w : engine.WrittenSoFar()) ++writes[w.itemID];
  EXPECT_EQ(writes[pasted], 1);
  EXPECT_EQ(writes[missing], 1);
  EXPECT_TRUE(engine.Get(missing));
}

}  // namespace
}  // namespace hamlo::service
