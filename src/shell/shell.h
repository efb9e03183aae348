// shell/shell.h
//
// What the backend needs of a desktop shell: the one window (position, size, limits, always on
// top, frame), the screens, the three native dialogs, the clipboard, events to the page, quitting,
// and the life-cycle hooks with the page's calls into the backend. The app depends only on this
// interface; the WebKitGTK window, browser mode (shell/http) and the test fake implement it.
//
// Thread-safety: every method may be called from any thread. Emit in particular is called from
// the extraction workers while the page's calls run on threads of their own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/platform/foreground.h"
#include "util/error.h"

namespace hamlo::shell {

using Json = nlohmann::ordered_json;

struct Screen {
  int Width = 0;
  int Height = 0;
  // Used when Width or Height is not positive (some shells report only the logical size).
  int LogicalWidth = 0;
  int LogicalHeight = 0;
  bool IsPrimary = false;
};

// The outcome of one call from the page. Browser mode maps the codes onto HTTP statuses.
struct CallResult {
  enum class Code {
    kOk,                // value holds the JSON result (null for "nothing")
    kFailed,            // the operation's own error; error holds its text
    kBadArguments,      // wrong number or types of arguments; error says which
    kUnknownOperation,  // no operation of that name
  };
  Code code = Code::kOk;
  Json value;
  std::string error;
};

class Shell;

// What the shell calls back into. startup runs once before the page may call anything; a
// failure ends Run with that error. beforeClose runs when the user closes the window (return
// false to let the close go ahead); shutdown runs once, last, after the page can no longer call.
struct Bindings {
  std::function<Status(Shell&)> startup;
  std::function<bool(Shell&)> beforeClose;
  std::function<void(Shell&)> shutdown;
  std::function<CallResult(std::string_view operation, const Json& args)> call;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs until the window is gone or Quit is called; returns the startup hook's error, or a
  // failure of the shell itself.
  virtual Status Run(const Bindings& bindings) = 0;
  // Ends Run soon; the shutdown hook still runs. Safe from any thread and from signal-watching
  // threads.
  virtual void Quit() = 0;

  // False when there is no real window (browser mode): then the window operations below keep
  // no meaningful geometry and nothing should be saved from them.
  virtual bool HasWindow() const = 0;

  virtual std::pair<int, int> WindowPosition() = 0;
  virtual void SetWindowPosition(int x, int y) = 0;
  virtual std::pair<int, int> WindowSize() = 0;
  virtual void SetWindowSize(int width, int height) = 0;
  virtual void SetMinSize(int width, int height) = 0;
  // 0 × 0 means no maximum.
  virtual void SetMaxSize(int width, int height) = 0;
  virtual void SetAlwaysOnTop(bool onTop) = 0;
  virtual void Unmaximise() = 0;
  virtual Result<std::vector<Screen>> Screens() = 0;
  // Switches between the frameless fixed bar and a framed, resizable window; does nothing
  // when the native window cannot be found.
  virtual void SetResizable(bool resizable) = 0;
  // Sets the native window's size exactly, without moving it and past the shell's own size
  // rules; false when the native window cannot be found (the caller then uses SetWindowSize).
  virtual bool SetExactSize(int width, int height) = 0;

  // The question dialog; returns the text of the button the user chose ("" when closed).
  virtual Result<std::string> QuestionDialog(const std::string& title, const std::string& message,
                                             const std::string& defaultButton,
                                             const std::string& cancelButton) = 0;
  virtual Status InfoDialog(const std::string& title, const std::string& message,
                            const std::string& button) = 0;
  // Several files selectable, no filter, no start folder; an empty list when cancelled.
  virtual Result<std::vector<std::string>> OpenFilesDialog(const std::string& title) = 0;

  // Absolute paths of files on the clipboard (copied in a file manager); empty when none.
  virtual std::vector<std::string> ClipboardFiles() = 0;
  virtual Result<std::string> ClipboardText() = 0;
  // The probe of the window in front, or an empty function when the shell cannot tell.
  virtual platform::ForegroundProbe Foreground() = 0;

  // Sends an event to the page; the payload is the listener's single argument.
  virtual void Emit(const std::string& name, const Json& payload) = 0;
};

}  // namespace hamlo::shell
