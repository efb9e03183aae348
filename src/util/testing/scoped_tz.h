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
    set(zone);
  }
  ~ScopedTZ() { set(hadOld_ ? old_.c_str() : nullptr); }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  // Sets TZ, or removes it for nullptr.
  static void set(const char* zone) {
#ifdef _WIN32
    _putenv_s("TZ", zone ? zone : "");
    _tzset();
#else
    if (zone) {
      setenv("TZ", zone, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
#endif
  }

  std::string old_;
  bool hadOld_ = false;
};

}  // namespace hamlo
