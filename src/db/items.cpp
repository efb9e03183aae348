// Item queries.
#include <algorithm>

#include "db/item_columns.h"
#include "db/sqlite.h"

namespace hamlo::db {

Item scanItem(const Row& row) {
  Item item;
  item.ID = row.Int(0);
  item.Kind = row.Text(1);
  item.Title = row.Text(2);
  item.Sender = row.Text(3);
  item.MsgTime = row.Text(4);
  item.CapturedAt = row.Text(5);
  item.NodeID = row.Int(6);
  item.SourcePath = row.Text(7);
  item.StoredPath = row.Text(8);
  item.FileSize = row.Int(9);
  item.Extracted = row.Int(10);
  item.ExtractError = row.Text(11);
  item.ContentText = row.Text(12);
  item.Note = row.Text(13);
  item.TaskStatus = row.Text(14);
  item.DueAt = row.Text(15);
  item.Priority = row.Text(16);
  item.Category = row.Text(17);
  item.GroupName = row.Text(18);
  item.TransferredTo = row.Text(19);
  item.Schedule = row.Text(20);
  item.RecurrenceMode = row.Text(21);
  item.SeriesID = row.Text(22);
  item.DoneAt = row.Text(23);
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
  auto r = ex.Exec(
      "INSERT INTO items (kind, title, sender, msg_time, captured_at, node_id, source_path, "
      "file_hash, stored_path, file_size, extracted, extract_error, content_text, note, "
      "task_status, due_at, priority, category, group_name, transferred_to, schedule, "
      "recurrence_mode, series_id, done_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {item.Kind,           item.Title,       item.Sender,     item.MsgTime,       item.CapturedAt,
       item.NodeID,         item.SourcePath,  item.StoredPath, item.FileSize,      item.Extracted,
       item.ExtractError,   item.ContentText, item.Note,       item.TaskStatus,    item.DueAt,
       item.Priority,       item.Category,    item.GroupName,  item.TransferredTo, item.Schedule,
       item.RecurrenceMode, item.SeriesID,    item.DoneAt});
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

namespace {

// The folder and task filters of the item pages. Only these fixed fragments enter the
// statement; the folder id is bound. A separate statement per filter lets SQLite use the
// folder index when there is a folder.
std::string itemFilter(int64_t nodeID, bool includeTasks) {
  std::string where = nodeID > 0 ? " WHERE node_id = ?" : " WHERE 1";
  if (!includeTasks) where += " AND task_status = ''";
  return where;
}

}  // namespace

Result<std::vector<Item>> SQLite::ListItems(int64_t nodeID, int64_t limit, int64_t offset,
                                            bool includeTasks) {
  const std::string sql =
      kSelectItem + itemFilter(nodeID, includeTasks) + " ORDER BY id DESC LIMIT ? OFFSET ?";
  if (nodeID > 0) return queryItems(sql, {nodeID, limit, offset});
  return queryItems(sql, {limit, offset});
}

Result<int64_t> SQLite::CountItems(int64_t nodeID, bool includeTasks) {
  int64_t count = 0;
  auto readCount = [&](const Row& row) {
    count = row.Int(0);
    return Status{};
  };
  const std::string sql = "SELECT COUNT(*) FROM items" + itemFilter(nodeID, includeTasks);
  auto st = nodeID > 0 ? query(sql, {nodeID}, readCount) : query(sql, {}, readCount);
  if (!st) return Fail(st.error());
  return count;
}

Status SQLite::UpdateItemMeta(int64_t id, std::string_view sender, std::string_view msgTime,
                              std::string_view title, int64_t nodeID) {
  auto r = exec("UPDATE items SET sender = ?, msg_time = ?, title = ?, node_id = ? WHERE id = ?",
                {sender, msgTime, title, nodeID, id});
  if (!r) return Fail(r.error());
  return {};
}

Status SQLite::UpdateItemEdit(int64_t id, std::string_view sender, std::string_view msgTime,
                              std::string_view title, std::string_view content,
                              std::string_view note) {
  auto r = exec(
      "UPDATE items SET sender = ?, msg_time = ?, title = ?, content_text = ?, note = ? "
      "WHERE id = ?",
      {sender, msgTime, title, content, note, id});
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

Result<std::vector<Item>> SQLite::ListAllForReindex() {
  return queryItems(kSelectItem + " ORDER BY id ASC", {});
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
