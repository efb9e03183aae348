/*
 * Answers from /proc, the environment and getpid; a failed path lookup gives an empty path. The
 * stream switch is empty because POSIX streams do not translate newlines.
 */
#include "util/platform.h"

#include <unistd.h>

#include <cstdlib>

namespace hamlo {

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : exe.parent_path();
}

std::filesystem::path HomeDir() {
  const char* home = std::getenv("HOME");
  return home ? std::filesystem::path(home) : std::filesystem::path();
}

void UseBinaryStandardStreams() {}

int64_t CurrentProcessId() { return ::getpid(); }

}  // namespace hamlo
