#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <thread>

#include "search/index_place.h"
#include "util/file.h"
#include "util/fs.h"
#include "util/log.h"

namespace hamlo::search {

namespace fs = std::filesystem;

namespace {

// Swaps two folders in one step where the file system can; elsewhere by three renames, and a
// reader opening the index between them finds none and tries again.
Status exchange(const fs::path& a, const fs::path& b) {
#ifdef RENAME_EXCHANGE
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
#endif
  const fs::path old = b.string() + ".old";
  std::error_code ec;
  fs::remove_all(old, ec);
  fs::rename(b, old, ec);
  if (ec) return Fail(SysError("rename", b, ec));
  fs::rename(a, b, ec);
  if (ec) {
    const Error error = SysError("rename", a, ec);
    fs::rename(old, b, ec);
    return Fail(error);
  }
  fs::rename(old, a, ec);
  return {};
}

}  // namespace

std::string IndexPlace::Live() const { return dbPath_.string(); }

fs::path IndexPlace::LiveFolder() const { return dbPath_; }

Result<std::string> IndexPlace::EmptyIndexPath() const { return Live(); }

fs::path IndexPlace::Fresh() const { return dbPath_.string() + ".new"; }

Result<fs::path> IndexPlace::Replace(const fs::path& fresh) const {
  std::error_code ec;
  if (fs::exists(dbPath_, ec)) {
    if (auto st = exchange(fresh, dbPath_); !st) return Fail(st.error());
  } else {
    fs::rename(fresh, dbPath_, ec);
    if (ec) return Fail(SysError("rename", fresh, ec));
  }
  SyncFolder(dbPath_.parent_path());
  return fresh;
}

bool IndexPlace::MayRetry(const Error&) { return false; }

unsigned IndexPlace::ConcurrentWriters() {
  return std::max(1u, std::thread::hardware_concurrency());
}

Status IndexPlace::Remove() const {
  std::error_code ec;
  fs::remove_all(dbPath_, ec);
  if (ec) return Fail(SysError("remove", dbPath_, ec));
  return {};
}

// A rebuild writes its shards and the new index beside the live one; a swap by renames parks
// the old index there for a moment.
void IndexPlace::RemoveLeftovers() const {
  const std::string live = dbPath_.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(dbPath_.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(live + ".")) continue;
    const std::string_view rest = std::string_view(name).substr(live.size() + 1);
    const bool shard =
        rest.starts_with("shard") && rest.size() > 5 &&
        std::all_of(rest.begin() + 5, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!shard && rest != "new" && rest != "old" && rest != "frozen") continue;
    std::error_code removeError;
    fs::remove_all(it->path(), removeError);
    if (removeError) {
      Logf("search index: removing {}: {}", it->path().string(), removeError.message());
    }
  }
}

}  // namespace hamlo::search
