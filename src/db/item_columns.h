// db/item_columns.h
//
// The item column list shared by every item read, and the reader of one row into an Item
// (tags left unfilled, file_hash never read).
#pragma once

#include <string>

#include "db/conn.h"
#include "types/types.h"

namespace hamlo::db {

inline const std::string kSelectItem =
    "SELECT id, kind, title, sender, msg_time, captured_at, node_id, source_path, stored_path, "
    "file_size, extracted, extract_error, content_text, note, task_status, due_at, priority, "
    "category, group_name, transferred_to, schedule, recurrence_mode, series_id, done_at "
    "FROM items";

types::Item scanItem(const Row& row);

}  // namespace hamlo::db
