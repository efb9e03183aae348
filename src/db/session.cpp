// How the database's methods reach a connection: the calling thread's unit of work on this
// database when one is open, else a pooled connection.
#include "db/sqlite.h"

namespace hamlo::db {

namespace {

// The unit of work open on this thread, and the database it belongs to.
struct OpenWork {
  const SQLite* db = nullptr;
  Tx* tx = nullptr;
};
thread_local OpenWork openWork;

}  // namespace

Result<SQLite::Session> SQLite::session() {
  if (openWork.db == this) return Session(openWork.tx);
  auto lease = pool_.Acquire();
  if (!lease) return Fail(lease.error());
  return Session(std::move(*lease), pool_.Turns());
}

Status SQLite::InTransaction(const std::function<Status()>& fn) {
  if (openWork.db == this) return fn();
  auto tx = Tx::Begin(pool_);
  if (!tx) return Fail(tx.error());
  const OpenWork outer = openWork;
  openWork = {this, tx->get()};
  Status st = fn();
  openWork = outer;
  if (!st) {
    (*tx)->Rollback();
    return st;
  }
  return (*tx)->Commit();
}

// Inside a unit of work the statements of `fn` stand or fall together behind a savepoint, so
// that a caller that carries on past the failure keeps none of them.
Status SQLite::withTx(const std::function<Status(Execer&)>& fn) {
  if (openWork.db == this) {
    Tx& tx = *openWork.tx;
    if (auto r = tx.Exec("SAVEPOINT part"); !r) return Fail(r.error());
    if (auto st = fn(tx); !st) {
      (void)tx.Exec("ROLLBACK TO part");
      (void)tx.Exec("RELEASE part");
      return st;
    }
    if (auto r = tx.Exec("RELEASE part"); !r) return Fail(r.error());
    return {};
  }
  return InTransaction([&] {
    auto s = session();
    if (!s) return Status(Fail(s.error()));
    return fn(**s);
  });
}

Result<ExecResult> SQLite::exec(std::string_view sql, Values args) {
  auto s = session();
  if (!s) return Fail(s.error());
  return (*s)->Exec(sql, args);
}

Status SQLite::query(std::string_view sql, Values args, const RowFn& onRow) {
  auto s = session();
  if (!s) return Fail(s.error());
  return (*s)->Query(sql, args, onRow);
}

Result<std::vector<std::string>> SQLite::queryTexts(std::string_view sql, Values args) {
  std::vector<std::string> texts;
  auto st = query(sql, args, [&](const Row& row) {
    texts.push_back(row.Text(0));
    return Status{};
  });
  if (!st) return Fail(st.error());
  return texts;
}

std::string SQLite::idArray(const std::vector<int64_t>& ids) {
  std::string array = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) array += ',';
    array += std::to_string(ids[i]);
  }
  array += ']';
  return array;
}

}  // namespace hamlo::db
