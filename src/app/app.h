// app/app.h
//
// The program's life cycle and its window. Start-up settles the storage root, opens the library
// (database, file store, index), builds the service with an event forwarder to the page and puts
// the window at its saved bar position; at the end it saves the window's geometry and drains the
// extraction queues. The page's operations are the service's (operations.h maps their names);
// here are only those that need the window or the desktop: window modes, dialogs, the
// clipboard, the file chooser and opening files.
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
#include "util/desktop.h"

namespace hamlo::app {

using Json = nlohmann::ordered_json;

inline constexpr int defaultBarW = 48;
inline constexpr int defaultBarH = 48;
inline constexpr int defaultManagerW = 1280;
inline constexpr int defaultManagerH = 800;
inline constexpr int managerMinW = 640;
inline constexpr int managerMinH = 480;

using service::kOxideSetting;

// A second process on the same storage root: the index allows one writer, so the second start
// stops early with this error (test with is()).
extern const Error ErrAlreadyRunning;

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

  // What needs the window or the desktop.
  Result<std::vector<int64_t>> PasteClipboard();
  Result<std::vector<types::Attachment>> ChooseAttachments(int64_t itemID);
  Status OpenStoredFile(int64_t itemID);
  Status OpenAttachment(int64_t id);
  Result<bool> ConfirmDialog(const std::string& title, const std::string& message);
  Status InfoDialog(const std::string& title, const std::string& message);
  std::string GetStorageRoot();
  std::string Ping();

  // The service, once start-up has built it ("窖窖还在启动，请稍后再试" before).
  Result<service::Service*> startedService();
  // The path handed to the extractor at start-up.
  const std::string& oxidePath() const { return oxidePath_; }
  service::Service* service() { return svc_.get(); }

 private:
  void emitEvent(const std::string& name, const Json& payload);
  // Hands a stored file's path, or the error of finding it, to the desktop's opener.
  Status openFile(const Result<std::string>& path);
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
