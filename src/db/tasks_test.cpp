/*
 * Checks the task columns, the task list, the suggestions and the event history, mostly by writing
 * through one method and reading back through another. Several expectations are literal ids, which
 * count on rows being numbered from 1 in the order they are inserted. Triggers force a failure in
 * the middle of a transaction where a rollback is to be seen.
 */
#include "db/test_db.h"

namespace hamlo::db {
namespace {

using TasksTest = DbTest;

// Takes one item through marking, completing, editing, reopening and unmarking, and checks after
// each change which columns moved and which stayed.
TEST_F(TasksTest, MarkUpdateUnmarkKeepTheirColumns) {
  const int64_t id = Insert(TextItem("t"));
  ASSERT_TRUE(db->MarkTask(id,
                           {.DueAt = "2026-11-06T18:00:00+08:00",
                            .Priority = "high",
                            .Category = "c",
                            .GroupName = "g",
                            .Schedule = "every 1d",
                            .RecurrenceMode = "roll"},
                           "series-1"));
  auto item = *db->GetItem(id);
  EXPECT_EQ(item.TaskStatus, "open");
  EXPECT_EQ(item.RecurrenceMode, "roll");
  // Completes the task first, so that the update below would show if it touched the status or the
  // completion time.
  ASSERT_TRUE(
      db->CompleteOneTime(id, "2026-11-05T18:00:00+08:00",
                          {0, id, "completed", "open", "done", "2026-11-05T18:00:00+08:00", ""}));
  ASSERT_TRUE(db->UpdateTaskFields(id,
                                   {.DueAt = "d",
                                    .Priority = "low",
                                    .Category = "c2",
                                    .GroupName = "g2",
                                    .TransferredTo = "王五"},
                                   ""));
  item = *db->GetItem(id);
  EXPECT_EQ(item.TaskStatus, "done");  // left as it was
  EXPECT_EQ(item.DoneAt, "2026-11-05T18:00:00+08:00");
  EXPECT_EQ(item.TransferredTo, "王五");
  ASSERT_TRUE(db->SetTaskStatusOpen(id));
  EXPECT_EQ(db->GetItem(id)->DoneAt, "");
  ASSERT_TRUE(db->UnmarkTask(id));
  item = *db->GetItem(id);
  // The id is the one expected difference from a fresh item. With it zeroed, comparing whole items
  // shows that unmarking left no task column filled.
  item.ID = 0;
  EXPECT_EQ(item, TextItem("t"));
}

// Item 4 is due a day before the others and leads the full list, 5 and 3 share a due time, and 2
// has none and ends it. Item 1 is no task and appears nowhere.
TEST_F(TasksTest, ListTasksFiltersAndPutsNoDueLast) {
  auto task = [&](std::string status, std::string due) {
    Item item = TextItem("t");
    item.TaskStatus = std::move(status);
    item.DueAt = std::move(due);
    return Insert(item);
  };
  Insert(TextItem("plain"));                  // 1
  task("open", "");                           // 2
  task("open", "2026-11-06T10:00:00+08:00");  // 3
  task("done", "2026-11-05T10:00:00+08:00");  // 4
  task("open", "2026-11-06T10:00:00+08:00");  // 5: same due, newer first
  // An empty or unknown filter acts like "all". The one with a quote and SQL in it gives the same
  // list, since the text is only compared and never put into the statement.
  struct Case {
    const char* filter;
    std::vector<int64_t> want;
  } cases[] = {
      {"active", {5, 3, 2}},          {"done", {4}}, {"all", {4, 5, 3, 2}}, {"", {4, 5, 3, 2}},
      {"x' OR 1=1 --", {4, 5, 3, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(IDs(*db->ListTasks(c.filter)), c.want) << c.filter;
}

TEST_F(TasksTest, SuggestionsAreTheEightNewestDistinctTaskValues) {
  EXPECT_TRUE(db->SuggestTaskValues("groupName")->empty());
  EXPECT_EQ(db->SuggestTaskValues("priority").error().message(),
            "SuggestTaskValues: 非法字段 \"priority\"");
  // Odd numbers are open and even ones done, so the result also shows that finished tasks still
  // supply suggestions.
  for (int i = 1; i <= 9; ++i) {
    Item item = TextItem("t");
    item.TaskStatus = i % 2 ? "open" : "done";
    item.Category = fmt::format("c{}", i);
    Insert(item);
  }
  Item again = TextItem("t");  // re-using c3 on the newest task makes it the most recent
  again.TaskStatus = "open";
  again.Category = "c3";
  Insert(again);
  // This item has the highest id but no task status, so c99 must not be suggested.
  Item plain = TextItem("not a task");
  plain.Category = "c99";
  Insert(plain);
  // There are nine distinct values and room for eight. c3 leads through its second use, and c1,
  // the oldest, drops out.
  EXPECT_EQ(*db->SuggestTaskValues("category"),
            (std::vector<std::string>{"c3", "c9", "c8", "c7", "c6", "c5", "c4", "c2"}));
}

// Events 2 and 3 share a time and only the id separates them, while event 1 is an hour older;
// hence 3, 2, 1.
TEST_F(TasksTest, EventsNewestFirstThenLaterInserted) {
  const int64_t id = Insert(TextItem("t"));
  ASSERT_TRUE(db->InsertTaskEvent({0, id, "created", "", "open", "2026-11-05T10:00:00+08:00", ""}));
  ASSERT_TRUE(
      db->InsertTaskEvent({0, id, "due_updated", "a", "b", "2026-11-05T11:00:00+08:00", ""}));
  ASSERT_TRUE(
      db->InsertTaskEvent({0, id, "transferred", "", "x", "2026-11-05T11:00:00+08:00", ""}));
  EXPECT_EQ(IDs(*db->ListTaskEvents(id)), (std::vector<int64_t>{3, 2, 1}));
  ASSERT_TRUE(db->DeleteTaskEvents(id));
  EXPECT_TRUE(db->ListTaskEvents(id)->empty());
}

TEST_F(TasksTest, SpawnTaskIsAllOrNothing) {
  const int64_t orig = Insert(TextItem("t"));
  ASSERT_TRUE(db->MarkTask(orig,
                           {.DueAt = "2026-11-05T18:00:00+08:00",
                            .Priority = "low",
                            .Schedule = "every 1d",
                            .RecurrenceMode = "spawn"},
                           "s"));
  // The leading 0 stands in the id field, which inserting ignores.
  const TaskEvent completed{0, orig, "completed", "open", "done", "2026-11-05T18:00:00+08:00", ""};
  const TaskEvent next{
      0, orig, "next_spawned", "", "", "2026-11-05T18:00:00+08:00", "2026-11-06 18:00"};
  Item spawn = TextItem("t");
  spawn.TaskStatus = "open";

  // The trigger refuses the new item, by which point the original is already closed and its
  // completion recorded. Both must be undone, so the task is open again and has no events.
  Sql("CREATE TRIGGER block BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, 'no room'); END;");
  auto failed = db->SpawnTask(orig, "2026-11-05T18:00:00+08:00", spawn, completed, next);
  ASSERT_FALSE(failed);
  // SQLite's own message comes through unchanged.
  EXPECT_EQ(failed.error().message(), "no room");
  EXPECT_EQ(db->GetItem(orig)->TaskStatus, "open");
  EXPECT_TRUE(db->ListTaskEvents(orig)->empty());

  Sql("DROP TRIGGER block");
  // The same arguments work once the trigger is gone, so the failed attempt left nothing behind
  // that gets in the way.
  auto spawned = db->SpawnTask(orig, "2026-11-05T18:00:00+08:00", spawn, completed, next);
  ASSERT_TRUE(spawned);
  EXPECT_EQ(db->GetItem(orig)->TaskStatus, "done");
  EXPECT_EQ(db->GetItem(*spawned)->TaskStatus, "open");
  auto events = *db->ListTaskEvents(orig);
  ASSERT_EQ(events.size(), 2u);
  // Both events carry the same time, so the later inserted one comes first.
  EXPECT_EQ(events[0].EventType, "next_spawned");
  // `next` was passed with an empty ToValue; the id was filled in by SpawnTask.
  EXPECT_EQ(events[0].ToValue, std::to_string(*spawned));
}

// Rolling keeps the item and its open status: only the due time changes, from "a" to "b". Such
// texts will do because the due time is stored as given and not parsed.
TEST_F(TasksTest, RollTaskMovesDueAndRecordsTheEvent) {
  const int64_t id = Insert(TextItem("t"));
  ASSERT_TRUE(db->MarkTask(
      id, {.DueAt = "a", .Priority = "low", .Schedule = "every 1d", .RecurrenceMode = "roll"},
      "s"));
  ASSERT_TRUE(db->RollTask(id, "b", {0, id, "rolled", "a", "b", "2026-11-05T18:00:00+08:00", ""}));
  EXPECT_EQ(db->GetItem(id)->DueAt, "b");
  EXPECT_EQ(db->GetItem(id)->TaskStatus, "open");
  EXPECT_EQ(db->ListTaskEvents(id)->front().EventType, "rolled");
}

}  // namespace
}  // namespace hamlo::db
