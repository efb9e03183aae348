/*
 * Implements file handles and durable replacement on POSIX descriptors, turning each failed call's
 * errno into an Error through SysError. The factories hand a raw descriptor to a File, which owns
 * it from then on and closes it in its destructor unless Close did so earlier. Read and WriteAll
 * hide interrupted calls, and WriteAll also hides partial writes. The free functions work on
 * names, opening and closing a descriptor of their own where they need one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "util/file.h"
#include "util/fs.h"

namespace hamlo {

namespace fs = std::filesystem;

Result<File> File::OpenForReading(const fs::path& path) {
  // Without O_NONBLOCK, opening a pipe blocks until a writer comes; on a regular file the flag
  // changes nothing, and it is cleared below all the same.
  int fd = -1;
  // A signal can interrupt the open before it completes; only that error is tried again.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(SysError("open", path, errno));
  // The File owns fd from here, so each early return below closes it.
  File file(fd, path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Fail(SysError("stat", path, errno));
  if (!S_ISREG(info.st_mode))
    return Fail(ErrNotRegular.wrap(fmt::format("open {}", path.string())));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.size_ = static_cast<int64_t>(info.st_size);
  return file;
}

Result<File> File::CreateUnique(const fs::path& dir, std::string_view prefix) {
  std::string pattern = (dir / (std::string(prefix) + "XXXXXX")).string();
  // mkostemp overwrites the six X's in place, so pattern holds the real name afterwards and can
  // serve as the File's path.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", dir / prefix, errno));
  File file(fd, pattern);
  // mkostemp makes the file private to its owner; stored files are as readable as any other.
  if (::fchmod(fd, 0644) != 0) return Fail(SysError("chmod", file.path(), errno));
  return file;
}

Result<File> File::CreateNew(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SysError("open", path, errno));
  return File(fd, path);
}

File::~File() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<size_t> File::Read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    // Zero means the end of the file, and a count below size is not an error.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(SysError("read", path_, errno));
  }
}

Status File::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", path_, errno));
    }
    // A write may take only part: if 10 bytes are asked for and 4 are taken, the loop goes on with
    // the last 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status File::Sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return Fail(SysError("sync", path_, errno));
  return {};
}

Status File::Close() {
  // The handle becomes -1 before the result is known, so the destructor never closes the number
  // again, even after a failure.
  if (::close(static_cast<int>(std::exchange(handle_, -1))) != 0) {
    return Fail(SysError("close", path_, errno));
  }
  return {};
}

Status File::Rewind() {
  if (::lseek(static_cast<int>(handle_), 0, SEEK_SET) != 0) {
    return Fail(SysError("seek", path_, errno));
  }
  return {};
}

Status RenameReplacing(const fs::path& from, const fs::path& to) {
  // Both names must be on one file system, as rename does not copy between them.
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(SysError("rename", to, errno));
  return {};
}

Status SyncFileAt(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  const int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Fail(SysError("sync", path, err));
  return {};
}

void SyncFolder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace hamlo
