// store/store.h
//
// Content-addressed copies of the files a user keeps. A copy is named by the SHA-256 of its
// bytes plus the source's extension (taken verbatim: "Report.PDF" keeps ".PDF"; an extension too
// long for a file name together with the hash, or one Windows cannot end a name with, is left
// off) and is never rewritten once it exists.
// The store keeps no record of who refers to a copy: callers delete a copy only when no row names
// it any more.
//
// A new copy is written under a temporary name (".tmp-", the process id, "-" and six characters)
// in its shard folder and renamed into place, so a crash never leaves a torn copy under the
// final name; what such a crash leaves is removed by RemoveLeftovers at the next start.
//
// Pictures made from a copy (thumbnails) live beside the copies, under the copy's hash:
// thumbs/<first two hash chars>/<hash>-<size>.webp. They go with the copy in Delete.
//
// Thread-safety: every method may be called from any thread; the store holds no lock. Two puts
// of the same content at once both write the same bytes and both succeed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace hamlo::store {

// The sizes of thumbnail made (the longer side in pixels): a small one for the item list, a
// larger one for the detail panel.
inline constexpr int kThumbSmall = 128;
inline constexpr int kThumbLarge = 512;
inline constexpr std::array<int, 2> kThumbSizes = {kThumbSmall, kThumbLarge};

struct Stored {
  std::string hash;          // 64 lower-case hex characters
  std::string relativePath;  // files/<first two hash chars>/<hash><extension>
  int64_t size = 0;          // the source's size
};

class Store {
 public:
  // Creates <root>/files with any missing parents.
  static Result<Store> New(std::filesystem::path root);

  // Streams the file through SHA-256; the file is never held whole in memory. A path that is
  // not a regular file (or a link to one) is refused at once with ErrNotRegular (util/fs.h),
  // without reading: a named pipe or a device would never end.
  Result<std::string> HashFile(const std::filesystem::path& path) const;

  // Stores a copy of an existing file, or reuses the copy already at its name without
  // comparing contents. The source is refused as by HashFile when it is not a regular file. A
  // failed write comes back as "write stored file: <cause>".
  Result<Stored> Put(const std::filesystem::path& source) const;

  // The in-memory twin of Put; `extension` includes the dot. Write errors are not wrapped.
  Result<Stored> PutBytes(std::string_view content, std::string_view extension) const;

  std::filesystem::path Abs(std::string_view relativePath) const;

  // Where the thumbnail of a copy at one of kThumbSizes lives (whether made or not); empty
  // for a path that is not a copy's name (no hash to derive it from).
  std::filesystem::path ThumbPath(std::string_view relativePath, int size) const;

  // Removes one copy and its thumbnails; an empty path is a no-op. A missing copy is an error
  // (ENOENT); missing thumbnails are not.
  Status Delete(std::string_view relativePath) const;

  // Where a thumbnail is written before it is renamed to ThumbPath: a name of this process's
  // own in the same folder, which RemoveLeftovers takes for an unfinished one.
  std::filesystem::path ThumbTempPath(std::string_view relativePath, int size) const;

  // Removes the temporary files of copies and thumbnails that a crash or a kill interrupted, and
  // returns how many it removed. Puts of this process may run meanwhile (their files are told apart
  // by the process id in their names), but one of another process would lose its file: only for a
  // caller that knows no other process writes into this store (the program, under its storage
  // lock). Listing every shard folder takes most of a second on a large library.
  size_t RemoveLeftovers() const;

  const std::filesystem::path& root() const { return root_; }

 private:
  explicit Store(std::filesystem::path root) : root_(std::move(root)) {}
  Result<Stored> place(std::string hash, std::string_view extension, int64_t size,
                       const std::function<Status(const std::filesystem::path&)>& write) const;

  std::filesystem::path root_;
};

// The extension of a source path: from the last dot after the last separator ("/" or "\"),
// dot included; "" when the name has no dot.
std::string_view ExtensionOf(std::string_view path);

}  // namespace hamlo::store
