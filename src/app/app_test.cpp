/*
 * Runs the app against a fake shell and a temporary home folder, then checks the window, the
 * stored settings and the files. A test puts a window geometry or a dialog answer into `ui`, calls
 * the app, and reads back what the fake recorded or what the library stored. `svc()` and `modes()`
 * go through `app`, so they need a started app and cannot be used after `stop()`. Settings and
 * files survive a restart because a test keeps one home folder, while `start()` builds a new shell
 * and a new app.
 */
#include "app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_test_fixture.h"
#include "app/operations.h"
#include "app/storage_migrate.h"
#include "app/window_modes.h"
#include "shell/fake_shell.h"
#include "util/fs.h"
#include "util/testing/temp_dir.h"

namespace hamlo::app {
namespace {

namespace fs = std::filesystem;
using shell::FakeShell;
using shell::Screen;
using ::testing::HasSubstr;
using testing::WriteFile;
using Pair = std::pair<int, int>;

// ---- window modes ----

TEST_F(AppTest, FirstRunOnFullHD) {
  // With nothing saved, the bar's place is worked out from the screen: x is 1920 - 48 - 24 = 1848,
  // and y is a third of the height left beside the bar, (1080 - 48) / 3 = 344.
  start();
  EXPECT_TRUE(ui->bar);
  EXPECT_EQ(ui->position, Pair(1848, 344));  // 24 px from the right, a third down
  EXPECT_EQ(ui->size, Pair(48, 48));
  EXPECT_FALSE(modes().Expanded());

  // The expand stores the bar's place before the window changes. Without a saved `manager_pos` the
  // large window takes over the bar's place, pulled in until it fits: x is at most 1920 - 1280 =
  // 640 and y at most 1080 - 800 = 280, so 1848,344 becomes 640,280.
  ASSERT_TRUE(modes().ExpandWindow());
  EXPECT_TRUE(modes().Expanded());
  EXPECT_EQ(setting("bar_pos"), "1848,344");
  EXPECT_FALSE(ui->bar);
  EXPECT_EQ(ui->size, Pair(1280, 800));
  EXPECT_EQ(ui->position, Pair(640, 280));
  EXPECT_EQ(ui->minSize, Pair(640, 480));

  // A second expand changes nothing.
  ui->position = {10, 10};
  // The changed position acts as a marker. Were the second expand to run in full, it would store
  // 10,10 as the bar's place or move the window away from it.
  ASSERT_TRUE(modes().ExpandWindow());
  EXPECT_EQ(setting("bar_pos"), "1848,344");
  EXPECT_EQ(ui->position, Pair(10, 10));
}

// The saved 1600x900 is larger than the 1366x768 screen in both directions, so each side is cut to
// the screen's. That leaves no room to move, and the only position that fits is 0,0.
TEST_F(AppTest, ExpandedSizeFitsTheScreen) {
  start({{1366, 768, 0, 0, true}});
  set("manager_size", "1600,900");
  ASSERT_TRUE(modes().ExpandWindow());
  EXPECT_EQ(ui->size, Pair(1366, 768));
  EXPECT_EQ(ui->position, Pair(0, 0));
}

// A saved size counts only if it parses as two numbers and both are above zero. "0,0" and "-5,100"
// parse but are refused for their values; "12" and "1;2" fail for want of a comma.
TEST_F(AppTest, BadSavedSizesOpenTheDefault) {
  start();
  for (const char* saved : {"0,0", "-5,100", "100,-5", "garbage", "", "  ", "12", "1;2"}) {
    // The collapse has to come before the bad value is written, since it stores the size of the
    // window it leaves and would overwrite that value. In the first round the bar is already
    // showing and no size is stored.
    ASSERT_TRUE(modes().CollapseWindow());
    set("manager_size", saved);
    ASSERT_TRUE(modes().ExpandWindow());
    EXPECT_EQ(ui->size, Pair(1280, 800)) << saved;
    // Collapsing saves the size just shown; put the bad one back for the next round.
  }
}

// Clamping uses the size of the window being placed. The bar may go as far right as 1920 - 48 =
// 1872, so 5000,-20 becomes 1872,0. The 800x600 window may go as far down as 1080 - 600 = 480, so
// -300,900 becomes 0,480.
TEST_F(AppTest, SavedPositionsAreClampedIntoTheScreen) {
  start();
  set("bar_pos", "5000,-20");
  restart();
  EXPECT_EQ(ui->position, Pair(1872, 0));

  set("manager_pos", "-300,900");
  set("manager_size", "800,600");
  ASSERT_TRUE(modes().ExpandWindow());
  EXPECT_EQ(ui->position, Pair(0, 480));
}

// The first restart works only because neither starting nor shutting down writes `bar_pos`: a
// default stored there would hide `window_pos`. Once both are present, `bar_pos` wins.
TEST_F(AppTest, OldWindowPosIsUsedOnlyWithoutBarPos) {
  start();
  set("window_pos", "100,200");
  restart();
  EXPECT_EQ(ui->position, Pair(100, 200));

  set("bar_pos", "300,400");
  restart();
  EXPECT_EQ(ui->position, Pair(300, 400));
}

TEST_F(AppTest, CollapsingTwiceSavesTheExpandedGeometryOnce) {
  start();
  ASSERT_TRUE(modes().ExpandWindow());
  // Writing to the fake's fields stands for the user moving and resizing the window. The collapse
  // must read the geometry from the shell and not from what the app last set.
  ui->position = {100, 50};
  ui->size = {900, 700};
  ASSERT_TRUE(modes().CollapseWindow());
  EXPECT_EQ(setting("manager_pos"), "100,50");
  EXPECT_EQ(setting("manager_size"), "900,700");
  EXPECT_TRUE(ui->bar);
  EXPECT_EQ(ui->position, Pair(1848, 344));  // back to the bar_pos saved by the expand
  EXPECT_EQ(ui->size, Pair(48, 48));

  // A collapse of the bar shows the bar again (a window manager may have moved or grown it)
  // and leaves the expanded window's geometry alone.
  ui->position = {1, 1};
  ui->size = {2, 2};
  // The bar is showing, so 1,1 and 2,2 belong to it. Stored under the manager keys, they would
  // make the next expand open a tiny window in the corner.
  ASSERT_TRUE(modes().CollapseWindow());
  EXPECT_EQ(setting("manager_pos"), "100,50");
  EXPECT_EQ(setting("manager_size"), "900,700");
  EXPECT_EQ(ui->position, Pair(1848, 344));
  EXPECT_EQ(ui->size, Pair(48, 48));

  // The expanded window comes back where it was left.
  ASSERT_TRUE(modes().ExpandWindow());
  EXPECT_EQ(ui->position, Pair(100, 50));
  EXPECT_EQ(ui->size, Pair(900, 700));
}

TEST_F(AppTest, ClosingSavesOnlyTheCurrentModesGeometry) {
  start();
  ui->position = {700, 70};
  // Closing in bar mode stores the bar's position alone. The manager keys stay empty, so a later
  // expand still opens at the default size.
  EXPECT_FALSE(app->beforeClose(*ui));
  EXPECT_EQ(setting("bar_pos"), "700,70");
  EXPECT_EQ(setting("manager_pos"), "");
  EXPECT_EQ(setting("manager_size"), "");

  // Expanding stores 700,70 in `bar_pos` again. The test then replaces it with 1,2, a value no
  // window has had, so that a close in expanded mode that touched the bar's key would show.
  ASSERT_TRUE(modes().ExpandWindow());
  set("bar_pos", "1,2");
  ui->position = {30, 40};
  ui->size = {1000, 600};
  EXPECT_FALSE(app->beforeClose(*ui));
  EXPECT_EQ(setting("bar_pos"), "1,2");
  EXPECT_EQ(setting("manager_pos"), "30,40");
  EXPECT_EQ(setting("manager_size"), "1000,600");
}

// The local `ui` hides the fixture's member, and the fixture's `app` stays null, which `stop()`
// accepts at the end. The app built here has no shell and no service yet, so closing and mode
// changes must work without either.
TEST_F(AppTest, ClosingBeforeStartSavesNothing) {
  FakeShell ui;
  App notStarted(options());
  EXPECT_FALSE(notStarted.beforeClose(ui));
  EXPECT_TRUE(ui.events.empty());
  // Window operations before start only keep the mode.
  EXPECT_TRUE(notStarted.windowModes().ExpandWindow());
  EXPECT_TRUE(notStarted.windowModes().Expanded());
  EXPECT_TRUE(notStarted.windowModes().CollapseWindow());
  EXPECT_FALSE(notStarted.windowModes().Expanded());
  EXPECT_EQ(ui.barsShown, 0);
}

// The bar's default place shows which screen was chosen. For the 1280x1024 one it is x = 1280 - 72
// = 1208 and y = (1024 - 48) / 3 = 325, rounded down. A screen whose first size is zero is
// measured by its second: 1366 - 72 = 1294 and (768 - 48) / 3 = 240.
TEST_F(AppTest, ScreensDecideClampingAndTheDefaultPlace) {
  struct Case {
    const char* name;
    std::vector<Screen> screens;
    Pair want;
  } cases[] = {
      {"no screens: no clamping, corner", {}, {0, 0}},
      {"primary is not first", {{800, 600, 0, 0, false}, {1920, 1080, 0, 0, true}}, {1848, 344}},
      {"no primary: the first",
       {{1280, 1024, 0, 0, false}, {1920, 1080, 0, 0, false}},
       {1208, 325}},
      {"only a logical size", {{0, 0, 1366, 768, true}}, {1294, 240}},
  };
  for (auto& c : cases) {
    // The cases share one library. They stay independent because a start does not store the
    // default place, so each one works it out anew.
    restart(c.screens);
    EXPECT_EQ(ui->position, c.want) << c.name;
  }
  // A failing screen list counts as none.
  stop();
  // `start()` makes its own shell and gives it no error, so the steps are done by hand here. The
  // error must be set before `startup`, which places the bar.
  ui = std::make_unique<FakeShell>();
  ui->screensError = Error("no screen");
  app = std::make_unique<App>(options());
  ASSERT_TRUE(app->startup(*ui));
  EXPECT_EQ(ui->position, Pair(0, 0));
  EXPECT_EQ(modes().ClampToScreen({5000, -20, 48, 48}), Pair(5000, -20));
}

// The mode is kept apart from the window, so it still switches. No geometry may be stored, since a
// made-up position would be used by the next launch that does have a window.
TEST_F(AppTest, WithoutAWindowOnlyTheModeChanges) {
  ui = std::make_unique<FakeShell>();
  ui->hasWindow = false;
  app = std::make_unique<App>(options());
  ASSERT_TRUE(app->startup(*ui));
  ASSERT_TRUE(modes().ExpandWindow());
  EXPECT_TRUE(modes().Expanded());
  ASSERT_TRUE(modes().CollapseWindow());
  EXPECT_FALSE(modes().Expanded());
  EXPECT_FALSE(app->beforeClose(*ui));
  for (const char* key : {"bar_pos", "manager_pos", "manager_size"}) {
    // `setting()` gives "?" when the read fails, so an empty string here means that the read
    // worked and nothing was stored.
    EXPECT_EQ(setting(key), "") << key;
  }
  EXPECT_EQ(ui->barsShown, 0);
}

// White space around the whole text is dropped, but the first number must run right up to the
// comma, so "1 ,2" fails. The second number ends at the first character that is not a digit, so
// "1,2px" and "1,2,3" both give 1,2. 99999999999 does not fit an int and gives no pair, not a
// wrapped number.
TEST(ParsePair, Forms) {
  struct Case {
    std::string_view text;
    std::optional<Pair> want;
  } cases[] = {
      {"640,280", Pair(640, 280)}, {" -5,100 ", Pair(-5, 100)}, {"+3,4", Pair(3, 4)},
      {"0,0", Pair(0, 0)},         {"1,2,3", Pair(1, 2)},       {"1,2px", Pair(1, 2)},
      {"1 ,2", std::nullopt},      {"1;2", std::nullopt},       {"12", std::nullopt},
      {"", std::nullopt},          {"a,b", std::nullopt},       {"99999999999,1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePair(c.text), c.want) << c.text;
}

// ---- start-up ----

TEST_F(AppTest, FirstStartCreatesTheLibrary) {
  ::testing::internal::CaptureStderr();
  start();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, ::testing::Not(HasSubstr("迁移")));
  for (const char* name : {"files", "index", "metadata.db"}) {
    EXPECT_TRUE(fs::exists(root() / name)) << name;
  }
  EXPECT_EQ(app->GetStorageRoot(), root().string());
  EXPECT_EQ(app->Ping(), "pong");
  EXPECT_EQ(svc().GetSetting("never-written"), "");
}

// A kill during a copy leaves a temporary file in a shard folder, a kill during a rebuild the
// new index and its shards beside the live one. The next start removes them and keeps the
// library and its index.
TEST_F(AppTest, StartRemovesWhatAKilledCopyOrRebuildLeft) {
  start();
  // The item gives the index something to lose: finding it after the next start shows that only
  // the leftovers went and the live index still answers.
  auto id = svc().CreateItem({.Content = "留下来的笔记", .NodeID = 1});
  ASSERT_TRUE(id);
  stop();
  // These are written while no app is running, so it is the following start that meets them, as it
  // would after a kill.
  const std::vector<fs::path> leftovers = {
      root() / "files/ab/.tmp-Xy12Zw", root() / "index/xapian.new/postlist.glass",
      root() / "index/xapian.shard0/termlist.glass", root() / "index/xapian.shard3/iamglass"};
  for (const auto& path : leftovers) WriteFile(path, "unfinished");
  ::testing::internal::CaptureStderr();
  start();
  auto hits = svc().SearchItems({.Query = "留下来的笔记", .Limit = 10});
  stop();  // waits for the store's sweep, which runs beside the start
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("removed 1 unfinished copies from the file store"));
  for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  for (const char* dir : {"index/xapian.new", "index/xapian.shard0", "index/xapian.shard3"}) {
    EXPECT_FALSE(fs::exists(root() / dir)) << dir;
  }
  // Only the temporary file goes; the shard folder that held it stays.
  EXPECT_TRUE(fs::exists(root() / "files/ab"));
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().Item.ID, *id);
}

// The old folder is moved as a whole: its file turns up under the same relative path in the new
// root, and nothing remains at the old place.
TEST_F(AppTest, MovesTheOldStorageFolder) {
  fs::create_directories(home() / ".driftbox");
  WriteFile(home() / ".driftbox" / "files" / "ab" / "x.txt", "kept");
  ::testing::internal::CaptureStderr();
  start();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(kMigratedMessage));
  EXPECT_FALSE(fs::exists(home() / ".driftbox"));
  EXPECT_TRUE(fs::exists(root() / "files" / "ab" / "x.txt"));
}

// The first folder to be made inside the root fails because its parent is a plain file. Start-up
// reports that error as it is and leaves `service()` null, so a caller must check the result
// before using the service.
TEST_F(AppTest, APlainFileNamedHamloIsFatal) {
  WriteFile(root(), "not a folder");
  FakeShell ui;
  App failing(options());
  auto started = failing.startup(ui);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "mkdir " + (root() / "files").string() + ": Not a directory");
  EXPECT_EQ(failing.service(), nullptr);
}

// Both apps get the same home, so the second is refused while the first holds the library. Its
// message names the folder in use, and callers can tell this case from other failures by
// `ErrAlreadyRunning`.
TEST_F(AppTest, ASecondStartSaysTheAppIsRunning) {
  start();
  FakeShell other;
  App second(options());
  auto started = second.startup(other);
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().is(ErrAlreadyRunning));
  EXPECT_THAT(started.error().message(), HasSubstr("窖窖已在运行"));
  EXPECT_THAT(started.error().message(), HasSubstr(root().string()));
  // The running one is untouched, and a start after it ends works.
  EXPECT_EQ(app->Ping(), "pong");
  restart();
}

TEST_F(AppTest, ShutdownWaitsForQueuedExtractions) {
  start();
  auto id = svc().CreateItem({.Content = "带附件的条目", .NodeID = 1});
  ASSERT_TRUE(id);
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) {
    const fs::path file = dir / ("note" + std::to_string(i) + ".txt");
    WriteFile(file, "附件正文 " + std::to_string(i));
    files.push_back(file.string());
  }
  ASSERT_TRUE(svc().AddAttachments(*id, files));
  // `shutdown` is called directly because `stop()` would also destroy the app, and the service is
  // still needed for the list below. `TearDown` then shuts the same app down a second time, so a
  // repeated shutdown must be harmless.
  app->shutdown(*ui);
  auto attachments = svc().ListAttachments(*id);
  ASSERT_TRUE(attachments);
  ASSERT_EQ(attachments->size(), 20u);
  for (const auto& a : *attachments) EXPECT_EQ(a.Extracted, types::kExtractDone) << a.Filename;
}

// The page deletes folders through the app: their items' documents must follow, the deleted
// folder's to the inbox and those of the folders below it to their shorter paths.
TEST_F(AppTest, DeletingAFolderKeepsFolderSearchesInStep) {
  start();
  const int64_t folder = *svc().CreateNode(0, "项目");
  const int64_t sub = *svc().CreateNode(folder, "子目录");
  const int64_t inFolder = *svc().CreateItem({.Content = "季度报告甲", .NodeID = folder});
  const int64_t inSub = *svc().CreateItem({.Content = "季度报告乙", .NodeID = sub});
  ASSERT_TRUE(svc().DeleteNode(folder));
  auto found = [&](int64_t node) {
    std::vector<int64_t> ids;
    // The query matches both items, so only the folder filter can tell them apart. A failed search
    // returns -1, which cannot be mistaken for an empty result.
    const auto hits = svc().SearchItems({.Query = "季度报告", .NodeID = node});
    if (!hits) return std::vector<int64_t>{-1};
    for (const auto& hit : *hits) ids.push_back(hit.Item.ID);
    return ids;
  };
  EXPECT_EQ(found(types::InboxNodeID), std::vector{inFolder});
  EXPECT_EQ(found(sub), std::vector{inSub});
}

// ---- operations with work of their own ----

TEST(ConfirmAnswer, YesForTheAffirmativeButtonsInAnyCase) {
  // White space around the answer is ignored, but the rest must match a whole word: "yes please"
  // is not a yes. Unknown and empty answers count as no.
  for (const char* yes : {"Yes", "YES", "ok", "OK", "y", " 是 ", "确定"}) {
    EXPECT_TRUE(isYesAnswer(yes)) << yes;
  }
  for (const char* no : {"No", "否", "", "Cancel", "yes please", "取消"}) {
    EXPECT_FALSE(isYesAnswer(no)) << no;
  }
}

TEST_F(AppTest, DialogsUseTheirButtonsAndPassErrorsOn) {
  start();
  ui->questionAnswer = std::string("Yes");
  EXPECT_EQ(app->ConfirmDialog("删除", "确定删除？"), true);
  EXPECT_EQ(ui->questions.back(), "删除|确定删除？|是|否");
  // A dialog closed without a choice may answer with an empty string, which must not confirm a
  // deletion.
  ui->questionAnswer = std::string("");
  EXPECT_EQ(app->ConfirmDialog("删除", "确定删除？"), false);
  // A broken dialog is passed on as an error. The caller can then tell it from a "no".
  ui->questionAnswer = Fail(Error("dialog broke"));
  auto failed = app->ConfirmDialog("删除", "确定删除？");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "dialog broke");

  EXPECT_TRUE(app->InfoDialog("保存失败", "正文不能为空"));
  ui->infoResult = Fail(Error("info broke"));
  EXPECT_FALSE(app->InfoDialog("保存失败", "正文不能为空"));
}

TEST_F(AppTest, PasteClipboard) {
  start();
  const fs::path file = dir / "report.txt";
  WriteFile(file, "报告");

  // Files win over text.
  ui->clipboardFiles = {file.string()};
  ui->clipboardText = std::string("文件名也在这里");
  auto ids = app->PasteClipboard();
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_EQ(svc().GetItem(ids->front())->Kind, "file");
  // The wait is for a total, not for a new event: one after this paste, two after the last.
  ASSERT_TRUE(ui->waitForEvents("item-saved", 1));

  // White space only: nothing captured, no event.
  ui->clipboardFiles.clear();
  // The text ends in U+3000, the ideographic space, which a check for ASCII white space alone
  // would take for content.
  ui->clipboardText = std::string(" \n\t\u3000");
  ids = app->PasteClipboard();
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());

  ui->clipboardText = Fail(Error("clipboard busy"));
  EXPECT_EQ(app->PasteClipboard().error().message(), "clipboard busy");

  ui->clipboardText = std::string("一段笔记");
  ids = app->PasteClipboard();
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->size(), 1u);
  ASSERT_TRUE(ui->waitForEvents("item-saved", 2));
  // The fake's mutex is held while its event list is read. A count of exactly two also shows that
  // the blank and the failed paste sent nothing.
  std::lock_guard lock(ui->mu);
  EXPECT_EQ(std::count_if(ui->events.begin(), ui->events.end(),
                          [](const auto& e) { return e.name == "item-saved"; }),
            2);
}

TEST_F(AppTest, SaveDroppedPathsAlwaysEmits) {
  start();
  // The call goes by name with JSON arguments, as the page makes it; the outer array is the
  // argument list and the inner one the empty list of paths. The event is sent even so, with `ids`
  // as null and not as an empty array.
  const auto none = Call(*app, "SaveDroppedPaths", Json::array({Json::array()}));
  ASSERT_EQ(none.code, shell::CallResult::Code::kOk) << none.error;
  EXPECT_EQ(none.value, Json(nullptr));
  ASSERT_TRUE(ui->waitForEvents("item-saved", 1));
  EXPECT_EQ(ui->events.back().payload, Json::parse(R"({"ids":null})"));

  // A Chinese name: the path crosses the page as UTF-8 text.
  const fs::path file = dir.path() / PathFromUTF8("拖进来的.txt");
  WriteFile(file, "拖进来的");
  // The empty path is skipped and does not fail the call, so one item results from two paths.
  auto ids = svc().CapturePaths({"", file.string()});
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_EQ(svc().GetItem(ids->front())->SourcePath, file.string());
}

TEST_F(AppTest, ChooseAttachments) {
  start();
  auto id = svc().CreateItem({.Content = "正文", .NodeID = 1});
  ASSERT_TRUE(id);
  // The fake has no chosen files yet, as when the user cancels the dialog. That is a success with
  // an empty list, not an error.
  auto none = app->ChooseAttachments(*id);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(svc().ListAttachments(*id)->empty());

  const fs::path file = dir / "a.txt";
  WriteFile(file, "附件");
  ui->chosenFiles = std::vector<std::string>{file.string()};
  auto added = app->ChooseAttachments(*id);
  ASSERT_TRUE(added);
  ASSERT_EQ(added->size(), 1u);
  EXPECT_EQ(added->front().Filename, "a.txt");

  ui->chosenFiles = Fail(Error("no dialog"));
  EXPECT_EQ(app->ChooseAttachments(*id).error().message(), "no dialog");
}

TEST_F(AppTest, OpeningFiles) {
  start();
  auto text = svc().CreateItem({.Content = "只是文字", .NodeID = 1});
  ASSERT_TRUE(text);
  // An item of plain text has no file to open and gets its own message, while an unknown id simply
  // fails.
  EXPECT_EQ(app->OpenStoredFile(*text).error().message(), "该条目无关联文件");
  EXPECT_FALSE(app->OpenStoredFile(99999));

  const fs::path file = dir / "b.txt";
  WriteFile(file, "附件");
  auto added = svc().AddAttachments(*text, {file.string()});
  ASSERT_TRUE(added);
  ASSERT_TRUE(app->OpenAttachment(added->front().ID));
  ASSERT_EQ(opened.size(), 1u);
  // `StoredPath` is relative to the storage root, so the app must join the two before it hands the
  // path to `openPath`. The fixture's callback records the path and opens nothing.
  EXPECT_EQ(opened[0], (root() / added->front().StoredPath).string());
  EXPECT_TRUE(fs::exists(opened[0]));
  EXPECT_FALSE(app->OpenAttachment(99999));
}

}  // namespace
}  // namespace hamlo::app
