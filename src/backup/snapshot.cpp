/*
 * Copies a live SQLite database into a separate file with the online backup API, and reads row
 * counts, stored file names or SQLite's own verdict from a database file. Each public function
 * opens its own connections and closes them on return, so calls share nothing but the files. The
 * readers run their queries through eachRow, whose callback can end the scan by returning an
 * error. SQLite failures come back as text that starts with the file's path.
 */
#include "backup/snapshot.h"

#include <memory>

#include <sqlite3.h>

#include "util/fs.h"

namespace hamlo::backup {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// sqlite3_close_v2 accepts null, so a handle left empty by a failed open is harmless.
struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;

// Call it before anything else uses the connection, since sqlite3_errmsg describes the most recent
// call; a null db means SQLite could not allocate one.
Error sqliteError(sqlite3* db, const std::filesystem::path& path) {
  return Error(fmt::format("{}: {}", PathToUTF8(path), db ? sqlite3_errmsg(db) : "out of memory"));
}

Result<DbHandle> open(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(PathToUTF8(path).c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before rc is examined, because sqlite3_open_v2 usually returns a connection even on
  // failure, and that one must be closed too.
  DbHandle db(raw);
  if (rc != SQLITE_OK) return Fail(sqliteError(raw, path));
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return db;
}

// Runs a query of our own text (no values) and hands each row's first column to `onRow`.
template <typename Fn>
Status eachRow(sqlite3* db, const std::filesystem::path& path, const char* sql, Fn onRow) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    return Fail(sqliteError(db, path));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  for (;;) {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return Fail(sqliteError(db, path));
    // The text belongs to SQLite and lasts only until the next step, so onRow must copy what it
    // keeps; NULL arrives as an empty view.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    if (auto st = onRow(raw, text ? std::string_view(text) : std::string_view()); !st) return st;
  }
}

}  // namespace

Status SnapshotDatabase(const std::filesystem::path& live, const std::filesystem::path& dest) {
  auto src = open(live, SQLITE_OPEN_READONLY);
  if (!src) return Fail(src.error());
  auto dst = open(dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!dst) return Fail(dst.error());
  // Backup errors are recorded on the destination connection, so the messages below are read from
  // dst.
  sqlite3_backup* copy = sqlite3_backup_init(dst->get(), "main", src->get(), "main");
  if (!copy) return Fail(sqliteError(dst->get(), dest));
  // All pages in one step: one read transaction, so one moment of the database.
  int rc;
  do {
    rc = sqlite3_backup_step(copy, -1);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
  } while (rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  // Finished before rc is judged, so that a failed copy is released as well.
  sqlite3_backup_finish(copy);
  if (rc != SQLITE_DONE) return Fail(sqliteError(dst->get(), dest));
  // The copy is a file of its own: no write-ahead log beside it in the archive.
  if (sqlite3_exec(dst->get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return Fail(sqliteError(dst->get(), dest));
  }
  return {};
}

Result<SnapshotContents> ReadSnapshot(const std::filesystem::path& path) {
  auto db = open(path, SQLITE_OPEN_READONLY);
  if (!db) return Fail(db.error());
  SnapshotContents out;
  // Pairs a query with the field of `out` that its single COUNT row fills.
  struct Query {
    const char* sql;
    int64_t* into;
  } counts[] = {
      {"SELECT COUNT(*) FROM items", &out.counts.items},
      {"SELECT COUNT(*) FROM items WHERE task_status != ''", &out.counts.tasks},
      {"SELECT COUNT(*) FROM item_attachments", &out.counts.attachments},
      {"SELECT COUNT(*) FROM tags", &out.counts.tags},
      {"SELECT COUNT(*) FROM item_tags", &out.counts.itemTags},
      {"SELECT COUNT(*) FROM contacts", &out.counts.contacts},
      {"SELECT COUNT(*) FROM nodes", &out.counts.nodes},
      {"SELECT COUNT(*) FROM task_events", &out.counts.taskEvents},
  };
  for (const auto& q : counts) {
    auto st = eachRow(db->get(), path, q.sql, [&](sqlite3_stmt* stmt, std::string_view) {
      *q.into = sqlite3_column_int64(stmt, 0);
      return Status{};
    });
    if (!st) return Fail(st.error());
  }
  // UNION drops duplicates, so a file named by both an item and an attachment comes out once.
  auto st = eachRow(db->get(), path,
                    "SELECT stored_path FROM items WHERE stored_path != '' UNION "
                    "SELECT stored_path FROM item_attachments WHERE stored_path != '' "
                    "ORDER BY 1",
                    [&](sqlite3_stmt*, std::string_view stored) -> Status {
                      if (!IsStoredFileName(stored)) {
                        return Failf("资料库中有无法备份的文件路径：{}", stored);
                      }
                      out.storedPaths.emplace_back(stored);
                      return {};
                    });
  if (!st) return Fail(st.error());
  return out;
}

Status CheckDatabase(const std::filesystem::path& path) {
  auto db = open(path, SQLITE_OPEN_READONLY);
  if (!db) return Fail(db.error());
  std::string answer;
  auto st =
      eachRow(db->get(), path, "PRAGMA quick_check", [&](sqlite3_stmt*, std::string_view row) {
        // quick_check may return several rows of problems; the first is enough for the message.
        if (answer.empty()) answer = row;
        return Status{};
      });
  if (!st) return Fail(st.error());
  if (answer != "ok") return Failf("数据库检查未通过：{}", answer);
  return {};
}

}  // namespace hamlo::backup
