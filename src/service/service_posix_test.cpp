// What needs a POSIX shell and file system: shell scripts as the Office tool, named pipes and
// devices.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "service/service.h"
#include "service/test_service.h"
#include "util/fs.h"
#include "util/testing/deadline.h"
#include "util/testing/temp_dir.h"

namespace hamlo::service {
namespace {

namespace fs = std::filesystem;
using hamlo::testing::WriteFile;

// A named pipe or a device dropped or attached would hang the call for good (opening a pipe
// waits for a writer, /dev/zero never ends): it is skipped at once, as a missing file is.
TEST_F(ServiceTest, PipesAndDevicesAreSkippedLikeMissingFiles) {
  const fs::path fifo = dir / "in/pipe.txt";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto good = file("good.txt", "好文件");
  testing::MustReturnWithin(std::chrono::seconds(10), "the drop", [&] {
    auto ids = svc->CapturePaths({fifo.string(), "/dev/zero", good});
    ASSERT_TRUE(ids) << ids.error().message();
    ASSERT_EQ(ids->size(), 1u);
    EXPECT_EQ(svc->GetItem(ids->front())->SourcePath, good);
  });
  const int64_t note = *svc->CreateItem({.Content = "笔记"});
  testing::MustReturnWithin(std::chrono::seconds(10), "the attachments", [&] {
    for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
      auto refused = svc->AddAttachments(note, {path});
      ASSERT_FALSE(refused) << path;
      EXPECT_TRUE(refused.error().is(ErrNotRegular)) << refused.error().message();
    }
    auto added = svc->AddAttachments(note, {fifo.string(), "/dev/zero", good});
    ASSERT_TRUE(added) << added.error().message();
    ASSERT_EQ(added->size(), 1u);
    EXPECT_EQ(added->front().Filename, "good.txt");
  });
  EXPECT_EQ(*db->CountItems(0, true), 2);
}

// A long text takes seconds to index, and the worker extracts nothing meanwhile. The results
// that come after it are saved and indexed first, not held back in one batch with it.
TEST_F(ServiceTest, ALongTextDoesNotHoldBackTheResultsAfterIt) {
  const std::string tool = (dir / "tool.sh").string();
  WriteFile(tool, fmt::format("#!/bin/sh\nwhile [ ! -e '{}' ]; do sleep 0.01; done\necho 门\n",
                              (dir / "go").string()));
  ::chmod(tool.c_str(), 0755);
  open(tool);
  const int64_t gate = *svc->CreateItem({.Content = "门"});
  const int64_t longItem = *svc->CreateItem({.Content = "长"});
  const int64_t shortItem = *svc->CreateItem({.Content = "短"});
  const std::string longText = std::string(2 << 20, 'a') + " 长文的结尾";
  // The worker waits in the tool while the long text and a short one queue up behind it.
  ASSERT_TRUE(svc->AddAttachments(gate, {file("gate.docx", "docx")}));
  ASSERT_TRUE(svc->AddAttachments(longItem, {file("long.txt", longText)}));
  ASSERT_TRUE(svc->AddAttachments(shortItem, {file("short.txt", "短文")}));
  WriteFile(dir / "go", "");
  svc->Close();

  std::optional<int> shortBatch, longBatch;
  for (const auto& w : engine.WrittenSoFar()) {
    if (w.itemID == shortItem && w.attachmentTextBytes > 0 && !shortBatch) shortBatch = w.batch;
    if (w.itemID == longItem && w.attachmentTextBytes > 0 && !longBatch) longBatch = w.batch;
  }
  ASSERT_TRUE(shortBatch && longBatch);
  EXPECT_LT(*shortBatch, *longBatch);
  EXPECT_EQ(engine.Get(longItem)->AttachmentText, longText + "\n");
  for (int64_t id : {gate, longItem, shortItem}) {
    EXPECT_EQ(db->ListAttachments(id)->front().Extracted, types::kExtractDone) << id;
  }
  EXPECT_EQ(db->ListAttachments(longItem)->front().ContentText, longText);
}

TEST_F(ServiceTest, AttachmentsExtractInTheBackgroundAndBecomeSearchable) {
  const std::string tool = (dir / "tool.sh").string();
  WriteFile(tool,
            "#!/bin/sh\ncase \"$2\" in *.docx) echo 'docx 里的文字';; *) echo 'bad file' >&2; exit "
            "1;; esac\n");
  ::chmod(tool.c_str(), 0755);
  open(tool);
  const int64_t id = *svc->CreateItem({.Content = "带附件的笔记"});
  auto added = svc->AddAttachments(id, {file("r.docx", "docx"), file("bad.xlsx", "xlsx"),
                                        (dir / "in/nope.txt").string(), file("p.PNG", "png")});
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(added->size(), 3u);
  EXPECT_TRUE(svc->AddAttachments(id, {file("r2.docx", "docx")})->empty());  // same content
  waitFor("attachments-updated", 4);
  svc->Close();

  auto list = *db->ListAttachments(id);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Extracted, 1);
  EXPECT_EQ(list[0].ContentText, "docx 里的文字\n");
  EXPECT_EQ(list[1].Extracted, 0);
  EXPECT_EQ(list[1].ExtractError, "office-oxide: exit status 1: bad file");
  EXPECT_EQ(list[2].Extracted, 1);                                 // an image is done without text
  EXPECT_EQ(engine.Get(id)->AttachmentText, "docx 里的文字\n\n");  // each text ends in a line feed
  EXPECT_EQ(svc->SearchItems({.Query = "里的文字"})->size(), 1u);
  EXPECT_EQ(svc->RetryExtract(id).error().message(), "仅文件类条目可重试提取");
}

// What a crash can leave: an item saved but never indexed, a document whose item was deleted,
// an attachment whose extraction never ran. The next start mends all three by itself.
TEST_F(ServiceTest, StartCatchesUpWithWhatACrashLeftUndone) {
  const std::string tool = (dir / "tool.sh").string();
  WriteFile(tool, "#!/bin/sh\necho 'docx 里的文字'\n");
  ::chmod(tool.c_str(), 0755);
  const int64_t kept = *svc->CreateItem({.Content = "留下的"});
  const int64_t unindexed = *svc->CreateItem({.Content = "没进索引"});
  const int64_t deleted = *svc->CreateItem({.Content = "已删除"});
  svc->Close();
  ASSERT_TRUE(engine.Remove(unindexed));
  ASSERT_TRUE(db->DeleteItem(deleted));
  auto stored = store->PutBytes("docx", ".docx");
  ASSERT_TRUE(stored);
  Attachment pending{0,
                     kept,
                     "r.docx",
                     stored->relativePath,
                     4,
                     "2026-12-15T10:00:00+08:00",
                     types::kExtractPending,
                     "",
                     ""};
  ASSERT_TRUE(db->InsertAttachment(pending));
  const int batchesBefore = engine.batches;

  open(tool);
  waitFor("attachments-updated", 1);
  svc->Close();
  EXPECT_EQ(*engine.ItemIDs(), (std::vector<int64_t>{kept, unindexed}));
  EXPECT_EQ(engine.Get(unindexed)->Content, "没进索引");
  EXPECT_EQ(engine.Get(kept)->AttachmentText, "docx 里的文字\n\n");

  // In step already: the next start writes nothing.
  const int batchesAfter = engine.batches;
  open(tool);
  svc->Close();
  EXPECT_EQ(engine.batches, batchesAfter);
  EXPECT_GT(batchesAfter, batchesBefore);
}

}  // namespace
}  // namespace hamlo::service
