// types/types.h
//
// The library's plain records. They hold data only. Their JSON forms are what the page reads:
// every member always present, in field order, texts never null; Item::Tags is null while no
// reader filled it and [] when filled and empty; an Attachment never carries its extracted text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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
