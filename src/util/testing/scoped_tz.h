// util/testing/scoped_tz.h
//
// For tests: pins the local zone (TZ + tzset) for one scope and restores the previous value
// afterwards. Not thread-safe: the zone is process-wide, so tests that use it must not run their
// work on other threads while it is in force.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace hamlo {

class ScopedTZ {
 public:
  explicit ScopedTZ(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
      old_ = old;
      hadOld_ = true;
    }
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace hamlo
