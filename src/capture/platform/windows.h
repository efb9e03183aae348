// capture/platform/windows.h
//
// The Win32 side of the desktop: the clipboard's file list and the window in front. Built only
// for Windows (mingw-w64 here); the X11 probes in x11.h are the Linux counterparts. The bar's own
// window is the shell's (shell/win32/).
//
// Thread-safety: every function may run on any thread and keeps no state. ClipboardFiles opens
// and closes the clipboard within the call, on the calling thread.
#pragma once

#include <cstdint>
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

bool IsWeChatClass(std::string_view className);

// The first `length` UTF-16 units as UTF-8, ending early at a NUL unit. An unpaired surrogate
// becomes U+FFFD.
std::string UTF16ToUTF8(const char16_t* units, size_t length);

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

#endif  // _WIN32

}  // namespace hamlo::platform
