// shell/gtk/gtk_shell.h
//
// The desktop window on GTK 3 (X11 backend, so that the window can be placed) with a WebKitGTK
// web view. The page is served from the program through the "app" scheme (app://hamlo/...). Its
// calls arrive through the script-message handler "hamlo" as {op, args}; they run on a small
// pool of workers and are answered on the GTK main thread. Native file drops reach the page as
// window.__hamloDrop(x, y, paths) (drops.h), events as window.__hamloEmit(name, payload).
//
// The bar is pinned at its size by geometry hints on a window that stays resizable (a window
// made non-resizable is not held at 48 × 48), and its size is changed by a pixel and back a
// moment after it is shown: some window managers keep the expanded window's size hints until
// the size changes once more. The expanded window clears the hints, gets its frame back and
// receives its minimum size only once it has reached its new size.
//
// One window per user and storage: a second start hands over to the running one, which comes
// forward, and Run returns ErrHandedOver.
//
// Thread-safety: every Shell method may be called from any thread; those that touch GTK run on
// the main thread and wait for it.
//
// Built as the module the program loads only when it opens a window (see desktop.h).
#pragma once

#include <memory>
#include <string>

#include "shell/desktop.h"
#include "shell/shell.h"

namespace hamlo::shell {

// True when a GTK window can be opened here (an X display; GDK_BACKEND is forced to x11).
bool CanOpenDesktop();

class GtkShell : public Shell, public Window {
 public:
  explicit GtkShell(DesktopOptions options);
  ~GtkShell() override;

  Status Run(const Bindings& bindings) override;
  void Quit() override;
  Window* DesktopWindow() override { return this; }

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

  void Emit(const std::string& name, const Json& payload) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hamlo::shell
