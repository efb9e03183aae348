// Restoring a backup from inside the running app: the library the page sees is replaced between
// its calls, or, for an archive that is refused, left exactly as it was.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_test_fixture.h"
#include "app/operations.h"
#include "util/fs.h"
#include "util/testing/temp_dir.h"

namespace hamlo::app {
namespace {

namespace fs = std::filesystem;
using Code = shell::CallResult::Code;
using ::testing::HasSubstr;
using testing::ReadFile;
using ::testing::StartsWith;
using testing::WriteFile;

const std::string kRefused = "备份文件无法使用，资料库没有任何改动";

class AppRestoreTest : public AppTest {
 protected:
  // The page's call, as the shell makes it.
  shell::CallResult restore(const fs::path& archive) {
    return Call(*app, "RestoreLibrary", Json::array({PathToUTF8(archive)}));
  }

  std::vector<int64_t> found(const std::string& query) {
    std::vector<int64_t> ids;
    auto hits = svc().SearchItems({.Query = query, .Limit = 10});
    if (!hits) return {-1};
    for (const auto& hit : *hits) ids.push_back(hit.Item.ID);
    return ids;
  }

  // Waits until no attachment of `item` is still being extracted.
  void waitForExtraction(int64_t item) {
    for (int i = 0; i < 200; ++i) {
      auto attachments = svc().ListAttachments(item);
      ASSERT_TRUE(attachments);
      if (std::ranges::none_of(
              *attachments, [](const auto& a) { return a.Extracted == types::kExtractPending; })) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the attachments of item " << item << " were never extracted";
  }

  // What lies beside the storage root, other than the root and the backups.
  std::vector<std::string> besideTheRoot() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home())) {
      const std::string name = PathToUTF8(entry.path().filename());
      if (name != ".hamlo" && name != "窖窖备份") names.push_back(name);
    }
    return names;
  }
};

TEST_F(AppRestoreTest, BringsBackTheBackupAndDropsWhatCameAfter) {
  start();
  const int64_t note = *svc().CreateItem({.Content = "备份之前的笔记 alphaword", .NodeID = 1});
  const int64_t chat =
      svc().CaptureText("张三 2026-11-05 14:23:51\n今天开会讨论仓鼠计划 betaword")->front();
  WriteFile(dir / "notes.txt", "gammaword 文件里的文字");
  const int64_t dropped = svc().CapturePaths({(dir / "notes.txt").string()})->front();
  WriteFile(dir / "extra.md", "deltaword 附件里的文字");
  ASSERT_TRUE(svc().AddAttachments(dropped, {(dir / "extra.md").string()}));
  ASSERT_TRUE(svc().SetItemTags(chat, {"会议", "仓鼠"}));
  ASSERT_TRUE(svc().MarkAsTask(chat, {.DueAt = "2026-12-01T09:00:00+08:00", .Priority = "high"}));
  ASSERT_NO_FATAL_FAILURE(waitForExtraction(dropped));
  const size_t attachmentsBefore = svc().ListAttachments(dropped)->size();
  auto archive = app->BackupLibrary();
  ASSERT_TRUE(archive) << archive.error().message();

  // Afterwards: a new item, the note deleted, the chat's tags and task changed.
  const int64_t later = *svc().CreateItem({.Content = "备份之后的笔记 epsilonword", .NodeID = 1});
  ASSERT_TRUE(svc().DeleteItem(note));
  ASSERT_TRUE(svc().SetItemTags(chat, {"改过"}));
  ASSERT_TRUE(svc().CompleteTask(chat));

  const auto restored = restore(PathFromUTF8(*archive));
  ASSERT_EQ(restored.code, Code::kOk) << restored.error;
  EXPECT_THAT(restored.value.get<std::string>(),
              StartsWith("恢复完成：3 个条目（其中 1 个任务），"));

  auto back = svc().GetItem(note);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->ContentText, "备份之前的笔记 alphaword");
  EXPECT_TRUE(svc().GetItem(later).error().is(db::ErrNotFound));
  auto task = svc().GetItem(chat);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->TaskStatus, "open");
  EXPECT_EQ(task->DueAt, "2026-12-01T09:00:00+08:00");
  ASSERT_TRUE(task->Tags);
  EXPECT_THAT(*task->Tags, ::testing::UnorderedElementsAre("会议", "仓鼠"));
  EXPECT_EQ(svc().GetTaskEvents(chat)->size(), 1u);  // the marking; the completion is gone
  EXPECT_EQ(svc().ListContacts()->size(), 1u);
  auto attachments = svc().ListAttachments(dropped);
  ASSERT_TRUE(attachments);
  ASSERT_EQ(attachments->size(), attachmentsBefore);
  const auto extra = std::ranges::find(*attachments, "extra.md", &types::Attachment::Filename);
  ASSERT_NE(extra, attachments->end());
  EXPECT_EQ(ReadFile(root() / extra->StoredPath), "deltaword 附件里的文字");
  EXPECT_EQ(extra->Extracted, types::kExtractDone);
  const auto notes = std::ranges::find(*attachments, "notes.txt", &types::Attachment::Filename);
  ASSERT_NE(notes, attachments->end());
  EXPECT_EQ(ReadFile(root() / notes->StoredPath), "gammaword 文件里的文字");

  EXPECT_EQ(found("alphaword"), std::vector{note});
  EXPECT_EQ(found("betaword"), std::vector{chat});
  EXPECT_EQ(found("deltaword"), std::vector{dropped});
  EXPECT_EQ(found("epsilonword"), std::vector<int64_t>{});
  EXPECT_EQ(found("改过"), std::vector<int64_t>{});

  // The page heard how it went, and that the library changed, once it had.
  std::vector<std::string> heard;
  {
    std::lock_guard lock(ui->mu);
    for (const auto& e : ui->events) {
      if (e.name == "restore-progress") heard.push_back(e.payload.at("line"));
      if (e.name == "library-restored") heard.push_back("(restored)");
    }
  }
  ASSERT_GE(heard.size(), 4u);
  EXPECT_THAT(heard.front(), StartsWith("正在校验备份（3 个条目，2 个文件）"));
  EXPECT_EQ(std::ranges::count(heard, "(restored)"), 1);
  const auto swap = std::ranges::find(heard, "正在换上恢复的资料库…");
  ASSERT_LT(swap + 1, heard.end());
  EXPECT_EQ(swap[1], "(restored)");

  // The restored library takes new work, keeps it over a restart, and nothing is left beside it.
  const int64_t after = *svc().CreateItem({.Content = "恢复之后的笔记 zetaword", .NodeID = 1});
  EXPECT_EQ(found("zetaword"), std::vector{after});
  restart();
  EXPECT_EQ(found("alphaword"), std::vector{note});
  EXPECT_EQ(found("zetaword"), std::vector{after});
  EXPECT_EQ(besideTheRoot(), std::vector<std::string>{});
}

TEST_F(AppRestoreTest, ARefusedArchiveChangesNothing) {
  start();
  WriteFile(dir / "notes.txt", "gammaword 文件里的文字");
  const int64_t dropped = svc().CapturePaths({(dir / "notes.txt").string()})->front();
  auto archive = app->BackupLibrary();
  ASSERT_TRUE(archive) << archive.error().message();
  const int64_t later = *svc().CreateItem({.Content = "备份之后的笔记 epsilonword", .NodeID = 1});
  const fs::path good = PathFromUTF8(*archive);

  struct Case {
    std::string what;
    std::function<void(const fs::path&)> spoil;
  } cases[] = {
      {"cut short", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
      {"a stored file's byte changed",
       [](const fs::path& p) {
         std::string bytes = ReadFile(p);
         const size_t at = bytes.find("gammaword");
         ASSERT_NE(at, std::string::npos);
         bytes[at] = 'G';
         WriteFile(p, bytes);
       }},
      {"not an archive", [](const fs::path& p) { WriteFile(p, "hello"); }},
      {"no such file", [](const fs::path& p) { fs::remove(p); }},
  };
  for (const auto& c : cases) {
    const fs::path bad = dir / "bad.zip";
    fs::remove(bad);
    fs::copy_file(good, bad);
    c.spoil(bad);
    const auto refused = restore(bad);
    EXPECT_EQ(refused.code, Code::kFailed) << c.what;
    EXPECT_THAT(refused.error, StartsWith(kRefused)) << c.what;

    EXPECT_TRUE(svc().GetItem(later)) << c.what;
    EXPECT_EQ(found("epsilonword"), std::vector{later}) << c.what;
    EXPECT_EQ(found("gammaword"), std::vector{dropped}) << c.what;
    EXPECT_EQ(besideTheRoot(), std::vector<std::string>{}) << c.what;
  }
  {
    std::lock_guard lock(ui->mu);
    for (const auto& e : ui->events) EXPECT_NE(e.name, "library-restored");
  }
  // The library is still the running one's.
  EXPECT_TRUE(svc().CreateItem({.Content = "还能写", .NodeID = 1}));
}

// The page's calls made while a restore runs all answer: before the swap from the old library,
// after it from the restored one, and in between they wait.
TEST_F(AppRestoreTest, CallsDuringARestoreWaitForTheSwap) {
  start();
  ASSERT_TRUE(svc().CreateItem({.Content = "备份里的笔记", .NodeID = 1}));
  auto archive = app->BackupLibrary();
  ASSERT_TRUE(archive) << archive.error().message();

  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  std::vector<std::string> failures;
  std::mutex failuresMu;
  auto hammer = [&](const std::string& op, const Json& args) {
    while (!done) {
      const auto r = Call(*app, op, args);
      ++calls;
      if (r.code != Code::kOk) {
        std::lock_guard lock(failuresMu);
        failures.push_back(op + ": " + r.error);
      }
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(hammer, "ListItems", Json::array({1, 0, 50, true}));
  threads.emplace_back(hammer, "SavePastedText", Json::array({"恢复时粘贴的文字"}));
  threads.emplace_back(hammer, "SearchItems", Json::array({"笔记", "", 0, "", "", 10}));
  const auto restored = restore(PathFromUTF8(*archive));
  done = true;
  for (auto& t : threads) t.join();
  ASSERT_EQ(restored.code, Code::kOk) << restored.error;
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_GT(calls.load(), 3);
  // What was pasted before the swap went with the old library; what came after stays.
  auto page = svc().ListItems(1, 0, 1000, true);
  ASSERT_TRUE(page);
  EXPECT_GE(page->Total, 1);
}

TEST_F(AppRestoreTest, OneBackupOrRestoreAtATime) {
  start();
  ASSERT_TRUE(svc().CreateItem({.Content = "备份里的笔记", .NodeID = 1}));
  auto archive = app->BackupLibrary();
  ASSERT_TRUE(archive) << archive.error().message();

  std::optional<Result<std::string>> backup, second;
  ui->onEmit = [&](const std::string& name, const Json&) {
    if (name != "restore-progress" || backup) return;
    // From another thread, as the page's next call would come.
    backup = std::async(std::launch::async, [&] { return app->BackupLibrary(); }).get();
    second = std::async(std::launch::async, [&] { return app->RestoreLibrary(*archive); }).get();
  };
  const auto restored = restore(PathFromUTF8(*archive));
  ASSERT_EQ(restored.code, Code::kOk) << restored.error;
  ASSERT_TRUE(backup && second);
  ASSERT_FALSE(*backup);
  EXPECT_EQ(backup->error().message(), "正在恢复，请等它完成后再备份");
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().message(), "正在恢复，请等它完成后再恢复");
  ui->onEmit = nullptr;
  // Once it is over, both work again.
  auto again = app->BackupLibrary();
  EXPECT_TRUE(again) << again.error().message();
}

// An item's id from before a restore may name another item after it (a backup of another
// library holds other items under the same ids): attachments chosen while a restore ran are
// not added to whatever the id names now.
TEST_F(AppRestoreTest, AttachmentsChosenAcrossARestoreAreNotAdded) {
  start();
  const int64_t kept = *svc().CreateItem({.Content = "备份里的笔记", .NodeID = 1});
  auto archive = app->BackupLibrary();
  ASSERT_TRUE(archive) << archive.error().message();
  ASSERT_TRUE(svc().DeleteItem(kept));
  const int64_t later = *svc().CreateItem({.Content = "备份之后的笔记", .NodeID = 1});
  WriteFile(dir / "a.txt", "附件");
  ui->chosenFiles = std::vector<std::string>{(dir / "a.txt").string()};
  ui->whileChoosing = [&] { ASSERT_TRUE(app->RestoreLibrary(*archive)); };
  auto added = app->ChooseAttachments(later);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message(), "资料库已从备份恢复，附件没有添加");
  for (int64_t id : {kept, later}) EXPECT_EQ(svc().ListAttachments(id)->size(), 0u) << id;
}

TEST_F(AppRestoreTest, TheChooserPicksOneArchive) {
  start();
  struct Case {
    Result<std::vector<std::string>> chosen;
    Result<std::string> want;
  } cases[] = {
      {std::vector<std::string>{}, std::string()},
      {std::vector<std::string>{"/a/b.zip"}, std::string("/a/b.zip")},
      {std::vector<std::string>{"/a/b.zip", "/a/c.zip"}, Fail(Error("请只选择一个备份文件"))},
      {Fail(Error("no dialog")), Fail(Error("no dialog"))},
  };
  for (const auto& c : cases) {
    ui->chosenFiles = c.chosen;
    auto got = app->ChooseBackupFile();
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().message(), c.want.error().message());
    }
  }
  // One zip archive, from where "备份…" puts them.
  EXPECT_FALSE(ui->lastChoice.multiple);
  EXPECT_EQ(ui->lastChoice.folder, PathToUTF8(home() / PathFromUTF8("窖窖备份")));
  EXPECT_EQ(ui->lastChoice.patterns, std::vector<std::string>{"*.zip"});
  ui->hasWindow = false;
  EXPECT_THAT(app->ChooseBackupFile().error().message(), HasSubstr("浏览器模式下"));
}

}  // namespace
}  // namespace hamlo::app
