// backup/snapshot.h
//
// The library database as one consistent moment while the program keeps writing it: SQLite's
// online backup API copies every page inside one read transaction, which in write-ahead-log mode
// holds up no writer. What a backup needs to know of that moment is then read from the copy.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "backup/manifest.h"
#include "util/error.h"

namespace hamlo::backup {

// Copies the database at `live` (which must exist; it is never created or changed) into a new
// file `dest`.
Status SnapshotDatabase(const std::filesystem::path& live, const std::filesystem::path& dest);

struct SnapshotContents {
  Counts counts;
  // Every stored file a row names (items' own files and attachments), sorted, each once.
  std::vector<std::string> storedPaths;
};

// Reads a database file's row counts and stored-file names. A stored path that is not one the
// store makes (manifest.h's IsStoredFileName) is an error: such a row cannot be backed up.
Result<SnapshotContents> ReadSnapshot(const std::filesystem::path& db);

// SQLite's own check of a database file: fails unless it answers "ok".
Status CheckDatabase(const std::filesystem::path& db);

}  // namespace hamlo::backup
