#include "db/conn.h"

#include <sqlite3.h>

#include <cerrno>

#include "db/sort_key.h"
#include "util/fs.h"

namespace hamlo::db {
namespace {

// Writers wait this long for another connection's write instead of failing with "database is
// locked"; a capture of many items must never fail because an extraction result was being saved.
constexpr int kBusyTimeoutMs = 5000;
constexpr size_t kMaxIdle = 8;
// Inside a transaction every statement on `items` keeps a journal of the pages it changes (its
// triggers could fail half-way), which SQLite spills to a temporary file past 64 KiB: a paste of
// a thousand messages wrote 27 MB there in 28,000 calls. Up to this size it stays in memory.
constexpr int kStatementJournalInMemory = 8 << 20;

// SQLite's text, marked as a full disk or a read-only file system when it is one, so that the
// message shown for it can say so whichever layer the error passes through.
Error sqliteError(sqlite3* db, int code) {
  Error err(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
  // The system's error number outlives the failure that set it; only I/O failures read it.
  const bool io = code == SQLITE_IOERR || code == SQLITE_CANTOPEN;
  const int system = db && io ? sqlite3_system_errno(db) : 0;
  if (code == SQLITE_FULL || system == ENOSPC || system == EDQUOT) {
    return Error::WithCause(err.message(), ErrNoSpace);
  }
  if (code == SQLITE_READONLY || system == EROFS)
    return Error::WithCause(err.message(), ErrReadOnly);
  return err;
}

}  // namespace

int64_t Row::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Row::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

Result<std::unique_ptr<Conn>> Conn::Open(const std::string& path) {
  // Only before SQLite's first use in the process; later (another library started it) the call
  // is refused and the default stays.
  static const int configured =
      sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalInMemory);
  (void)configured;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error err = sqliteError(db, rc);
    sqlite3_close_v2(db);
    return Fail(err);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // In WAL mode NORMAL syncs at checkpoints, not at every commit: a killed process loses
  // nothing it committed and the file never corrupts; only a power cut can drop the last
  // commits. One sync per captured item would cap a paste at a few hundred items a second.
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_extended_result_codes(db, 0);
  RegisterChineseSortKey(db);
  return std::unique_ptr<Conn>(new Conn(db));
}

Conn::~Conn() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

Error Conn::lastError() const { return sqliteError(db_, sqlite3_errcode(db_)); }

Result<sqlite3_stmt*> Conn::prepare(std::string_view sql, Values args) {
  sqlite3_stmt* stmt;
  if (auto it = cache_.find(sql); it != cache_.end()) {
    stmt = it->second;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  } else {
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
      return Fail(lastError());
    }
    cache_.emplace(std::string(sql), stmt);
  }
  int index = 1;
  for (const Value& v : args) {
    int rc = SQLITE_OK;
    if (const auto* i = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, index, *i);
    } else if (const auto* s = std::get_if<std::string_view>(&v)) {
      rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(stmt, index);
    }
    if (rc != SQLITE_OK) return Fail(lastError());
    ++index;
  }
  return stmt;
}

Result<ExecResult> Conn::Exec(std::string_view sql, Values args) {
  auto stmt = prepare(sql, args);
  if (!stmt) return Fail(stmt.error());
  int rc;
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    Error err = lastError();
    sqlite3_reset(*stmt);
    return Fail(err);
  }
  sqlite3_reset(*stmt);
  return ExecResult{sqlite3_last_insert_rowid(db_), sqlite3_changes64(db_)};
}

Status Conn::Query(std::string_view sql, Values args, const RowFn& onRow) {
  auto stmt = prepare(sql, args);
  if (!stmt) return Fail(stmt.error());
  int rc;
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
    if (auto st = onRow(Row(*stmt)); !st) {
      sqlite3_reset(*stmt);
      return st;
    }
  }
  if (rc != SQLITE_DONE) {
    Error err = lastError();
    sqlite3_reset(*stmt);
    return Fail(err);
  }
  sqlite3_reset(*stmt);
  return {};
}

Status Conn::ExecScript(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    Error err = sqliteError(db_, sqlite3_errcode(db_));
    if (message) err = Error::WithCause(message, err);
    sqlite3_free(message);
    return Fail(err);
  }
  return {};
}

Pool::Lease::~Lease() {
  if (!conn_) return;
  std::lock_guard lock(pool_->mu_);
  if (!pool_->closed_ && pool_->idle_.size() < kMaxIdle) pool_->idle_.push_back(std::move(conn_));
}

Result<Pool::Lease> Pool::Acquire() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail(Error("sql: database is closed"));
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(conn));
    }
  }
  auto conn = Conn::Open(path_);
  if (!conn) return Fail(conn.error());
  return Lease(this, std::move(*conn));
}

void Pool::Close() {
  std::vector<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    idle.swap(idle_);
  }
}

WriteTurns::Turn WriteTurns::Take() {
  std::unique_lock lock(mu_);
  const uint64_t ticket = next_++;
  done_.wait(lock, [&] { return serving_ == ticket; });
  return Turn(this);
}

void WriteTurns::Turn::Release() {
  if (turns_ == nullptr) return;
  {
    std::lock_guard lock(turns_->mu_);
    ++turns_->serving_;
  }
  turns_->done_.notify_all();
  turns_ = nullptr;
}

Result<std::unique_ptr<Tx>> Tx::Begin(Pool& pool) {
  auto lease = pool.Acquire();
  if (!lease) return Fail(lease.error());
  WriteTurns::Turn turn = pool.Turns().Take();
  if (auto r = (*lease)->Exec("BEGIN IMMEDIATE"); !r) return Fail(r.error());
  return std::unique_ptr<Tx>(new Tx(std::move(*lease), std::move(turn)));
}

Tx::~Tx() { Rollback(); }

Result<ExecResult> Tx::Exec(std::string_view sql, Values args) { return lease_->Exec(sql, args); }

Status Tx::Query(std::string_view sql, Values args, const RowFn& onRow) {
  return lease_->Query(sql, args, onRow);
}

Status Tx::Commit() {
  auto r = lease_->Exec("COMMIT");
  if (!r) {
    Rollback();
    return Fail(r.error());
  }
  open_ = false;
  turn_.Release();
  return {};
}

void Tx::Rollback() {
  if (!open_) return;
  open_ = false;
  (void)lease_->Exec("ROLLBACK");
  turn_.Release();
}

}  // namespace hamlo::db
