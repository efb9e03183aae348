/*
 * Spawns a program with its output streams on two pipes, reads both until they end or the deadline
 * passes, then collects the exit status. Polling the pipes together keeps a child that fills one
 * from blocking while the other is awaited.
 */
#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "util/fs.h"

extern char** environ;

namespace hamlo {
namespace {

using namespace std::chrono;

struct Pipe {
  // -1 marks an end that is not open, which the destructor leaves alone.
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

Status makePipe(Pipe& p) {
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copies dup2 makes on 1
  // and 2 lack the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(Error(std::strerror(errno)).wrap("pipe"));
  p.read = fds[0];
  p.write = fds[1];
  return {};
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status) == 0 ? "" : fmt::format("exit status {}", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", strsignal(WTERMSIG(status)));
  return "unknown wait status";
}

}  // namespace

Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, milliseconds timeout) {
  if (argv.empty()) return Fail(Error("no program to run"));
  Pipe out, err;
  if (auto st = makePipe(out); !st) return Fail(st.error());
  if (auto st = makePipe(err); !st) return Fail(st.error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail(SysError("fork/exec", argv[0], rc));
  ::close(out.write);
  ::close(err.write);
  // The parent's write ends are closed by now, since a reader sees end of file only once no write
  // end is open; -1 keeps the destructor from closing them again.
  out.write = err.write = -1;

  ProcessResult result;
  const auto deadline = steady_clock::now() + timeout;
  bool timedOut = false;
  std::array<pollfd, 2> fds{{{out.read, POLLIN, 0}, {err.read, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  std::array<char, 1 << 16> buffer;
  int open = 2;
  while (open > 0) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // At most one second a turn, which also keeps the value within int.
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      // A hang-up is read too, since data may still be waiting; a read of 0 bytes marks the real
      // end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished stream drops out.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The time-out is tested first, since the wait status of a killed child names just the signal.
  // Whole seconds are printed: 1500 ms reads as 1.
  result.runError =
      timedOut ? fmt::format("运行超过 {} 秒，已终止", duration_cast<seconds>(timeout).count())
               : describeStatus(status);
  return result;
}

}  // namespace hamlo
