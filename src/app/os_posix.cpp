#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "app/app.h"
#include "app/os.h"
#include "app/storage_migrate.h"
#include "util/fs.h"

namespace hamlo::app {

namespace fs = std::filesystem;

// ---- the storage lock ----

// The lock file and the library it guards (only named in the message); app.cpp passes both.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result<StorageLock> StorageLock::Acquire(const fs::path& path, const fs::path& root) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(SysError("open", path, errno));
  StorageLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return Fail(Error::WithCause(
          fmt::format("{}（另一个窖窖正在使用 {}）", ErrAlreadyRunning.message(), root.string()),
          ErrAlreadyRunning));
    }
    return Fail(SysError("lock", path, errno));
  }
  return lock;
}

StorageLock::StorageLock(StorageLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

StorageLock& StorageLock::operator=(StorageLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

StorageLock::~StorageLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// ---- the storage root ----

Status CheckWritable(const fs::path& path) {
  if (::access(path.c_str(), W_OK) == 0 || errno == ENOENT) return {};
  const int why = errno;
  Error err = SysError("write", path, why);
  // Permission bits that forbid writing leave the storage as read-only as a read-only disk.
  if (why == EACCES || why == EPERM) err = Error::WithCause(err.message(), ErrReadOnly);
  return Fail(err);
}

Status makeRootPrivate(const fs::path& root) {
  if (::mkdir(root.c_str(), 0700) == 0) return {};
  // A root that cannot be created is reported by the first folder made inside it.
  if (errno != EEXIST) return {};
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return Fail(SysError("stat", root, errno));
  if (!S_ISDIR(st.st_mode) || (st.st_mode & 077) == 0) return {};
  if (::chmod(root.c_str(), st.st_mode & 07700) != 0) return Fail(SysError("chmod", root, errno));
  return {};
}

// ---- the process ----

namespace {

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
  const char byte = 1;
  // Only async-signal-safe calls here.
  (void)!write(stopPipe[1], &byte, 1);
}

}  // namespace

Status WatchStopRequests(std::function<void()> onStop) {
  // A page that goes away mid-answer must not kill the process. SIGINT and SIGTERM only wake
  // a watching thread through a pipe: linked libraries may start threads before main, so a
  // signal mask set here would not keep the signals off every thread.
  ::signal(SIGPIPE, SIG_IGN);
  if (pipe2(stopPipe, O_CLOEXEC) != 0) return Fail(SysError("pipe", "", errno));
  struct sigaction onStopAction {};
  onStopAction.sa_handler = onStopSignal;
  sigemptyset(&onStopAction.sa_mask);
  onStopAction.sa_flags = SA_RESTART;
  sigaction(SIGINT, &onStopAction, nullptr);
  sigaction(SIGTERM, &onStopAction, nullptr);
  std::thread([onStop = std::move(onStop)] {
    char byte = 0;
    while (read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    onStop();
  }).detach();
  return {};
}

void ForgetEnv(const char* name) { ::unsetenv(name); }

}  // namespace hamlo::app
