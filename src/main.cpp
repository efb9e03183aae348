// The hamlo program: loads the segmenter's dictionaries, builds the one App and runs it behind a
// shell until the window is gone or a signal asks it to stop.
//
//   hamlo                      the desktop window; browser mode when there is no display
//   hamlo --serve [--port N]   browser mode on 127.0.0.1:N (0: any free port; default 8377)
//   hamlo backup FILE          a backup of the library into FILE, while the program may run
//   hamlo restore FILE [--force]  the library from a backup (the program must not be running)
//   hamlo --version
//   HAMLO_TOKEN=T              the secret the page sends in browser mode; else random
//         [--token T]          the same secret on the command line, where every local user
//                              can read it in the process list: kept for old scripts only
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/app.h"
#include "app/library_commands.h"
#include "app/operations.h"
#include "app/os.h"
#include "chinese/segmenter.h"
#include "shell/desktop.h"
#include "shell/http/http_shell.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/platform.h"
#include "util/version.h"

namespace {

using namespace hamlo;

constexpr int kDefaultPort = 8377;

struct Flags {
  bool serve = false;
  int port = kDefaultPort;
  std::optional<std::string> token;
};

constexpr const char* kUsage =
    "用法: hamlo [--serve] [--port N]\n"
    "      hamlo backup 文件           把资料库备份到一个文件（窖窖运行时也可以）\n"
    "      hamlo restore 文件 [--force]  从备份恢复资料库（先退出窖窖；资料库不是空的时需要 "
    "--force）\n"
    "      hamlo --version             显示版本\n"
    "  --serve      浏览器模式：在 127.0.0.1 上提供页面（没有图形界面时也会改用这个模式）\n"
    "  --port N     浏览器模式的端口，默认 8377；0 表示任选一个空闲端口\n"
    "  --token T    浏览器模式的访问令牌。不建议使用：命令行对本机所有用户可见（ps），\n"
    "               拿到令牌就能读写整个资料库。请改用环境变量 HAMLO_TOKEN。\n"
    "环境变量:\n"
    "  HAMLO_TOKEN  浏览器模式的访问令牌，页面每次调用都要带上它；不设置时每次启动随机生成\n";

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr, "hamlo: %s\n%s", problem, kUsage);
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
      // Out of /proc/<pid>/cmdline from here on: what ps shows other users is this memory. (On
      // Windows the system keeps a copy of its own, which only this user can read.)
      std::memset(argv[i], 'x', std::strlen(argv[i]));
    } else if (arg == "--version") {
      std::printf("hamlo %.*s\n", static_cast<int>(Version().size()), Version().data());
      std::exit(0);
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      usage("unknown argument");
    }
  }
  return flags;
}

// `hamlo backup FILE` and `hamlo restore FILE [--force]`; false for any other command line.
bool runLibraryCommand(int argc, char** argv, int& status) {
  if (argc < 2) return false;
  const std::string_view command = argv[1];
  if (command != "backup" && command != "restore") return false;
  std::optional<std::filesystem::path> file;
  bool force = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (command == "restore" && arg == "--force") {
      force = true;
    } else if (!file && !arg.starts_with("--")) {
      file = PathFromUTF8(arg);
    } else {
      usage("unknown argument");
    }
  }
  if (!file) usage("backup 和 restore 需要一个备份文件名");
  const app::LibraryCommand library{
      .home = HomeDir(), .exeDir = ExecutableDir(), .archive = *file, .force = force};
  if (command == "backup") {
    status = app::RunBackupCommand(library);
    return true;
  }
  // The index is rebuilt with the segmenter.
  if (auto loaded = search::LoadSegmenter(); !loaded) {
    Log(loaded.error().message());
    status = 1;
    return true;
  }
  status = app::RunRestoreCommand(library);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The ready line and the log are read by programs, which split lines at "\n".
  UseBinaryStandardStreams();
  if (int status = 0; runLibraryCommand(argc, argv, status)) return status;
  const Flags flags = parseFlags(argc, argv);

  // The token grants the whole library. The environment is readable only by the same user;
  // it is taken out of it so that the extraction tool and opened files do not inherit it.
  std::string token = flags.token.value_or("");
  if (const char* env = std::getenv("HAMLO_TOKEN"); env && *env && token.empty()) token = env;
  app::ForgetEnv("HAMLO_TOKEN");
  if (flags.token) {
    Log("提示：--token 的值在进程列表中对本机其他用户可见，请改用环境变量 HAMLO_TOKEN");
  }
  if (token.empty()) token = shell::RandomToken();

  if (auto loaded = search::LoadSegmenter(); !loaded) {
    Log(loaded.error().message());
    return 1;
  }

  const std::filesystem::path home = HomeDir();
  app::App app(app::Options{.home = home, .exeDir = ExecutableDir()});

  // Where the page is served, for whoever started the program (tests read it too).
  auto announce = [](const std::string& url) {
    std::printf("serving %s\n", url.c_str());
    std::fflush(stdout);
  };
  std::unique_ptr<shell::Shell> desktop;
  if (!flags.serve) {
    auto opened = shell::OpenDesktop(
        ExecutableDir(), shell::DesktopOptions{
                             .instanceKey = home.string(),
                             .testControl = std::getenv("HAMLO_TEST_CONTROL") != nullptr,
                             .token = token,
                             .onReady = announce,
                         });
    if (opened) {
      desktop = std::move(*opened);
    } else {
      Log(opened.error().message() + "，改用浏览器模式");
    }
  }
  shell::HttpShell httpShell(shell::ServeOptions{
      .port = flags.port,
      .token = token,
      .onReady = announce,
  });

  shell::Shell& shell = desktop ? *desktop : static_cast<shell::Shell&>(httpShell);

  if (auto watching = app::WatchStopRequests([&shell] { shell.Quit(); }); !watching) {
    Log(watching.error().wrap("cannot watch for stop requests").message());
    return 1;
  }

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
  // Skips the locals' destructors: the stop watcher may still refer to the shell.
  std::exit(0);
}
