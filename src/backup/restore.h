// backup/restore.h
//
// Putting a backup (backup.h) back as the library. Nothing of the library changes until the
// whole archive has been checked: every entry must be one the manifest lists, with a name that
// stays inside the storage root (manifest.h), the size and SHA-256 the manifest gives. The
// library is then unpacked into a new storage root beside the old one, checked again (the
// database's own check, its row counts against the manifest), given a search index built from
// it, and swapped in for the old root in one step (swap.h); the old root is deleted last. What
// a restore killed midway left beside the root is removed by the next one.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "backup/manifest.h"
#include "util/error.h"

namespace hamlo::backup {

// The library has items or stored files and the caller did not say to replace it.
extern const Error ErrLibraryNotEmpty;
// The archive is truncated, tampered with, or not a backup of ours; its text says what.
extern const Error ErrBadArchive;

struct RestoreOptions {
  // The storage root, ~/.hamlo: missing, or held by the caller's storage lock so that no
  // program opens it meanwhile.
  std::filesystem::path root;
  std::filesystem::path archive;
  bool force = false;     // replace a library that is not empty
  std::string oxidePath;  // for attachments whose text the backup does not hold yet
  std::string mediaTextPath;
  std::function<void(std::string_view)> progress;  // lines for the user; may be empty
  // Called just before the swap where the system cannot rename a folder while a file in it is
  // open (Windows): the caller lets go of its lock there. May be empty.
  std::function<void()> releaseLock;
  // For a program that keeps its library open while the archive is checked, unpacked and
  // indexed: beforeSwap runs once all that has succeeded, just before the swap, and the caller
  // stops using the old root there (closes its database and index); afterSwap follows the swap,
  // true when the restored root is in place and false when the old one still is, before the old
  // root is deleted, and the caller opens the library at the root again. A restore that fails
  // earlier calls neither. Either may be empty.
  std::function<void()> beforeSwap;
  std::function<void(bool swapped)> afterSwap;
};

// Returns the restored archive's manifest.
Result<Manifest> Restore(const RestoreOptions& options);

}  // namespace hamlo::backup
