#include "service/service.h"

#include <gtest/gtest.h>

#include "service/test_service.h"
#include "util/fs.h"
#include "util/testing/temp_dir.h"

namespace hamlo::service {
namespace {

namespace fs = std::filesystem;
using hamlo::testing::WriteFile;

constexpr const char* kExcerpt =
    "张三 2024-03-05 14:30:12\n明天开会\n\n李四 2024-03-05 14:31:00\n收到\n";

TEST_F(ServiceTest, CaptureTextSavesIndexesInOneBatchAndEmits) {
  window = {"项目群 - 微信", true};
  auto ids = svc->CaptureText(kExcerpt);
  ASSERT_TRUE(ids) << ids.error().message();
  ASSERT_EQ(ids->size(), 2u);
  EXPECT_EQ(engine.batches, 1);
  auto first = *svc->GetItem((*ids)[0]);
  EXPECT_EQ(first.Kind, "text");
  EXPECT_EQ(first.Sender, "张三");
  EXPECT_EQ(first.NodeID, 1);
  EXPECT_EQ(first.ContentText, "明天开会");
  EXPECT_EQ(first.MsgTime, "2024-03-05T14:30:12+08:00");
  EXPECT_EQ(engine.Get((*ids)[1])->Content, "收到");
  EXPECT_EQ(engine.Get((*ids)[1])->NodePath, "1/");
  auto saved = eventsNamed("item-saved");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].payload.dump(), fmt::format(R"({{"ids":[{},{}]}})", (*ids)[0], (*ids)[1]));

  // Plain text takes the WeChat window's name as sender; blank text saves nothing.
  auto plain = svc->CaptureText("随手记一笔");
  EXPECT_EQ(svc->GetItem(plain->front())->Sender, "项目群");
  EXPECT_TRUE(svc->CaptureText(" \n\u3000")->empty());
  EXPECT_EQ(eventsNamed("item-saved").back().payload.dump(), R"({"ids":null})");
  EXPECT_EQ(db->ListContacts()->size(), 3u);
}

// The page shows only a failed capture's error, so its text says what was kept: a user told
// "failed" alone would capture the same messages again.
TEST_F(ServiceTest, CaptureTextFailureSaysWhatWasKeptAndSendsNoEvent) {
  // The database refuses the second message of three: the first is kept and indexed.
  auto conn = db::Conn::Open((dir / "metadata.db").string());
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->ExecScript(
      "CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.content_text = '收到' "
      "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END;"));
  auto partly = svc->CaptureText(std::string(kExcerpt) + "\n王五 2024-03-05 14:32:00\n好的\n");
  ASSERT_FALSE(partly);
  EXPECT_EQ(partly.error().message(), "已存入 1 条，其余没有保存：database or disk is full");
  EXPECT_EQ(*db->CountItems(0, true), 1);
  EXPECT_EQ(svc->SearchItems({.Query = "明天开会"})->size(), 1u);
  EXPECT_TRUE(eventsNamed("item-saved").empty());
}

TEST_F(ServiceTest, CapturePathsKindsTitlesDuplicatesAndSkips) {
  window = {"项目群 - 微信", true};
  const auto photo = file("photo.JPG", "jpeg bytes");
  const auto archive = file("archive.tar.gz", "tar bytes");
  fs::create_directories(dir / "in/folder");
  auto ids = svc->CapturePaths(
      {photo, (dir / "in/folder").string(), archive, photo, (dir / "in/missing.txt").string()});
  ASSERT_TRUE(ids) << ids.error().message();
  ASSERT_EQ(ids->size(), 2u);
  auto p = *svc->GetItem((*ids)[0]);
  auto a = *svc->GetItem((*ids)[1]);
  EXPECT_EQ(p.Kind, "image");
  EXPECT_EQ(p.Title, "photo");
  EXPECT_EQ(p.SourcePath, photo);
  EXPECT_EQ(p.Sender, "项目群");
  EXPECT_EQ(a.Kind, "file");
  EXPECT_EQ(a.Title, "archive.tar");
  EXPECT_EQ(db->ListAttachments(a.ID)->front().Filename, "archive.tar.gz");
  EXPECT_EQ(engine.Get(a.ID)->Attachments, std::vector<std::string>{"archive.tar.gz"});
  EXPECT_EQ(db->ListContacts()->front().MsgCount, 2);

  // Within the window the same content is skipped, also from another path.
  auto again = svc->CapturePaths({file("copy.jpg", "jpeg bytes")});
  EXPECT_TRUE(again->empty());
  waitFor("attachments-updated", 4);  // two adds, two extraction results
}

// A file that cannot be kept (here its shard folder cannot be made) ends the drop; its item is
// taken back, so the same file dropped again once the fault is gone is not a "duplicate".
TEST_F(ServiceTest, CapturePathsTakesBackAnItemWhoseFileCouldNotBeKept) {
  const auto first = file("first.txt", "abc");  // its copy goes to shard ba
  const auto second = file("second.txt", "");   // e3
  const auto third = file("third.txt", "third");
  WriteFile(dir / "root/files/e3", "a file where the shard folder belongs");
  auto ids = svc->CapturePaths({first, second, third});
  ASSERT_FALSE(ids);
  EXPECT_TRUE(ids.error().message().starts_with("已存入 1 条，其余没有保存：mkdir "))
      << ids.error().message();
  EXPECT_EQ(*db->CountItems(0, true), 1);
  EXPECT_TRUE(eventsNamed("item-saved").empty());

  fs::remove(dir / "root/files/e3");
  auto retry = svc->CapturePaths({first, second, third});
  ASSERT_TRUE(retry) << retry.error().message();
  EXPECT_EQ(retry->size(), 2u);  // the first is a duplicate within the window
  EXPECT_EQ(*db->CountItems(0, true), 3);
  waitFor("attachments-updated", 6);
}

// A dropped file lives in the item's attachment; a retry extracts that again instead of
// handing the storage root (the item's own stored path is empty) to the extractor, and says
// when it is done as a whole-item retry does.
TEST_F(ServiceTest, RetryExtractOfADroppedFileRetriesItsAttachments) {
  const int64_t id = svc->CapturePaths({file("会议纪要.txt", "纪要正文")})->front();
  waitFor("attachments-updated", 2);  // the add, the extraction
  const int64_t attachment = db->ListAttachments(id)->front().ID;
  ASSERT_TRUE(db->UpdateAttachmentExtract(attachment, types::kExtractNone, "磁盘读取失败", ""));

  ASSERT_TRUE(svc->RetryExtract(id));
  waitFor("extract-done", 1);
  svc->Close();
  EXPECT_EQ(eventsNamed("attachments-updated").size(), 4u);  // marked pending, then extracted
  auto a = *db->GetAttachment(attachment);
  EXPECT_EQ(a.Extracted, types::kExtractDone);
  EXPECT_EQ(a.ExtractError, "");
  EXPECT_EQ(a.ContentText, "纪要正文");
  EXPECT_EQ(engine.Get(id)->AttachmentText, "纪要正文\n");
  EXPECT_EQ(svc->GetItem(id)->ExtractError, "");
  auto done = eventsNamed("extract-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload.dump(),
            fmt::format(R"({{"itemId":{},"success":true,"error":""}})", id));
}

// An item with neither a stored file of its own nor an attachment has nothing to extract: the
// retry ends as a skip. One that holds a stored file itself (from before attachments) has it
// extracted into its own text.
TEST_F(ServiceTest, RetryExtractOfAnItemWithoutFilesIsASkipAndOfAnOldItemReadsItsFile) {
  const int64_t bare = svc->CapturePaths({file("a.txt", "甲")})->front();
  ASSERT_TRUE(svc->DeleteAttachment(db->ListAttachments(bare)->front().ID));
  Item old;
  old.Kind = types::kKindFile;
  old.Title = "旧条目";
  old.NodeID = types::InboxNodeID;
  old.StoredPath = store->PutBytes("旧条目的文字", ".md")->relativePath;
  const int64_t legacy = *db->InsertItem(old);

  ASSERT_TRUE(svc->RetryExtract(bare));
  ASSERT_TRUE(svc->RetryExtract(legacy));
  waitFor("extract-done", 2);
  auto done = eventsNamed("extract-done");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].payload.dump(),
            fmt::format(R"({{"itemId":{},"success":true,"error":""}})", bare));
  EXPECT_EQ(done[1].payload.dump(),
            fmt::format(R"({{"itemId":{},"success":true,"error":""}})", legacy));
  EXPECT_EQ(svc->GetItem(bare)->Extracted, types::kExtractNone);
  EXPECT_EQ(svc->GetItem(bare)->ExtractError, "");
  EXPECT_EQ(svc->GetItem(legacy)->Extracted, types::kExtractDone);
  EXPECT_EQ(engine.Get(legacy)->Content, "旧条目的文字");
}

TEST(TitleFromFilename, DropsTheLastExtension) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"/a/archive.tar.gz", "archive.tar"},
      {R"(C:\x\报告.docx)", "报告"},
      {"/a/.gitignore", ""},
      {"/a.b/README", "README"},
  };
  for (const auto& c : cases) EXPECT_EQ(titleFromFilename(c.in), c.want) << c.in;
}

TEST_F(ServiceTest, NotesEditsPagesAndContacts) {
  EXPECT_EQ(svc->CreateItem({.Content = " \n "}).error().message(), "正文不能为空");
  const std::string longLine(45, 'x');
  auto id = svc->CreateItem({.Sender = "王五",
                             .Content = longLine + "\n第二行",
                             .NodeID = -3,
                             .Tags = {"b", "a"},
                             .Note = "备注"});
  ASSERT_TRUE(id) << id.error().message();
  auto item = *svc->GetItem(*id);
  EXPECT_EQ(item.NodeID, 1);
  EXPECT_EQ(item.Title, std::string(40, 'x'));
  EXPECT_EQ(item.MsgTime, item.CapturedAt);
  EXPECT_EQ(*item.Tags, (std::vector<std::string>{"a", "b"}));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(svc->SaveItemEdit(
        *id, {.Sender = "王五", .MsgTime = "2024-03-05T14:30:12+08:00", .Content = "新正文"}));
  EXPECT_EQ(db->ListContacts()->front().MsgCount, 4);
  EXPECT_EQ(svc->GetItem(*id)->Title, "");
  EXPECT_EQ(engine.Get(*id)->Content, "新正文");
  EXPECT_TRUE(engine.Get(*id)->Tags.empty());

  for (int i = 0; i < 60; ++i) ASSERT_TRUE(svc->CreateItem({.Content = fmt::format("n{}", i)}));
  auto page = *svc->ListItems(0, -1, 0, false);
  EXPECT_EQ(page.Items.size(), 50u);
  EXPECT_EQ(page.Total, 61);
  EXPECT_TRUE(page.Items[0].ContentText.empty());
  EXPECT_TRUE(page.Items[0].Tags.has_value());
  EXPECT_EQ(*svc->GetSetting("skin_id"), "");
}

TEST_F(ServiceTest, MovesReindexAndSearchFollowsTheFolder) {
  const int64_t folder = *db->CreateNode(0, "工作");
  auto id = *svc->CreateItem({.Content = "季度报告"});
  ASSERT_TRUE(svc->MoveItem(id, folder));
  EXPECT_EQ(svc->SearchItems({.Query = "报告", .NodeID = folder})->size(), 1u);
  EXPECT_TRUE(svc->SearchItems({.Query = "报告", .NodeID = 1})->empty());
  EXPECT_EQ(svc->SearchItems({.Query = "报告", .NodeID = 999}).error().message(),
            "搜索失败：要搜索的目录不存在");
  ASSERT_TRUE(svc->MoveItems({id}, 1));
  EXPECT_EQ(engine.Get(id)->NodePath, "1/");

  auto hits = *svc->SearchItems({.Query = "报告"});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_TRUE(hits[0].Item.ContentText.empty());
  EXPECT_EQ(Json(hits[0])["item"]["tags"].dump(), "[]");
  ASSERT_TRUE(db->DeleteItem(id));  // the document outlives its item: the hit is skipped
  EXPECT_TRUE(svc->SearchItems({.Query = "报告"})->empty());
}

TEST_F(ServiceTest, DeleteRemovesOnlyUnsharedFiles) {
  auto first = *svc->CapturePaths({file("a.pdf", "same bytes")});
  auto second = *svc->CreateItem({.Content = "note"});
  ASSERT_TRUE(svc->AddAttachments(second, {file("b.pdf", "same bytes")}));
  const auto stored = store->Abs(db->ListAttachments(second)->front().StoredPath);
  ASSERT_TRUE(svc->DeleteItem(first.front()));
  EXPECT_TRUE(fs::exists(stored));
  fs::remove(stored);  // already missing on disk: deleting still succeeds
  ASSERT_TRUE(svc->DeleteItem(second));
  EXPECT_FALSE(engine.Get(second));
  EXPECT_TRUE(svc->DeleteItem(second).error().is(db::ErrNotFound));
}

TEST_F(ServiceTest, RebuildWritesEveryItemAndStartsByItselfOnAnEmptyIndex) {
  EXPECT_EQ(*svc->RebuildIndex(), 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(svc->CreateItem({.Content = fmt::format("n{}", i)}));
  FakeEngine fresh;
  svc->Close();
  svc.reset();
  Deps deps{db.get(), &*store, &fresh, "", {}, {}};
  auto restarted = Service::New(std::move(deps));
  restarted->Close();  // waits for the background rebuild
  EXPECT_EQ(*fresh.DocCount(), 3u);
  EXPECT_EQ(*restarted->RebuildIndex(), 3);
}

}  // namespace
}  // namespace hamlo::service
