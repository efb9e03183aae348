/*
 * Runs the task lifecycle and the skin choice through the service, then reads the database, the
 * history and the index to see what was really stored. Each test starts from a plain note made by
 * the fixture and marks it before trying the other operations. Refusals are checked by their exact
 * message, so rewording one in the service breaks these tests. History checks rely on the newest
 * entry coming first.
 */
#include "service/skins.h"
#include "service/test_service.h"

namespace hamlo::service {
namespace {

class TasksTest : public ServiceTest {
 protected:
  // The result is dereferenced unchecked, so this suits only notes whose creation is expected to
  // succeed.
  int64_t note(std::string content = "写周报") {
    return *svc->CreateItem({.Content = std::move(content)});
  }
  // Keeps the order of ListTaskEvents, newest first, so front() is the latest operation.
  std::vector<std::string> eventTypes(int64_t id) {
    std::vector<std::string> types;
    const auto events = *db->ListTaskEvents(id);
    for (const auto& e : events) types.push_back(e.EventType);
    return types;
  }
};

TEST_F(TasksTest, MarkSetsDefaultsAndRefusesTwice) {
  const int64_t id = note();
  const auto before = Clock::now();
  ASSERT_TRUE(svc->MarkAsTask(id, {.DueAt = "明天", .Category = "工作"}));
  auto task = *db->GetItem(id);
  EXPECT_EQ(task.TaskStatus, "open");
  EXPECT_EQ(task.Priority, "medium");
  EXPECT_EQ(task.RecurrenceMode, "");
  EXPECT_EQ(task.SeriesID, "");
  // The stored text has whole seconds only, so the start time is floored before adding a day.
  // Without it, a start at 12:00:00.7 would exceed a due stored as 12:00:00.
  EXPECT_GE(ParseRFC3339(task.DueAt)->time,
            std::chrono::floor<std::chrono::seconds>(before) + std::chrono::hours(24));
  EXPECT_EQ(eventTypes(id), std::vector<std::string>{"created"});
  EXPECT_EQ(db->ListTaskEvents(id)->front().Note, "标记为任务");
  EXPECT_EQ(svc->MarkAsTask(id, {.DueAt = "明天"}).error().message(), "已是任务");

  const int64_t recurring = note();
  ASSERT_TRUE(svc->MarkAsTask(
      recurring, {.DueAt = "2026-11-09 09:00", .Priority = "high", .Schedule = "every 1w"}));
  // No mode was given: a schedule alone makes the task spawn, while the unscheduled task above has
  // an empty mode.
  EXPECT_EQ(db->GetItem(recurring)->RecurrenceMode, "spawn");
  EXPECT_TRUE(db->GetItem(recurring)->SeriesID.starts_with("series-"));
  // substr counts bytes: nine Chinese characters of three UTF-8 bytes each make 27, which leaves
  // out whatever follows in the message.
  EXPECT_EQ(svc->MarkAsTask(note(), {.DueAt = "someday"}).error().message().substr(0, 27),
            "无法识别的日期格式");
  // The database's own error passes through unchanged, so callers can tell a missing item from a
  // refused one.
  EXPECT_TRUE(svc->MarkAsTask(999, {.DueAt = "明天"}).error().is(db::ErrNotFound));
}

TEST_F(TasksTest, SaveRecordsOnlyWhatChanged) {
  const int64_t id = note();
  ASSERT_TRUE(svc->MarkAsTask(
      id, {.DueAt = "2026-11-09 09:00", .Schedule = "every 1d", .RecurrenceMode = "roll"}));
  // Read back as stored, so that saving it again compares equal and adds no "due_updated".
  const std::string due = db->GetItem(id)->DueAt;
  ASSERT_TRUE(svc->SaveTaskFields(id, {.DueAt = due,
                                       .Priority = "low",
                                       .Category = "c",
                                       .GroupName = "g",
                                       .TransferredTo = "王五",
                                       .Schedule = "every 1d",
                                       .RecurrenceMode = "roll"}));
  // Priority, category and group changed as well, but only the transfer leaves an entry.
  EXPECT_EQ(eventTypes(id), (std::vector<std::string>{"transferred", "created"}));
  // Saving replaces the whole set of fields: leaving out the schedule here clears the mode and the
  // series id. The recipient is repeated, so only the due adds an entry, the third.
  ASSERT_TRUE(svc->SaveTaskFields(id, {.DueAt = "2026-11-10 09:00",
                                       .Priority = "low",
                                       .Category = "c",
                                       .GroupName = "g",
                                       .TransferredTo = "王五"}));
  EXPECT_EQ(eventTypes(id).front(), "due_updated");
  EXPECT_EQ(eventTypes(id).size(), 3u);
  auto task = *db->GetItem(id);
  EXPECT_EQ(task.RecurrenceMode, "");
  EXPECT_EQ(task.SeriesID, "");
  EXPECT_EQ(svc->SaveTaskFields(note(), {.DueAt = "明天"}).error().message(), "不是任务");
}

TEST_F(TasksTest, CompleteOnceRollSpawnAndUndo) {
  const int64_t once = note();
  ASSERT_TRUE(svc->MarkAsTask(once, {.DueAt = "明天"}));
  EXPECT_EQ(*svc->CompleteTask(once), 0);
  EXPECT_EQ(db->GetItem(once)->TaskStatus, "done");
  EXPECT_FALSE(db->GetItem(once)->DoneAt.empty());
  // A second completion is refused, so DoneAt and the history are not written twice.
  EXPECT_EQ(svc->CompleteTask(once).error().message(), "只有进行中的任务可以完成");
  ASSERT_TRUE(svc->UndoCompleteTask(once));
  EXPECT_EQ(eventTypes(once).front(), "undone");
  EXPECT_EQ(svc->UndoCompleteTask(once).error().message(), "只有已完成任务才能回撤");

  const int64_t roll = note();
  // The due has an explicit offset, so the expected text one week later does not depend on the
  // machine's time zone.
  ASSERT_TRUE(svc->MarkAsTask(
      roll,
      {.DueAt = "2026-11-09T09:00:00+08:00", .Schedule = "every 1w", .RecurrenceMode = "roll"}));
  EXPECT_EQ(*svc->CompleteTask(roll), 0);
  EXPECT_EQ(db->GetItem(roll)->DueAt, "2026-11-16T09:00:00+08:00");
  EXPECT_EQ(db->GetItem(roll)->TaskStatus, "open");
  EXPECT_EQ(db->ListTaskEvents(roll)->front().FromValue, "2026-11-09T09:00:00+08:00");

  // The folder and the tag are there to show that both reach the spawned task.
  const int64_t spawn =
      *svc->CreateItem({.Content = "交房租", .NodeID = *db->CreateNode(0, "家"), .Tags = {"钱"}});
  ASSERT_TRUE(svc->MarkAsTask(
      spawn, {.DueAt = "2026-11-09T09:00:00+08:00", .Priority = "high", .Schedule = "every 1mo"}));
  auto newID = svc->CompleteTask(spawn);
  ASSERT_TRUE(newID) << newID.error().message();
  // Asserted before the id is used below: 0 would mean that nothing was spawned.
  ASSERT_GT(*newID, 0);
  auto fresh = *svc->GetItem(*newID);
  auto old = *db->GetItem(spawn);
  EXPECT_EQ(fresh.Kind, "text");
  EXPECT_EQ(fresh.NodeID, old.NodeID);
  EXPECT_EQ(fresh.TaskStatus, "open");
  EXPECT_EQ(fresh.DueAt, "2026-12-09T09:00:00+08:00");
  EXPECT_EQ(fresh.SeriesID, old.SeriesID);
  EXPECT_EQ(*fresh.Tags, std::vector<std::string>{"钱"});
  // Reads the index rather than the database, which shows that the spawned task was indexed as
  // well as stored.
  EXPECT_EQ(engine.Get(*newID)->Content, "交房租");
  EXPECT_EQ(old.TaskStatus, "done");
  auto events = *db->ListTaskEvents(spawn);
  EXPECT_EQ(events[0].EventType, "next_spawned");
  // The entry on the finished task points to its successor by id, written as text.
  EXPECT_EQ(events[0].ToValue, std::to_string(*newID));
  EXPECT_EQ(events[0].Note, "2026-12-09 09:00");
  // Both entries of the completion belong to the old task; the new one starts with no history.
  EXPECT_TRUE(db->ListTaskEvents(*newID)->empty());

  ASSERT_TRUE(svc->UndoCompleteTask(spawn));  // the spawned task stays: two open in the series
  int openInSeries = 0;
  const auto active = *db->ListTasks("active");
  // The comparison adds 1 for each active task of the series and 0 for the others.
  for (const auto& t : active) openInSeries += t.SeriesID == old.SeriesID;
  EXPECT_EQ(openInSeries, 2);
}

TEST_F(TasksTest, UnmarkClearsFieldsAndHistory) {
  const int64_t id = note();
  EXPECT_EQ(svc->UnmarkTask(id).error().message(), "不是任务");
  ASSERT_TRUE(svc->MarkAsTask(id, {.DueAt = "明天", .Schedule = "every 1d"}));
  ASSERT_TRUE(svc->UnmarkTask(id));
  auto item = *db->GetItem(id);
  // The joined text is empty only if each of the five fields is.
  EXPECT_EQ(item.TaskStatus + item.DueAt + item.Priority + item.Schedule + item.SeriesID, "");
  EXPECT_TRUE(db->ListTaskEvents(id)->empty());
}

TEST_F(TasksTest, SkinsAreFourAndOnlyKnownOnesApply) {
  // Ordered JSON keeps "id" before "dark", so the whole dump can be compared as text, including
  // the order of the skins.
  EXPECT_EQ(Json(ListSkins()).dump(),
            R"([{"id":"classic","dark":false},{"id":"mint","dark":false},)"
            R"({"id":"sakura","dark":false},{"id":"ink","dark":true}])");
  ASSERT_TRUE(svc->ApplySkin("ink"));
  // Choosing the current skin again succeeds.
  ASSERT_TRUE(svc->ApplySkin("ink"));
  // Wrong case, an empty id and a trailing space are all refused, and the setting read afterwards
  // is still "ink".
  for (const char* bad : {"Ink", "", "ink "})
    EXPECT_EQ(svc->ApplySkin(bad).error().message(), "皮肤不存在");
  EXPECT_EQ(*svc->GetSetting("skin_id"), "ink");
}

}  // namespace
}  // namespace hamlo::service
