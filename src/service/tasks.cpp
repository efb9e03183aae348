// The task lifecycle: marking, saving fields, completing once, by rolling or by spawning,
// taking a completion back. Each operation reads the clock once.
#include "service/service.h"
#include "task/schedule.h"

namespace hamlo::service {
namespace {

using types::TaskEvent;

// "series-" and the nanoseconds since 1970 at the moment the schedule was first set.
std::string newSeriesID(TimePoint now) {
  return fmt::format(
      "series-{}",
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
}

// "2026-11-05 18:00", local time: the form of a spawned task's due in its history note.
std::string shortLocalTime(TimePoint t) {
  // The first 16 characters of "2026-11-05T18:00:00+08:00" end after the minutes, and index 10 is
  // the T that becomes a space.
  std::string text = FormatRFC3339(t).substr(0, 16);
  text[10] = ' ';
  return text;
}

TaskEvent event(int64_t itemID, std::string type, std::string from, std::string to,
                const std::string& nowText, std::string note = "") {
  return {0, itemID, std::move(type), std::move(from), std::move(to), nowText, std::move(note)};
}

}  // namespace

Status Service::MarkAsTask(int64_t id, const types::TaskFields& given) {
  const TimePoint now = Clock::now();
  auto item = db_->GetItem(id);
  if (!item) return Fail(item.error());
  // An empty TaskStatus is what makes an item a plain note, so a finished task is refused here
  // just as an open one is.
  if (!item->TaskStatus.empty()) return Fail(Error("已是任务"));
  auto fields = task::parseTaskFields(given, now);
  if (!fields) return Fail(fields.error());
  // Only a scheduled task gets a series id; a one-time task keeps it empty.
  const std::string series = fields->Schedule.empty() ? "" : newSeriesID(now);
  // The task fields and the "created" entry are written in one transaction, so they belong
  // together; the checks and parsing above come first and write nothing.
  return db_->InTransaction([&]() -> Status {
    if (auto st = db_->MarkTask(id, *fields, series); !st) return st;
    return db_->InsertTaskEvent(event(id, "created", "", "open", FormatRFC3339(now), "标记为任务"));
  });
}

Status Service::UnmarkTask(int64_t id) {
  auto item = db_->GetItem(id);
  if (!item) return Fail(item.error());
  if (item->TaskStatus.empty()) return Fail(Error("不是任务"));
  // The history goes with the task fields, so marking the item again later starts from a single
  // "created" entry.
  return db_->InTransaction([&]() -> Status {
    if (auto st = db_->UnmarkTask(id); !st) return st;
    return db_->DeleteTaskEvents(id);
  });
}

Status Service::SaveTaskFields(int64_t id, const types::TaskFields& given) {
  const TimePoint now = Clock::now();
  auto old = db_->GetItem(id);
  if (!old) return Fail(old.error());
  if (old->TaskStatus.empty()) return Fail(Error("不是任务"));
  auto fields = task::parseTaskFields(given, now);
  if (!fields) return Fail(fields.error());
  std::string series;
  // Editing a schedule keeps the existing series id, so tasks already spawned stay linked. Saving
  // without a schedule clears it, and a schedule added after that starts a new series.
  if (!fields->Schedule.empty()) series = old->SeriesID.empty() ? newSeriesID(now) : old->SeriesID;
  const std::string nowText = FormatRFC3339(now);
  return db_->InTransaction([&]() -> Status {
    if (auto st = db_->UpdateTaskFields(id, *fields, series); !st) return st;
    // The texts are compared, not the moments: the same instant written with another offset counts
    // as a change.
    if (fields->DueAt != old->DueAt) {
      if (auto st =
              db_->InsertTaskEvent(event(id, "due_updated", old->DueAt, fields->DueAt, nowText));
          !st) {
        return st;
      }
    }
    if (fields->TransferredTo != old->TransferredTo) {
      return db_->InsertTaskEvent(
          event(id, "transferred", old->TransferredTo, fields->TransferredTo, nowText));
    }
    return {};
  });
}

Result<int64_t> Service::CompleteTask(int64_t id) {
  const TimePoint now = Clock::now();
  auto item = db_->GetItem(id);
  if (!item) return Fail(item.error());
  if (item->TaskStatus != "open") return Fail(Error("只有进行中的任务可以完成"));
  const std::string nowText = FormatRFC3339(now);
  // Shared by the one-time and spawning paths; rolling records "rolled" instead, since that task
  // never becomes done.
  const TaskEvent completed = event(id, "completed", "open", "done", nowText);

  if (item->Schedule.empty()) {
    if (auto st = db_->CompleteOneTime(id, nowText, completed); !st) return Fail(st.error());
    // 0 tells the caller that no new task was made; rolling returns it too.
    return 0;
  }
  // The stored due is the base and brings its own offset, so a +08:00 task stays in +08:00
  // whatever the machine's zone. A due that does not parse falls back to now in local time.
  ZonedTime base{now, LocalOffset(now)};
  if (auto stored = ParseRFC3339(item->DueAt)) base = *stored;
  // With "every 1w", a due of 2026-11-09T09:00:00+08:00 gives 2026-11-16T09:00:00+08:00. A failure
  // returns before anything is written, so the task stays open.
  auto next = task::NextDue(item->Schedule, base, now);
  if (!next) return Fail(next.error());
  const std::string nextText = FormatRFC3339In(next->time, next->offset);

  // Any mode other than "roll" goes on to spawning.
  if (item->RecurrenceMode == "roll") {
    if (auto st = db_->RollTask(id, nextText, event(id, "rolled", item->DueAt, nextText, nowText));
        !st) {
      return Fail(st.error());
    }
    return 0;
  }

  // Read before the spawn, so a failure here leaves the old task open and creates nothing.
  auto tags = db_->GetItemTags(id);
  if (!tags) return Fail(tags.error());
  // The new task copies the content and the planning fields but gets fresh times. TransferredTo is
  // not carried over.
  Item spawn;
  spawn.Kind = types::kKindText;
  spawn.Title = item->Title;
  spawn.Sender = item->Sender;
  spawn.NodeID = item->NodeID;
  spawn.ContentText = item->ContentText;
  spawn.Note = item->Note;
  spawn.MsgTime = nowText;
  spawn.CapturedAt = nowText;
  spawn.TaskStatus = "open";
  spawn.DueAt = nextText;
  spawn.Priority = item->Priority;
  spawn.Category = item->Category;
  spawn.GroupName = item->GroupName;
  spawn.Schedule = item->Schedule;
  spawn.RecurrenceMode = item->RecurrenceMode;
  spawn.SeriesID = item->SeriesID;
  // The value after "next_spawned" is passed empty because the new id is not known yet; once
  // stored, the entry holds that id.
  auto newID =
      db_->SpawnTask(id, nowText, spawn, completed,
                     event(id, "next_spawned", "", "", nowText, shortLocalTime(next->time)));
  if (!newID) return Fail(newID.error());
  // From here the new task exists; a later failure is reported with it. (The id cannot travel
  // with an error in a Result, so the caller finds the new task in the list.)
  if (!tags->empty()) {
    if (auto st = db_->SetItemTags(*newID, *tags); !st) return Fail(st.error());
  }
  if (auto st = indexItem(*newID); !st) return Fail(st.error());
  return newID;
}

// Reopens only the given task. A successor spawned by its completion is left alone, so both are
// then open in the same series. A rolled task is refused because completing it left it open.
Status Service::UndoCompleteTask(int64_t id) {
  const TimePoint now = Clock::now();
  auto item = db_->GetItem(id);
  if (!item) return Fail(item.error());
  if (item->TaskStatus != "done") return Fail(Error("只有已完成任务才能回撤"));
  if (auto st = db_->SetTaskStatusOpen(id); !st) return st;
  return db_->InsertTaskEvent(event(id, "undone", "done", "open", FormatRFC3339(now)));
}

}  // namespace hamlo::service
