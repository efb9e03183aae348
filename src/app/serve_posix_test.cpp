// The served program on POSIX: started with posix_spawn, stopped with signals, and what only
// POSIX lets a test see (another process's command line).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/serve_test_served.h"
#include "util/testing/png.h"
#include "util/testing/temp_dir.h"

namespace hamlo::app {

namespace fs = std::filesystem;

// Runs the served program as a child process with its output on two pipes, and tests what needs
// POSIX. The constructor stores the child's pid and the read ends of the pipes. readyLine and
// stderrText read those pipes, sendStopSignal signals the pid, and waitExit reaps the child and
// sets exited, which tells the destructor whether there is still a process to kill. Both tests go
// through Served, whose connect must come before any call, because the port is learned from the
// ready line.
struct ServedProcess::Impl {
  pid_t pid = -1;
  int out = -1, err = -1;
  bool exited = false;
};

namespace {

// The result points into the strings' own buffers, so the vector passed in must stay alive and
// unchanged until the spawn is done. The closing null marks the end of argv and envp for
// posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// The command line, then the environment added to it (the header's order).
ServedProcess::ServedProcess(const fs::path& home, const fs::path& bin,
                             const std::vector<std::string>& args,  // NOLINT(*-swappable-*)
                             const std::vector<std::string>& extraEnv)
    : impl_(std::make_unique<Impl>()) {
  std::vector<std::string> argStrings = args;
  // The environment is built from nothing, so a HAMLO_TOKEN or other setting in the tester's shell
  // does not reach the child.
  std::vector<std::string> env = {"HOME=" + home.string(),
                                  "PATH=" + bin.string() + ":/usr/bin:/bin"};
  if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());

  // Close-on-exec drops all four pipe ends in the child. The copies dup2 makes on 1 and 2 do not
  // carry the flag, so they stay open there.
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  auto argv = pointers(argStrings);
  auto envp = pointers(env);
  EXPECT_EQ(posix_spawn(&impl_->pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, reading would never come to an end of file, even after the
  // child had exited.
  close(outPipe[1]);
  close(errPipe[1]);
  impl_->out = outPipe[0];
  impl_->err = errPipe[0];
}

ServedProcess::~ServedProcess() {
  // A reaped pid may already belong to another process, so it must not be signalled once waitExit
  // has collected it.
  if (impl_->pid > 0 && !impl_->exited) {
    kill(impl_->pid, SIGKILL);
    waitpid(impl_->pid, nullptr, 0);
  }
  close(impl_->out);
  close(impl_->err);
}

std::string ServedProcess::readyLine() {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // The short poll lets the loop look at the deadline ten times a second. Reading single bytes
    // leaves everything after the newline in the pipe.
    pollfd p{impl_->out, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(impl_->out, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return "";
}

std::string ServedProcess::stderrText() {
  std::string text;
  char buf[4096];
  pollfd p{impl_->err, POLLIN, 0};
  while (poll(&p, 1, 200) > 0) {
    const ssize_t n = read(impl_->err, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

int ServedProcess::waitExit() {
  int status = 0;
  // 3000 tries 10 ms apart make the 30 s limit.
  for (int i = 0; i < 3000; ++i) {
    const pid_t done = waitpid(impl_->pid, &status, WNOHANG);
    if (done == impl_->pid) {
      impl_->exited = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -2;
}

bool ServedProcess::sendStopSignal(bool interrupt) {
  kill(impl_->pid, interrupt ? SIGINT : SIGTERM);
  return true;
}

int64_t ServedProcess::pid() const { return impl_->pid; }

bool ServedProcess::FakeDesktopOpener(const fs::path& bin, const fs::path& log) {
  testing::WriteFile(bin / "xdg-open",
                     "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> " + log.string() + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  return true;
}

namespace {

using ::testing::HasSubstr;

TEST(ServePosix, TheTokenStaysOutOfTheProcessList) {
  // Every local user can read a process's command line (ps); only its own user its
  // environment.
  testing::TempDir dir;
  fs::create_directories(dir / "home");
  Served app(dir / "home", dir / "bin", {"--token", "seen-by-ps"});
  app.connect();
  EXPECT_EQ(app.token, "seen-by-ps");
  EXPECT_EQ(app.ok("Ping"), "pong");
  // The arguments in this file are separated by zero bytes, hence the binary read into a string.
  // Finding "--token" first proves that the file was really read, since an empty text would also
  // lack the token.
  std::ifstream in("/proc/" + std::to_string(app.pid()) + "/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(cmdline, HasSubstr("--token"));
  EXPECT_THAT(cmdline, ::testing::Not(HasSubstr("seen-by-ps")));
  EXPECT_THAT(app.stderrText(), HasSubstr("HAMLO_TOKEN"));
  EXPECT_EQ(app.stop(), 0);
}

// The thumbnail tool ships beside the program on Linux: a dropped picture gets its thumbnail in
// the background, and the page fetches it by the item's id.
TEST(ServePosix, ADroppedPictureGetsItsThumbnail) {
  testing::TempDir dir;
  fs::create_directories(dir / "home");
  Served app(dir / "home", dir / "bin");
  app.connect();
  testing::WriteFile(dir / "红点.png", testing::OnePixelPng());
  const Json ids = app.ok("SaveDroppedPaths", {{(dir / "红点.png").string()}});
  ASSERT_EQ(ids.size(), 1u);
  const int64_t id = ids[0];
  auto thumbnails = [&](const std::string& size) {
    return app.ok("GetThumbnails", Json::array({Json::array({id}), size}));
  };
  // Made in the background: "" until then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (thumbnails("small")[0].get<std::string>().empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const std::string size : {"small", "large"}) {
    const Json urls = thumbnails(size);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_THAT(urls[0].get<std::string>(), ::testing::StartsWith("data:image/webp;base64,UklGR"));
  }
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace hamlo::app
