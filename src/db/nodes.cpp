// Folder queries. The inbox (id 1) keeps its name and cannot be deleted; callers above pass
// folder requests straight through, so the guard lives here.
#include <optional>

#include "db/sqlite.h"
#include "util/strings.h"

namespace hamlo::db {
namespace {

constexpr int kMaxPathDepth = 32;

// Reads one integer column of one row; nullopt when there is no row.
Result<std::optional<int64_t>> queryInt(Execer& ex, std::string_view sql, Values args) {
  std::optional<int64_t> value;
  auto st = ex.Query(sql, args, [&](const Row& row) {
    value = row.Int(0);
    return Status{};
  });
  if (!st) return Fail(st.error());
  return value;
}

// SQLite's own text for a query that expected a row and found none.
const Error errNoRows("sql: no rows in result set");
const Error errBlankName("目录名不能为空");
const Error errNoParent("上级目录不存在");

}  // namespace

Result<std::vector<Node>> SQLite::ListNodes() {
  std::vector<Node> nodes;
  auto st = query(
      "SELECT id, parent_id, name, sort_order FROM nodes "
      "ORDER BY parent_id ASC, sort_order ASC, id ASC",
      {}, [&](const Row& row) {
        nodes.push_back({row.Int(0), row.Int(1), row.Text(2), row.Int(3)});
        return Status{};
      });
  if (!st) return Fail(st.error());
  return nodes;
}

Result<int64_t> SQLite::CreateNode(int64_t parentID, std::string_view name) {
  if (TrimSpace(name).empty()) return Fail(errBlankName);
  auto conn = session();
  if (!conn) return Fail(conn.error());
  auto maxOrder =
      queryInt(**conn, "SELECT MAX(sort_order) FROM nodes WHERE parent_id = ?", {parentID});
  // A failed read counts as no siblings: the folder is still created.
  const int64_t last = maxOrder && *maxOrder ? **maxOrder : 0;
  // The parent is checked by the insertion itself, so a parent deleted meanwhile cannot
  // receive a folder that no tree would ever show.
  auto r = (*conn)->Exec(
      "INSERT INTO nodes (parent_id, name, sort_order) SELECT ?, ?, ? "
      "WHERE ? = 0 OR EXISTS (SELECT 1 FROM nodes WHERE id = ?)",
      {parentID, name, last + 1, parentID, parentID});
  if (!r) return Fail(r.error());
  if (r->changes == 0) return Fail(errNoParent);
  return r->lastInsertId;
}

Status SQLite::RenameNode(int64_t id, std::string_view name) {
  if (id == types::InboxNodeID) return Fail(Error("不能重命名收件箱"));
  if (TrimSpace(name).empty()) return Fail(errBlankName);
  auto r = exec("UPDATE nodes SET name = ? WHERE id = ?", {name, id});
  if (!r) return Fail(r.error());
  return {};
}

Result<std::vector<int64_t>> SQLite::DeleteNode(int64_t id) {
  if (id == types::InboxNodeID) return Fail(Error("不能删除收件箱"));
  std::vector<int64_t> moved;
  auto st = withTx([&](Execer& tx) -> Status {
    moved.clear();
    // Read in the same transaction as the moves, so that no item can slip in between. UNION
    // (not UNION ALL) ends the walk even on a loop in the parent links.
    if (auto st =
            tx.Query("WITH RECURSIVE below(id) AS (SELECT ? UNION "
                     "SELECT nodes.id FROM nodes JOIN below ON nodes.parent_id = below.id) "
                     "SELECT items.id FROM items WHERE items.node_id IN below ORDER BY items.id",
                     {id},
                     [&](const Row& row) {
                       moved.push_back(row.Int(0));
                       return Status{};
                     });
        !st) {
      return st;
    }
    if (auto r =
            tx.Exec("UPDATE items SET node_id = ? WHERE node_id = ?", {types::InboxNodeID, id});
        !r) {
      return Fail(r.error());
    }
    if (auto r = tx.Exec("UPDATE nodes SET parent_id = (SELECT parent_id FROM nodes WHERE id = ?) "
                         "WHERE parent_id = ?",
                         {id, id});
        !r) {
      return Fail(r.error());
    }
    if (auto r = tx.Exec("DELETE FROM nodes WHERE id = ?", {id}); !r) return Fail(r.error());
    return {};
  });
  if (!st) return Fail(st.error());
  return moved;
}

Result<bool> SQLite::NodeExists(int64_t id) {
  bool found = false;
  auto st = query("SELECT 1 FROM nodes WHERE id = ?", {id}, [&](const Row&) {
    found = true;
    return Status{};
  });
  if (!st) return Fail(st.error());
  return found;
}

// A folder and a step: the pair the operation of the same name passes on as it comes.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Status SQLite::MoveNodeOrder(int64_t id, int64_t delta) {
  int64_t parentID = 0, order = 0;
  bool found = false;
  auto st =
      query("SELECT parent_id, sort_order FROM nodes WHERE id = ?", {id}, [&](const Row& row) {
        parentID = row.Int(0);
        order = row.Int(1);
        found = true;
        return Status{};
      });
  if (!st) return st;
  if (!found) return Fail(errNoRows);

  const char* neighbourSql =
      delta < 0 ? "SELECT id, sort_order FROM nodes WHERE parent_id = ? AND sort_order < ? "
                  "ORDER BY sort_order DESC LIMIT 1"
                : "SELECT id, sort_order FROM nodes WHERE parent_id = ? AND sort_order > ? "
                  "ORDER BY sort_order ASC LIMIT 1";
  std::optional<std::pair<int64_t, int64_t>> neighbour;
  st = query(neighbourSql, {parentID, order}, [&](const Row& row) {
    neighbour = {row.Int(0), row.Int(1)};
    return Status{};
  });
  if (!st) return st;
  if (!neighbour) return {};

  return withTx([&](Execer& tx) -> Status {
    if (auto r = tx.Exec("UPDATE nodes SET sort_order = ? WHERE id = ?", {neighbour->second, id});
        !r) {
      return Fail(r.error());
    }
    if (auto r = tx.Exec("UPDATE nodes SET sort_order = ? WHERE id = ?", {order, neighbour->first});
        !r) {
      return Fail(r.error());
    }
    return {};
  });
}

Result<std::string> SQLite::NodePath(int64_t id) {
  auto conn = session();
  if (!conn) return Fail(conn.error());
  std::vector<int64_t> chain;
  for (int64_t current = id; current != 0 && chain.size() < kMaxPathDepth;) {
    auto parent = queryInt(**conn, "SELECT parent_id FROM nodes WHERE id = ?", {current});
    if (!parent) return Fail(parent.error());
    if (!*parent) return Fail(ErrNotFound);
    chain.push_back(current);
    current = **parent;
  }
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += fmt::format("{}/", *it);
  return path;
}

}  // namespace hamlo::db
