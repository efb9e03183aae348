// The hamlo program: loads the segmenter's dictionaries, builds the one App and runs it behind a
// shell until the window is gone or a signal asks it to stop.
//
//   hamlo                      the desktop window; browser mode when there is no display
//   hamlo --serve [--port N]   browser mode on 127.0.0.1:N (0: any free port; default 8377)
//         [--token T]          the secret the page sends; else $HAMLO_TOKEN, else random
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/app.h"
#include "app/operations.h"
#include "search/segmenter.h"
#include "shell/gtk/desktop.h"
#include "shell/http/http_shell.h"
#include "util/log.h"

namespace {

using namespace hamlo;

constexpr int kDefaultPort = 8377;

struct Flags {
  bool serve = false;
  int port = kDefaultPort;
  std::optional<std::string> token;
};

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr, "hamlo: %s\nusage: hamlo [--serve] [--port N] [--token T]\n", problem);
  std::exit(2);
}

Flags parseFlags(int argc, char** argv) {
  Flags flags;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("a flag needs a value");
      return argv[++i];
    };
    if (arg == "--serve") {
      flags.serve = true;
    } else if (arg == "--port") {
      const std::string text = value();
      char* end = nullptr;
      const long port = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || port < 0 || port > 65535) usage("bad --port");
      flags.port = static_cast<int>(port);
    } else if (arg == "--token") {
      flags.token = value();
      if (flags.token->empty()) usage("empty --token");
    } else if (arg == "--help" || arg == "-h") {
      usage("help");
    } else {
      usage("unknown argument");
    }
  }
  return flags;
}

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
  const char byte = 1;
  // Only async-signal-safe calls here.
  (void)!write(stopPipe[1], &byte, 1);
}

bool haveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

std::filesystem::path executableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  const Flags flags = parseFlags(argc, argv);

  // A page that goes away mid-answer must not kill the process. SIGINT and SIGTERM only wake
  // a watching thread through a pipe: linked libraries may start threads before main, so a
  // signal mask set here would not keep the signals off every thread.
  ::signal(SIGPIPE, SIG_IGN);
  if (pipe2(stopPipe, O_CLOEXEC) != 0) {
    Log("pipe: cannot watch for stop signals");
    return 1;
  }
  struct sigaction onStop {};
  onStop.sa_handler = onStopSignal;
  sigemptyset(&onStop.sa_mask);
  onStop.sa_flags = SA_RESTART;
  sigaction(SIGINT, &onStop, nullptr);
  sigaction(SIGTERM, &onStop, nullptr);

  if (auto loaded = search::LoadSegmenter(); !loaded) {
    Log(loaded.error().message());
    return 1;
  }

  const char* home = std::getenv("HOME");
  app::App app(app::Options{.home = home ? home : "", .exeDir = executableDir()});

  std::string token = flags.token.value_or("");
  if (token.empty()) {
    const char* env = std::getenv("HAMLO_TOKEN");
    token = env && *env ? env : shell::RandomToken();
  }
  std::unique_ptr<shell::Shell> desktop;
  if (!flags.serve && haveDisplay()) {
    auto opened = shell::OpenDesktop(
        executableDir(), shell::GtkOptions{
                             .instanceKey = home ? home : "",
                             .testControl = std::getenv("HAMLO_TEST_CONTROL") != nullptr,
                         });
    if (opened) {
      desktop = std::move(*opened);
    } else if (opened.error().is(shell::ErrNoDisplay)) {
      Log("没有 X 显示，改用浏览器模式");
    } else {
      Log(opened.error().message() + "，改用浏览器模式");
    }
  }
  shell::HttpShell httpShell(shell::ServeOptions{
      .port = flags.port,
      .token = token,
      .onReady =
          [](const std::string& url) {
            std::printf("serving %s\n", url.c_str());
            std::fflush(stdout);
          },
  });

  shell::Shell& shell = desktop ? *desktop : static_cast<shell::Shell&>(httpShell);

  std::thread([&shell] {
    char byte = 0;
    while (read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    shell.Quit();
  }).detach();

  shell::Bindings bindings{
      .startup = [&app](shell::Shell& s) { return app.startup(s); },
      .beforeClose = [&app](shell::Shell& s) { return app.beforeClose(s); },
      .shutdown = [&app](shell::Shell& s) { app.shutdown(s); },
      .call = [&app](std::string_view op,
                     const shell::Json& args) { return app::Call(app, op, args); },
  };
  if (auto ran = shell.Run(bindings); !ran) {
    // A second start that brought the running window forward.
    if (ran.error().is(shell::ErrHandedOver)) std::exit(0);
    Log(ran.error().message());
    // Fatal: nothing is cleaned up.
    std::fflush(stdout);
    std::_Exit(1);
  }
  // Skips the locals' destructors: the signal thread may still refer to the shell.
  std::exit(0);
}
