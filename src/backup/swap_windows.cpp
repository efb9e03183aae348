#include <windows.h>

#include <system_error>

#include "backup/swap.h"
#include "util/random.h"
#include "util/windows.h"

namespace hamlo::backup {

namespace fs = std::filesystem;

Result<fs::path> SwapInRoot(const fs::path& fresh, const fs::path& root,
                            const std::function<void()>& releaseLock) {
  // The lock file is open in the old root, and Windows renames no folder with an open file in it.
  if (releaseLock) releaseLock();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) {
    if (!MoveFileExW(fresh.c_str(), root.c_str(), 0)) {
      return Fail(windows::SysError("rename", fresh, GetLastError()));
    }
    return fs::path();
  }
  const fs::path aside = root.parent_path() / windows::Widen(kAsidePrefix + RandomHex(6));
  if (!MoveFileExW(root.c_str(), aside.c_str(), 0)) {
    return Fail(windows::SysError("rename", root, GetLastError()));
  }
  if (!MoveFileExW(fresh.c_str(), root.c_str(), 0)) {
    const DWORD err = GetLastError();
    MoveFileExW(aside.c_str(), root.c_str(), 0);
    return Fail(windows::SysError("rename", fresh, err));
  }
  return aside;
}

}  // namespace hamlo::backup
