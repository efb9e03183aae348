// shell/window.h
//
// The desktop window, as the app asks for it: in intents, not in geometry primitives. The app
// decides where the bar or the expanded window goes (app/window_modes.h); a window only knows
// how to show itself in each mode on its own desktop, with whatever that desktop needs to get it
// right (the GTK window's size hints and nudge, a Win32 window's styles). With the window come
// the things only a desktop has: screens, native dialogs, the clipboard and the probe of the
// window in front.
//
// Thread-safety: every method may be called from any thread; a window that must work on a
// thread of its own hands the call over and waits for it.
#pragma once

#include <string>
#include <vector>

#include "capture/platform/foreground.h"
#include "util/error.h"

namespace hamlo::shell {

struct Size {
  int Width = 0;
  int Height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const Rect&) const = default;
};

// What an open-file dialog offers besides its title.
struct FileChoice {
  bool multiple = true;  // several files selectable
  std::string folder;    // where it opens (UTF-8); empty, or a folder that is not there: anywhere
  // One filter, with "所有文件" beside it: its name and its patterns ("*.zip", matched in any
  // case). No patterns: every file, no filter.
  std::string filterName;
  std::vector<std::string> patterns;
};

struct Screen {
  int Width = 0;
  int Height = 0;
  // Used when Width or Height is not positive (some desktops report only the logical size).
  int LogicalWidth = 0;
  int LogicalHeight = 0;
  bool IsPrimary = false;
};

class Window {
 public:
  virtual ~Window() = default;

  // The bar: frameless, always on top, held at exactly bar's size (never maximised), at bar's
  // place.
  virtual void ShowBar(Rect bar) = 0;
  // The expanded window: framed, resizable down to minimum, no longer on top, at rect.
  virtual void ShowExpanded(Rect rect, Size minimum) = 0;
  // Where the window is and how large. While a resize is still under way this is the size asked
  // for: a close in between saves that, not the size left behind.
  virtual Rect Geometry() = 0;
  virtual Result<std::vector<Screen>> Screens() = 0;

  // The question dialog; returns the text of the button the user chose ("" when closed).
  virtual Result<std::string> QuestionDialog(const std::string& title, const std::string& message,
                                             const std::string& defaultButton,
                                             const std::string& cancelButton) = 0;
  virtual Status InfoDialog(const std::string& title, const std::string& message,
                            const std::string& button) = 0;
  // The chosen files' absolute paths; an empty list when cancelled.
  virtual Result<std::vector<std::string>> OpenFilesDialog(const std::string& title,
                                                           const FileChoice& choice) = 0;

  // Absolute paths of files on the clipboard (copied in a file manager); empty when none.
  virtual std::vector<std::string> ClipboardFiles() = 0;
  virtual Result<std::string> ClipboardText() = 0;
  // The probe of the window in front, or an empty function when the desktop cannot tell.
  virtual platform::ForegroundProbe Foreground() = 0;
};

}  // namespace hamlo::shell
