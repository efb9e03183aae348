/*
 * Starts Edge on the library page and keeps track of the window that results, which belongs to
 * another process and so has to be searched for. Open starts the process and keeps its handle and
 * id; find looks for the window by that id while the process runs, by class and title once it has
 * exited, and caches the hit in window_. IsOpen, Geometry, BringForward and Close all go through
 * find. process_ is the mark of a tracked window: while it is null, as with the default browser,
 * nothing is searched for.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <shlobj.h>

#include <fmt/format.h>

#include "shell/win32/library_window.h"
#include "util/log.h"
#include "util/windows.h"

namespace hamlo::shell::win32 {

namespace fs = std::filesystem;

namespace {

// When the process started ends before its window was seen, it may have handed the page to an
// Edge already running on the profile, whose window then appears: it gets this long.
constexpr ULONGLONG kHandOverMillis = 5000;

// Reads the key's default value. Any failure, a value too long for the buffer included, gives an
// empty path, which isFile turns down.
std::wstring readAppPath(HKEY root) {
  wchar_t value[MAX_PATH * 2];
  DWORD size = sizeof value;
  // A REG_EXPAND_SZ value comes back expanded (asking for that type as well is refused).
  const LSTATUS status =
      RegGetValueW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe",
                   nullptr, RRF_RT_REG_SZ, nullptr, value, &size);
  if (status != ERROR_SUCCESS) return L"";
  std::wstring path(value);
  // Some installers write the path quoted.
  if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') {
    path = path.substr(1, path.size() - 2);
  }
  return path;
}

// The error_code overload keeps an unreadable path from throwing; it counts as no file.
bool isFile(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// Passed through EnumWindows' LPARAM: pid goes in, found comes out. byTitle leaves pid unread.
struct Search {
  DWORD pid;
  HWND found = nullptr;
};

// Owned windows, such as dialogs, and windows without area are passed over, so a helper window is
// not taken for the page's.
bool isMainWindow(HWND window) {
  if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return false;
  RECT r;
  return GetWindowRect(window, &r) && r.right > r.left && r.bottom > r.top;
}

// Returning TRUE goes on to the next window, FALSE ends the enumeration, so the first match is
// kept.
BOOL CALLBACK byProcess(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != search->pid || !isMainWindow(window)) return TRUE;
  search->found = window;
  return FALSE;
}

// The process id is of no use after a hand-over, so both class and exact title must match; the
// class keeps out other programs' windows with the same title. A title cut to 63 characters by the
// buffer still cannot equal the short kLibraryTitle.
BOOL CALLBACK byTitle(HWND window, LPARAM data) {
  if (!isMainWindow(window)) return TRUE;
  wchar_t cls[64], title[64];
  if (GetClassNameW(window, cls, 64) == 0 || std::wstring_view(cls) != L"Chrome_WidgetWin_1") {
    return TRUE;
  }
  if (GetWindowTextW(window, title, 64) == 0 || std::wstring_view(title) != kLibraryTitle) {
    return TRUE;
  }
  reinterpret_cast<Search*>(data)->found = window;
  return FALSE;
}

}  // namespace

// The arguments are returned unquoted; Open quotes each one as it builds the command line.
std::vector<std::wstring> EdgeArguments(const std::string& url, const fs::path& profile,
                                        Rect rect) {
  return {
      windows::Widen("--app=" + url),
      L"--user-data-dir=" + profile.wstring(),
      windows::Widen(fmt::format("--window-size={},{}", rect.Width, rect.Height)),
      windows::Widen(fmt::format("--window-position={},{}", rect.X, rect.Y)),
      // A profile of our own would otherwise greet the user with Edge's first-run pages.
      L"--no-first-run",
      L"--no-default-browser-check",
  };
}

fs::path EdgeProfile(const fs::path& root) {
  fs::path local;
  if (const wchar_t* variable = _wgetenv(L"LOCALAPPDATA"); variable && *variable) {
    local = variable;
  } else {
    wchar_t* folder = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) {
      local = folder;
    }
    // The shell asks for this call whether or not the lookup succeeded; a null pointer does no
    // harm.
    CoTaskMemFree(folder);
  }
  if (local.empty()) return root / L"edge-profile";
  return local / L"hamlo" / L"edge-profile";
}

// A registry entry counts only if its file exists, so a stale one left by an uninstall falls
// through to the next place.
std::optional<fs::path> FindEdge() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const fs::path path = readAppPath(root);
    if (isFile(path)) return path;
  }
  for (const wchar_t* variable : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    const wchar_t* folder = _wgetenv(variable);
    if (!folder || !*folder) continue;
    const fs::path path =
        fs::path(folder) / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe";
    if (isFile(path)) return path;
  }
  return std::nullopt;
}

// Closing the handle does not end Edge: the window stays open unless Close was called before.
LibraryWindow::~LibraryWindow() {
  if (process_) CloseHandle(process_);
}

Status LibraryWindow::Open(const std::optional<fs::path>& edge, const std::string& url,
                           const fs::path& profile, Rect rect) {
  // Asks an earlier window to close and frees its process handle, which would leak when process_
  // is overwritten below.
  Close();
  rect_ = rect;
  if (!edge) {
    Log("找不到 Microsoft Edge，改用默认浏览器打开资料库");
    const std::wstring target = windows::Widen(url);
    // ShellExecuteW reports success as a value above 32; lower ones are error codes.
    const auto opened = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (opened <= 32) return Failf("无法用默认浏览器打开资料库（错误 {}）", opened);
    return {};
  }
  std::error_code ec;
  fs::create_directories(profile, ec);
  // The program's own path comes first, as argv[0]. The string is not const because CreateProcessW
  // may write into the buffer it is given.
  std::wstring command = windows::QuoteArgument(edge->wstring());
  for (const std::wstring& arg : EdgeArguments(url, profile, rect)) {
    command += L" " + windows::QuoteArgument(arg);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(edge->c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
    return Failf("无法启动 Microsoft Edge（错误 {}）", GetLastError());
  }
  CloseHandle(pi.hThread);
  // Besides serving the waits, the open handle keeps Windows from giving pid_ to another process
  // while byProcess compares against it.
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  exitedAt_ = 0;
  return {};
}

// The cached window is checked again on each call, since the user can close it at any time; one
// that is gone or hidden starts a new search.
HWND LibraryWindow::find() {
  if (window_ && IsWindow(window_) && isMainWindow(window_)) return window_;
  window_ = nullptr;
  if (!process_) return nullptr;
  Search search{pid_};
  // A zero timeout only asks whether the process has ended, without blocking.
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    EnumWindows(byProcess, reinterpret_cast<LPARAM>(&search));
  } else {
    // The process started handed the page to a running Edge and left.
    EnumWindows(byTitle, reinterpret_cast<LPARAM>(&search));
  }
  window_ = search.found;
  if (window_) seen_ = true;
  return window_;
}

// More than a query: once the window is judged gone, it drops the process handle, and later calls
// return false until the next Open. After the window has been seen, its absence alone decides,
// even if the Edge process runs on.
bool LibraryWindow::IsOpen() {
  if (!process_) return false;
  if (find()) return true;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    // Still starting (a cold Edge takes seconds), or its window is hidden for a moment.
    if (!seen_) return true;
  } else if (!seen_) {
    // The grace time runs from the first call that notices the exit, not from the exit itself:
    // noticed at tick 10000, the answer stays true until 15000 unless the window turns up sooner.
    if (exitedAt_ == 0) exitedAt_ = GetTickCount64();
    if (GetTickCount64() - exitedAt_ < kHandOverMillis) return true;
  }
  // Closed by the user (or never shown): forget it.
  CloseHandle(process_);
  process_ = nullptr;
  seen_ = false;
  return false;
}

Rect LibraryWindow::Geometry() {
  RECT r;
  if (HWND window = find(); window && GetWindowRect(window, &r)) {
    // Edges become position and size: left 100, top 50, right 900, bottom 650 give 800 by 600 at
    // 100,50. The result outlives the window, so it can still be asked for afterwards.
    rect_ = {r.left, r.top, r.right - r.left, r.bottom - r.top};
  }
  return rect_;
}

bool LibraryWindow::BringForward() {
  HWND window = find();
  if (!window) return false;
  // Only a minimised window is restored; SW_RESTORE would also shrink a maximised one.
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
  return true;
}

void LibraryWindow::Close() {
  // find needs process_ and pid_, so it runs before they are cleared. The message is posted, not
  // sent, so a busy Edge does not hold up the caller.
  if (HWND window = find()) PostMessageW(window, WM_CLOSE, 0, 0);
  if (process_) CloseHandle(process_);
  process_ = nullptr;
  pid_ = 0;
  window_ = nullptr;
  seen_ = false;
}

HWND LibraryWindow::Handle() { return find(); }

}  // namespace hamlo::shell::win32
