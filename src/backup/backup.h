// backup/backup.h
//
// Writing a backup of a library while the program keeps running: one archive holding a
// consistent snapshot of the database, every stored file a row of that snapshot names (by its
// content name) and a manifest with counts and SHA-256 hashes (manifest.h). The search index is
// left out; a restore builds it again.
//
// Consistency: the stored files of a snapshot are those its rows name. A file that the running
// program deletes after the snapshot (its item deleted meanwhile) makes that attempt fail; a new
// snapshot is then taken, a few times before giving up. Stored files never change once written.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "backup/manifest.h"
#include "util/error.h"

namespace hamlo::backup {

struct BackupOptions {
  std::filesystem::path root;     // the storage root, ~/.hamlo
  std::filesystem::path archive;  // must not exist yet
  // Lines for the user as the work goes on; may be empty.
  std::function<void(std::string_view)> progress;
  // The moment against which the work folders of killed backups are judged old.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

// Writes the archive and returns what its manifest says. The library is only read. On failure
// no file is left at `archive`.
Result<Manifest> Backup(const BackupOptions& options);

}  // namespace hamlo::backup
