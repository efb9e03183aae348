// shell/shell.h
//
// What the backend needs of a shell: running the page with its calls into the backend and the
// life-cycle hooks, events to the page, quitting, and the desktop window when there is one
// (shell/window.h). The app depends only on these interfaces; the WebKitGTK window, browser mode
// (shell/http, no window) and the test fake implement them.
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

#include "shell/window.h"
#include "util/error.h"

namespace hamlo::shell {

using Json = nlohmann::ordered_json;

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
  // kOk only: when not empty, the result as JSON text the operation wrote itself, in place of
  // value (a search's hundred items are written faster than they are built into a Json).
  std::string written = {};
};

// JSON as the page receives it. Invalid UTF-8 in a stored text becomes U+FFFD rather than
// making the answer impossible to encode.
inline std::string PrintJSON(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The JSON text a successful call answers with.
inline std::string AnswerText(const CallResult& result) {
  if (!result.written.empty()) return result.written;
  return PrintJSON(result.value);
}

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

  // The desktop window, or nullptr when there is none (browser mode).
  virtual Window* DesktopWindow() = 0;

  // Sends an event to the page; the payload is the listener's single argument.
  virtual void Emit(const std::string& name, const Json& payload) = 0;
};

}  // namespace hamlo::shell
