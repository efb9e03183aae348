#include "util/platform.h"

#include <unistd.h>

namespace hamlo {

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : exe.parent_path();
}

void UseBinaryStandardStreams() {}

int64_t CurrentProcessId() { return ::getpid(); }

}  // namespace hamlo
