/*
 * Converts the records to and from Json. Item walks its field list in both directions, so a member
 * added there is carried along; the other records name their members by hand here and must be
 * extended here. Reading changes just the members that are present and not null.
 */
#include "types/types.h"

namespace hamlo::types {
namespace {

template <typename T>
void readIfPresent(const Json& j, std::string_view name, T& field) {
  // A null is treated like a missing member, so the field keeps its value; a value of the wrong
  // type makes get_to throw.
  if (auto it = j.find(name); it != j.end() && !it->is_null()) it->get_to(field);
}

// Being more specialised, this overload is the one chosen for optional fields such as Item::Tags.
template <typename T>
void readIfPresent(const Json& j, std::string_view name, std::optional<T>& field) {
  if (auto it = j.find(name); it != j.end() && !it->is_null()) field = it->get<T>();
}

template <typename T>
Json asJson(const T& value) {
  return Json(value);
}

template <typename T>
Json asJson(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// The members are appended, not assigned by name: each assignment would first look its name
// up among those already there, and lists and search hits turn a hundred items at a time.
void to_json(Json& j, const Item& v) {
  Json::object_t members;
  // The list's length is known at compile time, so the vector behind an ordered object is
  // allocated once. Appending skips the check for duplicates, so the names in Fields() must
  // differ.
  members.reserve(std::tuple_size_v<decltype(Item::Fields())>);
  ForEachField<Item>(
      [&](const auto& field) { members.emplace_back(field.Name, asJson(v.*field.Member)); });
  j = std::move(members);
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
  ForEachField<Item>([&](const auto& field) { readIfPresent(j, field.Name, v.*field.Member); });
}

void from_json(const Json& j, Node& v) {
  readIfPresent(j, "id", v.ID);
  readIfPresent(j, "parentId", v.ParentID);
  readIfPresent(j, "name", v.Name);
  readIfPresent(j, "sortOrder", v.SortOrder);
}

}  // namespace hamlo::types
