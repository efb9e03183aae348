/*
 * Backs up and restores the library from the command line. Both commands first settle the storage
 * root, then call the backup code with `progress` as its reporter, and return 0 or 1 as the exit
 * code. Progress and errors go to stderr, which leaves stdout with just the closing summary. A
 * restore also takes the storage lock before it touches the library.
 */
#include "app/library_commands.h"

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/app.h"
#include "app/os.h"
#include "app/storage_migrate.h"
#include "backup/backup.h"
#include "backup/restore.h"
#include "util/fs.h"

namespace hamlo::app {

namespace {

constexpr const char* kLockFile = "hamlo.lock";

void progress(std::string_view line) {
  // A `string_view` need not end in a null, so its length is passed along with the pointer.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

int failed(std::string_view action, const Error& err) {
  std::fprintf(stderr, "%.*s失败：%s\n", static_cast<int>(action.size()), action.data(),
               UserErrorText(err).c_str());
  return 1;
}

}  // namespace

int RunBackupCommand(const LibraryCommand& command) {
  const std::filesystem::path& archive = command.archive;
  const StorageRoot settled = ensureStorageRoot(command.home);
  auto manifest = backup::Backup({.root = settled.root, .archive = archive, .progress = progress});
  if (!manifest) return failed("备份", manifest.error());
  std::printf("备份完成：%s（%lld 个条目，%zu 个文件）\n", PathToUTF8(archive).c_str(),
              static_cast<long long>(manifest->counts.items), manifest->files.size());
  return 0;
}

int RunRestoreCommand(const LibraryCommand& command) {
  const StorageRoot settled = ensureStorageRoot(command.home);
  const std::filesystem::path& root = settled.root;
  // This comes before the lock because the lock file lies inside the root.
  if (auto made = makeRootPrivate(root); !made) return failed("恢复", made.error());
  // The running program holds this lock: its library cannot be replaced under it.
  auto lock = StorageLock::Acquire(root / kLockFile, root);
  if (!lock) {
    // A running program is an expected case, so the user is told how to go on; other lock failures
    // keep their own message.
    if (lock.error().is(ErrAlreadyRunning)) {
      return failed(
          "恢复",
          Error("窖窖正在运行：请在窖窖的“设置”里点“从备份恢复…”，或先退出窖窖再运行此命令"));
    }
    return failed("恢复", lock.error());
  }
  // `releaseLock` lets the restore give up the lock at a moment of its own choosing, by replacing
  // the held lock with an empty one. The lambda refers to the local `lock`, so it must not be kept
  // beyond this call.
  auto manifest = backup::Restore({.root = root,
                                   .archive = command.archive,
                                   .force = command.force,
                                   .oxidePath = defaultOxidePath(root, command.exeDir),
                                   .mediaTextPath = defaultMediaTextPath(root, command.exeDir),
                                   .progress = progress,
                                   .releaseLock = [&lock] { *lock = StorageLock(); }});
  if (!manifest) return failed("恢复", manifest.error());
  std::printf("%s\n", RestoredSummary(*manifest).c_str());
  return 0;
}

// Returns the text without a line break, which the caller adds. The tasks are counted among the
// items, so the two numbers must not be added up.
std::string RestoredSummary(const backup::Manifest& manifest) {
  const auto& c = manifest.counts;
  return fmt::format(
      "恢复完成：{} 个条目（其中 {} 个任务），{} 个附件，{} 个标签，{} 位联系人，{} 个文件",
      c.items, c.tasks, c.attachments, c.tags, c.contacts, manifest.files.size());
}

}  // namespace hamlo::app
