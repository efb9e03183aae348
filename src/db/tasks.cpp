// Task columns, task history and the completion transactions.
#include "db/item_columns.h"
#include "db/sqlite.h"
#include "util/strings.h"

namespace hamlo::db {
namespace {

// Drops what a statement reports on success and keeps its error. An update whose id matches no row
// therefore succeeds, and the callers below do not learn that nothing changed.
Status ignoreResult(Result<ExecResult> r) {
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace

// Overwrites every task column, so a field left empty in `f` clears what was stored. The values
// are bound by position and must stay in the order of the placeholders.
Status SQLite::MarkTask(int64_t id, const types::TaskFields& f, std::string_view seriesID) {
  return ignoreResult(
      exec("UPDATE items SET task_status = 'open', due_at = ?, priority = ?, category = ?, "
           "group_name = ?, transferred_to = ?, schedule = ?, recurrence_mode = ?, series_id = ?, "
           "done_at = '' WHERE id = ?",
           {f.DueAt, f.Priority, f.Category, f.GroupName, f.TransferredTo, f.Schedule,
            f.RecurrenceMode, seriesID, id}));
}

// Empties the same columns that MarkTask writes. The empty status is what takes the item out of
// ListTasks and SuggestTaskValues; its rows in task_events stay.
Status SQLite::UnmarkTask(int64_t id) {
  return ignoreResult(
      exec("UPDATE items SET task_status = '', due_at = '', priority = '', category = '', "
           "group_name = '', transferred_to = '', schedule = '', recurrence_mode = '', "
           "series_id = '', done_at = '' WHERE id = ?",
           {id}));
}

Status SQLite::UpdateTaskFields(int64_t id, const types::TaskFields& f, std::string_view seriesID) {
  return ignoreResult(
      exec("UPDATE items SET due_at = ?, priority = ?, category = ?, group_name = ?, "
           "transferred_to = ?, schedule = ?, recurrence_mode = ?, series_id = ? WHERE id = ?",
           {f.DueAt, f.Priority, f.Category, f.GroupName, f.TransferredTo, f.Schedule,
            f.RecurrenceMode, seriesID, id}));
}

// Clears the completion time together with the status, so that a reopened task does not still show
// when it was done.
Status SQLite::SetTaskStatusOpen(int64_t id) {
  return ignoreResult(
      exec("UPDATE items SET task_status = 'open', done_at = '' WHERE id = ?", {id}));
}

// Takes the caller's Execer so that the event can join a transaction already under way. The
// event's own id is not bound: the database assigns it.
Status SQLite::insertTaskEvent(Execer& ex, const TaskEvent& e) {
  return ignoreResult(ex.Exec(
      "INSERT INTO task_events (item_id, event_type, from_value, to_value, occurred_at, note) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {e.ItemID, e.EventType, e.FromValue, e.ToValue, e.OccurredAt, e.Note}));
}

Status SQLite::InsertTaskEvent(const TaskEvent& event) {
  auto conn = session();
  if (!conn) return Fail(conn.error());
  // The first star unwraps the Result, the second gives the session as an Execer. `conn` must live
  // until the call returns, as it may hold the pooled connection.
  return insertTaskEvent(**conn, event);
}

Status SQLite::DeleteTaskEvents(int64_t itemID) {
  return ignoreResult(exec("DELETE FROM task_events WHERE item_id = ?", {itemID}));
}

// Events of the same time are ordered by id, the later inserted first. The columns are selected in
// the order of TaskEvent's fields, which the braces below rely on.
Result<std::vector<TaskEvent>> SQLite::ListTaskEvents(int64_t itemID) {
  std::vector<TaskEvent> events;
  auto st = query(
      "SELECT id, item_id, event_type, from_value, to_value, occurred_at, note FROM task_events "
      "WHERE item_id = ? ORDER BY occurred_at DESC, id DESC",
      {itemID}, [&](const Row& row) {
        events.push_back({row.Int(0), row.Int(1), row.Text(2), row.Text(3), row.Text(4),
                          row.Text(5), row.Text(6)});
        return Status{};
      });
  if (!st) return Fail(st.error());
  return events;
}

Result<std::vector<Item>> SQLite::ListTasks(std::string_view filter) {
  // Only these fixed conditions enter the statement; the filter text never does.
  const char* where = filter == "done"     ? " WHERE task_status = 'done'"
                      : filter == "active" ? " WHERE task_status = 'open'"
                                           : " WHERE task_status IN ('open', 'done')";
  // The comparison due_at = '' is 0 for a dated task and 1 for an undated one, so undated tasks
  // come last instead of first. Due times compare as text, which is time order only while they
  // share one format and offset.
  return queryItems(kSelectItem + where + " ORDER BY due_at = '' ASC, due_at ASC, id DESC", {});
}

// Suggests up to eight values, each once, the one on the highest item id first: a value on items 3
// and 10 ranks by 10. A column name cannot be a bound parameter, so the field is mapped to one of
// two fixed names and anything else is refused.
Result<std::vector<std::string>> SQLite::SuggestTaskValues(std::string_view field) {
  const char* column = field == "category"    ? "category"
                       : field == "groupName" ? "group_name"
                                              : nullptr;
  if (column == nullptr) return Failf("SuggestTaskValues: 非法字段 {}", Quote(field));
  return queryTexts(fmt::format("SELECT {0} FROM items WHERE task_status != '' AND {0} != '' "
                                "GROUP BY {0} ORDER BY MAX(id) DESC LIMIT 8",
                                column),
                    {});
}

// The new status and its history entry are stored together or not at all.
Status SQLite::CompleteOneTime(int64_t id, std::string_view doneAt, const TaskEvent& completed) {
  return withTx([&](Execer& tx) -> Status {
    auto r =
        tx.Exec("UPDATE items SET task_status = 'done', done_at = ? WHERE id = ?", {doneAt, id});
    if (!r) return Fail(r.error());
    return insertTaskEvent(tx, completed);
  });
}

// Moves the same item to its next due time and leaves its status alone, unlike SpawnTask, which
// closes the item and adds another.
Status SQLite::RollTask(int64_t id, std::string_view newDue, const TaskEvent& rolled) {
  return withTx([&](Execer& tx) -> Status {
    auto r = tx.Exec("UPDATE items SET due_at = ? WHERE id = ?", {newDue, id});
    if (!r) return Fail(r.error());
    return insertTaskEvent(tx, rolled);
  });
}

// Closes the task, records that, inserts the next task and records the link to it. `nextSpawned`
// is taken by value because its ToValue is filled in here.
Result<int64_t> SQLite::SpawnTask(int64_t origID, std::string_view doneAt, const Item& spawn,
                                  const TaskEvent& completed, TaskEvent nextSpawned) {
  int64_t newID = 0;
  auto st = withTx([&](Execer& tx) -> Status {
    auto r = tx.Exec("UPDATE items SET task_status = 'done', done_at = ? WHERE id = ?",
                     {doneAt, origID});
    if (!r) return Fail(r.error());
    if (auto st = insertTaskEvent(tx, completed); !st) return st;
    // The item must be inserted before the last event, which stores the new id as text.
    auto id = insertItem(tx, spawn);
    if (!id) return Fail(id.error());
    newID = *id;
    nextSpawned.ToValue = std::to_string(newID);
    return insertTaskEvent(tx, nextSpawned);
  });
  // The id is handed out only once withTx has succeeded; after a rollback it would name no row.
  if (!st) return Fail(st.error());
  return newID;
}

}  // namespace hamlo::db
