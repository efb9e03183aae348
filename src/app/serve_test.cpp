// The program itself in browser mode: started as a process on a temporary home folder, called
// over HTTP the way the page calls it, and stopped as a user would stop it.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/serve_test_served.h"
#include "util/fs.h"
#include "util/process.h"
#include "util/testing/temp_dir.h"

namespace hamlo::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using testing::TempDir;
using testing::WriteFile;

// Exercises the served program from outside: each fixture test starts a Served on its own
// temporary home, then checks replies, error texts, events and the exit status. Where the start
// should succeed, connect comes first and gives the client its port and token. The long test is
// one sequence on one storage root, so its order matters: ids returned by early calls are used by
// later ones, and the expected counts add up what was captured before. EventListener reads the
// event stream on a second thread, which lets the test make a call and then wait for the event it
// causes.
constexpr const char* kToken = "test-token";

// Collects the event stream in the background until the server ends it.
class EventListener {
 public:
  EventListener(int port, const std::string& token) {
    thread_ = std::thread([this, port, token] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(60, 0);
      // httplib runs this for each chunk that arrives, and a false result cancels the request.
      // leaving_ is therefore looked at only when data comes in, and the destructor's join can
      // last until then.
      client.Get("/api/events?token=" + token, [this](const char* data, size_t n) {
        std::lock_guard lock(mu_);
        text_.append(data, n);
        changed_.notify_all();
        return !leaving_;
      });
    });
    // Returning only after the greeting means that the stream is open before the test makes its
    // first change, so no event of that change is missed.
    EXPECT_TRUE(waitFor(": connected\n\n"));
  }
  // Normally the server has ended the stream by now; otherwise the next keep-alive ends it.
  ~EventListener() {
    {
      std::lock_guard lock(mu_);
      leaving_ = true;
    }
    thread_.join();
  }

  // Searches everything received since the start, so an event that came before this call is found
  // too. Nothing is consumed: a piece that was already seen matches again at once, so a piece
  // should hold something particular to the event, such as an id. Gives false after 20 s.
  bool waitFor(const std::string& piece) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return text_.find(piece) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::string text_;
  bool leaving_ = false;
  std::thread thread_;
};

// A Served declared in a test body is destroyed before the fixture's members, so the program is
// gone before dir is.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(bin());
    // The desktop opener is ours where it can be: it records its arguments, one per line.
    openerIsFake = ServedProcess::FakeDesktopOpener(bin(), opened());
  }

  fs::path home() const { return dir / "home"; }
  fs::path bin() const { return dir / "bin"; }
  fs::path opened() const { return dir / "opened.txt"; }

  TempDir dir;
  bool openerIsFake = false;
};

// ordered_json keeps the keys in the order they were sent, so this checks their order as well as
// their names. A failed ASSERT here leaves only this helper, and the calling test goes on.
void expectAttachmentShape(const Json& a) {
  ASSERT_TRUE(a.is_object()) << a.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : a.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "itemId", "filename", "storedPath", "fileSize",
                                           "createdAt", "extracted", "extractError"));
}

TEST_F(ServeTest, EveryOperationOverHTTP) {
  Served app(home(), bin(), {"--token", kToken});
  app.connect();
  EXPECT_EQ(app.token, kToken);
  EventListener events(app.port, app.token);

  EXPECT_EQ(app.ok("Ping"), "pong");
  EXPECT_EQ(app.ok("GetStorageRoot"), (home() / ".hamlo").string());

  // Capture.
  EXPECT_EQ(app.ok("SavePastedText", {"第一条笔记"}), Json::parse("[1]"));
  EXPECT_TRUE(events.waitFor("event: item-saved\ndata: {\"ids\":[1]}\n\n"));
  EXPECT_EQ(app.ok("SavePastedText", {" \n "}), nullptr);
  EXPECT_EQ(app.ok("SaveDroppedPaths", Json::array({Json::array()})), nullptr);
  // Neither of the two empty captures stores an item, yet an event with null ids is still sent.
  EXPECT_TRUE(events.waitFor("event: item-saved\ndata: {\"ids\":null}\n\n"));
  const fs::path dropped = dir / "dropped.txt";
  WriteFile(dropped, "拖进来的文件正文");
  const Json droppedIDs = app.ok("SaveDroppedPaths", {{dropped.string()}});
  ASSERT_EQ(droppedIDs.size(), 1u);
  const int64_t fileItem = droppedIDs[0];
  EXPECT_TRUE(events.waitFor(
      "event: attachments-updated\ndata: {\"itemId\":" + std::to_string(fileItem) + "}\n\n"));
  EXPECT_THAT(app.fails("PasteClipboard", Json::array()), HasSubstr("浏览器模式"));

  // Items.
  const Json created = app.ok("CreateItem", {"李四", "", "手写的内容", 1, {"工作"}, "备注"});
  ASSERT_TRUE(created.is_number_integer());
  const int64_t note = created;
  const Json item = app.ok("GetItem", {note});
  EXPECT_EQ(item["contentText"], "手写的内容");
  EXPECT_EQ(item["tags"], Json::parse(R"(["工作"])"));
  // The three are the pasted note, the dropped file and the created note; the blank paste and the
  // empty drop added none.
  const Json page = app.ok("ListItems", {1, 0, 50, true});
  EXPECT_EQ(page["total"], 3);
  ASSERT_EQ(page["items"].size(), 3u);
  // A listing leaves the text out, although GetItem has just returned it in full for one of these
  // items.
  for (const auto& listed : page["items"]) {
    EXPECT_EQ(listed["contentText"], "") << listed.dump();
    EXPECT_TRUE(listed["tags"].is_array()) << listed.dump();
  }
  EXPECT_EQ(
      app.ok("SaveItemEdit", {note, "李四", "", "标题", "新的内容", "新备注", {"工作", "重要"}}),
      nullptr);
  EXPECT_EQ(app.ok("SetItemMeta", {note, "王五", "", "标题二", 1}), nullptr);
  EXPECT_EQ(app.ok("SetItemTags", {note, {"重要"}}), nullptr);
  EXPECT_EQ(app.ok("GetItem", {note})["sender"], "王五");
  EXPECT_THAT(app.fails("CreateItem", {"", "", "  ", 1, Json::array(), ""}), "正文不能为空");
  EXPECT_THAT(app.fails("OpenStoredFile", {note}), "该条目无关联文件");
  // Thumbnails are asked for by item and size only; a note has none, nor has a missing item.
  EXPECT_EQ(app.ok("GetThumbnails", {{note, 99999}, "small"}), Json::parse(R"(["", ""])"));
  // The size must be one of two names, so a text shaped like a path is turned away before it can
  // take part in finding a file.
  EXPECT_EQ(app.fails("GetThumbnails", {{note}, "../../files"}), "缩略图尺寸只能是 small 或 large");
  EXPECT_THAT(app.fails("GetThumbnails", {{"files/ab/x.png"}, "small"}),
              HasSubstr("must be a list of integers"));

  // Folders, tags, contacts, settings.
  const int64_t folder = app.ok("CreateNode", {1, "项目"});
  EXPECT_EQ(app.ok("RenameNode", {folder, "项目甲"}), nullptr);
  EXPECT_EQ(app.ok("MoveNodeOrder", {folder, 1}), nullptr);
  const Json nodes = app.ok("ListNodes");
  ASSERT_TRUE(nodes.is_array());
  // The new folder and node 1, which was there without the test creating it.
  EXPECT_EQ(nodes.size(), 2u);
  EXPECT_EQ(app.ok("MoveItem", {note, folder}), nullptr);
  EXPECT_EQ(app.ok("MoveItems", {{1}, folder}), nullptr);
  // The created note and the pasted item 1 were moved here; the dropped file was not.
  EXPECT_EQ(app.ok("ListItems", {folder, 0, 50, true})["total"], 2);
  const int64_t empty = app.ok("CreateNode", {1, "空的"});
  EXPECT_EQ(app.ok("DeleteNode", {empty}), nullptr);
  EXPECT_EQ(app.ok("ListTags")[0].size(), 2u);  // {id, name}
  EXPECT_TRUE(app.ok("ListContacts").is_array());
  EXPECT_EQ(app.ok("GetSetting", {"never-written"}), "");
  EXPECT_EQ(app.ok("SetSetting", {"task_refresh_minutes", "5"}), nullptr);
  EXPECT_EQ(app.ok("GetSetting", {"task_refresh_minutes"}), "5");

  // Tasks.
  EXPECT_EQ(app.ok("MarkAsTask", {note, "明天", "high", "工作", "", "", ""}), nullptr);
  EXPECT_EQ(app.ok("SaveTaskFields", {note, "明天", "medium", "工作", "甲组", "赵六", "", ""}),
            nullptr);
  EXPECT_EQ(app.ok("ListTasks", {"active"}).size(), 1u);
  EXPECT_EQ(app.ok("SuggestTaskValues", {"category"}), Json::parse(R"(["工作"])"));
  EXPECT_EQ(app.ok("CompleteTask", {note}), 0);
  EXPECT_EQ(app.ok("UndoCompleteTask", {note}), nullptr);
  EXPECT_TRUE(app.ok("GetTaskEvents", {note}).is_array());
  EXPECT_EQ(app.ok("UnmarkTask", {note}), nullptr);

  // Attachments.
  EXPECT_EQ(app.ok("ListAttachments", {note}), Json::array());
  // On Windows a path made from a plain char string is read in the system's code page, which would
  // garble this UTF-8 name, hence the conversion.
  const fs::path attachment = dir.path() / PathFromUTF8("附件.txt");
  WriteFile(attachment, "附件的正文");
  const Json added = app.ok("AddAttachments", {note, {attachment.string()}});
  ASSERT_EQ(added.size(), 1u);
  expectAttachmentShape(added[0]);
  // No event name is given here, so any event with exactly this data is enough.
  EXPECT_TRUE(events.waitFor("data: {\"itemId\":" + std::to_string(note) + "}"));
  const Json listed = app.ok("ListAttachments", {note});
  ASSERT_EQ(listed.size(), 1u);
  expectAttachmentShape(listed[0]);
  const int64_t attachmentID = listed[0]["id"];
  if (openerIsFake) {
    EXPECT_EQ(app.ok("OpenAttachment", {attachmentID}), nullptr);
    // The opener may still be running when the call returns, so its log is awaited for up to 200 ×
    // 10 ms = 2 s. The expected line joins the root with storedPath, which is relative to it.
    for (int i = 0; i < 200 && testing::ReadFile(opened()).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(testing::ReadFile(opened()),
              (home() / ".hamlo" / listed[0]["storedPath"].get<std::string>()).string() + "\n");
  }
  EXPECT_EQ(app.fails("RetryExtract", {note}), "仅文件类条目可重试提取");
  EXPECT_EQ(app.ok("RetryExtract", {fileItem}), nullptr);
  // The piece stops right after the id, so further fields in the data do not matter.
  EXPECT_TRUE(events.waitFor("event: extract-done\ndata: {\"itemId\":" + std::to_string(fileItem)));
  EXPECT_EQ(app.ok("DeleteAttachment", {attachmentID}), nullptr);
  EXPECT_THAT(app.fails("ChooseAttachments", {note}), HasSubstr("浏览器模式"));

  // Search, index, skins.
  const Json hits = app.ok("SearchItems", {"笔记", "", 0, "", "", 20});
  ASSERT_TRUE(hits.is_array());
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0]["item"]["id"], 1);
  EXPECT_TRUE(app.ok("RebuildIndex").is_number_integer());
  EXPECT_EQ(app.ok("ListSkins").size(), 4u);
  EXPECT_EQ(app.ok("ApplySkin", {"ink"}), nullptr);
  EXPECT_EQ(app.fails("ApplySkin", {"nope"}), "皮肤不存在");

  // Window, dialogs, the tool path.
  EXPECT_EQ(app.ok("ExpandWindow"), nullptr);
  EXPECT_EQ(app.ok("CollapseWindow"), nullptr);
  EXPECT_EQ(app.ok("GetSetting", {"bar_pos"}), "");  // browser mode has no geometry to keep
  EXPECT_THAT(app.fails("ConfirmDialog", {"删除", "确定？"}), HasSubstr("浏览器模式"));
  EXPECT_THAT(app.fails("InfoDialog", {"出错", "原因"}), HasSubstr("浏览器模式"));
  EXPECT_EQ(app.fails("ApplyOxidePath", {"   "}), "路径不能为空");
  EXPECT_EQ(app.ok("ApplyOxidePath", {"/opt/office-oxide"}), nullptr);

  EXPECT_EQ(app.ok("DeleteItem", {fileItem}), nullptr);
  // fails also expects status 400, so a deleted item must give an error with a text, not an empty
  // result.
  EXPECT_EQ(app.fails("GetItem", {fileItem}).empty(), false);

  EXPECT_EQ(app.stop(), 0);
}

TEST_F(ServeTest, BadInputIsRefusedAndNothingIsWritten) {
  Served app(home(), bin(), {}, {"HAMLO_TOKEN=from-env"});
  auto& client = app.connect();
  EXPECT_EQ(app.token, "from-env");

  // Each case replaces only the headers it lists. The huge body holds 65 << 20 = 68,157,440
  // characters, just over the 64 MB limit of 67,108,864 bytes.
  struct Case {
    std::string name, op, body;
    httplib::Headers headers;
    int status;
    std::string errorHas;
  } cases[] = {
      {"malformed JSON", "SavePastedText", R"(["abc)", {}, 400, "malformed JSON"},
      {"not an array", "SavePastedText", R"({"text":"x"})", {}, 400, "JSON array"},
      {"wrong type", "SavePastedText", "[1]", {}, 400, "argument 1 (text) must be a string"},
      {"wrong count", "CreateNode", R"([1])", {}, 400, "CreateNode takes 2 arguments, got 1"},
      {"list of wrong type", "SaveDroppedPaths", "[[1,2]]", {}, 400, "list of strings"},
      {"unknown operation", "DropTables", "[]", {}, 404, "unknown operation"},
      {"huge body",
       "SavePastedText",
       "[\"" + std::string(65u << 20, 'x') + "\"]",
       {},
       413,
       "内容太大（超过 64 MB）"},
      {"missing token", "SavePastedText", R"(["x"])", {{"X-Hamlo-Token", ""}}, 401, "token"},
      {"foreign Host",
       "SavePastedText",
       R"(["x"])",
       {{"Host", "attacker.example:80"}},
       403,
       "Host"},
  };
  for (auto& c : cases) {
    httplib::Headers headers = {{"X-Hamlo-Token", app.token}};
    for (const auto& [k, v] : c.headers) {
      // Headers is a multimap, so without the erase the request would carry both values. An empty
      // value means the header is left out: the missing-token case sends no X-Hamlo-Token at all.
      headers.erase(k);
      if (!v.empty()) headers.emplace(k, v);
    }
    auto res = client.Post("/api/call/" + c.op, headers, c.body, "application/json");
    ASSERT_TRUE(res) << c.name << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    // With exceptions off, a reply that is not JSON becomes a discarded value, which fails the
    // check below and shows the body instead of throwing.
    const Json body = Json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << c.name << ": " << res->body;
    EXPECT_THAT(body.value("error", ""), HasSubstr(c.errorHas)) << c.name;
  }
  // This client sends no default headers and the address has no token, so the stream must be
  // refused.
  auto events = client.Get("/api/events");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 401);

  // Still serving, and nothing was captured.
  EXPECT_EQ(app.ok("Ping"), "pong");
  // The missing-token and foreign-Host cases carried a valid body, so a total of 0 shows that they
  // were stopped before the operation ran.
  EXPECT_EQ(app.ok("ListItems", {0, 0, 50, true})["total"], 0);
  EXPECT_EQ(app.ok("ListTags"), Json::array());
  // Ctrl+C has to end the program as cleanly as the SIGTERM used by the other tests, with status
  // 0.
  EXPECT_EQ(app.stop(Stop::kInterrupt), 0);
}

TEST(ServeHelp, SaysToPassTheTokenThroughTheEnvironment) {
  auto help = RunProcess({HAMLO_BINARY, "--help"}, std::chrono::seconds(30));
  ASSERT_TRUE(help) << help.error().message();
  EXPECT_TRUE(help->ok()) << help->runError;
  // Why, and what to use instead.
  EXPECT_THAT(help->out, HasSubstr("HAMLO_TOKEN"));
  EXPECT_THAT(help->out, HasSubstr("不建议使用"));
}

// On POSIX makeRootPrivate lets a root that is not a folder pass, so the start fails only when
// "files" is to be made inside it, and the message names that path.
TEST_F(ServeTest, APlainFileNamedHamloEndsTheStartWithStatusOne) {
  WriteFile(home() / ".hamlo", "a file, not a folder");
  Served app(home(), bin());
  EXPECT_EQ(app.readyLine(), "");
  EXPECT_EQ(app.waitExit(), 1);
  const std::string log = app.stderrText();
  // regex_match must cover the whole text, so a second log line would fail the test too.
  const std::regex line(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} mkdir .*[/\\]\.hamlo[/\\]files: Not a directory\n)");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
}

// connect waits for the first program's ready line, so the two starts do not race for the storage
// lock. The second does not wait for the lock: it fails at once, and the first must go on
// answering.
TEST_F(ServeTest, ASecondStartSaysTheAppIsAlreadyRunning) {
  Served first(home(), bin());
  first.connect();
  Served second(home(), bin());
  EXPECT_EQ(second.readyLine(), "");
  EXPECT_EQ(second.waitExit(), 1);
  EXPECT_THAT(second.stderrText(), HasSubstr("窖窖已在运行"));
  EXPECT_EQ(first.ok("Ping"), "pong");
  EXPECT_EQ(first.stop(), 0);
}

}  // namespace
}  // namespace hamlo::app
