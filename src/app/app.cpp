#include "app/app.h"

#include <algorithm>
#include <system_error>

#include "app/autostart.h"
#include "app/library_commands.h"
#include "app/os.h"
#include "app/storage_migrate.h"
#include "backup/backup.h"
#include "backup/restore.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/version.h"

namespace hamlo::app {

namespace fs = std::filesystem;

const Error ErrAlreadyRunning = Error::Sentinel("窖窖已在运行");

namespace {

// Only reachable if a caller skips start-up; the page never sees it in practice.
const Error errNotStarted("窖窖还在启动，请稍后再试");
const Error errNoWindow("窗口尚未就绪");
// Browser mode: the page asks, chooses and pastes by itself.
const Error errNoDialogs("浏览器模式下没有系统对话框");
const Error errNoFileDialog("浏览器模式下无法打开文件选择框，请把文件拖到页面上");
const Error errNoClipboard("浏览器模式下无法读取剪贴板，请在页面中直接粘贴");

const Error errNoBackupDialog("浏览器模式下无法打开文件选择框，请填写备份文件的完整路径");

constexpr const char* kLockFile = "hamlo.lock";

// A read-only storage root would otherwise surface as an index "in use by another process" or a
// failed migration; the user is told what it is.
Error storageFailure(const Error& err) { return Error::WithCause(UserErrorText(err), err); }

}  // namespace

namespace {

std::optional<std::string> findTool(const fs::path& root, const fs::path& exeDir,
                                    std::string_view name) {
  std::vector<std::string> candidates = {(root / fmt::format("{}.exe", name)).string(),
                                         (root / name).string()};
  // The tools we ship live beside the executable; they match this build's command line.
  if (!exeDir.empty()) candidates.push_back((exeDir / name).string());
  candidates.emplace_back(name);
  for (const auto& candidate : candidates) {
    if (auto found = LookPath(candidate)) return found;
    std::error_code ec;
    const auto status = fs::status(PathFromUTF8(candidate), ec);
    if (!ec && fs::exists(status) && !fs::is_directory(status)) {
      auto abs = fs::absolute(PathFromUTF8(candidate), ec);
      if (!ec) return abs.string();
    }
  }
  return std::nullopt;
}

}  // namespace

std::string defaultOxidePath(const fs::path& root, const fs::path& exeDir) {
  return findTool(root, exeDir, "office-oxide").value_or("office-oxide");
}

std::string defaultMediaTextPath(const fs::path& root, const fs::path& exeDir) {
  return findTool(root, exeDir, "media-text").value_or("");
}

std::string bundledThumbnailer(const fs::path& exeDir) {
  if (exeDir.empty()) return "";
  const fs::path tool = exeDir / "thumbnailer";
  std::error_code ec;
  return fs::is_regular_file(tool, ec) ? tool.string() : "";
}

bool isYesAnswer(std::string_view button) {
  const std::string answer = ToLower(TrimSpace(button));
  return answer == "y" || answer == "ok" || answer == "yes" || answer == "是" || answer == "确定";
}

App::App(Options options) : opts_(std::move(options)) {}

App::~App() {
  if (svc_) svc_->Close();
  if (leftoverSweep_.joinable()) leftoverSweep_.join();
}

// ---- start-up and shut-down ----

Status App::startup(shell::Shell& ctx) {
  ctx_ = &ctx;

  const StorageRoot settled = ensureStorageRoot(opts_.home);
  root_ = settled.root;
  if (settled.migrated) Log(kMigratedMessage);
  if (auto tightened = makeRootPrivate(root_); !tightened) {
    Logf("无法把存储目录设为仅本人可读写: {}", tightened.error().message());
  }

  for (const char* name : {"files", "index"}) {
    std::error_code ec;
    fs::create_directories(root_ / name, ec);
    if (ec) return Fail(storageFailure(SysError("mkdir", root_ / name, ec)));
  }
  for (const fs::path& path : {root_, root_ / "files", root_ / "index", root_ / "metadata.db"}) {
    if (auto writable = CheckWritable(path); !writable) {
      return Fail(storageFailure(writable.error()));
    }
  }

  // The index takes one writer; a second start would otherwise fail deep inside it.
  auto locked = StorageLock::Acquire(root_ / kLockFile, root_);
  if (!locked) {
    if (locked.error().is(ErrAlreadyRunning)) return Fail(locked.error());
    return Fail(storageFailure(locked.error()));
  }
  lock_ = std::move(*locked);

  if (auto opened = openLibrary(); !opened) return opened;
  modes_.ShowBar();
  return {};
}

Status App::openLibrary() {
  auto db = db::SQLite::Open((root_ / "metadata.db").string());
  if (!db) return Fail(storageFailure(db.error()));
  db_ = std::move(*db);

  auto store = store::Store::New(root_);
  if (!store) return Fail(storageFailure(store.error()));
  store_.emplace(std::move(*store));
  // Copies that a kill interrupted leave temporary files in the shard folders; while this
  // process holds the storage lock, no other one is writing any. Listing every shard folder
  // takes most of a second on a large library, so it runs beside the start. (The leftovers of a
  // killed index rebuild go when the index opens, under the index's own lock.)
  leftoverSweep_ = std::thread([store = &*store_] {
    if (const size_t removed = store->RemoveLeftovers(); removed > 0) {
      Logf("removed {} unfinished copies from the file store", removed);
    }
  });

  auto engine = search::Engine::New(root_ / "index");
  if (!engine) return Fail(storageFailure(engine.error()));
  engine_ = std::move(*engine);

  oxidePath_ = defaultOxidePath(root_, opts_.exeDir);
  mediaTextPath_ = defaultMediaTextPath(root_, opts_.exeDir);
  if (auto stored = db_->GetSetting(kOxideSetting); stored && !stored->empty()) {
    oxidePath_ = *stored;
  }

  shell::Window* window = ctx_.load()->DesktopWindow();
  service::Deps deps{
      db_.get(),
      &*store_,
      engine_.get(),
      oxidePath_,
      [this](const std::string& name, const Json& payload) { emitEvent(name, payload); },
      window ? window->Foreground() : platform::ForegroundProbe{}};
  deps.MediaTextPath = mediaTextPath_;
  deps.ThumbnailerPath = bundledThumbnailer(opts_.exeDir);
  svc_ = service::Service::New(std::move(deps));
  modes_.Attach(window, svc_.get());
  return {};
}

void App::closeLibrary() {
  // The window's mode changes stop remembering places before the settings they write go.
  modes_.Attach(ctx_.load() ? ctx_.load()->DesktopWindow() : nullptr, nullptr);
  if (svc_) svc_->Close();
  svc_.reset();
  if (leftoverSweep_.joinable()) leftoverSweep_.join();
  if (engine_) {
    if (auto closed = engine_->Close(); !closed) Logf("search index: {}", closed.error().message());
  }
  engine_.reset();
  store_.reset();
  if (db_) {
    if (auto closed = db_->Close(); !closed) Logf("database: {}", closed.error().message());
  }
  db_.reset();
}

bool App::beforeClose(shell::Shell&) {
  modes_.SaveGeometry();
  return false;
}

void App::shutdown(shell::Shell&) {
  if (svc_) svc_->Close();
  if (leftoverSweep_.joinable()) leftoverSweep_.join();
}

void App::emitEvent(const std::string& name, const Json& payload) {
  if (auto* shell = ctx_.load()) shell->Emit(name, payload);
}

Result<App::ServiceUse> App::startedService() {
  { std::lock_guard wait(turnstile_); }
  std::shared_lock hold(libraryMu_);
  if (reopenFailed_) return Fail(*reopenFailed_);
  if (!svc_) return Fail(errNotStarted);
  return ServiceUse(std::move(hold), svc_.get());
}

Result<shell::Window*> App::desktop(const Error& without) {
  auto* shell = ctx_.load();
  if (!shell) return Fail(errNoWindow);
  if (auto* window = shell->DesktopWindow()) return window;
  return Fail(without);
}

// ---- the desktop's share of items and attachments ----

Result<std::vector<int64_t>> App::PasteClipboard() {
  auto svc = startedService();
  if (!svc) return Fail(svc.error());
  auto window = desktop(errNoClipboard);
  if (!window) return Fail(window.error());
  // Files win over text: a file manager's copy also puts the names on the clipboard as text.
  if (auto files = (*window)->ClipboardFiles(); !files.empty()) {
    return (*svc)->CapturePaths(files);
  }
  auto text = (*window)->ClipboardText();
  if (!text) return Fail(text.error());
  if (TrimSpace(*text).empty()) return std::vector<int64_t>{};
  return (*svc)->CaptureText(*text);
}

Result<std::vector<types::Attachment>> App::ChooseAttachments(int64_t itemID) {
  if (auto svc = startedService(); !svc) return Fail(svc.error());
  auto window = desktop(errNoFileDialog);
  if (!window) return Fail(window.error());
  // The library is not held while the dialog waits for the user: a restore may come meanwhile,
  // and the item's id would then name an item of the restored library.
  const uint64_t library = restores_.load();
  auto files = (*window)->OpenFilesDialog("选择附件", {});
  if (!files) return Fail(files.error());
  if (files->empty()) return std::vector<types::Attachment>{};
  auto svc = startedService();
  if (!svc) return Fail(svc.error());
  if (restores_.load() != library) return Fail(Error("资料库已从备份恢复，附件没有添加"));
  return (*svc)->AddAttachments(itemID, *files);
}

Status App::OpenStoredFile(int64_t itemID) {
  auto svc = startedService();
  if (!svc) return Fail(svc.error());
  return openFile((*svc)->StoredFilePath(itemID));
}

Status App::OpenAttachment(int64_t id) {
  auto svc = startedService();
  if (!svc) return Fail(svc.error());
  return openFile((*svc)->AttachmentFilePath(id));
}

Status App::openFile(const Result<std::string>& path) {
  if (!path) return Fail(path.error());
  return opts_.openPath(*path);
}

// ---- dialogs, storage, the rest ----

Result<bool> App::ConfirmDialog(const std::string& title, const std::string& message) {
  auto window = desktop(errNoDialogs);
  if (!window) return Fail(window.error());
  auto button = (*window)->QuestionDialog(title, message, "是", "否");
  if (!button) return Fail(button.error());
  return isYesAnswer(*button);
}

Status App::InfoDialog(const std::string& title, const std::string& message) {
  auto window = desktop(errNoDialogs);
  if (!window) return Fail(window.error());
  return (*window)->InfoDialog(title, message, "确定");
}

std::string App::GetStorageRoot() { return root_.string(); }

std::string App::Ping() { return "pong"; }

std::string App::GetVersion() { return std::string(Version()); }

Result<std::unique_lock<std::mutex>> App::claimLibraryJob(const char* job) {
  std::unique_lock claimed(jobMu_, std::try_to_lock);
  if (!claimed.owns_lock()) {
    const char* running = job_.load();
    return Fail(
        Error(fmt::format("正在{}，请等它完成后再{}", running ? running : "备份或恢复", job)));
  }
  job_ = job;
  return claimed;
}

fs::path App::backupFolder() const { return opts_.home / PathFromUTF8("窖窖备份"); }

Result<std::string> App::BackupLibrary() {
  if (root_.empty()) return Fail(errNotStarted);
  auto claimed = claimLibraryJob("备份");
  if (!claimed) return Fail(claimed.error());
  const fs::path folder = backupFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Fail(SysError("mkdir", folder, ec));
  // Local time to the second, as a name a file manager sorts by date.
  std::string stamp = FormatRFC3339(Clock::now()).substr(0, 19);
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  std::replace(stamp.begin(), stamp.end(), 'T', '-');
  // A second backup within the same second gets a name of its own: a backup never replaces one.
  fs::path archive = folder / PathFromUTF8("窖窖备份-" + stamp + ".zip");
  for (int n = 2; fs::exists(fs::symlink_status(archive, ec)); ++n) {
    archive = folder / PathFromUTF8(fmt::format("窖窖备份-{}-{}.zip", stamp, n));
  }
  auto manifest = backup::Backup({.root = root_, .archive = archive});
  if (!manifest) return Fail(manifest.error());
  return PathToUTF8(archive);
}

Result<std::string> App::ChooseBackupFile() {
  auto window = desktop(errNoBackupDialog);
  if (!window) return Fail(window.error());
  auto files =
      (*window)->OpenFilesDialog("选择要恢复的备份文件", {.multiple = false,
                                                          .folder = PathToUTF8(backupFolder()),
                                                          .filterName = "窖窖备份 (*.zip)",
                                                          .patterns = {"*.zip"}});
  if (!files) return Fail(files.error());
  if (files->empty()) return std::string();
  if (files->size() > 1) return Fail(Error("请只选择一个备份文件"));
  return files->front();
}

Result<std::string> App::RestoreLibrary(const std::string& archive) {
  if (root_.empty()) return Fail(errNotStarted);
  if (TrimSpace(archive).empty()) return Fail(Error("请选择要恢复的备份文件"));
  auto claimed = claimLibraryJob("恢复");
  if (!claimed) return Fail(claimed.error());
  auto say = [this](std::string_view line) {
    emitEvent("restore-progress", Json{{"line", std::string(line)}});
  };

  // Held from the moment the old library closes until the library at the root is open again;
  // the turnstile keeps calls that come meanwhile from starving the swap.
  std::unique_lock<std::mutex> gate(turnstile_, std::defer_lock);
  std::unique_lock<SharedMutex> swapping(libraryMu_, std::defer_lock);
  std::optional<bool> swapped;  // whether the swap, once tried, put the restored root in place
  Status reopened;
  auto manifest = backup::Restore({
      .root = root_,
      .archive = PathFromUTF8(archive),
      .force = true,
      .oxidePath = oxidePath_,
      .mediaTextPath = mediaTextPath_,
      .progress = say,
      .releaseLock = [this] { lock_ = StorageLock(); },
      .beforeSwap =
          [&] {
            say("正在换上恢复的资料库…");
            gate.lock();
            swapping.lock();
            closeLibrary();
          },
      .afterSwap =
          [&](bool inPlace) {
            swapped = inPlace;
            if (inPlace) ++restores_;
            // Linux swaps with the lock still held on the old root's lock file: the restored
            // root's own is taken before that one goes. Windows let go of it for the swap.
            if (inPlace || !lock_.held()) {
              auto locked = StorageLock::Acquire(root_ / kLockFile, root_);
              if (locked) {
                lock_ = std::move(*locked);
              } else {
                reopened = Fail(locked.error());
              }
            }
            if (reopened) reopened = openLibrary();
            if (reopened) {
              reopenFailed_.reset();
            } else {
              // The page shows the text as it is; the cause is the log's.
              Logf("reopening the library: {}", reopened.error().message());
              reopenFailed_ = Error(fmt::format("资料库没能重新打开，请重启窖窖（{}）",
                                                UserErrorText(reopened.error())));
              closeLibrary();
            }
            swapping.unlock();
            gate.unlock();
            if (inPlace && reopened) {
              emitEvent("library-restored", Json::object());
              say("正在删除换下来的旧资料库…");
            }
          },
  });
  if (!reopened) {
    if (manifest) return Fail(Error("备份已恢复，但" + reopenFailed_->message()));
    return Fail(*reopenFailed_);
  }
  if (!manifest) {
    const Error& err = manifest.error();
    // A refused archive says so itself; anything else (a full disk, say) is told with what it
    // means for the library.
    if (err.is(backup::ErrBadArchive)) return Fail(err);
    const char* outcome = swapped.has_value() ? "无法换上恢复的资料库" : "恢复没有完成";
    return Fail(Error(fmt::format("{}，资料库没有任何改动：{}", outcome, UserErrorText(err))));
  }
  return RestoredSummary(*manifest);
}

Result<bool> App::GetAutostart() { return AutostartEnabled(opts_.home); }

Status App::SetAutostart(bool on) {
  std::error_code ec;
  return app::SetAutostart(opts_.home, on, fs::absolute(opts_.exeDir, ec));
}

}  // namespace hamlo::app
