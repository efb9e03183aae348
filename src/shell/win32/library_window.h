// shell/win32/library_window.h
//
// The library window on Windows: the page in browser mode, opened in an application window of
// its own by Microsoft Edge (--app=<url>, a profile folder of ours, the place and size the
// window modes chose). Without Edge the page opens in the default browser, where no window of
// ours can be placed, found or closed.
//
// Edge is found through the registry's App Paths entry for msedge.exe (the user's, then the
// machine's), then in the Program Files folders. Its window is the visible top-level window of
// the process started, or, when that process handed the page to an Edge already running on the
// same profile and exited, a visible Edge window titled as the library page titles itself.
//
// Thread-safety: one thread (the shell's main thread) only.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/window.h"
#include "util/error.h"

namespace hamlo::shell::win32 {

// The page's title in the library window; Edge shows it as the window's.
inline constexpr wchar_t kLibraryTitle[] = L"窖窖";

// Edge's arguments for the library window.
std::vector<std::wstring> EdgeArguments(const std::string& url,
                                        const std::filesystem::path& profile, Rect rect);

// The library window's Edge profile: <local application data>\hamlo\edge-profile (the
// LOCALAPPDATA variable first, as a user or a test sets it, then Windows' known folder), or
// root\edge-profile where neither names one. Outside the storage root: Edge keeps files of its
// profile open while the window is open, and Windows renames no folder holding an open file, so
// a profile inside the root would keep a restore from putting the restored root in place.
std::filesystem::path EdgeProfile(const std::filesystem::path& root);

// msedge.exe, or nullopt when this machine has none.
std::optional<std::filesystem::path> FindEdge();

class LibraryWindow {
 public:
  LibraryWindow() = default;
  ~LibraryWindow();
  LibraryWindow(const LibraryWindow&) = delete;
  LibraryWindow& operator=(const LibraryWindow&) = delete;

  // Opens the page at `rect` with Edge (`edge`, or the default browser when empty). An error
  // when neither could be started.
  Status Open(const std::optional<std::filesystem::path>& edge, const std::string& url,
              const std::filesystem::path& profile, Rect rect);
  // True from Open until the window is closed (by us or the user). Always false for the
  // default browser, whose tab is not ours to track.
  bool IsOpen();
  // Its place and size: the window's when it can be found, else the last seen or asked for.
  Rect Geometry();
  // Brings it to the front; false when there is no window of ours to bring.
  bool BringForward();
  // Asks it to close (as its close button would); forgets it either way.
  void Close();
  // The window, or nullptr before it appeared or after it went.
  HWND Handle();

 private:
  HWND find();

  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  HWND window_ = nullptr;
  bool seen_ = false;       // the window appeared once
  ULONGLONG exitedAt_ = 0;  // when the process started was first seen to have ended
  Rect rect_;
};

}  // namespace hamlo::shell::win32
