/*
 * Finds programs on PATH and hands a file to the desktop's opener as a separate process. The
 * caller does not wait for the opener: a detached thread collects its exit status.
 */
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "util/desktop.h"

extern char** environ;

namespace hamlo {

namespace fs = std::filesystem;

namespace {

// stat follows symbolic links, so a link to a program counts. One execute bit is enough, whether
// for owner, group or others.
bool isExecutableFile(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

std::optional<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return name;
    return std::nullopt;
  }
  const char* env = std::getenv("PATH");
  std::string_view rest = env ? env : "";
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      const fs::path candidate = fs::path(dir) / name;
      if (isExecutableFile(candidate)) return candidate.string();
    }
    // Must come before the prefix is removed: npos + 1 wraps to 0, and the loop would repeat the
    // last entry forever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Status OpenWithDesktop(const std::string& path) {
  std::vector<std::string> argv = {"xdg-open", path};
  std::vector<char*> args;
  // These pointers refer into the strings of `argv`, which must stay unchanged until the spawn
  // call returns.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The opened application may live far longer than we do: it must not inherit our sockets
  // or the storage lock.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so `rc` is read and not errno.
  if (rc != 0) return Failf("start xdg-open: {}", std::strerror(rc));
  // Waiting for the child keeps it from staying behind as a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace hamlo
