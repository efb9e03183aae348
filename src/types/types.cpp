#include "types/types.h"

namespace hamlo::types {
namespace {

template <typename T>
void readIfPresent(const Json& j, const char* name, T& field) {
  if (auto it = j.find(name); it != j.end() && !it->is_null()) it->get_to(field);
}

}  // namespace

void to_json(Json& j, const Item& v) {
  j = Json{{"id", v.ID},
           {"kind", v.Kind},
           {"title", v.Title},
           {"sender", v.Sender},
           {"msgTime", v.MsgTime},
           {"capturedAt", v.CapturedAt},
           {"nodeId", v.NodeID},
           {"tags", v.Tags ? Json(*v.Tags) : Json(nullptr)},
           {"sourcePath", v.SourcePath},
           {"storedPath", v.StoredPath},
           {"fileSize", v.FileSize},
           {"extracted", v.Extracted},
           {"extractError", v.ExtractError},
           {"contentText", v.ContentText},
           {"note", v.Note},
           {"taskStatus", v.TaskStatus},
           {"dueAt", v.DueAt},
           {"priority", v.Priority},
           {"category", v.Category},
           {"groupName", v.GroupName},
           {"transferredTo", v.TransferredTo},
           {"schedule", v.Schedule},
           {"recurrenceMode", v.RecurrenceMode},
           {"seriesId", v.SeriesID},
           {"doneAt", v.DoneAt}};
}

void to_json(Json& j, const Node& v) {
  j = Json{{"id", v.ID}, {"parentId", v.ParentID}, {"name", v.Name}, {"sortOrder", v.SortOrder}};
}

void to_json(Json& j, const Tag& v) { j = Json{{"id", v.ID}, {"name", v.Name}}; }

void to_json(Json& j, const Contact& v) { j = Json{{"name", v.Name}, {"msgCount", v.MsgCount}}; }

void to_json(Json& j, const TaskEvent& v) {
  j = Json{{"id", v.ID},
           {"itemId", v.ItemID},
           {"eventType", v.EventType},
           {"fromValue", v.FromValue},
           {"toValue", v.ToValue},
           {"occurredAt", v.OccurredAt},
           {"note", v.Note}};
}

void to_json(Json& j, const Attachment& v) {
  j = Json{{"id", v.ID},
           {"itemId", v.ItemID},
           {"filename", v.Filename},
           {"storedPath", v.StoredPath},
           {"fileSize", v.FileSize},
           {"createdAt", v.CreatedAt},
           {"extracted", v.Extracted},
           {"extractError", v.ExtractError}};
}

void from_json(const Json& j, Item& v) {
  readIfPresent(j, "id", v.ID);
  readIfPresent(j, "kind", v.Kind);
  readIfPresent(j, "title", v.Title);
  readIfPresent(j, "sender", v.Sender);
  readIfPresent(j, "msgTime", v.MsgTime);
  readIfPresent(j, "capturedAt", v.CapturedAt);
  readIfPresent(j, "nodeId", v.NodeID);
  if (auto it = j.find("tags"); it != j.end() && !it->is_null()) {
    v.Tags = it->get<std::vector<std::string>>();
  }
  readIfPresent(j, "sourcePath", v.SourcePath);
  readIfPresent(j, "storedPath", v.StoredPath);
  readIfPresent(j, "fileSize", v.FileSize);
  readIfPresent(j, "extracted", v.Extracted);
  readIfPresent(j, "extractError", v.ExtractError);
  readIfPresent(j, "contentText", v.ContentText);
  readIfPresent(j, "note", v.Note);
  readIfPresent(j, "taskStatus", v.TaskStatus);
  readIfPresent(j, "dueAt", v.DueAt);
  readIfPresent(j, "priority", v.Priority);
  readIfPresent(j, "category", v.Category);
  readIfPresent(j, "groupName", v.GroupName);
  readIfPresent(j, "transferredTo", v.TransferredTo);
  readIfPresent(j, "schedule", v.Schedule);
  readIfPresent(j, "recurrenceMode", v.RecurrenceMode);
  readIfPresent(j, "seriesId", v.SeriesID);
  readIfPresent(j, "doneAt", v.DoneAt);
}

void from_json(const Json& j, Node& v) {
  readIfPresent(j, "id", v.ID);
  readIfPresent(j, "parentId", v.ParentID);
  readIfPresent(j, "name", v.Name);
  readIfPresent(j, "sortOrder", v.SortOrder);
}

}  // namespace hamlo::types
