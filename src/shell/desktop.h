// shell/desktop.h
//
// Opening the desktop window, whichever the platform's is.
//
// Linux: the GTK shell lives in a module beside the program (hamlo-gtk.so), loaded only when a
// window is wanted: linking WebKitGTK into the program would make every start, browser mode
// included, map and relocate some 180 shared libraries before main. The module takes the
// program's own code (util, page, probes) from the program, which exports it (gtk/desktop.cpp).
//
// Windows: the bar is a native window of the program and the library window is the page in
// browser mode, served by the program and shown by Microsoft Edge (win32/win32_shell.h).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell.h"
#include "util/error.h"

namespace hamlo::shell {

// Run found a running window and brought it forward; the caller exits normally.
extern const Error ErrHandedOver;
// OpenDesktop: no display could be opened here.
extern const Error ErrNoDisplay;

struct DesktopOptions {
  std::string title = "窖窖";
  int width = 48;
  int height = 48;
  // Names the running instance a second start looks for (the storage's home folder).
  std::string instanceKey;
  // Test builds of the desktop suite: lets the control socket evaluate script in the page.
  bool testControl = false;
  // Windows, which serves the page to its library window: the secret the page sends, and a
  // hook called with the page's URL once it is served (as browser mode's).
  std::string token;
  std::function<void(const std::string& url)> onReady;
};

// The GTK module's entry point: a new window shell, or null when no display can be opened.
using OpenDesktopFn = Shell* (*)(const DesktopOptions*);
inline constexpr const char* kOpenDesktopSymbol = "hamlo_open_desktop";
inline constexpr const char* kDesktopModule = "hamlo-gtk.so";

// The desktop window's shell. ErrNoDisplay when there is no display (on Linux DISPLAY and
// WAYLAND_DISPLAY unset: the module is not loaded; on Windows no window can be made); another
// error, naming the module, when the Linux module cannot be loaded.
Result<std::unique_ptr<Shell>> OpenDesktop(const std::filesystem::path& dir,
                                           const DesktopOptions& options);

}  // namespace hamlo::shell
