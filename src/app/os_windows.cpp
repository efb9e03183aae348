#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/os.h"
#include "app/storage_migrate.h"
#include "util/fs.h"
#include "util/windows.h"

namespace hamlo::app {

namespace fs = std::filesystem;

namespace {

HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

// ---- the storage lock ----

Result<StorageLock> StorageLock::Acquire(const fs::path& path, const fs::path& root) {
  // Shared for every access: the lock is the byte range below, not the file, so a copy of the
  // library made while the app runs can still read it.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(windows::SysError("open", path, GetLastError()));
  StorageLock lock(reinterpret_cast<intptr_t>(h));
  OVERLAPPED whole{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    const DWORD why = GetLastError();
    if (why == ERROR_LOCK_VIOLATION || why == ERROR_SHARING_VIOLATION || why == ERROR_IO_PENDING) {
      return Fail(Error::WithCause(
          fmt::format("{}（另一个窖窖正在使用 {}）", ErrAlreadyRunning.message(), root.string()),
          ErrAlreadyRunning));
    }
    return Fail(windows::SysError("lock", path, why));
  }
  return lock;
}

StorageLock::StorageLock(StorageLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

StorageLock& StorageLock::operator=(StorageLock&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(handleOf(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

// Closing the handle releases the lock.
StorageLock::~StorageLock() {
  if (handle_ != -1) CloseHandle(handleOf(handle_));
}

// ---- the storage root ----

Status CheckWritable(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD why = GetLastError();
    if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND) return {};
    return Fail(windows::SysError("write", path, why));
  }
  // A folder's read-only attribute only marks it for Explorer; a file's forbids every write.
  if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const Error err = windows::SysError("write", path, ERROR_ACCESS_DENIED);
    return Fail(Error::WithCause(err.message(), ErrReadOnly));
  }
  return {};
}

// The profile folder's access rules already keep other users out, and a folder made in it
// takes them over: there are no mode bits to tighten.
Status makeRootPrivate(const fs::path& root) {
  CreateDirectoryW(root.c_str(), nullptr);
  return {};
}

// ---- the process ----

namespace {

HANDLE stopEvent = nullptr;

BOOL WINAPI onConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(stopEvent);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(stopEvent);
      // The system ends the process as soon as this returns; main ends it first, once the
      // library is closed (the system waits about five seconds).
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

Status WatchStopRequests(std::function<void()> onStop) {
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopEvent == nullptr) return Fail(windows::SysError("CreateEvent", "", GetLastError()));
  // A process started in a new process group has Ctrl+C turned off until it asks for it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  if (!SetConsoleCtrlHandler(onConsoleControl, TRUE)) {
    return Fail(windows::SysError("SetConsoleCtrlHandler", "", GetLastError()));
  }
  std::thread([onStop = std::move(onStop)] {
    WaitForSingleObject(stopEvent, INFINITE);
    onStop();
  }).detach();
  return {};
}

void ForgetEnv(const char* name) {
  // The C library keeps a copy of the environment of its own; programs started with
  // CreateProcess inherit the system's.
  _putenv((std::string(name) + "=").c_str());
  SetEnvironmentVariableW(windows::Widen(name).c_str(), nullptr);
}

}  // namespace hamlo::app
