// util/testing/deadline.h
//
// For tests of calls that must not hang (a named pipe, /dev/zero): runs the call on a thread of
// its own and waits for it up to a limit. A call that has not returned by then can be neither
// stopped nor waited for, so the test program ends at once with a message instead of hanging
// the whole run. For tests only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace hamlo::testing {

inline void MustReturnWithin(std::chrono::milliseconds limit, const std::string& what,
                             const std::function<void()>& call) {
  std::mutex mu;
  std::condition_variable changed;
  bool done = false;
  std::thread runner([&] {
    call();
    std::lock_guard lock(mu);
    done = true;
    changed.notify_all();
  });
  std::unique_lock lock(mu);
  if (!changed.wait_for(lock, limit, [&] { return done; })) {
    std::fprintf(stderr, "FAILED: %s did not return within %lld ms\n", what.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  lock.unlock();
  runner.join();
}

}  // namespace hamlo::testing
