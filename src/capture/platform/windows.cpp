// The Win32 probes and window style, straight onto user32, shell32 and kernel32.
#include "capture/platform/windows.h"

#include <shellapi.h>

namespace hamlo::platform {
namespace {

std::string narrow(const wchar_t* units, size_t length) {
  return UTF16ToUTF8(reinterpret_cast<const char16_t*>(units), length);
}

}  // namespace

std::vector<std::string> ClipboardFiles(const ClipboardAPI& api) {
  std::vector<std::string> files;
  if (!api.isFormatAvailable(kCfHDrop)) return files;
  if (!api.open(nullptr)) return files;
  // The clipboard belongs to the thread that opened it until it is closed: close on every way
  // out.
  struct Closer {
    const ClipboardAPI& api;
    ~Closer() { api.close(); }
  } closer{api};

  // The handle is the file list itself; DragQueryFileW reads it without locking.
  auto drop = static_cast<HDROP>(api.getData(kCfHDrop));
  if (drop == nullptr) return files;
  const UINT count = api.dragQueryFile(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = api.dragQueryFile(drop, i, nullptr, 0);
    if (length == 0) continue;
    std::wstring buffer(length + 1, L'\0');
    api.dragQueryFile(drop, i, buffer.data(), length + 1);
    files.push_back(narrow(buffer.data(), length));
  }
  return files;
}

ForegroundInfo GetForeground() {
  ForegroundInfo info;
  HWND window = ::GetForegroundWindow();
  if (window == nullptr) return info;
  wchar_t title[512];
  const int titleLength = ::GetWindowTextW(window, title, 512);
  if (titleLength > 0) info.Title = narrow(title, static_cast<size_t>(titleLength));
  wchar_t className[256];
  const int classLength = ::GetClassNameW(window, className, 256);
  const std::string cls =
      classLength > 0 ? narrow(className, static_cast<size_t>(classLength)) : std::string();
  info.IsWeChat = IsWeChatClass(cls);
  return info;
}

namespace {

BOOL CALLBACK firstOwnWindow(HWND window, LPARAM found) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  if (pid != ::GetCurrentProcessId()) return TRUE;
  RECT r;
  if (!::GetWindowRect(window, &r) || r.left >= r.right || r.top >= r.bottom) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

}  // namespace

HWND appWindowHandle() {
  if (HWND window = ::FindWindowW(L"HamloWindow", nullptr)) return window;
  HWND found = nullptr;
  ::EnumWindows(firstOwnWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

void setWindowResizable(bool resizable) {
  HWND window = appWindowHandle();
  if (window == nullptr) return;
  const auto style = static_cast<uint32_t>(::GetWindowLongW(window, kGwlStyle));
  if (style == 0) return;
  const uint32_t next = WindowStyleFor(style, resizable);
  if (next == style) return;
  ::SetWindowLongW(window, kGwlStyle, static_cast<LONG>(next));
  ::SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 kSwpNoSize | kSwpNoMove | kSwpNoZOrder | kSwpNoActivate | kSwpFrameChanged);
}

void setBarWindowSize(const ShellSizing& ctx, int width, int height) {
  setWindowResizable(false);
  ctx.setMinSize(1, 1);
  ctx.setMaxSize(width, height);
  HWND window = appWindowHandle();
  if (window == nullptr) {
    ctx.setSize(width, height);
    return;
  }
  ::SetWindowPos(window, nullptr, 0, 0, width, height, kSwpNoMove | kSwpNoZOrder | kSwpNoActivate);
}

}  // namespace hamlo::platform
