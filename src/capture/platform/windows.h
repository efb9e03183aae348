// capture/platform/windows.h
//
// The Win32 side of the desktop: the clipboard's file list, the window in front, and the style
// and size of the app's own window ("HamloWindow"). Built only for Windows (mingw-w64 here); the
// X11 probes in x11.h are the Linux counterparts.
//
// Thread-safety: every function may run on any thread and keeps no state. ClipboardFiles opens
// and closes the clipboard within the call, on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/platform/foreground.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace hamlo::platform {

// Window classes of the WeChat client, compared exactly.
inline constexpr std::string_view kWeChatClasses[] = {"WeChatMainWndForPC", "WeChatLoginWinForPC",
                                                      "YesMonitorWnd"};

inline constexpr uint32_t kCfHDrop = 15;
inline constexpr int kGwlStyle = -16;
inline constexpr uint32_t kWsPopup = 0x80000000;
inline constexpr uint32_t kWsOverlappedWindow = 0x00CF0000;
inline constexpr uint32_t kWsVisible = 0x10000000;
inline constexpr uint32_t kSwpNoSize = 1, kSwpNoMove = 2, kSwpNoZOrder = 4, kSwpNoActivate = 16,
                          kSwpFrameChanged = 32;

bool IsWeChatClass(std::string_view className);

// The first `length` UTF-16 units as UTF-8, ending early at a NUL unit. An unpaired surrogate
// becomes U+FFFD.
std::string UTF16ToUTF8(const char16_t* units, size_t length);

// The style word for the bar (not resizable: frameless pop-up) or the expanded window
// (resizable, framed); both visible.
uint32_t WindowStyleFor(uint32_t style, bool resizable);

#ifdef _WIN32

// The file-list calls, replaceable in tests (a real clipboard cannot hold an entry of length 0).
struct ClipboardAPI {
  BOOL(WINAPI* isFormatAvailable)(UINT) = ::IsClipboardFormatAvailable;
  BOOL(WINAPI* open)(HWND) = ::OpenClipboard;
  HANDLE(WINAPI* getData)(UINT) = ::GetClipboardData;
  BOOL(WINAPI* close)() = ::CloseClipboard;
  UINT(WINAPI* dragQueryFile)(HDROP, UINT, LPWSTR, UINT) = ::DragQueryFileW;
};

// Absolute paths of the files on the clipboard, in clipboard order; empty when there are none
// or the clipboard is held by another program.
std::vector<std::string> ClipboardFiles(const ClipboardAPI& api = {});

ForegroundInfo GetForeground();

// The app's window: the top-level window of class "HamloWindow", else the first top-level
// window of this process with a non-empty rectangle; nullptr when there is none.
HWND appWindowHandle();

void setWindowResizable(bool resizable);

// What the bar sizing needs of the shell.
struct ShellSizing {
  std::function<void(int, int)> setMinSize;
  std::function<void(int, int)> setMaxSize;
  std::function<void(int, int)> setSize;
};

// The bar's exact size: frameless, limits of 1 × 1 to width × height, then the native size
// without moving (the shell's own size when the window cannot be found).
void setBarWindowSize(const ShellSizing& ctx, int width, int height);

#endif  // _WIN32

}  // namespace hamlo::platform
