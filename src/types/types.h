// types/types.h
//
// The library's plain records. They hold data only. Their JSON forms are what the page reads:
// every member always present, in field order, texts never null; Item::Tags is null while no
// reader filled it and [] when filled and empty; an Attachment never carries its extracted text.
//
// A record that crosses layers lists its members once, in `Fields()`, each with the name the page
// knows it by: its JSON form and the operations that take it as positional arguments walk that
// list. The database names an item's columns in a list of its own (db/item_columns.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace hamlo::types {

using Json = nlohmann::ordered_json;

// What an item holds: "text", "image" or "file".
using Kind = std::string;
inline constexpr std::string_view kKindText = "text";
inline constexpr std::string_view kKindImage = "image";
inline constexpr std::string_view kKindFile = "file";

inline constexpr int64_t InboxNodeID = 1;

// Extraction state of items and attachments.
inline constexpr int64_t kExtractNone = 0;  // not extracted, or the last attempt failed
inline constexpr int64_t kExtractDone = 1;
inline constexpr int64_t kExtractPending = 2;

// One member of a record and the name the page knows it by.
template <typename Record, typename T>
struct Field {
  std::string_view Name;
  T Record::*Member;
};

// Calls fn(field) for each of Record's fields, in order.
template <typename Record, typename Fn>
constexpr void ForEachField(Fn&& fn) {
  std::apply([&](const auto&... field) { (fn(field), ...); }, Record::Fields());
}

// Calls fn(record.*member) for the field called `name`; false when Record has none.
template <typename Record, typename Fn>
constexpr bool WithField(Record& record, std::string_view name, Fn&& fn) {
  return std::apply(
      [&](const auto&... field) {
        return ((field.Name == name && (fn(record.*field.Member), true)) || ...);
      },
      std::remove_const_t<Record>::Fields());
}

struct Item {
  int64_t ID = 0;
  std::string Kind;  // a Kind value
  std::string Title;
  std::string Sender;
  std::string MsgTime;
  std::string CapturedAt;
  int64_t NodeID = 0;
  std::optional<std::vector<std::string>> Tags;  // null until a reader fills it
  std::string SourcePath;
  std::string StoredPath;
  int64_t FileSize = 0;
  int64_t Extracted = 0;
  std::string ExtractError;
  std::string ContentText;
  std::string Note;
  std::string TaskStatus;
  std::string DueAt;
  std::string Priority;
  std::string Category;
  std::string GroupName;
  std::string TransferredTo;
  std::string Schedule;
  std::string RecurrenceMode;
  std::string SeriesID;
  std::string DoneAt;

  bool operator==(const Item&) const = default;

  static constexpr auto Fields() {
    return std::tuple{Field{"id", &Item::ID},
                      Field{"kind", &Item::Kind},
                      Field{"title", &Item::Title},
                      Field{"sender", &Item::Sender},
                      Field{"msgTime", &Item::MsgTime},
                      Field{"capturedAt", &Item::CapturedAt},
                      Field{"nodeId", &Item::NodeID},
                      Field{"tags", &Item::Tags},
                      Field{"sourcePath", &Item::SourcePath},
                      Field{"storedPath", &Item::StoredPath},
                      Field{"fileSize", &Item::FileSize},
                      Field{"extracted", &Item::Extracted},
                      Field{"extractError", &Item::ExtractError},
                      Field{"contentText", &Item::ContentText},
                      Field{"note", &Item::Note},
                      Field{"taskStatus", &Item::TaskStatus},
                      Field{"dueAt", &Item::DueAt},
                      Field{"priority", &Item::Priority},
                      Field{"category", &Item::Category},
                      Field{"groupName", &Item::GroupName},
                      Field{"transferredTo", &Item::TransferredTo},
                      Field{"schedule", &Item::Schedule},
                      Field{"recurrenceMode", &Item::RecurrenceMode},
                      Field{"seriesId", &Item::SeriesID},
                      Field{"doneAt", &Item::DoneAt}};
  }
};

// A hand edit of an item (SaveItemEdit): everything the detail panel lets a user rewrite.
struct ItemEdit {
  std::string Sender;
  std::string MsgTime;
  std::string Title;
  std::string Content;
  std::string Note;
  std::vector<std::string> Tags;

  static constexpr auto Fields() {
    return std::tuple{Field{"sender", &ItemEdit::Sender}, Field{"msgTime", &ItemEdit::MsgTime},
                      Field{"title", &ItemEdit::Title},   Field{"content", &ItemEdit::Content},
                      Field{"note", &ItemEdit::Note},     Field{"tags", &ItemEdit::Tags}};
  }
};

// An item's header and folder (SetItemMeta); the body, note and tags stay as they are.
struct ItemMeta {
  std::string Sender;
  std::string MsgTime;
  std::string Title;
  int64_t NodeID = 0;

  static constexpr auto Fields() {
    return std::tuple{Field{"sender", &ItemMeta::Sender}, Field{"msgTime", &ItemMeta::MsgTime},
                      Field{"title", &ItemMeta::Title}, Field{"nodeID", &ItemMeta::NodeID}};
  }
};

// A task's own fields as the user sets them. task::parseTaskFields checks them and gives them
// back in their stored form (the due as RFC 3339, the defaults filled in).
struct TaskFields {
  std::string DueAt;
  std::string Priority;
  std::string Category;
  std::string GroupName;
  std::string TransferredTo;
  std::string Schedule;
  std::string RecurrenceMode;

  bool operator==(const TaskFields&) const = default;

  static constexpr auto Fields() {
    return std::tuple{Field{"dueAt", &TaskFields::DueAt},
                      Field{"priority", &TaskFields::Priority},
                      Field{"category", &TaskFields::Category},
                      Field{"groupName", &TaskFields::GroupName},
                      Field{"transferredTo", &TaskFields::TransferredTo},
                      Field{"schedule", &TaskFields::Schedule},
                      Field{"recurrenceMode", &TaskFields::RecurrenceMode}};
  }
};

struct Node {
  int64_t ID = 0;
  int64_t ParentID = 0;
  std::string Name;
  int64_t SortOrder = 0;

  bool operator==(const Node&) const = default;
};

struct Tag {
  int64_t ID = 0;
  std::string Name;

  bool operator==(const Tag&) const = default;
};

struct Contact {
  std::string Name;
  int64_t MsgCount = 0;

  bool operator==(const Contact&) const = default;
};

struct TaskEvent {
  int64_t ID = 0;
  int64_t ItemID = 0;
  std::string EventType;
  std::string FromValue;
  std::string ToValue;
  std::string OccurredAt;
  std::string Note;

  bool operator==(const TaskEvent&) const = default;
};

struct Attachment {
  int64_t ID = 0;
  int64_t ItemID = 0;
  std::string Filename;
  std::string StoredPath;
  int64_t FileSize = 0;
  std::string CreatedAt;
  int64_t Extracted = 0;
  std::string ExtractError;
  std::string ContentText;  // never sent to the page

  bool operator==(const Attachment&) const = default;
};

void to_json(Json& j, const Item& v);
void to_json(Json& j, const Node& v);
void to_json(Json& j, const Tag& v);
void to_json(Json& j, const Contact& v);
void to_json(Json& j, const TaskEvent& v);
void to_json(Json& j, const Attachment& v);

// The page sends records back (notes, edits); unknown members are ignored, missing ones keep
// their defaults, a member of the wrong type is an error (nlohmann throws type_error).
void from_json(const Json& j, Item& v);
void from_json(const Json& j, Node& v);

}  // namespace hamlo::types
