// shell/http/http_shell.h
//
// Browser mode: the backend behind a loopback HTTP server, with the embedded page at "/".
//
//   POST /api/call/<Operation>   body: JSON array of the positional arguments,
//                                header X-Hamlo-Token: <token>
//     200 and the JSON result (null for nothing), or {"error": "<text>"} with
//     400 (the operation's error, bad arguments or body), 404 (unknown operation),
//     401 (missing or wrong token), 403 (Host is not this loopback address and port),
//     413 (body too large).
//   GET /api/events?token=<token>  Server-Sent Events, "event: <name>" and "data: <JSON>",
//     in emission order, for as long as the client stays.
//   POST /api/upload?name=<file name>  a dropped or pasted file's bytes -> {"path": ...}
//     (shell/http/upload.h)
//   POST /api/quit  ends the program, as quitting the window would.
//
// There is no desktop window here: the page asks, chooses files and pastes by itself.
//
// Connections are served by LoopbackServer (loopback_server.h): a slow or silent client holds no
// thread, calls run on a pool of workers and every event stream on a thread of its own.
//
// Thread-safety: every method may be called from any thread; calls are served on a pool of
// threads, so operations overlap.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell.h"

namespace hamlo::shell {

struct ServeOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::string token;
  // Called once the server accepts calls, with the page's URL (token in the fragment).
  std::function<void(const std::string& url)> onReady;
  size_t maxBodyBytes = 64u << 20;
  // A request head (request line and headers) not complete this long after the connection
  // opened is dropped with its connection.
  std::chrono::milliseconds headTimeout{5000};
};

class HttpShell : public Shell {
 public:
  explicit HttpShell(ServeOptions options);
  ~HttpShell() override;

  Status Run(const Bindings& bindings) override;
  void Quit() override;
  Window* DesktopWindow() override { return nullptr; }
  // The port actually bound; 0 before Run has bound it.
  int port() const;

  void Emit(const std::string& name, const Json& payload) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 32 random bytes in hex, for a run's token.
std::string RandomToken();

}  // namespace hamlo::shell
