#include "backup/backup.h"

#include <chrono>
#include <string_view>
#include <system_error>

#include "backup/archive.h"
#include "backup/snapshot.h"
#include "store/store.h"
#include "util/fs.h"
#include "util/random.h"
#include "util/stale_entries.h"
#include "util/time.h"
#include "util/version.h"

namespace hamlo::backup {

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 3;
constexpr std::string_view kWorkPrefix = "hamlo-backup-";
// A backup killed part-way (the program ended from outside, the machine turned off) leaves its
// folder, and the copy of the whole database in it, in the temporary folder for good. One that
// has not changed for this long belongs to no running backup.
constexpr auto kLeftoverAge = std::chrono::hours(24);

// A folder for the database snapshot that only this user can enter; removed with its contents
// when the object goes.
class WorkDir {
 public:
  static Result<WorkDir> Create(std::chrono::system_clock::time_point now) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) return Fail(SysError("temp dir", dir, ec));
    RemoveStaleEntries(dir, kWorkPrefix, kLeftoverAge, now);
    dir /= std::string(kWorkPrefix) + RandomHex(8);
    if (!fs::create_directory(dir, ec)) return Fail(SysError("mkdir", dir, ec));
    fs::permissions(dir, fs::perms::owner_all, ec);
    return WorkDir(std::move(dir));
  }
  WorkDir(WorkDir&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  WorkDir& operator=(WorkDir&&) = delete;
  ~WorkDir() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }

 private:
  explicit WorkDir(fs::path dir) : dir_(std::move(dir)) {}
  fs::path dir_;
};

struct Missing {
  std::string name;
};

Result<Entry> hashedEntry(const store::Store& store, const std::string& name,
                          const fs::path& path) {
  auto hash = store.HashFile(path);
  if (!hash) return Fail(hash.error());
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return Fail(SysError("stat", path, ec));
  return Entry{name, static_cast<int64_t>(size), std::move(*hash)};
}

void say(const BackupOptions& options, std::string_view line) {
  if (options.progress) options.progress(line);
}

// One attempt. A stored file that is gone comes back as `missing` with a failure, for a retry.
Result<Manifest> attempt(const BackupOptions& options, const store::Store& store,
                         std::string& missing) {
  auto work = WorkDir::Create(options.now);
  if (!work) return Fail(work.error());
  const fs::path snapshot = work->path() / kDatabaseName;
  if (auto st = SnapshotDatabase(options.root / kDatabaseName, snapshot); !st) {
    return Fail(st.error().wrap("数据库快照失败"));
  }
  auto contents = ReadSnapshot(snapshot);
  if (!contents) return Fail(contents.error());

  Manifest manifest;
  manifest.appVersion = std::string(Version());
  manifest.createdAt = FormatRFC3339(Clock::now());
  manifest.counts = contents->counts;
  auto db = hashedEntry(store, std::string(kDatabaseName), snapshot);
  if (!db) return Fail(db.error());
  manifest.database = std::move(*db);

  say(options, fmt::format("数据库快照：{} 个条目，{} 个文件", contents->counts.items,
                           contents->storedPaths.size()));
  auto archive = ArchiveWriter::Create(options.archive);
  if (!archive) return Fail(archive.error());
  if (auto st = archive->AddFile(std::string(kDatabaseName), snapshot, true); !st) {
    return Fail(st.error());
  }
  for (const auto& name : contents->storedPaths) {
    const fs::path path = store.Abs(name);
    auto entry = hashedEntry(store, name, path);
    if (!entry) {
      if (entry.error().is(ErrNotExist)) missing = name;
      return Fail(entry.error());
    }
    // A copy whose bytes no longer match its name would be refused by every restore.
    if (name.compare(9, 64, entry->sha256) != 0) {
      return Failf("文件库中的文件已损坏（内容与名称不符）：{}", name);
    }
    if (auto st = archive->AddFile(name, path, false); !st) return Fail(st.error());
    manifest.files.push_back(std::move(*entry));
  }
  if (auto st = archive->AddBytes({std::string(kManifestName), ManifestJson(manifest)}); !st) {
    return Fail(st.error());
  }
  if (auto st = archive->Commit(); !st) {
    // A stored file deleted between its hashing and now.
    for (const auto& f : manifest.files) {
      std::error_code ec;
      if (!fs::exists(store.Abs(f.name), ec)) missing = f.name;
    }
    return Fail(st.error());
  }
  return manifest;
}

}  // namespace

Result<Manifest> Backup(const BackupOptions& options) {
  std::error_code ec;
  if (!fs::exists(options.root / kDatabaseName, ec)) {
    return Failf("没有可备份的资料库：{} 不存在", PathToUTF8(options.root / kDatabaseName));
  }
  auto store = store::Store::New(options.root);
  if (!store) return Fail(store.error());
  for (int i = 1;; ++i) {
    std::string missing;
    auto manifest = attempt(options, *store, missing);
    if (manifest || missing.empty() || i == kAttempts) return manifest;
    say(options, "备份期间有文件被删除，重新开始");
  }
}

}  // namespace hamlo::backup
