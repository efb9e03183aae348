#include "app/storage_migrate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "util/fs.h"
#include "util/log.h"

namespace hamlo::app {
namespace {

namespace fs = std::filesystem;

bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

Status copyBytes(int in, const fs::path& src, int out, const fs::path& dst) {
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("read", src, errno));
    }
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(SysError("write", dst, errno));
      }
      done += w;
    }
  }
}

}  // namespace

Status copyFile(const fs::path& src, const fs::path& dst) {
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(SysError("open", src, errno));
  const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    Error err = SysError("open", dst, errno);
    ::close(in);
    return Fail(err);
  }
  Status copied = copyBytes(in, src, out, dst);
  const bool closeFailed = ::close(out) != 0;
  const int closeErrno = errno;
  ::close(in);
  if (!copied) return copied;
  if (closeFailed) return Fail(SysError("close", dst, closeErrno));
  return {};
}

Status copyDir(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  const auto status = fs::status(src, ec);
  if (ec) return Fail(SysError("stat", src, ec));
  if (!fs::is_directory(status)) return Failf("{} 不是目录", src.string());
  fs::create_directories(dst, ec);
  if (ec) return Fail(SysError("mkdir", dst, ec));

  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return Fail(SysError("open", src, ec));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });

  for (const auto& entry : entries) {
    const fs::path target = dst / entry.path().filename();
    // A link to a folder is copied as a file (its target's bytes), never followed as a tree.
    const bool isDir = entry.symlink_status(ec).type() == fs::file_type::directory;
    auto st = isDir ? copyDir(entry.path(), target) : copyFile(entry.path(), target);
    if (!st) return st;
  }
  return {};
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

StorageRoot ensureStorageRoot(const fs::path& home, const MoveOps& ops) {
  const fs::path newRoot = home / ".hamlo";
  const fs::path oldRoot = home / ".driftbox";
  if (entryExists(newRoot) || !entryExists(oldRoot)) return {newRoot, false};

  std::error_code ec;
  ops.rename(oldRoot, newRoot, ec);
  if (!ec) return {newRoot, true};

  // The copy lands in a root that is private from its first byte; a failure here shows up as
  // the copy's own.
  (void)makeRootPrivate(newRoot);
  if (auto copied = copyDir(oldRoot, newRoot); !copied) {
    Logf("迁移存储目录失败（复制阶段）: {}，将使用全新目录启动，旧数据保留在 {}",
         copied.error().message(), oldRoot.string());
    std::error_code ignored;
    ops.removeAll(newRoot, ignored);
    return {newRoot, false};
  }
  ops.removeAll(oldRoot, ec);
  if (ec) {
    Logf("迁移完成但清理旧目录失败: {}，旧数据保留在 {}", SysError("remove", oldRoot, ec).message(),
         oldRoot.string());
  }
  return {newRoot, true};
}

}  // namespace hamlo::app
