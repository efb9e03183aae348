// util/file.h
//
// Files as handles, for what std::filesystem and iostreams cannot do: the system's own errors
// for each read and write, flushing a file to the disk, a new file under a name no one else
// holds, and replacing a name in one step. Errors read "<op> <path>: <system text>" as in
// util/fs.h. One implementation per platform (file_posix.cpp, file_windows.cpp).
//
// Thread-safety: a File is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "util/error.h"

namespace hamlo {

class File {
 public:
  // An existing regular file (a symbolic link is followed), for reading. Anything else is
  // refused at once with "open <path>: " and ErrNotRegular (util/fs.h): opening a named pipe
  // without a writer waits forever, and reading a device such as /dev/zero never ends. The check
  // is made on the open file, so a path swapped for a pipe after a look cannot slip through.
  static Result<File> OpenForReading(const std::filesystem::path& path);
  // A new, empty file in `dir` named `prefix` and a unique ending, for writing; readable by
  // everyone, writable by its owner.
  static Result<File> CreateUnique(const std::filesystem::path& dir, std::string_view prefix);
  // A new, empty file at `path`, for writing; fails when the name is taken (a file, a folder, a
  // link, or on Windows a device name such as CON). On POSIX only its owner may read or write
  // it; on Windows it takes its folder's access rules.
  static Result<File> CreateNew(const std::filesystem::path& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();  // closes, errors unseen: call Close to see them

  // Up to `size` bytes; 0 at the end of the file.
  Result<size_t> Read(char* buffer, size_t size);
  Status WriteAll(std::string_view bytes);
  // Returns once the file's bytes are on the disk.
  Status Sync();
  Status Close();
  // Back to the first byte, to read the file again.
  Status Rewind();

  // The size when opened; 0 for a file made by CreateUnique.
  int64_t Size() const { return size_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  File(intptr_t handle, std::filesystem::path path, int64_t size = 0)
      : handle_(handle), path_(std::move(path)), size_(size) {}
  intptr_t handle_;  // a descriptor or a HANDLE; -1 once closed
  std::filesystem::path path_;
  int64_t size_;
};

// Gives the file `from` the name `to` in one step, replacing a file already there: a reader of
// `to` sees the old file or the new one, never neither.
Status RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `dest` through a new file beside it (named `prefix` and a unique ending) whose bytes
// `fill` writes, puts them on the disk, then renames it over `dest`: a reader finds the old file
// or the whole new one. On any failure the temporary file is removed; `fill`'s errors pass
// through unchanged.
Status WriteReplacing(const std::filesystem::path& dest, std::string_view prefix,
                      const std::function<Status(File&)>& fill);

// Puts every file directly in `dir` on the disk, then the folder's entries.
Status SyncFolderFiles(const std::filesystem::path& dir);

// Puts an existing file's bytes on the disk.
Status SyncFileAt(const std::filesystem::path& path);
// Puts a folder's entries (names made, renamed, removed) on the disk where the system keeps
// them apart from the files'; errors are ignored, as nothing can be done about them.
void SyncFolder(const std::filesystem::path& dir);

}  // namespace hamlo
