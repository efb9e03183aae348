// Item queries.
#include <algorithm>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/ranges.h>

#include "db/item_columns.h"
#include "db/sqlite.h"

namespace hamlo::db {

namespace {

void readColumn(const Row& row, int column, int64_t& out) { out = row.Int(column); }
void readColumn(const Row& row, int column, std::string& out) { out = row.Text(column); }

std::string selectItem() {
  std::vector<std::string_view> names;
  std::apply([&](const auto&... column) { (names.push_back(column.Name), ...); }, kItemColumns);
  return fmt::format("SELECT {} FROM items", fmt::join(names, ", "));
}

// Every column but the id, then file_hash, which a new item starts without.
std::string insertItemSQL() {
  std::vector<std::string_view> names;
  std::apply([&](const auto&, const auto&... column) { (names.push_back(column.Name), ...); },
             kItemColumns);
  return fmt::format("INSERT INTO items ({}, file_hash) VALUES ({}, '')", fmt::join(names, ", "),
                     fmt::join(std::vector<std::string_view>(names.size(), "?"), ", "));
}

}  // namespace

const std::string kSelectItem = selectItem();
const std::string kInsertItem = insertItemSQL();

Item scanItem(const Row& row) {
  Item item;
  int column = 0;
  std::apply([&](const auto&... c) { (readColumn(row, column++, item.*c.Member), ...); },
             kItemColumns);
  return item;
}

Result<std::vector<Item>> SQLite::queryItems(std::string_view sql, Values args) {
  std::vector<Item> items;
  auto st = query(sql, args, [&](const Row& row) {
    items.push_back(scanItem(row));
    return Status{};
  });
  if (!st) return Fail(st.error());
  return items;
}

Result<int64_t> SQLite::insertItem(Execer& ex, const Item& item) {
  auto r = std::apply(
      [&](const auto&, const auto&... column) {
        return ex.Exec(kInsertItem, {Value(item.*column.Member)...});
      },
      kItemColumns);
  if (!r) return Fail(r.error());
  return r->lastInsertId;
}

Result<int64_t> SQLite::InsertItem(const Item& item) {
  auto conn = session();
  if (!conn) return Fail(conn.error());
  return insertItem(**conn, item);
}

Status SQLite::SetItemHash(int64_t id, std::string_view hash) {
  auto r = exec("UPDATE items SET file_hash = ? WHERE id = ?", {hash, id});
  if (!r) return Fail(r.error());
  return {};
}

Result<Item> SQLite::GetItem(int64_t id) {
  auto items = queryItems(kSelectItem + " WHERE id = ?", {id});
  if (!items) return Fail(items.error());
  if (items->empty()) return Fail(ErrNotFound);
  return std::move(items->front());
}

Result<std::vector<Item>> SQLite::GetItems(const std::vector<int64_t>& ids) {
  if (ids.empty()) return std::vector<Item>{};
  return queryItems(kSelectItem + " WHERE id IN (SELECT value FROM json_each(?)) ORDER BY id",
                    {idArray(ids)});
}

namespace {

// The folder and task filters of the item pages. Only these fixed fragments enter the
// statement; the folder id is bound. A separate statement per filter lets SQLite use the
// folder index when there is a folder.
std::string itemFilter(int64_t nodeID, bool includeTasks) {
  std::string where = nodeID > 0 ? " WHERE node_id = ?" : " WHERE 1";
  if (!includeTasks) where += " AND task_status = ''";
  return where;
}

// The sort key of an order, a fixed text. The time expression is the one idx_items_node_time
// holds (see migrate.cpp), written the same way so that the index serves the order. Texts are
// ordered by their zh_key, computed once per row, rather than by a collation, which would
// compare (and convert) both texts at every step of the sort.
const char* sortKey(ItemSort key) {
  switch (key) {
    case ItemSort::kNewest:
      return "id";
    case ItemSort::kKind:
      return "kind";
    case ItemSort::kTitle:
      return "zh_key(title)";
    case ItemSort::kSender:
      return "zh_key(sender)";
    case ItemSort::kTime:
      return kItemRowTime;
    case ItemSort::kTags:
      // The names as an item carries them (sorted by name), joined as the list shows them.
      return "zh_key((SELECT group_concat(name, ',') FROM (SELECT t.name FROM item_tags x "
             "JOIN tags t ON t.id = x.tag_id WHERE x.item_id = items.id ORDER BY t.name)))";
  }
  return "id";
}

}  // namespace

Result<std::vector<Item>> SQLite::ListItems(int64_t nodeID, int64_t limit, int64_t offset,
                                            bool includeTasks, ItemOrder order) {
  const std::string where = itemFilter(nodeID, includeTasks);
  std::string sql;
  bool reversed = false;
  if (order.Key == ItemSort::kNewest) {
    sql = kSelectItem + where + " ORDER BY id DESC LIMIT ? OFFSET ?";
  } else {
    // A page past the middle is read from the other end: the sort then keeps the rows up to
    // the page in the short order instead of the long one (the last page of a million rows
    // by title: 5 s the long way). (key, id) orders every row, so the reversal is exact.
    if (offset > 0 && limit > 0) {
      auto total = CountItems(nodeID, includeTasks);
      if (!total) return Fail(total.error());
      if (offset >= *total) return std::vector<Item>{};
      if (offset > *total / 2) {
        const int64_t end = std::min(*total, offset + limit);
        limit = end - offset;
        offset = *total - end;
        order.Descending = !order.Descending;
        reversed = true;
      }
    }
    // The page is cut from the ids and keys alone, then its rows are read: the sort never
    // carries whole rows (content included).
    const char* dir = order.Descending ? "DESC" : "ASC";
    const char* tie = order.Descending ? "ASC" : "DESC";
    sql = fmt::format(
        "{0} JOIN (SELECT id AS page_id, {1} AS page_key FROM items{2} "
        "ORDER BY page_key {3}, id {4} LIMIT ? OFFSET ?) ON items.id = page_id "
        "ORDER BY page_key {3}, page_id {4}",
        kSelectItem, sortKey(order.Key), where, dir, tie);
  }
  auto items =
      nodeID > 0 ? queryItems(sql, {nodeID, limit, offset}) : queryItems(sql, {limit, offset});
  if (items && reversed) std::reverse(items->begin(), items->end());
  return items;
}

Result<int64_t> SQLite::CountItems(int64_t nodeID, bool includeTasks) {
  int64_t count = 0;
  auto readCount = [&](const Row& row) {
    count = row.Int(0);
    return Status{};
  };
  // item_counts (see migrate.cpp) holds the counts, so this reads a few rows, not the folder's.
  std::string sql = "SELECT COALESCE(SUM(n), 0) FROM item_counts";
  sql += nodeID > 0 ? " WHERE node_id = ?" : " WHERE 1";
  if (!includeTasks) sql += " AND is_task = 0";
  auto st = nodeID > 0 ? query(sql, {nodeID}, readCount) : query(sql, {}, readCount);
  if (!st) return Fail(st.error());
  return count;
}

Status SQLite::UpdateItemMeta(int64_t id, const types::ItemMeta& meta) {
  auto r = exec("UPDATE items SET sender = ?, msg_time = ?, title = ?, node_id = ? WHERE id = ?",
                {meta.Sender, meta.MsgTime, meta.Title, meta.NodeID, id});
  if (!r) return Fail(r.error());
  return {};
}

Status SQLite::UpdateItemEdit(int64_t id, const types::ItemEdit& edit) {
  auto r = exec(
      "UPDATE items SET sender = ?, msg_time = ?, title = ?, content_text = ?, note = ? "
      "WHERE id = ?",
      {edit.Sender, edit.MsgTime, edit.Title, edit.Content, edit.Note, id});
  if (!r) return Fail(r.error());
  return {};
}

Status SQLite::UpdateItemExtract(int64_t id, int64_t extracted, std::string_view extractErr,
                                 std::string_view contentText) {
  auto r = exec("UPDATE items SET extracted = ?, extract_error = ?, content_text = ? WHERE id = ?",
                {extracted, extractErr, contentText, id});
  if (!r) return Fail(r.error());
  return {};
}

Status SQLite::DeleteItem(int64_t id) {
  for (const char* sql :
       {"DELETE FROM item_tags WHERE item_id = ?", "DELETE FROM task_events WHERE item_id = ?",
        "DELETE FROM item_attachments WHERE item_id = ?", "DELETE FROM items WHERE id = ?"}) {
    if (auto r = exec(sql, {id}); !r) return Fail(r.error());
  }
  return {};
}

Result<int64_t> SQLite::FindRecentByHash(std::string_view hash, TimePoint since) {
  const std::string sinceText = FormatRFC3339(since);
  std::optional<int64_t> found;
  auto st = query("SELECT id FROM items WHERE file_hash = ? AND captured_at >= ? LIMIT 1",
                  {hash, sinceText}, [&](const Row& row) {
                    found = row.Int(0);
                    return Status{};
                  });
  if (!st) return Fail(st.error());
  if (!found) return Fail(ErrNotFound);
  return *found;
}

// Without ORDER BY the planner reads the ids from the smallest covering index rather than every
// page of the table; sorting them here is cheaper.
Result<std::vector<int64_t>> SQLite::ListItemIDs() {
  std::vector<int64_t> ids;
  auto st = query("SELECT id FROM items", {}, [&](const Row& row) {
    ids.push_back(row.Int(0));
    return Status{};
  });
  if (!st) return Fail(st.error());
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace hamlo::db
