// What needs a POSIX shell and file system: shell scripts as the Office tool, named pipes and
// devices.
#include <sys/stat.h>

#include <fstream>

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

// Thumbnails, with a shell script standing in for the tool: it logs each run and writes the
// size it was asked for, so the test can tell which picture it got.
class ThumbnailTest : public ServiceTest {
 protected:
  static constexpr const char* kWritesSize =
      "printf '%s\\n' \"$1 $3\" >> '{log}'\nprintf 'webp %s' \"$3\" > \"$2\"\n";

  // Opens the service again with a tool of this body ({log} names the log of its runs).
  void useTool(const std::string& body) {
    const std::string tool = (dir / "thumbnailer.sh").string();
    std::string script = "#!/bin/sh\n" + body;
    for (size_t at; (at = script.find("{log}")) != std::string::npos;) {
      script.replace(at, 5, (dir / "runs.log").string());
    }
    WriteFile(tool, script);
    ::chmod(tool.c_str(), 0755);
    thumbnailer = tool;
    open();
  }

  // The tool's runs so far, one "<file> <size>" line each.
  std::vector<std::string> runs() {
    std::ifstream in(dir / "runs.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<std::string> thumbs(const std::vector<int64_t>& ids, std::string_view size) {
    auto urls = svc->GetThumbnails(ids, size);
    EXPECT_TRUE(urls) << urls.error().message();
    return urls ? *urls : std::vector<std::string>{};
  }

  int64_t drop(std::string_view name) {
    auto ids = svc->CapturePaths({file(name, std::string("picture ") + std::string(name))});
    EXPECT_TRUE(ids && ids->size() == 1);
    return ids && !ids->empty() ? ids->front() : 0;
  }
};

constexpr std::string_view kSmall = "data:image/webp;base64,d2VicCAxMjg=";  // "webp 128"
constexpr std::string_view kLarge = "data:image/webp;base64,d2VicCA1MTI=";  // "webp 512"

TEST_F(ThumbnailTest, MadeOnceAfterADropAndRemovedWithTheLastReference) {
  useTool(kWritesSize);
  const int64_t photo = drop("photo.PNG");
  waitFor("thumbnail-ready", 1);
  ASSERT_EQ(eventsNamed("thumbnail-ready").front().payload, Json({{"itemId", photo}}));
  // The large picture from the file, the small one from the large picture.
  const auto made = runs();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_TRUE(made[0].ends_with(".PNG 512")) << made[0];
  EXPECT_TRUE(made[1].ends_with("-512.webp 128")) << made[1];

  const int64_t note = *svc->CreateItem({.Content = "同一张图也附在笔记上"});
  auto attached = svc->AddAttachments(note, {file("photo.PNG", "picture photo.PNG")});
  ASSERT_TRUE(attached);
  const int64_t doc = drop("notes.docx");
  EXPECT_EQ(thumbs({photo, note, doc, 99999, photo}, "small"),
            (std::vector<std::string>{std::string(kSmall), "", "", "", std::string(kSmall)}));
  EXPECT_EQ(thumbs({photo}, "large"), std::vector<std::string>{std::string(kLarge)});

  const std::string stored = attached->front().StoredPath;
  ASSERT_TRUE(svc->DeleteItem(photo));
  EXPECT_TRUE(fs::exists(store->ThumbPath(stored, store::kThumbSmall)));  // the note still has it
  ASSERT_TRUE(svc->DeleteAttachment(attached->front().ID));
  for (int size : store::kThumbSizes) EXPECT_FALSE(fs::exists(store->ThumbPath(stored, size)));
  EXPECT_FALSE(fs::exists(store->Abs(stored)));
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(ThumbnailTest, RefusesWhatIsNotAThumbnailOfAnItem) {
  useTool(kWritesSize);
  const int64_t photo = drop("photo.jpg");
  for (std::string_view size : {"", "medium", "128", "../../files", "SMALL"}) {
    auto urls = svc->GetThumbnails({photo}, size);
    ASSERT_FALSE(urls) << size;
    EXPECT_EQ(urls.error().message(), "缩略图尺寸只能是 small 或 large");
  }
  auto many = svc->GetThumbnails(std::vector<int64_t>(501, photo), "small");
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().message(), "一次最多取 500 个缩略图");
  EXPECT_EQ(thumbs({}, "small"), std::vector<std::string>{});
  EXPECT_EQ(thumbs({-1, 0}, "small"), (std::vector<std::string>{"", ""}));
}

// A file the tool cannot picture is tried once per run, not each time the page asks.
TEST_F(ThumbnailTest, AFailedPictureIsNotTriedAgainInTheSameRun) {
  useTool("printf '%s\\n' \"$1 $3\" >> '{log}'\necho '图片已损坏或不完整' >&2\nexit 1\n");
  const int64_t broken = drop("broken.gif");
  ASSERT_TRUE(eventually([&] { return runs().size() == 1; }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(thumbs({broken}, "small"), std::vector<std::string>{""});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_TRUE(eventsNamed("thumbnail-ready").empty());
}

// Files captured while there was no tool get their pictures at the next start, once; one
// lost later (a restored library has none) is made again when the page asks for it.
TEST_F(ThumbnailTest, CaughtUpOnceAtStartAndMadeAgainWhenAsked) {
  const int64_t photo = drop("old.webp");
  const int64_t scan = drop("scan.pdf");
  drop("old.txt");
  EXPECT_EQ(thumbs({photo, scan}, "small"), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(*svc->GetSetting(kThumbsCaughtUpSetting), "");

  useTool(kWritesSize);
  waitFor("thumbnail-ready", 2);
  EXPECT_EQ(runs().size(), 4u);
  ASSERT_TRUE(eventually([&] { return *svc->GetSetting(kThumbsCaughtUpSetting) == "1"; }));
  EXPECT_EQ(thumbs({photo, scan}, "small"),
            (std::vector<std::string>{std::string(kSmall), std::string(kSmall)}));

  svc->Close();
  fs::remove_all(dir / "root" / "thumbs");
  open();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(runs().size(), 4u);  // no second catch-up
  EXPECT_EQ(thumbs({scan}, "small"), std::vector<std::string>{""});
  waitFor("thumbnail-ready", 3);
  EXPECT_EQ(thumbs({scan}, "small"), std::vector<std::string>{std::string(kSmall)});
  EXPECT_EQ(runs().size(), 6u);
}

}  // namespace
}  // namespace hamlo::service
