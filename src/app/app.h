// app/app.h
//
// The program's life cycle and its window. Start-up settles the storage root, opens the library
// (database, file store, index), builds the service with an event forwarder to the page and puts
// the window at its saved bar position; at the end it saves the window's geometry and drains the
// extraction queues. The page's operations are the service's (operations.h maps their names)
// and the window modes' (window_modes.h); here are only those that need the desktop: dialogs,
// the clipboard, the file chooser and opening files. Without a desktop window (browser mode)
// those say that they cannot be had here.
//
// A restore from a backup replaces the open library in the running program: the archive is
// checked, unpacked and indexed beside the library while it keeps serving; then, between calls,
// the service, index and database are closed, the restored root swapped in and everything opened
// again. Every call that uses the library holds it open (ServiceUse) for its length, so the swap
// waits for the calls under way and the calls that come meanwhile wait for the swap.
//
// Thread-safety: after startup every operation may run on any thread, side by side.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/os.h"
#include "app/window_modes.h"
#include "db/sqlite.h"
#include "search/engine.h"
#include "service/service.h"
#include "service/skins.h"
#include "shell/shell.h"
#include "store/store.h"
#include "util/desktop.h"
#include "util/shared_mutex.h"

namespace hamlo::app {

using Json = nlohmann::ordered_json;

using service::kOxideSetting;

// A second process on the same storage root: the index allows one writer, so the second start
// stops early with this error (test with is()).
extern const Error ErrAlreadyRunning;

// The extraction tool's path: root/office-oxide.exe, root/office-oxide, the tool beside the
// executable, then "office-oxide" on PATH; each as an executable, else as an existing non-folder
// entry. The bare name when nothing qualifies.
std::string defaultOxidePath(const std::filesystem::path& root,
                             const std::filesystem::path& exeDir = {});
// The PDF and picture tool, looked for the same way under the name "media-text"; empty when
// there is none (the Windows build ships none), which leaves PDFs and pictures unread.
std::string defaultMediaTextPath(const std::filesystem::path& root,
                                 const std::filesystem::path& exeDir = {});
// The thumbnail tool shipped beside the executable, or "" where this build has none (Windows):
// items then show their kind word instead of a picture.
std::string bundledThumbnailer(const std::filesystem::path& exeDir);

// True for the answers that mean yes: "y", "ok", "yes", "是", "确定" after trimming and
// lower-casing.
bool isYesAnswer(std::string_view button);

struct Options {
  std::filesystem::path home;    // the user's home folder; empty gives the relative ".hamlo"
  std::filesystem::path exeDir;  // where the running executable lives, for the bundled tool
  std::function<Status(const std::string&)> openPath = OpenWithDesktop;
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

  WindowModes& windowModes() { return modes_; }

  // What needs the window or the desktop.
  Result<std::vector<int64_t>> PasteClipboard();
  Result<std::vector<types::Attachment>> ChooseAttachments(int64_t itemID);
  Status OpenStoredFile(int64_t itemID);
  Status OpenAttachment(int64_t id);
  Result<bool> ConfirmDialog(const std::string& title, const std::string& message);
  Status InfoDialog(const std::string& title, const std::string& message);
  std::string GetStorageRoot();
  std::string Ping();
  // The program's version, for the About box.
  std::string GetVersion();
  // A backup of the library while it stays in use, into the folder "窖窖备份" in the home
  // folder under a name with the current time; returns the archive's path.
  Result<std::string> BackupLibrary();
  // The desktop's file chooser for a backup archive, starting in "窖窖备份"; "" when the user
  // cancels. Browser mode has none: the page asks for the archive's path instead.
  Result<std::string> ChooseBackupFile();
  // Replaces the whole library with the backup at `archive` (the page has asked the user, whose
  // yes stands for the command line's --force). Emits "restore-progress" ({"line": text}) as it
  // goes and "library-restored" once the restored library is open; returns the summary for the
  // user. A refused archive or a failure before the swap changes nothing and says why. One
  // backup or restore at a time: another one meanwhile is refused.
  Result<std::string> RestoreLibrary(const std::string& archive);
  // Starting with the user's session (autostart.h).
  Result<bool> GetAutostart();
  Status SetAutostart(bool on);

  // The service for one call, holding the library open until the handle goes.
  class ServiceUse {
   public:
    ServiceUse(std::shared_lock<SharedMutex> hold, service::Service* svc)
        : hold_(std::move(hold)), svc_(svc) {}
    service::Service* get() const { return svc_; }
    service::Service* operator->() const { return svc_; }

   private:
    std::shared_lock<SharedMutex> hold_;
    service::Service* svc_;
  };
  // The service, once start-up has built it ("窖窖还在启动，请稍后再试" before; the reason when a
  // restore could not open the library again). Waits while a restore swaps the library.
  Result<ServiceUse> startedService();
  // The path handed to the extractor when the library was opened.
  const std::string& oxidePath() const { return oxidePath_; }
  service::Service* service() { return svc_.get(); }

 private:
  // Opens the database, the file store and the index at root_, under the storage lock, and
  // builds the service on them; closeLibrary undoes it (the lock stays).
  Status openLibrary();
  void closeLibrary();
  // Where "备份…" puts its archives: "窖窖备份" in the home folder.
  std::filesystem::path backupFolder() const;
  // Claims the one backup-or-restore slot; the error names the one already running.
  Result<std::unique_lock<std::mutex>> claimLibraryJob(const char* job);
  void emitEvent(const std::string& name, const Json& payload);
  // The desktop window, or `without` when the shell has none.
  Result<shell::Window*> desktop(const Error& without);
  // Hands a stored file's path, or the error of finding it, to the desktop's opener.
  Status openFile(const Result<std::string>& path);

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
  std::string mediaTextPath_;
  std::unique_ptr<service::Service> svc_;
  WindowModes modes_;

  // Shared by every call that uses the library, exclusive while a restore swaps it. A call
  // passes the turnstile first, which the swap holds: a steady stream of calls cannot keep the
  // swap waiting, as a lock that lets readers in while a writer waits would.
  std::mutex turnstile_;
  SharedMutex libraryMu_;
  std::optional<Error> reopenFailed_;  // a restored library that would not open; under libraryMu_
  std::atomic<uint64_t> restores_{0};  // libraries swapped in so far
  std::mutex jobMu_;                   // held by the backup or restore under way
  std::atomic<const char*> job_{nullptr};
};

}  // namespace hamlo::app
