// db/conn.h
//
// A thin layer over the SQLite C library: one connection with a cache of prepared statements,
// values always bound (never spliced into statement text), a pool of connections, and a
// transaction that owns its connection for its whole life.
//
// Thread-safety: a Conn is used by one thread at a time; the Pool may be used from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "util/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace hamlo::db {

using Value = std::variant<std::nullptr_t, int64_t, std::string_view>;
using Values = std::initializer_list<Value>;

struct ExecResult {
  int64_t lastInsertId = 0;
  int64_t changes = 0;
};

// One result row; valid only inside the row callback.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int64_t Int(int column) const;
  std::string Text(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

using RowFn = std::function<Status(const Row&)>;

// What runs one statement: the database handle or an open transaction. Insertions that must
// also run inside a transaction take an Execer.
class Execer {
 public:
  virtual ~Execer() = default;
  virtual Result<ExecResult> Exec(std::string_view sql, Values args = {}) = 0;
  // Calls onRow for each row; an error from onRow stops the read and is returned.
  virtual Status Query(std::string_view sql, Values args, const RowFn& onRow) = 0;
};

class Conn final : public Execer {
 public:
  static Result<std::unique_ptr<Conn>> Open(const std::string& path);
  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Result<ExecResult> Exec(std::string_view sql, Values args = {}) override;
  Status Query(std::string_view sql, Values args, const RowFn& onRow) override;
  // Runs a batch of statements without values (schema scripts, pragmas).
  Status ExecScript(const std::string& sql);

 private:
  explicit Conn(sqlite3* db) : db_(db) {}
  Result<sqlite3_stmt*> prepare(std::string_view sql, Values args);
  Error lastError() const;

  struct SqlHash {
    using is_transparent = void;
    size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
  };

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*, SqlHash, std::equal_to<>> cache_;
};

// The program's own writers take turns in the order they ask. SQLite's busy time-out polls with
// growing sleeps, so under a stream of writes one writer can lose every poll until its time-out
// runs out and its write fails ("database is locked"), as six writing threads made one do under
// ThreadSanitizer; waiting for a turn has no time-out and no poll.
class WriteTurns {
 public:
  // A writer's turn, from Take until Release or its end.
  class Turn {
   public:
    explicit Turn(WriteTurns* turns) : turns_(turns) {}
    Turn(Turn&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn() { Release(); }
    void Release();

   private:
    WriteTurns* turns_ = nullptr;
  };

  // Waits until every writer that asked before has finished.
  Turn Take();

 private:
  std::mutex mu_;
  std::condition_variable done_;
  uint64_t next_ = 0;     // the ticket the next writer to ask gets
  uint64_t serving_ = 0;  // the ticket whose turn it is
};

// Connections handed out one per caller and taken back when the lease ends. The pool opens a
// new connection whenever none is idle, so a waiting transaction never blocks a reader.
class Pool {
 public:
  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = default;
    ~Lease();
    Conn& operator*() const { return *conn_; }
    Conn* operator->() const { return conn_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<Conn> conn_;
  };

  explicit Pool(std::string path) : path_(std::move(path)) {}
  Result<Lease> Acquire();
  // Closes the idle connections; leases still out close when they end.
  void Close();
  // Whose turn it is to write, among the transactions and single statements of this pool.
  WriteTurns& Turns() { return turns_; }

 private:
  std::string path_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;
  bool closed_ = false;
  WriteTurns turns_;
};

// A write transaction on a connection of its own, in its turn among the pool's writers, begun
// IMMEDIATE so that a writer from elsewhere is waited for on the busy time-out instead of failing
// on a lock upgrade. Rolled back unless committed.
class Tx final : public Execer {
 public:
  static Result<std::unique_ptr<Tx>> Begin(Pool& pool);
  ~Tx() override;

  Result<ExecResult> Exec(std::string_view sql, Values args = {}) override;
  Status Query(std::string_view sql, Values args, const RowFn& onRow) override;
  Status Commit();
  void Rollback();

 private:
  Tx(Pool::Lease lease, WriteTurns::Turn turn) : lease_(std::move(lease)), turn_(std::move(turn)) {}
  Pool::Lease lease_;
  WriteTurns::Turn turn_;
  bool open_ = true;
};

}  // namespace hamlo::db
