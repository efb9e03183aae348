// util/testing/scoped_path.h
//
// For POSIX tests: sets PATH for one scope and restores it afterwards. Not thread-safe: the
// environment is process-wide.
#pragma once

#include <cstdlib>
#include <string>

namespace hamlo::testing {

class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::string old_;
};

}  // namespace hamlo::testing
