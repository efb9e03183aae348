// db/item_columns.h
//
// The items table as the code sees it: each column with the member it holds, listed once. Every
// item read selects these columns in this order and fills an Item from them; an insertion
// writes all of them but the id. The tags live in a table of their own, and file_hash is
// written as '' on insertion and never read.
#pragma once

#include <string>
#include <tuple>

#include "db/conn.h"
#include "types/types.h"

namespace hamlo::db {

// The time a row of the page's list shows: a task's due time when it has one, else the message
// time, else the capture time. Sorting by it and the index that serves that sort (migrate.cpp)
// must spell it alike, or SQLite does not see that the index holds it.
inline constexpr const char* kItemRowTime =
    "(CASE WHEN task_status != '' AND due_at != '' THEN due_at "
    "WHEN msg_time != '' THEN msg_time ELSE captured_at END)";

inline constexpr auto kItemColumns = std::tuple{
    types::Field{"id", &types::Item::ID},
    types::Field{"kind", &types::Item::Kind},
    types::Field{"title", &types::Item::Title},
    types::Field{"sender", &types::Item::Sender},
    types::Field{"msg_time", &types::Item::MsgTime},
    types::Field{"captured_at", &types::Item::CapturedAt},
    types::Field{"node_id", &types::Item::NodeID},
    types::Field{"source_path", &types::Item::SourcePath},
    types::Field{"stored_path", &types::Item::StoredPath},
    types::Field{"file_size", &types::Item::FileSize},
    types::Field{"extracted", &types::Item::Extracted},
    types::Field{"extract_error", &types::Item::ExtractError},
    types::Field{"content_text", &types::Item::ContentText},
    types::Field{"note", &types::Item::Note},
    types::Field{"task_status", &types::Item::TaskStatus},
    types::Field{"due_at", &types::Item::DueAt},
    types::Field{"priority", &types::Item::Priority},
    types::Field{"category", &types::Item::Category},
    types::Field{"group_name", &types::Item::GroupName},
    types::Field{"transferred_to", &types::Item::TransferredTo},
    types::Field{"schedule", &types::Item::Schedule},
    types::Field{"recurrence_mode", &types::Item::RecurrenceMode},
    types::Field{"series_id", &types::Item::SeriesID},
    types::Field{"done_at", &types::Item::DoneAt},
};

// "SELECT <every column> FROM items"
extern const std::string kSelectItem;

// One row of kSelectItem's columns; the tags are left unfilled.
types::Item scanItem(const Row& row);

}  // namespace hamlo::db
