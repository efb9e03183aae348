// backup/archive.h
//
// The backup file: a zip archive (libzip), so that it opens with any archive tool. Writing goes
// to a temporary file beside the destination that takes its name only once it is complete, so a
// process killed while writing never leaves a half archive under the name. Reading lists the
// entries with what a restore must refuse (folders, links) and streams one entry at a time.
//
// Thread-safety: an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

struct zip;

namespace hamlo::backup {

// An open archive, discarded (nothing written) unless Commit closed it first.
struct ZipDiscard {
  void operator()(zip* archive) const;
};
using ZipHandle = std::unique_ptr<zip, ZipDiscard>;

class ArchiveWriter {
 public:
  // Fails when `path` exists already.
  // Dropped without Commit, it writes nothing.
  static Result<ArchiveWriter> Create(const std::filesystem::path& path);

  // The file is read at Commit, not now: it must still be there then. Stored files are mostly
  // compressed already (images, Office documents), so `compress` is for the database only.
  Status AddFile(const std::string& name, const std::filesystem::path& source, bool compress);
  struct Bytes {
    std::string name;
    std::string content;
  };
  Status AddBytes(Bytes entry);
  // Writes the archive, puts it on the disk and gives it its name.
  Status Commit();

 private:
  ArchiveWriter(zip* archive, std::filesystem::path path) : zip_(archive), path_(std::move(path)) {}
  Error error() const;

  ZipHandle zip_;
  std::filesystem::path path_;
  std::deque<std::string> buffers_;  // AddBytes' bytes, read at Commit
};

class ArchiveReader {
 public:
  struct EntryInfo {
    std::string name;
    int64_t size = 0;
    bool special = false;  // a folder, a link or another kind of entry that is no plain file
  };

  // Fails for a file that is not a whole zip archive (a truncated one among them).
  static Result<ArchiveReader> Open(const std::filesystem::path& path);

  const std::vector<EntryInfo>& entries() const { return entries_; }

  // Hands the entry's bytes to `sink` piece by piece. Stops with an error past `maxSize` bytes
  // (whatever the archive claims), on a checksum the bytes do not match, or on sink's error.
  Status Read(size_t index, const std::function<Status(std::string_view)>& sink, int64_t maxSize);

 private:
  ArchiveReader(zip* archive, std::filesystem::path path) : zip_(archive), path_(std::move(path)) {}

  ZipHandle zip_;
  std::filesystem::path path_;
  std::vector<EntryInfo> entries_;
};

}  // namespace hamlo::backup
