#include "app/app.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <system_error>

#include "app/os.h"
#include "app/storage_migrate.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/strings.h"

namespace hamlo::app {

namespace fs = std::filesystem;

const Error ErrAlreadyRunning = Error::Sentinel("窖窖已在运行");

namespace {

// Only reachable if a caller skips start-up; the page never sees it in practice.
const Error errNotStarted("窖窖还在启动，请稍后再试");
const Error errNoWindow("窗口尚未就绪");

constexpr const char* kLockFile = "hamlo.lock";

}  // namespace

std::string defaultOxidePath(const fs::path& root, const fs::path& exeDir) {
  std::vector<std::string> candidates = {(root / "office-oxide.exe").string(),
                                         (root / "office-oxide").string()};
  // The tool we ship lives beside the executable; it matches this build's command line.
  if (!exeDir.empty()) candidates.push_back((exeDir / "office-oxide").string());
  candidates.push_back("office-oxide");
  for (const auto& candidate : candidates) {
    if (auto found = LookPath(candidate)) return *found;
    std::error_code ec;
    const auto status = fs::status(PathFromUTF8(candidate), ec);
    if (!ec && fs::exists(status) && !fs::is_directory(status)) {
      auto abs = fs::absolute(PathFromUTF8(candidate), ec);
      if (!ec) return abs.string();
    }
  }
  return "office-oxide";
}

std::optional<std::pair<int, int>> parsePair(std::string_view text) {
  text = TrimSpace(text);
  auto readInt = [&](int& out) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return false;
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return false;
    out = static_cast<int>(value);
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return true;
  };
  int a = 0, b = 0;
  if (!readInt(a)) return std::nullopt;
  if (text.empty() || text.front() != ',') return std::nullopt;
  text.remove_prefix(1);
  if (!readInt(b)) return std::nullopt;
  return std::pair{a, b};
}

bool isYesAnswer(std::string_view button) {
  const std::string answer = ToLower(TrimSpace(button));
  return answer == "y" || answer == "ok" || answer == "yes" || answer == "是" || answer == "确定";
}

App::App(Options options) : opts_(std::move(options)) {}

App::~App() {
  waitNudge();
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

  // A read-only storage root would otherwise surface as an index "in use by another process"
  // or a failed migration; the user is told what it is.
  auto storageFailure = [](const Error& err) {
    return Fail(Error::WithCause(UserErrorText(err), err));
  };
  for (const char* name : {"files", "index"}) {
    std::error_code ec;
    fs::create_directories(root_ / name, ec);
    if (ec) return storageFailure(SysError("mkdir", root_ / name, ec));
  }
  for (const fs::path& path : {root_, root_ / "files", root_ / "index", root_ / "metadata.db"}) {
    if (auto writable = CheckWritable(path); !writable) return storageFailure(writable.error());
  }

  // The index takes one writer; a second start would otherwise fail deep inside it.
  auto locked = StorageLock::Acquire(root_ / kLockFile, root_);
  if (!locked) {
    if (locked.error().is(ErrAlreadyRunning)) return Fail(locked.error());
    return storageFailure(locked.error());
  }
  lock_ = std::move(*locked);

  auto db = db::SQLite::Open((root_ / "metadata.db").string());
  if (!db) return storageFailure(db.error());
  db_ = std::move(*db);

  auto store = store::Store::New(root_);
  if (!store) return storageFailure(store.error());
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
  if (!engine) return storageFailure(engine.error());
  engine_ = std::move(*engine);

  oxidePath_ = defaultOxidePath(root_, opts_.exeDir);
  if (auto stored = db_->GetSetting(kOxideSetting); stored && !stored->empty()) {
    oxidePath_ = *stored;
  }

  service::Deps deps{
      db_.get(),
      &*store_,
      engine_.get(),
      oxidePath_,
      [this](const std::string& name, const Json& payload) { emitEvent(name, payload); },
      ctx.Foreground()};
  svc_ = service::Service::New(std::move(deps));

  restoreWindowPos();
  return {};
}

bool App::beforeClose(shell::Shell&) {
  if (!svc_) return false;
  bool expandedMode = false;
  {
    std::lock_guard lock(winMu);
    expandedMode = expanded_;
  }
  saveGeometry(expandedMode);
  return false;
}

void App::shutdown(shell::Shell&) {
  waitNudge();
  if (svc_) svc_->Close();
  if (leftoverSweep_.joinable()) leftoverSweep_.join();
}

void App::emitEvent(const std::string& name, const Json& payload) {
  if (auto* shell = ctx_.load()) shell->Emit(name, payload);
}

Result<service::Service*> App::startedService() {
  if (!svc_) return Fail(errNotStarted);
  return svc_.get();
}

// ---- window modes ----

bool App::expanded() {
  std::lock_guard lock(winMu);
  return expanded_;
}

std::optional<std::pair<int, int>> App::savedPair(std::string_view key) {
  if (!svc_) return std::nullopt;
  auto value = svc_->GetSetting(key);
  if (!value || TrimSpace(*value).empty()) return std::nullopt;
  return parsePair(*value);
}

void App::savePair(std::string_view key, int a, int b) {
  if (!svc_) return;
  // A failed save only loses a remembered position.
  LogFailure("saving the window's place", svc_->SetSetting(key, fmt::format("{},{}", a, b)));
}

std::pair<int, int> App::primaryScreenSize() {
  auto* shell = ctx_.load();
  if (!shell) return {0, 0};
  auto screens = shell->Screens();
  if (!screens || screens->empty()) return {0, 0};
  const shell::Screen* primary = &screens->front();
  for (const auto& s : *screens) {
    if (s.IsPrimary) {
      primary = &s;
      break;
    }
  }
  if (primary->Width > 0 && primary->Height > 0) return {primary->Width, primary->Height};
  return {primary->LogicalWidth, primary->LogicalHeight};
}

std::pair<int, int> App::clampToScreen(int x, int y, int w, int h) {
  const auto [sw, sh] = primaryScreenSize();
  if (sw <= 0 || sh <= 0) return {x, y};
  w = std::min(w, sw);
  if (x + w > sw) x = sw - w;
  h = std::min(h, sh);
  if (y + h > sh) y = sh - h;
  return {std::max(x, 0), std::max(y, 0)};
}

std::pair<int, int> App::defaultBarPos() {
  const auto [sw, sh] = primaryScreenSize();
  if (sw <= 0 || sh <= 0) return {0, 0};
  return clampToScreen(sw - 72, (sh - defaultBarH) / 3, defaultBarW, defaultBarH);
}

void App::setWindowResizable(bool resizable) {
  if (auto* shell = ctx_.load()) shell->SetResizable(resizable);
}

void App::setBarWindowSize(int width, int height) {
  auto* shell = ctx_.load();
  if (!shell) return;
  setWindowResizable(false);
  shell->SetMinSize(1, 1);
  shell->SetMaxSize(width, height);
  if (!shell->SetExactSize(width, height)) shell->SetWindowSize(width, height);
}

void App::restoreWindowPos() {
  auto* shell = ctx_.load();
  if (!shell || !shell->HasWindow()) return;
  setBarWindowSize(defaultBarW, defaultBarH);
  std::pair<int, int> pos;
  if (auto saved = savedPair("bar_pos")) {
    pos = clampToScreen(saved->first, saved->second, defaultBarW, defaultBarH);
  } else if (auto old = savedPair("window_pos")) {
    pos = clampToScreen(old->first, old->second, defaultBarW, defaultBarH);
  } else {
    pos = defaultBarPos();
  }
  shell->SetWindowPosition(pos.first, pos.second);
}

void App::saveGeometry(bool expandedMode) {
  auto* shell = ctx_.load();
  // Browser mode has no window: its made-up geometry must not replace the real one.
  if (!shell || !shell->HasWindow() || !svc_) return;
  const auto [x, y] = shell->WindowPosition();
  if (expandedMode) {
    const auto [w, h] = shell->WindowSize();
    savePair("manager_pos", x, y);
    savePair("manager_size", w, h);
  } else {
    savePair("bar_pos", x, y);
  }
}

Status App::ExpandWindow() {
  std::lock_guard lock(winMu);
  if (expanded_) return {};
  expanded_ = true;
  auto* shell = ctx_.load();
  if (!shell || !shell->HasWindow()) return {};

  const auto [x, y] = shell->WindowPosition();
  if (svc_) savePair("bar_pos", x, y);

  int w = defaultManagerW, h = defaultManagerH;
  if (auto size = savedPair("manager_size"); size && size->first > 0 && size->second > 0) {
    std::tie(w, h) = *size;
  }
  if (const auto [sw, sh] = primaryScreenSize(); sw > 0 && sh > 0) {
    w = std::min(w, sw);
    h = std::min(h, sh);
  }
  auto pos = savedPair("manager_pos").value_or(std::pair{x, y});
  pos = clampToScreen(pos.first, pos.second, w, h);

  setWindowResizable(true);
  shell->SetMaxSize(0, 0);
  shell->SetMinSize(managerMinW, managerMinH);
  shell->SetAlwaysOnTop(false);
  shell->SetWindowSize(w, h);
  shell->SetWindowPosition(pos.first, pos.second);
  return {};
}

Status App::CollapseWindow() {
  std::lock_guard lock(winMu);
  auto* shell = ctx_.load();
  if (!shell || !shell->HasWindow()) {
    expanded_ = false;
    return {};
  }
  if (svc_ && expanded_) {
    const auto [x, y] = shell->WindowPosition();
    const auto [w, h] = shell->WindowSize();
    savePair("manager_pos", x, y);
    savePair("manager_size", w, h);
  }
  expanded_ = false;

  std::pair<int, int> target;
  if (auto saved = savedPair("bar_pos")) {
    target = clampToScreen(saved->first, saved->second, defaultBarW, defaultBarH);
  } else {
    target = defaultBarPos();
  }
  shell->Unmaximise();
  shell->SetAlwaysOnTop(true);
  setBarWindowSize(defaultBarW, defaultBarH);
  shell->SetWindowPosition(target.first, target.second);

  // Some window managers keep the expanded window's size hints until the size changes once
  // more; a one-pixel change and back, a moment later, makes the bar really 48 × 48.
  {
    std::lock_guard nudgeLock(nudgeMu_);
    ++nudgesPending_;
  }
  std::thread([this] { nudgeBarSize(); }).detach();
  return {};
}

void App::nudgeBarSize() {
  std::this_thread::sleep_for(opts_.nudgeDelay);
  {
    std::lock_guard lock(winMu);
    if (!expanded_ && ctx_.load()) {
      setBarWindowSize(defaultBarW, defaultBarH + 1);
      setBarWindowSize(defaultBarW, defaultBarH);
    }
  }
  std::lock_guard nudgeLock(nudgeMu_);
  --nudgesPending_;
  nudgeDone_.notify_all();
}

void App::waitNudge() {
  std::unique_lock lock(nudgeMu_);
  nudgeDone_.wait(lock, [this] { return nudgesPending_ == 0; });
}

// ---- the desktop's share of items and attachments ----

Result<std::vector<int64_t>> App::PasteClipboard() {
  auto svc = startedService();
  if (!svc) return Fail(svc.error());
  auto* shell = ctx_.load();
  if (!shell) return Fail(errNoWindow);
  // Files win over text: a file manager's copy also puts the names on the clipboard as text.
  if (auto files = shell->ClipboardFiles(); !files.empty()) return (*svc)->CapturePaths(files);
  auto text = shell->ClipboardText();
  if (!text) return Fail(text.error());
  if (TrimSpace(*text).empty()) return std::vector<int64_t>{};
  return (*svc)->CaptureText(*text);
}

Result<std::vector<types::Attachment>> App::ChooseAttachments(int64_t itemID) {
  auto svc = startedService();
  if (!svc) return Fail(svc.error());
  auto* shell = ctx_.load();
  if (!shell) return Fail(errNoWindow);
  auto files = shell->OpenFilesDialog("选择附件");
  if (!files) return Fail(files.error());
  if (files->empty()) return std::vector<types::Attachment>{};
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
  auto* shell = ctx_.load();
  if (!shell) return Fail(errNoWindow);
  auto button = shell->QuestionDialog(title, message, "是", "否");
  if (!button) return Fail(button.error());
  return isYesAnswer(*button);
}

Status App::InfoDialog(const std::string& title, const std::string& message) {
  auto* shell = ctx_.load();
  if (!shell) return Fail(errNoWindow);
  return shell->InfoDialog(title, message, "确定");
}

std::string App::GetStorageRoot() { return root_.string(); }

std::string App::Ping() { return "pong"; }

}  // namespace hamlo::app
