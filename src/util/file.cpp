#include "util/file.h"

#include <utility>

#include "util/fs.h"

namespace hamlo {

namespace fs = std::filesystem;

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)),
      size_(other.size_) {}

// The file this one held closes with `gone`, the way the platform's destructor closes it.
File& File::operator=(File&& other) noexcept {
  File gone(std::move(other));
  std::swap(handle_, gone.handle_);
  std::swap(path_, gone.path_);
  std::swap(size_, gone.size_);
  return *this;
}

Status WriteReplacing(const fs::path& dest, std::string_view prefix,
                      const std::function<Status(File&)>& fill) {
  auto created = File::CreateUnique(dest.parent_path(), prefix);
  if (!created) return Fail(created.error());
  const fs::path temp = created->path();
  Status st;
  {
    File out = std::move(*created);
    st = fill(out);
    if (st) st = out.Sync();
    if (st) st = out.Close();
  }  // closed on every path out: Windows renames and removes no open file
  if (st) st = RenameReplacing(temp, dest);
  if (!st) {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
  return st;
}

Status SyncFolderFiles(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::error_code typeError;
    if (!entry.is_regular_file(typeError)) continue;
    if (auto st = SyncFileAt(entry.path()); !st) return st;
  }
  if (ec) return Fail(SysError("read", dir, ec));
  SyncFolder(dir);
  return {};
}

}  // namespace hamlo
