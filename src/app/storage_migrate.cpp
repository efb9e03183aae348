#include "app/storage_migrate.h"

#include <algorithm>
#include <array>
#include <vector>

#include "util/file.h"
#include "util/fs.h"
#include "util/log.h"

namespace hamlo::app {
namespace {

namespace fs = std::filesystem;

bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

// From and to, in the order std::filesystem::copy_file takes them.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Status copyFile(const fs::path& src, const fs::path& dst) {
  auto in = File::OpenForReading(src);
  if (!in) return Fail(in.error());
  // Written beside the target and renamed over it: an old file there is replaced whole.
  return WriteReplacing(dst, ".tmp-", [&](File& out) -> Status {
    std::array<char, 1 << 16> buffer;
    for (;;) {
      auto n = in->Read(buffer.data(), buffer.size());
      if (!n) return Fail(n.error());
      if (*n == 0) return {};
      if (auto st = out.WriteAll({buffer.data(), *n}); !st) return st;
    }
  });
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
