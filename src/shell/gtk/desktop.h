// shell/gtk/desktop.h
//
// Opening the desktop window. The GTK shell lives in a module beside the program
// (hamlo-gtk.so), loaded only when a window is wanted: linking WebKitGTK into the program would
// make every start, browser mode included, map and relocate some 180 shared libraries before
// main. The module takes the program's own code (util, page, probes) from the program, which
// exports it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "shell/shell.h"
#include "util/error.h"

namespace hamlo::shell {

// Run found a running window and brought it forward; the caller exits normally.
extern const Error ErrHandedOver;
// OpenDesktop: no X display could be opened here.
extern const Error ErrNoDisplay;

struct GtkOptions {
  std::string title = "窖窖";
  int width = 48;
  int height = 48;
  // Names the running instance a second start looks for (the storage's home folder).
  std::string instanceKey;
  // Test builds of the desktop suite: lets the control socket evaluate script in the page.
  bool testControl = false;
};

// The module's entry point: a new window shell, or null when no display can be opened.
using OpenDesktopFn = Shell* (*)(const GtkOptions*);
inline constexpr const char* kOpenDesktopSymbol = "hamlo_open_desktop";
inline constexpr const char* kDesktopModule = "hamlo-gtk.so";

// Loads the module from `dir` and opens the window shell. ErrNoDisplay when there is no
// display (DISPLAY and WAYLAND_DISPLAY unset: the module is not loaded); another error, naming
// the module, when it cannot be loaded. On Windows (no_desktop.cpp) there is no window yet: an
// error saying so, and the program serves the page in browser mode.
Result<std::unique_ptr<Shell>> OpenDesktop(const std::filesystem::path& dir,
                                           const GtkOptions& options);

}  // namespace hamlo::shell
