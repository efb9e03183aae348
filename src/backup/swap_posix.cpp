/*
 * Moves the new root into place with rename calls, preferring a single exchange and otherwise
 * using two renames with a way back.
 */
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

#include "backup/swap.h"
#include "util/fs.h"
#include "util/random.h"

namespace hamlo::backup {

namespace fs = std::filesystem;

Result<fs::path> SwapInRoot(const fs::path& fresh, const fs::path& root,
                            const std::function<void()>&) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at root still counts as an old root.
  if (!fs::exists(fs::symlink_status(root, ec))) {
    if (::rename(fresh.c_str(), root.c_str()) != 0) return Fail(SysError("rename", fresh, errno));
    return fs::path();
  }
#ifdef RENAME_EXCHANGE
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) {
    // After the exchange the path `fresh` holds the old tree.
    return fresh;
  }
  // A file system without the exchange falls back to two renames.
  if (errno != EINVAL && errno != ENOSYS) return Fail(SysError("rename", fresh, errno));
#endif
  fs::path aside = root.parent_path() / (kAsidePrefix + RandomHex(6));
  if (::rename(root.c_str(), aside.c_str()) != 0) return Fail(SysError("rename", root, errno));
  if (::rename(fresh.c_str(), root.c_str()) != 0) {
    // Saved first, as the rename back may overwrite errno.
    const int err = errno;
    ::rename(aside.c_str(), root.c_str());
    return Fail(SysError("rename", fresh, err));
  }
  return aside;
}

}  // namespace hamlo::backup
