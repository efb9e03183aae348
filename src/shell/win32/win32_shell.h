// shell/win32/win32_shell.h
//
// The desktop on Windows, a peer of the GTK window behind the same seam (shell.h, window.h): the
// bar is a native layered window of this program (bar_window.h) and the library window is the
// page in browser mode, served by this program's own HttpShell on a free loopback port and shown
// by Microsoft Edge as an application window (library_window.h). The app sees this shell as its
// desktop window: ShowBar closes the library window and shows the bar at its place;
// ShowExpanded hides the bar and opens the library window at the place and size the window
// modes chose, or brings the open one forward; Geometry is the bar's, or the library window's
// while it is open. When the user closes the library window the bar comes back, as "‹ 收起"
// brings it back.
//
// The bar takes what the page's bar takes, with the same operations: files and text dropped on
// it (SaveDroppedPaths, SavePastedText), Ctrl+V (PasteClipboard: files first, else text), a
// click (ExpandWindow); it polls the due tasks for its badge (ListTasks, as the page does) and
// wears the current skin ("skin_id"). A tray icon offers 展开 and 退出. One program per user
// and storage: a second start asks the running one to come forward (single_instance.h) and Run
// returns ErrHandedOver.
//
// Threads: the bar, the tray and every window call run on the thread that called Run, in its
// message loop; the HTTP shell runs on a thread of its own (its start-up and shut-down hooks
// there), and the bar's own calls into the app on a small pool of workers.
//
// Thread-safety: every Shell and Window method may be called from any thread; those that touch
// windows are handed to the message loop's thread and wait for it.
#pragma once

#include <memory>

#include "shell/desktop.h"
#include "shell/shell.h"

namespace hamlo::shell::win32 {

class Win32Shell : public Shell, public Window {
 public:
  explicit Win32Shell(DesktopOptions options);
  ~Win32Shell() override;

  // Makes the bar's window (hidden); false when no window can be made here.
  bool Prepare();

  Status Run(const Bindings& bindings) override;
  void Quit() override;
  Window* DesktopWindow() override { return this; }
  void Emit(const std::string& name, const Json& payload) override;

  void ShowBar(Rect bar) override;
  void ShowExpanded(Rect rect, Size minimum) override;
  Rect Geometry() override;
  Result<std::vector<Screen>> Screens() override;

  Result<std::string> QuestionDialog(const std::string& title, const std::string& message,
                                     const std::string& defaultButton,
                                     const std::string& cancelButton) override;
  Status InfoDialog(const std::string& title, const std::string& message,
                    const std::string& button) override;
  Result<std::vector<std::string>> OpenFilesDialog(const std::string& title,
                                                   const FileChoice& choice) override;
  std::vector<std::string> ClipboardFiles() override;
  Result<std::string> ClipboardText() override;
  platform::ForegroundProbe Foreground() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hamlo::shell::win32
