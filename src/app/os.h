// app/os.h
//
// What the app does its own way on each platform (os_posix.cpp, os_windows.cpp): the lock that
// keeps a second copy off the storage root, whether the root can be written, and the
// process-wide set-up of the program (stop requests, the environment). Making the root private
// (storage_migrate.h) lives in the same files.
#pragma once

#include <filesystem>
#include <functional>

#include "util/error.h"

namespace hamlo::app {

// An exclusive lock on a file, held from Acquire until the object is destroyed (and by the
// system until the process ends): flock on POSIX, LockFileEx on Windows. It is not inherited by
// the programs the app starts.
class StorageLock {
 public:
  // Creates the file when missing. A lock another process holds fails at once, wrapping
  // ErrAlreadyRunning (app.h) with a text naming `root`.
  static Result<StorageLock> Acquire(const std::filesystem::path& path,
                                     const std::filesystem::path& root);

  StorageLock() = default;
  StorageLock(StorageLock&& other) noexcept;
  StorageLock& operator=(StorageLock&& other) noexcept;
  StorageLock(const StorageLock&) = delete;
  StorageLock& operator=(const StorageLock&) = delete;
  ~StorageLock();

  bool held() const { return handle_ != -1; }

 private:
  explicit StorageLock(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;  // a descriptor or a HANDLE
};

// Fails when `path` exists and this process may not write it, with ErrReadOnly (util/fs.h) as
// the cause when the file's own permissions or attributes forbid it. A missing path passes.
Status CheckWritable(const std::filesystem::path& path);

// Calls onStop once, on a thread of its own, when the user or the system asks the program to
// end: SIGINT and SIGTERM on POSIX; Ctrl+C, Ctrl+Break, closing the console, signing out and
// shutting down on Windows. On Windows the process is ended by the system soon after the last
// three: onStop must make main return promptly. Also keeps a page that goes away mid-answer from
// killing the process (SIGPIPE).
Status WatchStopRequests(std::function<void()> onStop);

// Removes a variable from this process's environment, so that the programs it starts do not
// inherit it.
void ForgetEnv(const char* name);

}  // namespace hamlo::app
