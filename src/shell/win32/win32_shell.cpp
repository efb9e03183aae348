#include "shell/win32/win32_shell.h"

#include <windows.h>
// After windows.h, which they need.
#include <commdlg.h>
#include <shellapi.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "capture/platform/windows.h"
#include "shell/http/http_shell.h"
#include "shell/win32/bar_status.h"
#include "shell/win32/bar_window.h"
#include "shell/win32/library_window.h"
#include "shell/win32/single_instance.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/windows.h"
#include "util/worker_pool.h"

namespace hamlo::shell::win32 {

namespace {

constexpr UINT kRunMessage = WM_APP + 1;     // lParam: a std::function<void()>* to run and delete
constexpr UINT kTrayMessage = WM_APP + 2;    // the tray icon's notifications
constexpr UINT kServedMessage = WM_APP + 3;  // the HTTP shell's Run has returned
constexpr UINT kRaiseMessage = WM_APP + 4;   // a second start asks us to come forward
constexpr UINT kPollSoonMessage = WM_APP + 5;
constexpr UINT_PTR kPollTimer = 2;
constexpr UINT_PTR kLibraryTimer = 3;
constexpr UINT kLibraryWatchMillis = 500;
// After a change the page made or a capture, the badge is asked again this much later: a burst
// of changes asks once.
constexpr UINT kPollSoonMillis = 500;
constexpr UINT kTrayId = 1;
constexpr UINT kTrayExpand = 1, kTrayQuit = 2;
// The bar's own calls: a drop, a paste, a click and the polls, seldom more than one at a time.
constexpr size_t kBarWorkers = 4;

// Operations that change nothing the badge counts.
bool onlyReads(std::string_view op) {
  for (std::string_view prefix : {"Get", "List", "Search", "Ping"}) {
    if (op.starts_with(prefix)) return true;
  }
  return false;
}

// Started from Explorer or the Start menu, a console program gets a console window of its own:
// the bar's program gives it back. A console shared with a terminal (or output sent elsewhere)
// stays as it is.
void hideOwnConsole() {
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return;
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
}

}  // namespace

struct Win32Shell::Impl {
  Win32Shell* owner = nullptr;
  DesktopOptions opts;
  const Bindings* outer = nullptr;
  Bindings inner;
  std::unique_ptr<HttpShell> http;
  std::thread served;
  Status servedResult;
  std::atomic<bool> servedDone{false};
  DWORD mainThread = 0;
  std::atomic<bool> looping{false};

  BarWindow bar;
  LibraryWindow library;
  SingleInstance instance;
  bool expanded = false;                                     // main thread
  std::optional<std::optional<std::filesystem::path>> edge;  // looked up once

  std::mutex mu;
  std::string url;   // the page's, once served
  std::string root;  // the storage root, once started
  std::unique_ptr<WorkerPool> workers;

  NOTIFYICONDATAW tray{};
  UINT taskbarCreated = 0;

  // ---- the main thread ----

  // Runs fn on the main thread and waits for it; directly when already there. Once the message
  // loop has ended nothing runs there any more: fn is dropped and R's default returned.
  template <typename F>
  auto onMain(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (GetCurrentThreadId() == mainThread) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto result = task->get_future();
    if (!looping || !later([task] { (*task)(); })) return R();
    return result.get();
  }

  // Queues fn on the main thread without waiting; false when it could not be queued.
  bool later(std::function<void()> fn) {
    auto* job = new std::function<void()>(std::move(fn));
    if (!bar.Handle() ||
        !PostMessageW(bar.Handle(), kRunMessage, 0, reinterpret_cast<LPARAM>(job))) {
      delete job;
      return false;
    }
    return true;
  }

  // Runs fn on a worker; dropped once the shell is shutting down.
  void work(std::function<void()> fn) {
    std::lock_guard lock(mu);
    if (workers) workers->Post(std::move(fn));
  }

  CallResult call(std::string_view op, Json args = Json::array()) { return outer->call(op, args); }

  // ---- the bar's own actions (workers) ----

  void expand() {
    const CallResult r = call("ExpandWindow");
    if (r.code != CallResult::Code::kOk) Logf("展开失败: {}", r.error);
  }

  void afterCapture(barstatus::Capture kind, const CallResult& result) {
    if (barstatus::Captured(result)) {
      later([this] { bar.Flash(); });
      return;
    }
    if (auto notice = barstatus::CaptureNotice(kind, result)) {
      (void)owner->InfoDialog(notice->title, notice->message, "确定");
    }
  }

  void refreshSkin() {
    const CallResult r = call("GetSetting", Json::array({"skin_id"}));
    const std::string id = r.code == CallResult::Code::kOk && r.value.is_string()
                               ? r.value.get<std::string>()
                               : std::string();
    later([this, id] { bar.SetSkin(barart::SkinFor(id)); });
  }

  // One cycle of the due-task poll, as the page's: the interval first, then the count.
  void poll() {
    const CallResult setting = call("GetSetting", Json::array({"task_refresh_minutes"}));
    const int minutes =
        barstatus::PollMinutes(setting.code == CallResult::Code::kOk && setting.value.is_string()
                                   ? setting.value.get<std::string>()
                                   : std::string());
    const CallResult tasks = call("ListTasks", Json::array({"active"}));
    const bool counted = tasks.code == CallResult::Code::kOk;
    const int count = counted ? barstatus::DueSoonCount(tasks.value, Clock::now()) : 0;
    later([this, counted, count, minutes] {
      // A failed poll keeps the count; the next cycle tries again.
      if (counted) bar.SetDueSoon(count);
      SetTimer(bar.Handle(), kPollTimer, static_cast<UINT>(minutes) * 60000u, nullptr);
    });
  }

  void refresh() {
    work([this] {
      refreshSkin();
      poll();
    });
  }

  // ---- window modes (main thread) ----

  void showBar(Rect place) {
    expanded = false;
    KillTimer(bar.Handle(), kLibraryTimer);
    if (library.IsOpen()) library.Close();
    bar.Show(place);
    refresh();
  }

  void showExpanded(Rect rect) {
    if (library.IsOpen()) {
      expanded = true;
      bar.Hide();
      library.BringForward();
      return;
    }
    if (!edge) edge = FindEdge();
    std::string page, profile;
    {
      std::lock_guard lock(mu);
      page = url + "&window=library";
      profile = root;
    }
    // Until the collapse, the place and size asked for are the library window's.
    expanded = true;
    const Status opened = library.Open(*edge, page, EdgeProfile(PathFromUTF8(profile)), rect);
    if (!opened || !library.IsOpen()) {
      // The default browser's tab (or nothing, when even that failed) is not a window of ours:
      // the bar stays, and the window modes go back to it.
      if (!opened) {
        Log(opened.error().message());
        work([this, error = opened.error().message()] {
          (void)owner->InfoDialog("无法打开资料库", error, "确定");
        });
      }
      work([this] { (void)call("CollapseWindow"); });
      return;
    }
    bar.Hide();
    SetTimer(bar.Handle(), kLibraryTimer, kLibraryWatchMillis, nullptr);
  }

  // The library window went away without "‹ 收起" (its own close button): back to the bar, as
  // a collapse would, with the place and size it had last.
  void watchLibrary() {
    if (!expanded) {
      KillTimer(bar.Handle(), kLibraryTimer);
      return;
    }
    if (library.IsOpen()) {
      library.Geometry();  // remembers its last place and size
      return;
    }
    KillTimer(bar.Handle(), kLibraryTimer);
    work([this] { (void)call("CollapseWindow"); });
  }

  // The user logs off or Windows shuts down: the process ends when this message has been
  // answered, so the shut-down (which remembers the bar's place and closes the library) runs
  // first, this thread serving the window calls it makes, for as long as Windows allows.
  void endSession() {
    owner->Quit();
    const ULONGLONG deadline = GetTickCount64() + 4000;
    bool quit = false;
    while (!servedDone && !quit && GetTickCount64() < deadline) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      MSG msg;
      while (!quit && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        quit = msg.message == WM_QUIT;
        if (!quit) {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
      }
    }
    // The message loop still ends as usual.
    if (quit || servedDone) PostQuitMessage(0);
  }

  void comeForward() {
    if (expanded && library.BringForward()) return;
    bar.Raise();
  }

  // ---- the tray icon ----

  void addTray() {
    tray = {};
    tray.cbSize = sizeof tray;
    tray.hWnd = bar.Handle();
    tray.uID = kTrayId;
    tray.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    tray.uCallbackMessage = kTrayMessage;
    tray.hIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                               IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    lstrcpynW(tray.szTip, L"窖窖", ARRAYSIZE(tray.szTip));
    Shell_NotifyIconW(NIM_ADD, &tray);
  }

  void removeTray() {
    if (tray.hWnd) Shell_NotifyIconW(NIM_DELETE, &tray);
    if (tray.hIcon) DestroyIcon(tray.hIcon);
    tray = {};
  }

  void trayMenu() {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, kTrayExpand, L"展开");
    AppendMenuW(menu, MF_STRING, kTrayQuit, L"退出");
    POINT at;
    GetCursorPos(&at);
    // Without the window in front the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(bar.Handle());
    const UINT chosen =
        static_cast<UINT>(TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x,
                                         at.y, 0, bar.Handle(), nullptr));
    PostMessageW(bar.Handle(), WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (chosen == kTrayExpand) trayExpand();
    if (chosen == kTrayQuit) owner->Quit();
  }

  void trayExpand() {
    if (expanded) {
      library.BringForward();
    } else {
      work([this] { expand(); });
    }
  }

  std::optional<LRESULT> message(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case kRunMessage: {
        std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lp));
        (*job)();
        return 0;
      }
      case kServedMessage:
        PostQuitMessage(0);
        return 0;
      case kRaiseMessage:
        comeForward();
        return 0;
      case WM_CLOSE:
        // Alt+F4 on the bar, or another program closing it: the program ends, as it does when
        // the GTK window is closed. The window itself stays until the shut-down is through.
        owner->Quit();
        return 0;
      case WM_ENDSESSION:
        if (wp) endSession();
        return 0;
      case kPollSoonMessage:
        SetTimer(bar.Handle(), kPollTimer, kPollSoonMillis, nullptr);
        return 0;
      case kTrayMessage:
        if (LOWORD(lp) == WM_RBUTTONUP || LOWORD(lp) == WM_CONTEXTMENU) trayMenu();
        if (LOWORD(lp) == WM_LBUTTONUP) trayExpand();
        return 0;
      case WM_TIMER:
        if (wp == kPollTimer) {
          KillTimer(bar.Handle(), kPollTimer);
          work([this] { poll(); });
          return 0;
        }
        if (wp == kLibraryTimer) {
          watchLibrary();
          return 0;
        }
        return std::nullopt;
      default:
        // Explorer restarted: the tray icon is to be added again.
        if (taskbarCreated != 0 && msg == taskbarCreated) {
          Shell_NotifyIconW(NIM_ADD, &tray);
          return 0;
        }
        return std::nullopt;
    }
  }

  // ---- the HTTP shell's hooks, wrapped: the app sees this shell, not the HTTP one ----

  void wrapBindings() {
    inner.startup = [this](Shell&) -> Status {
      if (auto started = outer->startup(*owner); !started) return started;
      const CallResult r = call("GetStorageRoot");
      std::lock_guard lock(mu);
      if (r.code == CallResult::Code::kOk && r.value.is_string()) root = r.value.get<std::string>();
      return {};
    };
    inner.beforeClose = [this](Shell&) { return outer->beforeClose(*owner); };
    inner.call = [this](std::string_view op, const Json& args) {
      CallResult r = outer->call(op, args);
      if (r.code == CallResult::Code::kOk) {
        // A restored library brings its own skin and tasks.
        if (op == "ApplySkin" || op == "RestoreLibrary") work([this] { refreshSkin(); });
        if (op != "ApplySkin" && !onlyReads(op)) {
          PostMessageW(bar.Handle(), kPollSoonMessage, 0, 0);
        }
      }
      return r;
    };
    inner.shutdown = [this](Shell&) {
      // The bar's calls still under way finish first; none start after.
      std::unique_ptr<WorkerPool> draining;
      {
        std::lock_guard lock(mu);
        draining = std::move(workers);
      }
      draining.reset();
      // Closing the program is closing its window: the place (and size) of the mode it is in
      // is remembered, the library window's while it is still open.
      outer->beforeClose(*owner);
      onMain([this] {
        library.Close();
        bar.Hide();
        removeTray();
        return 0;
      });
      outer->shutdown(*owner);
    };
  }
};

Win32Shell::Win32Shell(DesktopOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.owner = this;
  s.opts = std::move(options);
  s.http = std::make_unique<HttpShell>(ServeOptions{
      .port = 0,
      .token = s.opts.token,
      .onReady =
          [&s](const std::string& url) {
            {
              std::lock_guard lock(s.mu);
              s.url = url;
            }
            if (s.opts.onReady) s.opts.onReady(url);
          },
  });
}

Win32Shell::~Win32Shell() = default;

bool Win32Shell::Prepare() {
  Impl& s = *impl_;
  if (s.bar.Handle()) return true;
  // A service's window station has no screen: windows can be made there, but nobody sees them.
  USEROBJECTFLAGS station{};
  if (GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &station, sizeof station,
                                nullptr) &&
      (station.dwFlags & WSF_VISIBLE) == 0) {
    return false;
  }
  // Drops and the clipboard go through OLE, on the thread that owns the bar.
  OleInitialize(nullptr);
  s.mainThread = GetCurrentThreadId();
  BarWindow::Handlers handlers;
  handlers.click = [&s] { s.work([&s] { s.expand(); }); };
  handlers.paste = [&s] {
    s.work([&s] { s.afterCapture(barstatus::Capture::kPaste, s.call("PasteClipboard")); });
  };
  handlers.dropFiles = [&s](std::vector<std::string> paths) {
    s.work([&s, paths = std::move(paths)] {
      s.afterCapture(barstatus::Capture::kFileDrop,
                     s.call("SaveDroppedPaths", Json::array({Json(paths)})));
    });
  };
  handlers.dropText = [&s](std::string text) {
    if (TrimSpace(text).empty()) return;
    s.work([&s, text = std::move(text)] {
      s.afterCapture(barstatus::Capture::kTextDrop, s.call("SavePastedText", Json::array({text})));
    });
  };
  handlers.message = [&s](UINT msg, WPARAM wp, LPARAM lp) { return s.message(msg, wp, lp); };
  return s.bar.Create(std::move(handlers));
}

Status Win32Shell::Run(const Bindings& bindings) {
  Impl& s = *impl_;
  if (!Prepare()) return Fail(ErrNoDisplay);
  s.outer = &bindings;
  auto claimed = s.instance.Claim(s.opts.instanceKey,
                                  [&s] { PostMessageW(s.bar.Handle(), kRaiseMessage, 0, 0); });
  if (!claimed) return Fail(claimed.error());
  if (*claimed == SingleInstance::Claimed::kHandedOver) return Fail(ErrHandedOver);
  hideOwnConsole();

  s.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  s.addTray();
  s.workers = std::make_unique<WorkerPool>(kBarWorkers);
  s.wrapBindings();
  s.looping = true;
  s.served = std::thread([&s] {
    s.servedResult = s.http->Run(s.inner);
    s.servedDone = true;
    PostMessageW(s.bar.Handle(), kServedMessage, 0, 0);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  s.looping = false;
  s.served.join();
  s.removeTray();
  // A start-up that failed never reached the shut-down hook: the bar's workers end here.
  {
    std::lock_guard lock(s.mu);
    s.workers.reset();
  }
  return s.servedResult;
}

void Win32Shell::Quit() { impl_->http->Quit(); }

void Win32Shell::Emit(const std::string& name, const Json& payload) {
  impl_->http->Emit(name, payload);
  // A capture or an edit may change what is due.
  if (name == "item-saved") PostMessageW(impl_->bar.Handle(), kPollSoonMessage, 0, 0);
}

void Win32Shell::ShowBar(Rect bar) {
  impl_->onMain([s = impl_.get(), bar] {
    s->showBar(bar);
    return 0;
  });
}

void Win32Shell::ShowExpanded(Rect rect, Size) {
  // Edge's window takes no minimum size from outside; the page lays itself out for any size.
  impl_->onMain([s = impl_.get(), rect] {
    s->showExpanded(rect);
    return 0;
  });
}

Rect Win32Shell::Geometry() {
  return impl_->onMain(
      [s = impl_.get()] { return s->expanded ? s->library.Geometry() : s->bar.Geometry(); });
}

namespace {

BOOL CALLBACK addScreen(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  const int w = r.right - r.left, h = r.bottom - r.top;
  reinterpret_cast<std::vector<Screen>*>(data)->push_back(
      Screen{.Width = w,
             .Height = h,
             .LogicalWidth = w,
             .LogicalHeight = h,
             .IsPrimary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  return TRUE;
}

}  // namespace

Result<std::vector<Screen>> Win32Shell::Screens() {
  std::vector<Screen> screens;
  if (!EnumDisplayMonitors(nullptr, nullptr, addScreen, reinterpret_cast<LPARAM>(&screens))) {
    return Fail(Error("无法读取显示器信息"));
  }
  return screens;
}

Result<std::string> Win32Shell::QuestionDialog(const std::string& title, const std::string& message,
                                               const std::string& defaultButton,
                                               const std::string& cancelButton) {
  // Windows labels the buttons in the system's language; the answer is given as our texts.
  const int answer = impl_->onMain([s = impl_.get(), &title, &message] {
    return MessageBoxW(s->bar.Handle(), windows::Widen(message).c_str(),
                       windows::Widen(title).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_TOPMOST | MB_SETFOREGROUND);
  });
  if (answer == IDYES) return defaultButton;
  if (answer == IDNO) return cancelButton;
  return std::string();
}

Status Win32Shell::InfoDialog(const std::string& title, const std::string& message,
                              const std::string&) {
  impl_->onMain([s = impl_.get(), &title, &message] {
    return MessageBoxW(s->bar.Handle(), windows::Widen(message).c_str(),
                       windows::Widen(title).c_str(),
                       MB_OK | MB_ICONINFORMATION | MB_TOPMOST | MB_SETFOREGROUND);
  });
  return {};
}

Result<std::vector<std::string>> Win32Shell::OpenFilesDialog(const std::string& title,
                                                             const FileChoice& choice) {
  return impl_->onMain([s = impl_.get(), &title, &choice]() -> Result<std::vector<std::string>> {
    std::wstring buffer(32768, L'\0');
    const std::wstring caption = windows::Widen(title);
    const std::wstring folder = windows::Widen(choice.folder);
    // "name\0patterns\0所有文件\0*.*\0\0", the patterns joined by ";".
    std::wstring filter;
    if (!choice.patterns.empty()) {
      std::wstring patterns;
      for (const auto& pattern : choice.patterns) {
        if (!patterns.empty()) patterns += L';';
        patterns += windows::Widen(pattern);
      }
      filter = windows::Widen(choice.filterName) + L'\0' + patterns + L'\0' +
               windows::Widen("所有文件") + L'\0' + L"*.*" + L'\0';
    }
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = s->bar.Handle();
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrTitle = caption.c_str();
    ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    if (choice.multiple) ofn.Flags |= OFN_ALLOWMULTISELECT;
    std::vector<std::string> files;
    if (!GetOpenFileNameW(&ofn)) {
      if (const DWORD why = CommDlgExtendedError(); why != 0) {
        return Fail(Error(fmt::format("无法打开文件选择框（错误 {}）", why)));
      }
      return files;  // cancelled
    }
    // One file: its path. Several: the folder, then each name, every one ended by a NUL.
    std::vector<std::wstring> parts;
    for (const wchar_t* p = buffer.c_str(); *p; p += wcslen(p) + 1) parts.emplace_back(p);
    if (parts.size() == 1) {
      files.push_back(windows::Narrow(parts[0]));
    } else {
      for (size_t i = 1; i < parts.size(); ++i) {
        files.push_back(windows::Narrow((std::filesystem::path(parts[0]) / parts[i]).wstring()));
      }
    }
    return files;
  });
}

std::vector<std::string> Win32Shell::ClipboardFiles() { return platform::ClipboardFiles(); }

Result<std::string> Win32Shell::ClipboardText() {
  // Another program may hold the clipboard for a moment.
  bool open = false;
  for (int i = 0; i < 10 && !open; ++i) {
    open = OpenClipboard(nullptr) != FALSE;
    if (!open) Sleep(20);
  }
  if (!open) return Fail(Error("剪贴板正被其他程序占用，请稍后再试"));
  std::string text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
      const size_t limit = GlobalSize(data) / sizeof(wchar_t);
      text = windows::Narrow(std::wstring_view(units, wcsnlen(units, limit)));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

platform::ForegroundProbe Win32Shell::Foreground() { return platform::GetForeground; }

}  // namespace hamlo::shell::win32
