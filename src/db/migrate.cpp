// Opening the database and bringing a file of any earlier release up to the current schema.
// Every step is idempotent, so an interrupted migration finishes at the next start.
#include <limits>
#include <set>

#include "db/item_columns.h"
#include "db/sqlite.h"
#include "util/strings.h"

namespace hamlo::db {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS nodes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent_id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  sender TEXT NOT NULL DEFAULT '',
  msg_time TEXT NOT NULL DEFAULT '',
  captured_at TEXT NOT NULL,
  node_id INTEGER NOT NULL,
  source_path TEXT NOT NULL DEFAULT '',
  file_hash TEXT NOT NULL DEFAULT '',
  stored_path TEXT NOT NULL DEFAULT '',
  file_size INTEGER NOT NULL DEFAULT 0,
  extracted INTEGER NOT NULL DEFAULT 0,
  extract_error TEXT NOT NULL DEFAULT '',
  content_text TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  task_status TEXT NOT NULL DEFAULT '',
  due_at TEXT NOT NULL DEFAULT '',
  priority TEXT NOT NULL DEFAULT '',
  category TEXT NOT NULL DEFAULT '',
  group_name TEXT NOT NULL DEFAULT '',
  transferred_to TEXT NOT NULL DEFAULT '',
  schedule TEXT NOT NULL DEFAULT '',
  recurrence_mode TEXT NOT NULL DEFAULT '',
  series_id TEXT NOT NULL DEFAULT '',
  done_at TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS tags (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS item_tags (
  item_id INTEGER NOT NULL,
  tag_id INTEGER NOT NULL,
  PRIMARY KEY (item_id, tag_id)
);
CREATE TABLE IF NOT EXISTS contacts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  msg_count INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS task_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  item_id INTEGER NOT NULL,
  event_type TEXT NOT NULL,
  from_value TEXT NOT NULL DEFAULT '',
  to_value TEXT NOT NULL DEFAULT '',
  occurred_at TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS item_attachments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  item_id INTEGER NOT NULL,
  filename TEXT NOT NULL DEFAULT '',
  stored_path TEXT NOT NULL,
  file_size INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  extracted INTEGER NOT NULL DEFAULT 0,
  extract_error TEXT NOT NULL DEFAULT '',
  content_text TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_items_node ON items(node_id);
CREATE INDEX IF NOT EXISTS idx_items_hash ON items(file_hash);
CREATE INDEX IF NOT EXISTS idx_task_events_item ON task_events(item_id);
CREATE INDEX IF NOT EXISTS idx_attachments_item ON item_attachments(item_id);
)sql";

struct ColumnDef {
  const char* name;
  const char* definition;
};

constexpr ColumnDef kNoteColumn[] = {{"note", "TEXT NOT NULL DEFAULT ''"}};

constexpr ColumnDef kTaskColumns[] = {
    {"task_status", "TEXT NOT NULL DEFAULT ''"}, {"due_at", "TEXT NOT NULL DEFAULT ''"},
    {"priority", "TEXT NOT NULL DEFAULT ''"},    {"category", "TEXT NOT NULL DEFAULT ''"},
    {"group_name", "TEXT NOT NULL DEFAULT ''"},  {"transferred_to", "TEXT NOT NULL DEFAULT ''"},
    {"schedule", "TEXT NOT NULL DEFAULT ''"},    {"recurrence_mode", "TEXT NOT NULL DEFAULT ''"},
    {"series_id", "TEXT NOT NULL DEFAULT ''"},   {"done_at", "TEXT NOT NULL DEFAULT ''"},
};

constexpr ColumnDef kAttachmentColumns[] = {
    {"extracted", "INTEGER NOT NULL DEFAULT 0"},
    {"extract_error", "TEXT NOT NULL DEFAULT ''"},
    {"content_text", "TEXT NOT NULL DEFAULT ''"},
};

// Table and column names here are our own constants, never outside input.
template <size_t N>
Status addMissingColumns(Conn& conn, std::string_view table, const ColumnDef (&columns)[N]) {
  std::set<std::string, std::less<>> present;
  auto st = conn.Query(fmt::format("PRAGMA table_info({})", table), {}, [&](const Row& row) {
    present.insert(row.Text(1));
    return Status{};
  });
  if (!st) return st;
  for (const auto& column : columns) {
    if (present.contains(column.name)) continue;
    auto r = conn.Exec(
        fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column.name, column.definition));
    if (!r) return Fail(r.error());
  }
  return {};
}

struct LegacyFile {
  int64_t id;
  std::string sourcePath, storedPath, capturedAt;
  int64_t fileSize;
};

// Only earlier releases wrote items.stored_path, and only on the rows they inserted. The highest
// item id already converted is kept in the file's user_version, so a start reads the items added
// since then (a rowid range) instead of every page of a large library.
Result<int64_t> convertedUpTo(Conn& conn) {
  int64_t upTo = 0;
  auto st = conn.Query("PRAGMA user_version", {}, [&](const Row& row) {
    upTo = row.Int(0);
    return Status{};
  });
  if (!st) return Fail(st.error());
  return upTo;
}

// user_version holds 32 bits; past that every start scans everything, which is merely slower.
// The mark only saves the next start some reading, so a start never fails over it (a full disk
// refuses the write) and an unchanged mark is not written at all.
void markConvertedUpTo(Conn& conn, int64_t marked) {
  int64_t maxID = 0;
  auto st = conn.Query("SELECT COALESCE(MAX(id), 0) FROM items", {}, [&](const Row& row) {
    maxID = row.Int(0);
    return Status{};
  });
  if (!st) return;
  if (maxID > std::numeric_limits<int32_t>::max()) maxID = 0;
  if (maxID != marked) (void)conn.Exec(fmt::format("PRAGMA user_version = {}", maxID));
}

Status storedFilesToAttachments(Pool& pool) {
  std::vector<LegacyFile> files;
  int64_t marked = 0;
  {
    auto conn = pool.Acquire();
    if (!conn) return Fail(conn.error());
    auto upTo = convertedUpTo(**conn);
    if (!upTo) return Fail(upTo.error());
    auto st = (*conn)->Query(
        "SELECT id, source_path, stored_path, file_size, captured_at FROM items "
        "WHERE id > ? AND stored_path != ''",
        {*upTo}, [&](const Row& row) {
          files.push_back({row.Int(0), row.Text(1), row.Text(2), row.Text(4), row.Int(3)});
          return Status{};
        });
    if (!st) return st;
    if (files.empty()) {
      markConvertedUpTo(**conn, *upTo);
      return {};
    }
    marked = *upTo;
  }

  auto tx = Tx::Begin(pool);
  if (!tx) return Fail(tx.error());
  for (const auto& f : files) {
    std::string filename(BaseName(f.sourcePath));
    if (filename.empty()) filename = BaseName(f.storedPath);
    const std::string createdAt = f.capturedAt.empty() ? FormatRFC3339(Clock::now()) : f.capturedAt;
    int64_t count = 0;
    auto st =
        (*tx)->Query("SELECT COUNT(*) FROM item_attachments WHERE item_id = ? AND stored_path = ?",
                     {f.id, f.storedPath}, [&](const Row& row) {
                       count = row.Int(0);
                       return Status{};
                     });
    if (!st) return st;
    if (count == 0) {
      auto r = (*tx)->Exec(
          "INSERT INTO item_attachments (item_id, filename, stored_path, file_size, created_at) "
          "VALUES (?, ?, ?, ?, ?)",
          {f.id, filename, f.storedPath, f.fileSize, createdAt});
      if (!r) return Fail(r.error());
    }
    auto r = (*tx)->Exec("UPDATE items SET stored_path = '' WHERE id = ?", {f.id});
    if (!r) return Fail(r.error());
  }
  if (auto st = (*tx)->Commit(); !st) return st;
  if (auto conn = pool.Acquire()) markConvertedUpTo(**conn, marked);
  return {};
}

// Indexes a release added after files already existed: the list's count and pages by folder
// and scope, its order by the time a row shows, and the task list by status and due time. On a
// large older file the first start builds them once (a few seconds at a million items); an
// older release opening the file afterwards keeps them up to date like any index.
Status addListIndexes(Conn& conn) {
  const std::string script = fmt::format(
      "CREATE INDEX IF NOT EXISTS idx_items_node_task ON items(node_id, task_status);"
      "CREATE INDEX IF NOT EXISTS idx_items_node_time ON items(node_id, {}, id DESC, task_status);"
      "CREATE INDEX IF NOT EXISTS idx_items_task_due ON items(task_status, due_at);",
      kItemRowTime);
  return conn.ExecScript(script);
}

// The count of a folder's items under each scope, kept by triggers in the same transaction as
// the write, so it is never stale: counting a million-item folder's rows took 35 ms on every
// refresh of the list. The triggers live in the file, so a release that does not know the table
// keeps it right too. Built once, on the first start that finds it missing.
constexpr const char* kUpCount =
    "INSERT INTO item_counts (node_id, is_task, n) VALUES (new.node_id, new.task_status != '', 1) "
    "ON CONFLICT (node_id, is_task) DO UPDATE SET n = n + 1;";
constexpr const char* kDownCount =
    "UPDATE item_counts SET n = n - 1 "
    "WHERE node_id = old.node_id AND is_task = (old.task_status != '');";

// The count of a folder's items under each scope, kept by triggers in the same transaction as
// the write, so it is never stale: counting a million-item folder's rows took 35 ms on every
// refresh of the list. The triggers live in the file, so a release that does not know the table
// keeps it right too. Built once, on the first start that finds it missing.
Status addItemCounts(Pool& pool) {
  auto tx = Tx::Begin(pool);
  if (!tx) return Fail(tx.error());
  bool present = false;
  auto st =
      (*tx)->Query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'item_counts'", {},
                   [&](const Row&) {
                     present = true;
                     return Status{};
                   });
  if (!st) return st;
  if (present) return {};
  // Each statement is long enough to be written over two lines.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  const std::string statements[] = {
      "CREATE TABLE item_counts (node_id INTEGER NOT NULL, is_task INTEGER NOT NULL, "
      "n INTEGER NOT NULL, PRIMARY KEY (node_id, is_task)) WITHOUT ROWID",
      "INSERT INTO item_counts (node_id, is_task, n) "
      "SELECT node_id, task_status != '', COUNT(*) FROM items GROUP BY 1, 2",
      fmt::format("CREATE TRIGGER item_counts_insert AFTER INSERT ON items BEGIN {} END", kUpCount),
      fmt::format("CREATE TRIGGER item_counts_delete AFTER DELETE ON items BEGIN {} END",
                  kDownCount),
      fmt::format("CREATE TRIGGER item_counts_update AFTER UPDATE OF node_id, task_status ON items "
                  "WHEN old.node_id != new.node_id "
                  "OR (old.task_status != '') != (new.task_status != '') BEGIN {} {} END",
                  kDownCount, kUpCount),
  };
  // NOLINTEND(bugprone-suspicious-missing-comma)
  for (const auto& statement : statements) {
    if (auto r = (*tx)->Exec(statement); !r) return Fail(r.error());
  }
  return (*tx)->Commit();
}

Status migrate(Pool& pool) {
  {
    auto conn = pool.Acquire();
    if (!conn) return Fail(conn.error());
    if (auto st = (*conn)->ExecScript(kSchema); !st) return st;
    if (auto st = addMissingColumns(**conn, "items", kNoteColumn); !st) return st;
    if (auto st = addMissingColumns(**conn, "items", kTaskColumns); !st) return st;
    if (auto st = addMissingColumns(**conn, "item_attachments", kAttachmentColumns); !st) {
      return st;
    }
    if (auto st = addListIndexes(**conn); !st) return st;
  }
  if (auto st = storedFilesToAttachments(pool); !st) return st;
  if (auto st = addItemCounts(pool); !st) return st;
  auto conn = pool.Acquire();
  if (!conn) return Fail(conn.error());
  auto r = (*conn)->Exec(
      "INSERT OR IGNORE INTO nodes (id, parent_id, name, sort_order) VALUES (1, 0, '收件箱', 0)");
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace

const Error ErrNotFound = Error::Sentinel("not found");

Result<std::unique_ptr<SQLite>> SQLite::Open(const std::string& dsn) {
  std::unique_ptr<SQLite> db(new SQLite(dsn));
  {
    auto conn = db->pool_.Acquire();
    if (!conn) return Fail(conn.error());
    if (auto st = (*conn)->ExecScript("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"); !st) {
      return Fail(st.error());
    }
  }
  if (auto st = migrate(db->pool_); !st) return Fail(st.error().wrap("migrate"));
  return db;
}

Status SQLite::Close() {
  pool_.Close();
  return {};
}

}  // namespace hamlo::db
