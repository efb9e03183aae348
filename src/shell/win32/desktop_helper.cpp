// Another program on the Windows desktop, for the desktop suite (desktop_wine_test.py): it looks
// at the bar, drags files and text onto it with OLE as a file manager would, owns the
// clipboard, presses keys and buttons, and works the tray icon's menu. One command a run; what
// it saw goes to standard output, one line per fact.
//
//   find                          "bar X Y W H visible topmost layered toolwindow" or "none"
//   foreground                    the window in front: "foreground <class>|<title>"
//   drag X0 Y0 X1 Y1 PATH...      drags the files from (X0, Y0) to (X1, Y1) and drops them there:
//                                 "dropped <effect>" or "cancelled"
//   drag-text X0 Y0 X1 Y1 TEXT    the same with text
//   copy-files PATH...            the files on the clipboard, their paths as text beside them
//   copy-text TEXT                text on the clipboard
//   paste                         the bar in front, then Ctrl+V
//   click X Y                     a left click
//   move-bar DX DY                presses on the bar, moves by (DX, DY), lets go
//   tray-menu                     opens the tray icon's menu as a right click would and
//                                 leaves it open: "menu X Y W H ours" (or "foreign")
//   keys KEY...                   presses and releases keys in turn: down, up, enter, escape
//   end-session                   tells the bar the user logs off, as Windows does
//   close CLASS TITLE             closes the top-level window of class CLASS titled TITLE, as its
//                                 close button would (#32770 for a message box)
//
// An argument "@FILE" stands for the whole content of FILE (UTF-8): texts and paths that are not
// ASCII travel that way, since wine hands a program its command line in the code page of the
// locale it runs in.
#include <windows.h>
// After windows.h, which they need.
#include <ole2.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring widen(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
  return out;
}

// The command line as UTF-8, "@FILE" replaced by the file's content.
std::vector<std::string> arguments() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (i > 0 && arg.size() > 1 && arg[0] == L'@') {
      std::string content;
      if (FILE* f = _wfopen(arg.c_str() + 1, L"rb")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) content.append(buffer, n);
        fclose(f);
      }
      args.push_back(content);
    } else {
      const int n = WideCharToMultiByte(CP_UTF8, 0, arg.c_str(), -1, nullptr, 0, nullptr, nullptr);
      std::string out(n > 0 ? n - 1 : 0, '\0');
      if (n > 1) WideCharToMultiByte(CP_UTF8, 0, arg.c_str(), -1, out.data(), n, nullptr, nullptr);
      args.push_back(out);
    }
  }
  LocalFree(argv);
  return args;
}

std::string narrow(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

HWND bar() { return FindWindowW(L"HamloWindow", nullptr); }

HGLOBAL fileList(const std::vector<std::wstring>& paths) {
  size_t units = 1;
  for (const auto& p : paths) units += p.size() + 1;
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + units * 2);
  auto* df = static_cast<DROPFILES*>(GlobalLock(mem));
  df->pFiles = sizeof(DROPFILES);
  df->fWide = TRUE;
  auto* out = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(df) + sizeof(DROPFILES));
  for (const auto& p : paths) {
    std::memcpy(out, p.c_str(), p.size() * 2);
    out += p.size() + 1;
  }
  GlobalUnlock(mem);
  return mem;
}

HGLOBAL unicodeText(const std::wstring& text) {
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
  std::memcpy(GlobalLock(mem), text.c_str(), (text.size() + 1) * 2);
  GlobalUnlock(mem);
  return mem;
}

// A data object holding one format, as a drag source offers it.
class Data final : public IDataObject {
 public:
  Data(CLIPFORMAT format, HGLOBAL mem) : format_(format), mem_(mem) {}
  ~Data() { GlobalFree(mem_); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDataObject) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* fe, STGMEDIUM* medium) override {
    if (QueryGetData(fe) != S_OK) return DV_E_FORMATETC;
    const SIZE_T size = GlobalSize(mem_);
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(copy), GlobalLock(mem_), size);
    GlobalUnlock(mem_);
    GlobalUnlock(copy);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = copy;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* fe) override {
    return fe->cfFormat == format_ && (fe->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    if (direction != DATADIR_GET) return E_NOTIMPL;
    FORMATETC fe{format_, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return SHCreateStdEnumFmtEtc(1, &fe, out);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }

 private:
  ULONG refs_ = 1;
  CLIPFORMAT format_;
  HGLOBAL mem_;
};

// The hand moving the pointer: each time OLE asks whether to go on (every 50 ms or so), the
// pointer moves a step towards the target; there it waits a few more questions, so that the
// target has seen the drag, and then the drop is let go.
class Source final : public IDropSource {
 public:
  Source(POINT from, POINT to) : from_(from), to_(to) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDropSource) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD) override {
    if (escape) return DRAGDROP_S_CANCEL;
    ++step_;
    if (step_ <= kSteps) {
      SetCursorPos(from_.x + (to_.x - from_.x) * step_ / kSteps,
                   from_.y + (to_.y - from_.y) * step_ / kSteps);
      return S_OK;
    }
    return step_ < kSteps + kLinger ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

 private:
  static constexpr int kSteps = 10;
  static constexpr int kLinger = 6;
  ULONG refs_ = 1;
  POINT from_, to_;
  int step_ = 0;
};

int drag(const std::vector<std::string>& args, bool text) {
  if (args.size() < 7) return 2;
  const POINT from{std::stoi(args[2]), std::stoi(args[3])};
  const POINT to{std::stoi(args[4]), std::stoi(args[5])};
  OleInitialize(nullptr);
  Data* data;
  if (text) {
    data = new Data(CF_UNICODETEXT, unicodeText(widen(args[6])));
  } else {
    std::vector<std::wstring> paths;
    for (size_t i = 6; i < args.size(); ++i) paths.push_back(widen(args[i]));
    data = new Data(CF_HDROP, fileList(paths));
  }
  SetCursorPos(from.x, from.y);
  Source source(from, to);
  DWORD effect = DROPEFFECT_NONE;
  const HRESULT hr = DoDragDrop(data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
  data->Release();
  if (hr == DRAGDROP_S_DROP) {
    say(effect == DROPEFFECT_COPY ? "dropped copy" : "dropped " + std::to_string(effect));
  } else {
    say("cancelled");
  }
  OleUninitialize();
  return 0;
}

void putOnClipboard(const std::vector<std::pair<UINT, HGLOBAL>>& entries) {
  for (int i = 0; i < 50 && !OpenClipboard(nullptr); ++i) Sleep(20);
  EmptyClipboard();
  for (const auto& [format, mem] : entries) SetClipboardData(format, mem);
  CloseClipboard();
}

void key(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof in);
}

// A button, or a move to (x, y) on the primary screen, as the mouse itself would report it.
void mouse(DWORD flags, int x = 0, int y = 0) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  if (flags & MOUSEEVENTF_MOVE) {
    in.mi.dwFlags |= MOUSEEVENTF_ABSOLUTE;
    in.mi.dx =
        (x * 65535 + GetSystemMetrics(SM_CXSCREEN) / 2) / (GetSystemMetrics(SM_CXSCREEN) - 1);
    in.mi.dy =
        (y * 65535 + GetSystemMetrics(SM_CYSCREEN) / 2) / (GetSystemMetrics(SM_CYSCREEN) - 1);
  }
  SendInput(1, &in, sizeof in);
}

BOOL CALLBACK findMenu(HWND window, LPARAM out) {
  wchar_t cls[16];
  if (IsWindowVisible(window) && GetClassNameW(window, cls, 16) && std::wstring(cls) == L"#32768") {
    *reinterpret_cast<HWND*>(out) = window;
    return FALSE;
  }
  return TRUE;
}

// Opens the tray icon's menu as a right click on the icon would, and leaves it open.
int trayMenu() {
  HWND window = bar();
  if (!window) {
    say("none");
    return 1;
  }
  // What the notification area sends the icon's window on a right click (WM_APP + 2, id 1).
  PostMessageW(window, WM_APP + 2, 1, WM_RBUTTONUP);
  HWND menu = nullptr;
  for (int i = 0; i < 100 && !menu; ++i) {
    Sleep(50);
    EnumWindows(findMenu, reinterpret_cast<LPARAM>(&menu));
  }
  if (!menu) {
    say("no menu");
    return 1;
  }
  RECT r;
  GetWindowRect(menu, &r);
  DWORD pid = 0;
  GetWindowThreadProcessId(menu, &pid);
  DWORD barPid = 0;
  GetWindowThreadProcessId(window, &barPid);
  say("menu " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
      std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top) +
      (pid == barPid ? " ours" : " foreign"));
  return 0;
}

}  // namespace

int main() {
  const std::vector<std::string> args = arguments();
  if (args.size() < 2) return 2;
  const std::string& command = args[1];
  const size_t argc = args.size();
  if (command == "find") {
    HWND window = bar();
    if (!window) {
      say("none");
      return 0;
    }
    RECT r;
    GetWindowRect(window, &r);
    const LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
    say("bar " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
        std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top) +
        (IsWindowVisible(window) ? " visible" : " hidden") +
        ((ex & WS_EX_TOPMOST) ? " topmost" : "") + ((ex & WS_EX_LAYERED) ? " layered" : "") +
        ((ex & WS_EX_TOOLWINDOW) ? " toolwindow" : ""));
    return 0;
  }
  if (command == "foreground") {
    HWND window = GetForegroundWindow();
    wchar_t cls[128] = {}, title[256] = {};
    if (window) {
      GetClassNameW(window, cls, 128);
      GetWindowTextW(window, title, 256);
    }
    say("foreground " + narrow(cls) + "|" + narrow(title));
    return 0;
  }
  if (command == "drag") return drag(args, false);
  if (command == "drag-text") return drag(args, true);
  if (command == "copy-files") {
    std::vector<std::wstring> paths;
    std::wstring names;
    for (size_t i = 2; i < argc; ++i) {
      paths.push_back(widen(args[i]));
      names += (i > 2 ? L"\r\n" : L"") + paths.back();
    }
    // A file manager's copy: the list, and the names as text for programs that take only text.
    putOnClipboard({{CF_HDROP, fileList(paths)}, {CF_UNICODETEXT, unicodeText(names)}});
    say("copied");
    return 0;
  }
  if (command == "copy-text" && argc > 2) {
    putOnClipboard({{CF_UNICODETEXT, unicodeText(widen(args[2]))}});
    say("copied");
    return 0;
  }
  if (command == "paste") {
    HWND window = bar();
    if (!window) return 1;
    SetForegroundWindow(window);
    Sleep(200);
    key(VK_CONTROL, false);
    key('V', false);
    key('V', true);
    key(VK_CONTROL, true);
    return 0;
  }
  if (command == "click" && argc > 3) {
    mouse(MOUSEEVENTF_MOVE, std::stoi(args[2]), std::stoi(args[3]));
    Sleep(100);
    mouse(MOUSEEVENTF_LEFTDOWN);
    Sleep(50);
    mouse(MOUSEEVENTF_LEFTUP);
    return 0;
  }
  if (command == "move-bar" && argc > 3) {
    HWND window = bar();
    if (!window) return 1;
    RECT r;
    GetWindowRect(window, &r);
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    const int dx = std::stoi(args[2]), dy = std::stoi(args[3]);
    mouse(MOUSEEVENTF_MOVE, x, y);
    Sleep(100);
    mouse(MOUSEEVENTF_LEFTDOWN);
    for (int i = 1; i <= 10; ++i) {
      Sleep(30);
      mouse(MOUSEEVENTF_MOVE, x + dx * i / 10, y + dy * i / 10);
    }
    Sleep(100);
    mouse(MOUSEEVENTF_LEFTUP);
    return 0;
  }
  if (command == "end-session") {
    // What Windows sends every top-level window when the user logs off.
    HWND window = bar();
    if (!window) return 1;
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000,
                        &answer);
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000,
                        &answer);
    return 0;
  }
  if (command == "tray-menu") return trayMenu();
  if (command == "keys") {
    // Virtual keys by name, pressed and released in turn.
    for (size_t i = 2; i < argc; ++i) {
      const std::string& name = args[i];
      const WORD vk = name == "down"    ? VK_DOWN
                      : name == "up"    ? VK_UP
                      : name == "enter" ? VK_RETURN
                                        : VK_ESCAPE;
      key(vk, false);
      key(vk, true);
      Sleep(50);
    }
    return 0;
  }
  if (command == "close" && argc > 3) {
    HWND window = FindWindowW(widen(args[2]).c_str(), widen(args[3]).c_str());
    if (!window) return 1;
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
  }
  return 2;
}
