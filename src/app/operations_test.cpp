/*
 * Exercises the page's call table through its public functions, with no page and no real window.
 * The first tests need no running program: they compare the operation names, the argument errors
 * and the generated TypeScript with fixed text or with the page's own files. The later ones start
 * an app on a temporary home with a fake shell and send JSON through Call, parsing the answer text
 * back as the page would. Within those, each step builds on the library the earlier steps left, so
 * ids, counts and search hits depend on the order of calls.
 */
#include "app/operations.h"

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/fake_shell.h"
#include "util/testing/temp_dir.h"

namespace hamlo::app {
namespace {

using Code = shell::CallResult::Code;

// The comparison is exact and in order. The table is a std::map, so names come out in byte order,
// and a new operation must be added here at its sorted place, not at the end.
TEST(Operations, TheTableHoldsEveryOperationOfThePage) {
  const std::vector<std::string> want = {
      "AddAttachments",    "ApplyOxidePath",    "ApplySkin",        "BackupLibrary",
      "ChooseAttachments", "ChooseBackupFile",  "CollapseWindow",   "CompleteTask",
      "ConfirmDialog",     "CreateItem",        "CreateNode",       "DeleteAttachment",
      "DeleteItem",        "DeleteNode",        "ExpandWindow",     "GetAutostart",
      "GetImageText",      "GetItem",           "GetSetting",       "GetStorageRoot",
      "GetTaskEvents",     "GetThumbnails",     "GetVersion",       "InfoDialog",
      "ListAttachments",   "ListContacts",      "ListItems",        "ListNodes",
      "ListSkins",         "ListTags",          "ListTasks",        "MarkAsTask",
      "MediaJobsLeft",     "MoveItem",          "MoveItems",        "MoveNodeOrder",
      "OpenAttachment",    "OpenStoredFile",    "PasteClipboard",   "Ping",
      "RebuildIndex",      "RenameNode",        "RestoreLibrary",   "RetryExtract",
      "SaveDroppedPaths",  "SaveItemEdit",      "SavePastedText",   "SaveTaskFields",
      "SearchItems",       "SetAutostart",      "SetItemMeta",      "SetItemTags",
      "SetSetting",        "SuggestTaskValues", "UndoCompleteTask", "UnmarkTask",
  };

  EXPECT_EQ(OperationNames(), want);
}

// Argument checking happens before the operation runs, so an App that never started serves.
TEST(Operations, ArgumentsAreCheckedByCountAndType) {
  App app(Options{});
  // Two messages look odd but follow from the readers. 18446744073709551615 is a JSON integer
  // above INT64_MAX, so it is refused yet still described as "an integer". In ["a", 2] the bad
  // element is not singled out: the whole list is reported, as "got array". Argument numbers count
  // from 1 across the record, so in MarkAsTask itemID is 1, dueAt 2 and schedule 6.
  struct Case {
    std::string op;
    // JSON text rather than a built value, so that a case can tell 1 from 1.5 or "1" just as the
    // page would send it.
    std::string args;
    Code code;
    // Compared in full, and empty for a call that succeeds.
    std::string message;
  } cases[] = {
      {"Ping", "[]", Code::kOk, ""},
      {"Ping", "[1]", Code::kBadArguments, "Ping takes 0 arguments, got 1"},
      {"GetItem", "[]", Code::kBadArguments, "GetItem takes 1 argument, got 0"},
      {"GetItem", R"(["7"])", Code::kBadArguments,
       "GetItem: argument 1 (id) must be an integer, got string"},
      {"GetItem", "[1.5]", Code::kBadArguments,
       "GetItem: argument 1 (id) must be an integer, got a fractional number"},
      {"GetItem", "[18446744073709551615]", Code::kBadArguments,
       "GetItem: argument 1 (id) must be an integer, got an integer"},
      {"GetItem", "[null]", Code::kBadArguments,
       "GetItem: argument 1 (id) must be an integer, got null"},
      {"ListItems", "[1, 0, 50, 1]", Code::kBadArguments,
       "ListItems: argument 4 (includeTasks) must be a boolean, got an integer"},
      // Trailing arguments a caller may leave out: the older four-argument call still answers.
      {"ListItems", "[1, 0, 50]", Code::kBadArguments, "ListItems takes 4 to 6 arguments, got 3"},
      {"ListItems", R"([1, 0, 50, false, "title", "asc", 1])", Code::kBadArguments,
       "ListItems takes 4 to 6 arguments, got 7"},
      {"ListItems", "[1, 0, 50, false, 5]", Code::kBadArguments,
       "ListItems: argument 5 (sortKey) must be a string, got an integer"},
      {"ListItems", R"([1, 0, 50, false, "title"])", Code::kFailed, "窖窖还在启动，请稍后再试"},
      {"ListItems", "[1, 0, 50, false]", Code::kFailed, "窖窖还在启动，请稍后再试"},
      {"SetItemTags", R"([1, "a"])", Code::kBadArguments,
       "SetItemTags: argument 2 (tags) must be a list of strings, got string"},
      {"SetItemTags", R"([1, ["a", 2]])", Code::kBadArguments,
       "SetItemTags: argument 2 (tags) must be a list of strings, got array"},
      {"MoveItems", R"([[1, "2"], 1])", Code::kBadArguments,
       "MoveItems: argument 1 (itemIDs) must be a list of integers, got array"},
      {"SavePastedText", "[{}]", Code::kBadArguments,
       "SavePastedText: argument 1 (text) must be a string, got object"},
      // A record's fields are still arguments of their own, by position and name.
      {"MarkAsTask", R"([1, "明天", "", "", "", "", "", ""])", Code::kBadArguments,
       "MarkAsTask takes 7 arguments, got 8"},
      {"MarkAsTask", R"([1, "明天", "", "", "", 5, ""])", Code::kBadArguments,
       "MarkAsTask: argument 6 (schedule) must be a string, got an integer"},
      {"SaveTaskFields", R"([1, "明天", "", "", "", null, "", ""])", Code::kBadArguments,
       "SaveTaskFields: argument 6 (transferredTo) must be a string, got null"},
      {"CreateItem", R"(["", "", "x", "1", [], ""])", Code::kBadArguments,
       "CreateItem: argument 4 (nodeID) must be an integer, got string"},
      {"SaveItemEdit", R"([1, "", "", "", "x", "", "a"])", Code::kBadArguments,
       "SaveItemEdit: argument 7 (tags) must be a list of strings, got string"},
      {"SearchItems", R"(["q", "", 0, "", "", true])", Code::kBadArguments,
       "SearchItems: argument 6 (limit) must be an integer, got boolean"},
      {"NoSuchThing", "[]", Code::kUnknownOperation, "unknown operation \"NoSuchThing\""},
      {"ping", "[]", Code::kUnknownOperation, "unknown operation \"ping\""},
      {"Ping", "{}", Code::kBadArguments, "Ping: the arguments must be a JSON array"},
      // Well-formed calls reach the operation, which needs a started app.
      {"GetItem", "[1]", Code::kFailed, "窖窖还在启动，请稍后再试"},
      {"SetItemTags", "[1, null]", Code::kFailed, "窖窖还在启动，请稍后再试"},
      {"MarkAsTask", R"([1, "明天", "", "", "", "", ""])", Code::kFailed,
       "窖窖还在启动，请稍后再试"},
  };
  // Expectations, not assertions, so one wrong case does not hide the rest; the operation and its
  // arguments are printed because all cases fail on the same lines.
  for (const auto& c : cases) {
    const auto result = Call(app, c.op, Json::parse(c.args));
    EXPECT_EQ(result.code, c.code) << c.op << " " << c.args;
    EXPECT_EQ(result.error, c.message) << c.op << " " << c.args;
  }
}

// The page's typed module is written from this table: an operation or argument renamed, added
// or moved here shows as a difference, and the page's type check then finds every call it
// breaks. HAMLO_WRITE_PAGE_API=1 (./dev page-api) writes the module instead.
TEST(Operations, ThePageModuleIsTheTables) {
  const std::filesystem::path module = HAMLO_PAGE_API;
  // Any value of the variable counts, even an empty one. Writing comes before reading, so in that
  // mode the comparison below sees the new module.
  if (std::getenv("HAMLO_WRITE_PAGE_API") != nullptr) testing::WriteFile(module, PageApiModule());
  EXPECT_EQ(testing::ReadFile(module), PageApiModule()) << "run ./dev page-api";
  // The comparison above would accept a wrong generator once its output had been written. This
  // fixed line pins the format itself: the record's fields appear as separate arguments after
  // itemID, and an operation with no result gives null.
  EXPECT_THAT(PageApiModule(),
              ::testing::HasSubstr("  SaveItemEdit: { args: [itemID: number, sender: string, "
                                   "msgTime: string, title: string, content: string, note: "
                                   "string, tags: string[]]; result: null }\n"));
}

// The page's Item is written by hand beside the operations; the field list keeps it honest.
TEST(Operations, ThePageItemIsTheRecord) {
  // The write mode above does not touch types.ts, so a changed item field must be carried over
  // there by hand.
  const auto types = std::filesystem::path(HAMLO_PAGE_API).parent_path() / "types.ts";
  // A substring, since the file holds other types too, but the interface must appear as one
  // unbroken block with its fields in the same order.
  EXPECT_THAT(testing::ReadFile(types), ::testing::HasSubstr(PageItemInterface()));
  // An optional list has to keep its "| null", or the page's type check would let code use missing
  // tags unguarded.
  EXPECT_THAT(PageItemInterface(), ::testing::HasSubstr("\n  tags: string[] | null\n"));
}

TEST(Operations, ResultsBecomeJSON) {
  // Declared before the app so that it is destroyed after it.
  testing::TempDir dir;
  shell::FakeShell ui;
  App app(Options{.home = dir.path()});
  // Asserted, because no call below means anything without a started app.
  ASSERT_TRUE(app.startup(ui));
  // Goes through AnswerText instead of reading result.value, so results already written as JSON
  // text, as search hits are, take the same path as the others.
  auto call = [&](std::string_view op, std::string_view args) {
    auto result = Call(app, op, Json::parse(args));
    EXPECT_EQ(result.code, Code::kOk) << op << ": " << result.error;
    return Json::parse(shell::AnswerText(result));
  };
  EXPECT_EQ(call("Ping", "[]"), "pong");
  EXPECT_EQ(call("SetSetting", R"(["k", "v"])"), nullptr);
  EXPECT_EQ(call("GetSetting", R"(["k"])"), "v");
  // Blank text captures nothing, and the empty id list becomes null rather than [].
  EXPECT_EQ(call("SavePastedText", R"(["   "])"), nullptr);
  EXPECT_EQ(call("SavePastedText", R"(["第一条"])"), Json::parse("[1]"));
  // Only the second capture was stored; the blank one added no item.
  EXPECT_EQ(call("ListItems", "[1, 0, 50, false]")["total"], 1);
  EXPECT_EQ(call("ListItems", R"([1, 0, 50, false, "title", "desc"])")["items"][0]["title"],
            "第一条");
  // Call is used directly because the helper expects success. "size" is a valid string, so it
  // passes the argument check and the operation itself refuses it.
  EXPECT_EQ(Call(app, "ListItems", Json::parse(R"([1, 0, 50, false, "size"])")).error,
            "ListItems: 非法排序 \"size\"");
  // Unlike a capture's ids, an ordinary empty list stays [].
  EXPECT_EQ(call("ListTags", "[]"), Json::array());
  // A null list is read as empty, so this succeeds without moving anything.
  EXPECT_EQ(call("MoveItems", "[null, 1]"), nullptr);
  EXPECT_EQ(call("ExpandWindow", "[]"), nullptr);
  // Served by a free function, which is bound without the service or the app.
  EXPECT_EQ(call("ListSkins", "[]")[0]["id"], "classic");

  // The content is a single space: well-formed as an argument, so the failure is kFailed and not
  // kBadArguments.
  const auto failed = Call(app, "CreateItem", Json::parse(R"(["", "", " ", 1, [], ""])"));
  EXPECT_EQ(failed.code, Code::kFailed);
  EXPECT_EQ(failed.error, "正文不能为空");
  app.shutdown(ui);
}

// Operations that take a record: each positional argument lands in the member its name says.
TEST(Operations, RecordArgumentsLandInTheirFields) {
  testing::TempDir dir;
  shell::FakeShell ui;
  App app(Options{.home = dir.path()});
  ASSERT_TRUE(app.startup(ui));
  // Arguments here are braced lists, which become JSON arrays. A list made up only of pairs that
  // start with a string would become an object instead, and Call would reject it.
  auto call = [&](std::string_view op, const Json& args) {
    auto result = Call(app, op, args);
    EXPECT_EQ(result.code, Code::kOk) << op << ": " << result.error;
    return Json::parse(shell::AnswerText(result));
  };
  const int64_t folder = call("CreateNode", {0, "文件夹"});
  // Every value is different, so two swapped arguments cannot go unnoticed.
  const int64_t id = call(
      "CreateItem", {"发送人", "2024-03-05T14:30:12+08:00", "正文内容", folder, {"标签"}, "备注"});
  Json item = call("GetItem", {id});
  EXPECT_EQ(item["sender"], "发送人");
  EXPECT_EQ(item["msgTime"], "2024-03-05T14:30:12+08:00");
  // The record's JSON keys are not the argument names: content comes back as contentText and
  // nodeID as nodeId.
  EXPECT_EQ(item["contentText"], "正文内容");
  EXPECT_EQ(item["nodeId"], folder);
  EXPECT_EQ(item["tags"], Json{"标签"});
  EXPECT_EQ(item["note"], "备注");

  // Note comes before tags here, the reverse of CreateItem; names, not a shared position, decide
  // where each lands.
  call("SaveItemEdit", {id, "乙", "2024-03-06T00:00:00Z", "题目", "新正文", "新备注", {"新标签"}});
  item = call("GetItem", {id});
  EXPECT_EQ(item["sender"], "乙");
  EXPECT_EQ(item["msgTime"], "2024-03-06T00:00:00Z");
  EXPECT_EQ(item["title"], "题目");
  EXPECT_EQ(item["contentText"], "新正文");
  EXPECT_EQ(item["note"], "新备注");
  EXPECT_EQ(item["tags"], Json{"新标签"});

  // Also moves the item out of the new folder into node 1, which the folder search below relies
  // on.
  call("SetItemMeta", {id, "丙", "2024-03-07T00:00:00Z", "题目二", 1});
  item = call("GetItem", {id});
  EXPECT_EQ(item["sender"], "丙");
  EXPECT_EQ(item["msgTime"], "2024-03-07T00:00:00Z");
  EXPECT_EQ(item["title"], "题目二");
  EXPECT_EQ(item["nodeId"], 1);
  // Content is not among this operation's arguments, so the earlier edit must survive.
  EXPECT_EQ(item["contentText"], "新正文");

  call("MarkAsTask", {id, "2026-11-05T18:00:00Z", "high", "类别", "小组", "every 1d", "roll"});
  item = call("GetItem", {id});
  EXPECT_EQ(item["dueAt"], "2026-11-05T18:00:00Z");
  EXPECT_EQ(item["priority"], "high");
  EXPECT_EQ(item["category"], "类别");
  EXPECT_EQ(item["groupName"], "小组");
  // MarkAsTask names no transferee, so that member keeps its empty default.
  EXPECT_EQ(item["transferredTo"], "");
  EXPECT_EQ(item["schedule"], "every 1d");
  EXPECT_EQ(item["recurrenceMode"], "roll");

  // The transferee is argument 6 here, which shifts schedule to 7 and recurrenceMode to 8.
  call("SaveTaskFields",
       {id, "2026-11-06T18:00:00Z", "low", "类别二", "小组二", "赵六", "every 2d", "spawn"});
  item = call("GetItem", {id});
  EXPECT_EQ(item["dueAt"], "2026-11-06T18:00:00Z");
  EXPECT_EQ(item["priority"], "low");
  EXPECT_EQ(item["category"], "类别二");
  EXPECT_EQ(item["groupName"], "小组二");
  EXPECT_EQ(item["transferredTo"], "赵六");
  EXPECT_EQ(item["schedule"], "every 2d");
  EXPECT_EQ(item["recurrenceMode"], "spawn");

  // Sets up the searches: both items contain the query, the first dated 7 March in node 1, the
  // second 8 March in the folder.
  call("CreateItem", {"", "2024-03-08T00:00:00Z", "另一条正文", folder, {}, ""});
  auto hitCount = [&](const Json& args) { return call("SearchItems", args).size(); };
  // A limit of 0 does not cut the two hits, while 1 in the next line does.
  EXPECT_EQ(hitCount({"正文", "", 0, "", "", 0}), 2u);
  EXPECT_EQ(hitCount({"正文", "", 0, "", "", 1}), 1u);
  EXPECT_EQ(hitCount({"正文", "file", 0, "", "", 0}), 0u);
  EXPECT_EQ(hitCount({"正文", "", folder, "", "", 0}), 1u);
  // Noon on 7 March lies between the two items, so as a start it leaves the second, and as an end,
  // below, the first.
  EXPECT_EQ(hitCount({"正文", "", 0, "2024-03-07T12:00:00Z", "", 0}), 1u);
  EXPECT_EQ(hitCount({"正文", "", 0, "", "2024-03-07T12:00:00Z", 0}), 1u);
  app.shutdown(ui);
}

}  // namespace
}  // namespace hamlo::app
