// Backups of a real library (database, file store, index) and what a restore lets in.
#include <zip.h>

#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup/backup.h"
#include "backup/manifest.h"
#include "backup/restore.h"
#include "backup/snapshot.h"
#include "search/engine.h"
#include "service/service.h"
#include "util/fs.h"
#include "util/testing/temp_dir.h"

namespace hamlo::backup {
namespace {

namespace fs = std::filesystem;
using hamlo::testing::ReadFile;
using hamlo::testing::TempDir;
using hamlo::testing::WriteFile;

// A library at dir/.hamlo with text items, a stored file with an attachment, tags, a task with
// its history and a contact, written through the service as the program writes it.
struct Library {
  // Opens the parts in order of need: the service gets plain pointers to the database, the store
  // and the engine, so they are built before it and must outlive it. On a restored root this opens
  // the library the way the round trip needs it, with the rows and the index that the restore
  // left.
  explicit Library(const fs::path& root) : root(root) {
    fs::create_directories(root);
    db = std::move(db::SQLite::Open(PathToUTF8(root / "metadata.db")).value());
    store.emplace(std::move(*store::Store::New(root)));
    engine = std::move(*search::Engine::New(root / "index"));
    svc = service::Service::New({db.get(), &*store, engine.get(), "", {}, {}});
  }
  ~Library() { close(); }
  // The service goes first because it works through pointers to the rest; only then are the engine
  // and the database closed. Each step tests its pointer and resets it, so the destructor may run
  // this again after an explicit call.
  void close() {
    if (svc) svc->Close();
    svc.reset();
    if (engine) (void)engine->Close();
    engine.reset();
    if (db) (void)db->Close();
    db.reset();
  }

  fs::path root;
  std::unique_ptr<db::SQLite> db;
  std::optional<store::Store> store;
  std::unique_ptr<search::Engine> engine;
  std::unique_ptr<service::Service> svc;
};

// Leaves three items (the note, the chat and the dropped file) and two stored files, notes.txt and
// extra.md, both attached to the dropped item. The round trip's counts and search words depend on
// exactly this content. An ASSERT here only returns from this function, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void fill(Library& lib, const fs::path& scratch) {
  ASSERT_TRUE(lib.svc->CaptureText("窖藏的第一条笔记 alphaword"));
  auto chat = lib.svc->CaptureText("张三 2026-11-05 14:23:51\n今天开会讨论仓鼠计划 betaword");
  ASSERT_TRUE(chat);
  WriteFile(scratch / "notes.txt", "gammaword 附件里的文字");
  auto dropped = lib.svc->CapturePaths({(scratch / "notes.txt").string()});
  ASSERT_TRUE(dropped) << dropped.error().message();
  WriteFile(scratch / "extra.md", "deltaword");
  ASSERT_TRUE(lib.svc->AddAttachments(dropped->front(), {(scratch / "extra.md").string()}));
  ASSERT_TRUE(lib.svc->SetItemTags(chat->front(), {"会议", "仓鼠"}));
  ASSERT_TRUE(lib.svc->MarkAsTask(chat->front(),
                                  {.DueAt = "2026-12-01T09:00:00+08:00", .Priority = "high"}));
  ASSERT_TRUE(lib.svc->CompleteTask(chat->front()));
  // Only the service is closed; the database and the engine stay open for the caller.
  // Library::close calls Close once more later, so a second call has to be harmless.
  lib.svc->Close();
}

// A function that returns a value cannot use ASSERT, so a failed backup is recorded and an empty
// Manifest goes back; the caller then runs on with zero counts and no files.
Manifest backUp(const fs::path& root, const fs::path& archive) {
  auto manifest = Backup({.root = root, .archive = archive});
  EXPECT_TRUE(manifest) << manifest.error().message();
  return manifest.value_or(Manifest{});
}

// Backs up a library that is still open, restores it under a root that does not exist yet, and
// compares the two by manifest, stored bytes, database rows and search hits. The target needs no
// force, since a missing database and a missing files folder count as empty.
TEST(Backup, RoundTripBringsBackEveryRowFileAndSearchHit) {
  TempDir dir;
  const fs::path source = dir / "source" / ".hamlo", target = dir / "target" / ".hamlo";
  Library lib(source);
  ASSERT_NO_FATAL_FAILURE(fill(lib, dir.path()));
  const fs::path archive = dir / "library.zip";
  const Manifest written = backUp(source, archive);  // while the library is open
  EXPECT_EQ(written.counts.items, 3);
  EXPECT_EQ(written.counts.tasks, 1);  // completed, and nothing spawned: it has no schedule
  EXPECT_EQ(written.counts.attachments, 2);
  EXPECT_EQ(written.counts.tags, 2);
  EXPECT_EQ(written.files.size(), 2u);
  EXPECT_GT(written.counts.taskEvents, 0);
  EXPECT_FALSE(Backup({.root = source, .archive = archive})) << "an existing archive is kept";

  // What a restore killed midway would have left goes.
  WriteFile(target.parent_path() / ".hamlo-restore-0a1b2c" / "metadata.db", "half");
  // The folder planted above carries the prefix of Restore's own work folders, so the sweep at the
  // start of Restore has to remove it; the listing at the end of the test would find it otherwise.
  auto restored = Restore({.root = target, .archive = archive});
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(restored->counts, written.counts);
  for (const auto& f : written.files) {
    EXPECT_EQ(ReadFile(target / f.name), ReadFile(source / f.name)) << f.name;
  }
  // From here on nothing holds the source database open while its rows are counted.
  lib.close();
  // Counts both databases directly, so the comparison does not lean on the numbers in the
  // manifest.
  EXPECT_EQ(ReadSnapshot(target / "metadata.db")->counts,
            ReadSnapshot(source / "metadata.db")->counts);
  Library back(target);
  // Each word belongs to one item only, hence one hit. The third and fourth occur only inside the
  // stored files, so they are found only if the rebuilt index covers file contents; the last
  // checks Chinese text in the chat item.
  for (const char* word : {"alphaword", "betaword", "gammaword", "deltaword", "仓鼠计划"}) {
    auto hits = back.svc->SearchItems({.Query = word});
    ASSERT_TRUE(hits) << hits.error().message();
    EXPECT_EQ(hits->size(), 1u) << word;
  }
  EXPECT_EQ(back.svc->ListTags()->size(), 2u);
  // The work folder, the old root set aside and the planted leftover would all lie beside the
  // target, so its parent may hold nothing but the library.
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    EXPECT_EQ(entry.path().filename(), ".hamlo") << "left behind: " << entry.path();
  }
}

// A backup killed part-way leaves its folder, with a copy of the database, in the temporary
// folder; a backup removes such folders once a day has passed since they changed, and keeps
// younger ones, which may be a running backup's.
TEST(Backup, RemovesTheFoldersOfBackupsKilledADayAgo) {
  // The folder's age is varied by passing another `now`, not by changing the folder's time.
  TempDir dir;
  const fs::path source = dir / "source" / ".hamlo";
  Library lib(source);
  // It must lie in the system's temporary folder, where Backup sweeps, and begin with the prefix
  // Backup looks for. The name of this test's own folder keeps parallel runs apart.
  const fs::path killed = fs::temp_directory_path() /
                          fmt::format("hamlo-backup-{}-killed", dir.path().filename().string());
  WriteFile(killed / "metadata.db", "a killed backup's copy");
  const auto now = std::chrono::system_clock::now();
  // Measured against this moment the folder is seconds old, well under the 24 hours, so it stays.
  ASSERT_TRUE(Backup({.root = source, .archive = dir / "first.zip", .now = now}));
  EXPECT_TRUE(fs::exists(killed));
  // Now it counts as 25 hours old, one past the limit, and goes. The archive has a second name
  // because Backup refuses a path that exists.
  ASSERT_TRUE(
      Backup({.root = source, .archive = dir / "second.zip", .now = now + std::chrono::hours(25)}));
  EXPECT_FALSE(fs::exists(killed));
  // This folder is outside TempDir, so it is removed here in case the expectation above failed.
  fs::remove_all(killed);
}

TEST(Restore, RefusesALibraryWithItemsUnlessForced) {
  TempDir dir;
  const fs::path root = dir / ".hamlo";
  {
    // The inner block closes the library before its folder is backed up and then replaced by the
    // forced restore.
    Library lib(root);
    ASSERT_TRUE(lib.svc->CaptureText("已有的条目"));
  }
  const fs::path archive = dir / "copy.zip";
  backUp(root, archive);
  auto refused = Restore({.root = root, .archive = archive});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrLibraryNotEmpty)) << refused.error().message();
  // The message has to name the flag that lets the user go on.
  EXPECT_NE(refused.error().message().find("--force"), std::string::npos);
  auto forced = Restore({.root = root, .archive = archive, .force = true});
  ASSERT_TRUE(forced) << forced.error().message();
  EXPECT_EQ(forced->counts.items, 1);
}

TEST(StoredFileName, OnlyTheStoresOwnNamesPass) {
  // With a hash of 64 times 'a' the only valid shard is "aa". The last two cases sit on the length
  // limit: a dot and 190 characters make 191, which is 255 - 64 and passes, while a dot and 191
  // make 192 and fail.
  const std::string hash(64, 'a');
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"files/aa/" + hash, true},
      {"files/aa/" + hash + ".pdf", true},
      {"files/aa/" + hash + ".报告 v2", true},
      {"files/ab/" + hash + ".pdf", false},  // shard not the hash's
      {"files/aa/" + std::string(64, 'A'), false},
      {"files/aa/" + hash + "/../../x", false},
      {"files/aa/" + hash + ".a\\..\\..\\x", false},
      {"files/aa/" + hash + ".c:x", false},
      {"files/aa/" + hash + ".a\nb", false},
      {"/files/aa/" + hash, false},
      {"../files/aa/" + hash, false},
      {"files/../" + hash, false},
      {"metadata.db", false},
      {"files/aa/" + hash + "." + std::string(190, 'x'), true},
      {"files/aa/" + hash + "." + std::string(191, 'x'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsStoredFileName(c.name), c.ok) << c.name;
}

// Rewrites one archive with `change` applied through libzip.
void tamper(const fs::path& archive, const std::function<void(zip_t*)>& change) {
  int code = 0;
  zip_t* za = zip_open(archive.string().c_str(), 0, &code);
  ASSERT_NE(za, nullptr) << code;
  change(za);
  // libzip writes the changes only here, so bytes handed over by `change` must still exist at this
  // point.
  ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

// The entry's name, then its bytes, as zip_file_add and the archive list them.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
zip_int64_t addBytes(zip_t* za, const std::string& name, const std::string& bytes, bool replace) {
  // libzip keeps a pointer to the bytes until zip_close, after this function has returned. A deque
  // does not move its elements when it grows at the end, so earlier pointers stay valid when one
  // change adds several entries.
  static std::deque<std::string> kept;
  const std::string& data = kept.emplace_back(bytes);
  zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
  // Without the overwrite flag libzip refuses a name the archive already has. The returned index
  // lets the caller set attributes on the entry.
  return zip_file_add(za, name.c_str(), src, replace ? ZIP_FL_OVERWRITE : 0);
}

// Each case spoils a new copy of one good archive; the restore must then fail as ErrBadArchive and
// leave the target's database and its parent folder as they were.
TEST(Restore, ATamperedOrTruncatedArchiveChangesNothing) {
  TempDir dir;
  const fs::path source = dir / "source" / ".hamlo";
  Manifest manifest;
  {
    Library lib(source);
    ASSERT_NO_FATAL_FAILURE(fill(lib, dir.path()));
  }
  const fs::path good = dir / "good.zip";
  manifest = backUp(source, good);
  ASSERT_FALSE(manifest.files.empty());
  const std::string storedName = manifest.files.front().name;

  struct Case {
    std::string what;
    std::function<void(const fs::path&)> spoil;
  } cases[] = {
      {"a stored file's bytes changed, same size",
       [&](const fs::path& p) {
         tamper(p, [&](zip_t* za) {
           // The size still matches the manifest and libzip writes a fitting checksum for the new
           // bytes, so only the SHA-256 comparison can catch this.
           addBytes(za, storedName, std::string(manifest.files.front().size, 'x'), true);
         });
       }},
      {"the database changed",
       [&](const fs::path& p) {
         tamper(p, [&](zip_t* za) {
           addBytes(za, "metadata.db", std::string(manifest.database.size, '\0'), true);
         });
       }},
      {"a stored file missing",
       [&](const fs::path& p) {
         // The manifest still lists the file, so the lookup of its name among the entries fails.
         tamper(p, [&](zip_t* za) { zip_delete(za, zip_name_locate(za, storedName.c_str(), 0)); });
       }},
      {"an entry outside the root",
       [&](const fs::path& p) {
         tamper(p, [&](zip_t* za) { addBytes(za, "../evil", "x", false); });
       }},
      {"an absolute entry",
       [&](const fs::path& p) {
         tamper(p, [&](zip_t* za) { addBytes(za, "/tmp/evil", "x", false); });
       }},
      {"a stored file made a link",
       [&](const fs::path& p) {
         tamper(p, [&](zip_t* za) {
           const zip_int64_t i = addBytes(za, storedName, "/etc/passwd", true);
           // The upper 16 bits of the external attributes hold the Unix mode; 0120777 is a
           // symbolic link with all permissions, and the entry's bytes are then the link's target.
           zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, (0120777u) << 16);
         });
       }},
      {"a manifest that vouches for a forged file",
       [&](const fs::path& p) {
         std::string forged = ManifestJson(manifest);
         const std::string real = manifest.files.front().sha256;
         // find stops at the first occurrence, which is inside the entry's name, as that is
         // written before its sha256 field. Name and recorded hash then disagree, and
         // ParseManifest refuses the manifest.
         forged.replace(forged.find(real), real.size(), std::string(64, '0'));
         tamper(p, [&](zip_t* za) { addBytes(za, "manifest.json", forged, true); });
       }},
      {"the archive cut short",
       [&](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
      {"not an archive", [&](const fs::path& p) { WriteFile(p, "hello"); }},
  };

  // The target holds a library of its own, which a forced restore would replace.
  const fs::path root = dir / "target" / ".hamlo";
  {
    Library lib(root);
    ASSERT_TRUE(lib.svc->CaptureText("原有的条目"));
  }
  const std::string before = ReadFile(root / "metadata.db");
  for (const auto& c : cases) {
    const fs::path archive = dir / "bad.zip";
    // (Not overwrite_existing: MinGW's library refuses it.)
    fs::remove(archive);
    fs::copy_file(good, archive);
    c.spoil(archive);
    // Without force the item already in the target would stop the restore first, and the archive
    // would never be looked at.
    auto restored = Restore({.root = root, .archive = archive, .force = true});
    ASSERT_FALSE(restored) << c.what;
    EXPECT_TRUE(restored.error().is(ErrBadArchive)) << c.what << ": " << restored.error().message();
    EXPECT_EQ(ReadFile(root / "metadata.db"), before) << c.what;
    for (const auto& entry : fs::directory_iterator(root.parent_path())) {
      EXPECT_EQ(entry.path().filename(), ".hamlo") << c.what << " left " << entry.path();
    }
  }
  // "../evil" unpacked in the work folder would land in the target's parent, which the loop above
  // lists; this looks one level higher.
  EXPECT_FALSE(fs::exists(dir / "evil"));
}

}  // namespace
}  // namespace hamlo::backup
