// app/app.h
//
// The backend object the page talks to. Start-up settles the storage root, opens the library
// (database, file store, index), builds the service with an event forwarder to the page and puts
// the window at its saved bar position; at the end it saves the window's geometry and drains the
// extraction queues. Every operation the page may call is a public method here; operations.h
// maps their names to these methods.
//
// The window has two modes: the 48 × 48 always-on-top bar and the expanded, resizable window.
// Their geometry is remembered in the settings "bar_pos", "manager_pos" and "manager_size" (and
// read from an older installation's "window_pos").
//
// Thread-safety: after startup every operation may run on any thread, side by side. winMu
// serialises the window-mode changes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/os.h"
#include "db/sqlite.h"
#include "search/engine.h"
#include "service/service.h"
#include "service/skins.h"
#include "shell/shell.h"
#include "store/store.h"

namespace hamlo::app {

using Json = nlohmann::ordered_json;

inline constexpr int defaultBarW = 48;
inline constexpr int defaultBarH = 48;
inline constexpr int defaultManagerW = 1280;
inline constexpr int defaultManagerH = 800;
inline constexpr int managerMinW = 640;
inline constexpr int managerMinH = 480;

inline constexpr const char* kOxideSetting = "office_oxide_path";

// A second process on the same storage root: the index allows one writer, so the second start
// stops early with this error (test with is()).
extern const Error ErrAlreadyRunning;

// One page of a folder listing; items come without their content text.
struct ItemListPage {
  std::vector<types::Item> items;
  int64_t total = 0;
};
void to_json(Json& j, const ItemListPage& page);

// New item ids of a capture; JSON null when there are none.
struct CapturedIDs {
  std::vector<int64_t> ids;
};
void to_json(Json& j, const CapturedIDs& ids);

// Starts the desktop's opener for an absolute path and returns once it has started: xdg-open
// from an argument vector on POSIX, the shell's "open" on Windows.
Status OpenWithDesktop(const std::string& path);

// The extraction tool's path: root/office-oxide.exe, root/office-oxide, the tool beside the
// executable, then "office-oxide" on PATH; each as an executable, else as an existing non-folder
// entry. The bare name when nothing qualifies.
std::string defaultOxidePath(const std::filesystem::path& root,
                             const std::filesystem::path& exeDir = {});

// "a,b": optional white space, two signed decimal integers joined by a comma; anything after
// the second number is ignored.
std::optional<std::pair<int, int>> parsePair(std::string_view text);

// True for the answers that mean yes: "y", "ok", "yes", "是", "确定" after trimming and
// lower-casing.
bool isYesAnswer(std::string_view button);

struct Options {
  std::filesystem::path home;    // the user's home folder; empty gives the relative ".hamlo"
  std::filesystem::path exeDir;  // where the running executable lives, for the bundled tool
  std::function<Status(const std::string&)> openPath = OpenWithDesktop;
  // Delay of the bar-size nudge after a collapse.
  std::chrono::milliseconds nudgeDelay{80};
};

class App {
 public:
  explicit App(Options options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The shell's hooks. startup's error is fatal: the caller logs its text and exits with 1.
  Status startup(shell::Shell& ctx);
  bool beforeClose(shell::Shell& ctx);
  void shutdown(shell::Shell& ctx);

  // Window modes.
  Status ExpandWindow();
  Status CollapseWindow();
  void restoreWindowPos();
  std::optional<std::pair<int, int>> savedPair(std::string_view key);
  std::pair<int, int> primaryScreenSize();
  std::pair<int, int> clampToScreen(int x, int y, int w, int h);
  std::pair<int, int> defaultBarPos();
  void setBarWindowSize(int width, int height);
  bool expanded();
  // Waits for a pending bar-size nudge (tests and shut-down).
  void waitNudge();

  // Items.
  Result<ItemListPage> ListItems(int64_t nodeID, int64_t page, int64_t size, bool includeTasks);
  Result<types::Item> GetItem(int64_t id);
  Result<int64_t> CreateItem(const std::string& sender, const std::string& msgTime,
                             const std::string& content, int64_t nodeID,
                             const std::vector<std::string>& tags, const std::string& note);
  Status SaveItemEdit(int64_t itemID, const std::string& sender, const std::string& msgTime,
                      const std::string& title, const std::string& content, const std::string& note,
                      const std::vector<std::string>& tags);
  Status SetItemMeta(int64_t itemID, const std::string& sender, const std::string& msgTime,
                     const std::string& title, int64_t nodeID);
  Status SetItemTags(int64_t itemID, const std::vector<std::string>& tags);
  Status MoveItem(int64_t itemID, int64_t nodeID);
  Status MoveItems(const std::vector<int64_t>& itemIDs, int64_t nodeID);
  Status DeleteItem(int64_t itemID);
  Status OpenStoredFile(int64_t itemID);

  // Capture.
  Result<CapturedIDs> SavePastedText(const std::string& text);
  Result<std::vector<int64_t>> PasteClipboard();
  Result<CapturedIDs> SaveDroppedPaths(const std::vector<std::string>& paths);

  // Folders, tags, contacts, settings.
  Result<std::vector<types::Node>> ListNodes();
  Result<int64_t> CreateNode(int64_t parentID, const std::string& name);
  Status RenameNode(int64_t id, const std::string& name);
  Status DeleteNode(int64_t id);
  Status MoveNodeOrder(int64_t id, int64_t delta);
  Result<std::vector<types::Tag>> ListTags();
  Result<std::vector<types::Contact>> ListContacts();
  Result<std::string> GetSetting(const std::string& key);
  Status SetSetting(const std::string& key, const std::string& value);

  // Tasks.
  Status MarkAsTask(int64_t itemID, const std::string& dueAt, const std::string& priority,
                    const std::string& category, const std::string& groupName,
                    const std::string& schedule, const std::string& recurrenceMode);
  Status SaveTaskFields(int64_t itemID, const std::string& dueAt, const std::string& priority,
                        const std::string& category, const std::string& groupName,
                        const std::string& transferredTo, const std::string& schedule,
                        const std::string& recurrenceMode);
  Status UnmarkTask(int64_t itemID);
  Result<int64_t> CompleteTask(int64_t itemID);
  Status UndoCompleteTask(int64_t itemID);
  Result<std::vector<types::Item>> ListTasks(const std::string& filter);
  Result<std::vector<types::TaskEvent>> GetTaskEvents(int64_t itemID);
  Result<std::vector<std::string>> SuggestTaskValues(const std::string& field);

  // Attachments and extraction.
  Result<std::vector<types::Attachment>> ChooseAttachments(int64_t itemID);
  Result<std::vector<types::Attachment>> AddAttachments(int64_t itemID,
                                                        const std::vector<std::string>& paths);
  Result<std::vector<types::Attachment>> ListAttachments(int64_t itemID);
  Status DeleteAttachment(int64_t id);
  Status OpenAttachment(int64_t id);
  Status RetryExtract(int64_t itemID);

  // Search, index, skins.
  Result<std::vector<service::SearchHit>> SearchItems(const std::string& query,
                                                      const std::string& kind, int64_t nodeID,
                                                      const std::string& dateFrom,
                                                      const std::string& dateTo, int64_t limit);
  Result<int64_t> RebuildIndex();
  std::vector<service::SkinInfo> ListSkins();
  Status ApplySkin(const std::string& skinID);

  // Dialogs, storage, the rest.
  Result<bool> ConfirmDialog(const std::string& title, const std::string& message);
  Status InfoDialog(const std::string& title, const std::string& message);
  std::string GetStorageRoot();
  Status ApplyOxidePath(const std::string& path);
  std::string Ping();

  // The path handed to the extractor at start-up.
  const std::string& oxidePath() const { return oxidePath_; }
  service::Service* service() { return svc_.get(); }

 private:
  Result<service::Service*> needService();
  void emitEvent(const std::string& name, const Json& payload);
  void saveGeometry(bool expandedMode);
  void savePair(std::string_view key, int a, int b);
  void setWindowResizable(bool resizable);
  void nudgeBarSize();

  Options opts_;
  std::atomic<shell::Shell*> ctx_{nullptr};
  std::filesystem::path root_;
  // Released after everything below it has closed: the next copy opens the library only once
  // this one is done with it.
  StorageLock lock_;
  std::unique_ptr<db::SQLite> db_;
  std::optional<store::Store> store_;
  std::thread leftoverSweep_;  // removes what interrupted copies left in the store
  std::unique_ptr<search::Engine> engine_;
  std::string oxidePath_;
  std::unique_ptr<service::Service> svc_;

  std::mutex winMu;
  bool expanded_ = false;
  std::mutex nudgeMu_;
  std::condition_variable nudgeDone_;
  int nudgesPending_ = 0;
};

}  // namespace hamlo::app
