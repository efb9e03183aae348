// search/index_place.h
//
// Where the live index lives, and how a freshly written index takes its place in one step: a
// search that opens the index meanwhile finds the old index or the whole new one, never part of
// either. Linux exchanges the two folders (renameat2); Windows has no such exchange, so there
// the live index is a Xapian stub file naming the current folder, and the stub is replaced
// (index_place_posix.cpp, index_place_windows.cpp).
//
// Thread-safety: the caller serialises Replace, Remove and RemoveLeftovers with every write.
#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"

namespace hamlo::search {

class IndexPlace {
 public:
  // `dbPath` names the live index; everything else this writes sits beside it, named after it.
  explicit IndexPlace(std::filesystem::path dbPath) : dbPath_(std::move(dbPath)) {}

  // What readers and the writer open.
  std::string Live() const;
  // The folder that holds the live index's files: the live path, or on Windows the folder the
  // stub names.
  std::filesystem::path LiveFolder() const;
  // Where a new, empty index is made when the live one is missing or unreadable: the live path
  // itself, or on Windows the folder the stub names (the stub is written first if missing).
  Result<std::string> EmptyIndexPath() const;
  // A folder, beside the live index and not in use, to write a whole new index into.
  std::filesystem::path Fresh() const;
  // A folder, beside the live index and not in use, for a copy of the live index's files.
  std::filesystem::path Frozen() const { return dbPath_.string() + ".frozen"; }
  // Makes the index written at `fresh`, its files already on disk, the live one, the change on
  // disk first.
  // Returns the folder that now holds the old index (it may not exist), for the caller to
  // remove once no search reads it. On failure the live index is unchanged.
  Result<std::filesystem::path> Replace(const std::filesystem::path& fresh) const;
  // Removes the live index: afterwards there is none.
  Status Remove() const;
  // Whether a write that failed so may work when made again at once: on Windows a commit cannot
  // replace a file of the index while a search has it open for a moment.
  static bool MayRetry(const Error& failure);
  // How many indexes one process may write at the same time, each on a thread of its own.
  static unsigned ConcurrentWriters();
  // Removes what a rebuild or a swap killed part-way left beside the live index. Called while
  // this process holds the index's write lock, so no running process owns them.
  void RemoveLeftovers() const;

 private:
  std::filesystem::path dbPath_;
};

}  // namespace hamlo::search
