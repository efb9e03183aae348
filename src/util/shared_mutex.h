// util/shared_mutex.h
//
// A reader-writer lock for std::shared_lock and std::unique_lock: std::shared_mutex on Linux.
// MinGW builds std::shared_mutex on winpthreads' rwlock, which does not exclude: under wine a
// writer and readers held one at the same time thousands of times in a few seconds of contention
// (a reader's lock can fail, and the standard library's release build does not check). Windows
// takes the system's slim reader/writer lock instead.
//
// Thread-safety: a lock is let go by the thread that took it.
#pragma once

#ifdef _WIN32

namespace hamlo {

class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  void* srw_ = nullptr;  // an SRWLOCK: one pointer, null while free (SRWLOCK_INIT)
};

}  // namespace hamlo

#else

#include <shared_mutex>

namespace hamlo {

using SharedMutex = std::shared_mutex;

}  // namespace hamlo

#endif
