/*
 * Replaces a library with the one in a backup archive, without touching the existing one until the
 * new one is complete. The archive is matched against its manifest and every hash is checked; then
 * it is unpacked into a fresh folder beside the root, where the database is compared with the
 * manifest and the search index is built. Only after that does Restore swap the folders and delete
 * the old library. A failure on the way removes the fresh folder.
 */
#include "backup/restore.h"

#include <map>
#include <set>
#include <system_error>

#include "backup/archive.h"
#include "backup/snapshot.h"
#include "backup/swap.h"
#include "db/sqlite.h"
#include "search/engine.h"
#include "service/service.h"
#include "store/sha256.h"
#include "store/store.h"
#include "util/file.h"
#include "util/fs.h"
#include "util/random.h"

namespace hamlo::backup {

namespace fs = std::filesystem;

const Error ErrLibraryNotEmpty = Error::Sentinel("资料库不是空的");
// The text promises an unchanged library, so this error may be used only before the swap.
const Error ErrBadArchive = Error::Sentinel("备份文件无法使用，资料库没有任何改动");

namespace {

// Names the work folder and also finds leftovers: whatever lies beside the root under this prefix
// is deleted by the next restore.
const std::string kFreshPrefix = ".hamlo-restore-";

// Keeps the sentinel as the cause, so callers can test for ErrBadArchive whatever the detail says.
Error bad(std::string_view detail) {
  return Error::WithCause(fmt::format("{}：{}", ErrBadArchive.message(), detail), ErrBadArchive);
}

void say(const RestoreOptions& options, std::string_view line) {
  if (options.progress) options.progress(line);
}

// Items and stored files of the library now at `root`. A database that cannot be read counts as
// a library: only an absent one is empty.
Result<int64_t> itemsIn(const fs::path& root) {
  std::error_code ec;
  if (!fs::exists(root / kDatabaseName, ec)) return 0;
  auto contents = ReadSnapshot(root / kDatabaseName);
  if (!contents) return Fail(contents.error());
  return contents->counts.items;
}

// Catches a library whose database is missing or has no items but whose files are still there. A
// missing folder sets `ec` and ends the loop at once.
bool hasStoredFiles(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root / "files", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) return true;
  }
  return false;
}

// The archive's entries against its manifest: each entry plain, listed once, of the listed
// size. Returns each manifest entry's index in the archive.
Result<std::map<std::string, size_t>> matchEntries(ArchiveReader& archive, Manifest& manifest) {
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < archive.entries().size(); ++i) {
    const auto& e = archive.entries()[i];
    if (e.special) return Fail(bad(fmt::format("含有链接或文件夹条目：{}", e.name)));
    // Names are judged before anything is read or written, because unpacking later joins them to
    // the work folder's path.
    const bool known =
        e.name == kManifestName || e.name == kDatabaseName || IsStoredFileName(e.name);
    if (!known) return Fail(bad(fmt::format("含有不属于资料库的条目：{}", e.name)));
    // The map holds one index per name; with a second entry of that name, the one checked and the
    // one meant could differ.
    if (!index.emplace(e.name, i).second) return Fail(bad(fmt::format("条目重复：{}", e.name)));
  }
  const auto manifestAt = index.find(std::string(kManifestName));
  if (manifestAt == index.end()) return Fail(bad("缺少备份清单"));
  std::string text;
  auto read = archive.Read(
      manifestAt->second,
      [&](std::string_view bytes) {
        text += bytes;
        return Status{};
      },
      kMaxManifestSize);
  if (!read) return Fail(bad(read.error().message()));
  auto parsed = ParseManifest(text);
  if (!parsed) return Fail(bad(parsed.error().message()));
  manifest = std::move(*parsed);

  std::set<std::string, std::less<>> listed;
  // One half of a two-way match: each file the manifest lists must be in the archive with the
  // listed size. The names are collected for the other half below.
  auto check = [&](const Entry& entry) -> Status {
    const auto at = index.find(entry.name);
    if (at == index.end()) return Fail(bad(fmt::format("缺少 {}", entry.name)));
    if (archive.entries()[at->second].size != entry.size) {
      return Fail(bad(fmt::format("{} 的大小与清单不符", entry.name)));
    }
    listed.insert(entry.name);
    return {};
  };
  if (auto st = check(manifest.database); !st) return Fail(st.error());
  for (const auto& f : manifest.files) {
    if (auto st = check(f); !st) return Fail(st.error());
  }
  // The other half: an extra entry with a well-formed stored file name got past the name check,
  // but is refused here because the manifest does not list it. The manifest itself is exempt, as
  // it does not list itself.
  for (const auto& [name, i] : index) {
    if (name != kManifestName && !listed.contains(name)) {
      return Fail(bad(fmt::format("含有清单之外的条目：{}", name)));
    }
  }
  return index;
}

// Streams one entry through SHA-256 into `write` (may be empty: checking only).
Status verifiedRead(ArchiveReader& archive, size_t index, const Entry& entry,
                    const std::function<Status(std::string_view)>& write) {
  // The digest is known only after the last piece, so when unpacking, the bytes reach the disk
  // before they are judged. A mismatch therefore leaves a wrong file behind, which goes when
  // Restore removes the whole work folder.
  store::Sha256 hash;
  auto read = archive.Read(
      index,
      [&](std::string_view bytes) -> Status {
        hash.Update(bytes);
        return write ? write(bytes) : Status{};
      },
      entry.size);
  if (!read) {
    // A write error is the disk's, not the archive's.
    if (read.error().is(ErrNoSpace) || read.error().is(ErrReadOnly)) return read;
    return Fail(bad(read.error().message()));
  }
  if (hash.HexDigest() != entry.sha256) {
    return Fail(bad(fmt::format("{} 的校验值与清单不符", entry.name)));
  }
  return {};
}

// On failure a partial file may stay at `dest`; the caller cleans up the folder, not the file.
Status unpack(ArchiveReader& archive, size_t index, const Entry& entry, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return Fail(SysError("mkdir", dest.parent_path(), ec));
  auto file = File::CreateNew(dest);
  if (!file) return Fail(file.error());
  if (auto st = verifiedRead(archive, index, entry,
                             [&](std::string_view bytes) { return file->WriteAll(bytes); });
      !st) {
    return st;
  }
  if (auto st = file->Sync(); !st) return st;
  return file->Close();
}

// Opens the unpacked library as the program would and writes its search index.
Status buildIndex(const RestoreOptions& options, const fs::path& root, int64_t items) {
  auto db = db::SQLite::Open(PathToUTF8(root / kDatabaseName));
  if (!db) return Fail(db.error());
  auto store = store::Store::New(root);
  if (!store) return Fail(store.error());
  auto engine = search::Engine::New(root / "index");
  if (!engine) return Fail(engine.error());
  say(options, fmt::format("正在重建搜索索引（{} 个条目）…", items));
  auto svc = service::Service::New(service::Deps{.DB = db->get(),
                                                 .Store = &*store,
                                                 .Search = engine->get(),
                                                 .OxidePath = options.oxidePath,
                                                 .MediaTextPath = options.mediaTextPath});
  // The index is filled by the service's startup job, so the count below means something only once
  // that has ended.
  svc->WaitForStartupJob();
  svc->Close();
  // The service holds pointers to the engine and the database, so it is destroyed before they are
  // closed.
  svc.reset();
  // Taken while the engine is open, but its error is looked at only after both are closed, so that
  // no early return skips the closing.
  auto docs = (*engine)->DocCount();
  if (auto st = (*engine)->Close(); !st) return st;
  if (auto st = (*db)->Close(); !st) return st;
  if (!docs) return Fail(docs.error());
  // The index holds one document per item: with 3 items, a count of 2 means the rebuild did not
  // finish, and the restore fails instead of leaving gaps in search.
  if (static_cast<int64_t>(*docs) != items) {
    return Failf("搜索索引重建未完成：{} 个条目中只有 {} 个写入了索引", items, *docs);
  }
  say(options, "搜索索引已重建");
  return {};
}

// Does all the work that can fail on a bad archive, and writes only below `fresh`, which Restore
// removes on an error.
Result<Manifest> restoreInto(const RestoreOptions& options, const fs::path& fresh) {
  auto archive = ArchiveReader::Open(options.archive);
  if (!archive)
    return Fail(bad(fmt::format("不是完整的备份文件（{}）", archive.error().message())));
  Manifest manifest;
  auto index = matchEntries(*archive, manifest);
  if (!index) return Fail(index.error());

  // Every hash first: a bad archive is refused before anything is written.
  say(options, fmt::format("正在校验备份（{} 个条目，{} 个文件）…", manifest.counts.items,
                           manifest.files.size()));
  // An empty `write` makes this a pure check. The lookups with at() cannot miss, since
  // matchEntries found an index for each manifest entry.
  if (auto st = verifiedRead(*archive, index->at(manifest.database.name), manifest.database, {});
      !st) {
    return Fail(st.error());
  }
  for (const auto& f : manifest.files) {
    if (auto st = verifiedRead(*archive, index->at(f.name), f, {}); !st) return Fail(st.error());
  }

  // Unpacked with the hashes checked again: the archive could change between the two reads.
  say(options, "正在解开备份…");
  std::error_code ec;
  if (!fs::create_directory(fresh, ec)) return Fail(SysError("mkdir", fresh, ec));
  fs::permissions(fresh, fs::perms::owner_all, ec);
  // Both are made here because a backup without stored files would otherwise give a library with
  // no files folder.
  for (const char* dir : {"files", "index"}) {
    fs::create_directory(fresh / dir, ec);
    if (ec) return Fail(SysError("mkdir", fresh / dir, ec));
  }
  const fs::path db = fresh / kDatabaseName;
  if (auto st = unpack(*archive, index->at(manifest.database.name), manifest.database, db); !st) {
    return Fail(st.error());
  }
  for (const auto& f : manifest.files) {
    if (auto st = unpack(*archive, index->at(f.name), f, fresh / PathFromUTF8(f.name)); !st) {
      return Fail(st.error());
    }
  }

  // The database must hold what the manifest counted and name only files the archive held.
  if (auto st = CheckDatabase(db); !st) return Fail(bad(st.error().message()));
  // Counted before buildIndex opens the library through the service, so these are the rows as the
  // archive held them.
  auto contents = ReadSnapshot(db);
  if (!contents) return Fail(bad(contents.error().message()));
  if (contents->counts != manifest.counts) return Fail(bad("数据库的记录数与清单不符"));
  // Each listed file has been unpacked and its hash checked by now, so a name in this set stands
  // for a file in the new library.
  std::set<std::string, std::less<>> files;
  for (const auto& f : manifest.files) files.insert(f.name);
  for (const auto& stored : contents->storedPaths) {
    if (!files.contains(stored)) return Fail(bad(fmt::format("缺少资料库用到的文件 {}", stored)));
  }

  if (auto st = buildIndex(options, fresh, manifest.counts.items); !st) return Fail(st.error());
  SyncFolder(fresh);
  return manifest;
}

}  // namespace

Result<Manifest> Restore(const RestoreOptions& options) {
  if (!options.force) {
    // A database that cannot be read is refused with the same sentinel as a full one, since its
    // contents might still matter to the user; force skips the look altogether.
    auto items = itemsIn(options.root);
    if (!items) {
      return Fail(Error::WithCause(
          fmt::format("{}：现有资料库无法读取（{}）；确定要用备份替换它时请加上 --force",
                      ErrLibraryNotEmpty.message(), items.error().message()),
          ErrLibraryNotEmpty));
    }
    if (*items > 0 || hasStoredFiles(options.root)) {
      return Fail(
          Error::WithCause(fmt::format("{}：恢复会替换现有的 {} 个条目；确定要替换时请加上 --force",
                                       ErrLibraryNotEmpty.message(), *items),
                           ErrLibraryNotEmpty));
    }
  }
  // For a relative root such as ".hamlo" parent_path() is empty, and "." then names the folder
  // that holds both the root and the work folder.
  const fs::path parent =
      options.root.parent_path().empty() ? fs::path(".") : options.root.parent_path();
  // Errors are ignored: a folder that cannot be removed now keeps its prefix and is tried again by
  // the next restore's sweep.
  auto removeTree = [](const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
  };
  // What a restore killed midway left: under the caller's lock no other restore is running.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kFreshPrefix) || name.starts_with(kAsidePrefix)) removeTree(entry.path());
  }
  const fs::path fresh = parent / (kFreshPrefix + RandomHex(6));
  auto manifest = restoreInto(options, fresh);
  if (!manifest) {
    removeTree(fresh);
    return manifest;
  }
  // Called only once the new library is complete, so a refused archive never gets this far. From
  // here afterSwap follows whether the swap works or not, and is told which.
  if (options.beforeSwap) options.beforeSwap();
  auto old = SwapInRoot(fresh, options.root, options.releaseLock);
  if (options.afterSwap) options.afterSwap(old.has_value());
  if (!old) {
    removeTree(fresh);
    return Fail(old.error());
  }
  // The old library is deleted only after the new one has taken its place. An empty path means
  // that nothing was set aside.
  if (!old->empty()) removeTree(*old);
  SyncFolder(parent);
  return manifest;
}

}  // namespace hamlo::backup
