// shell/http/upload.h
//
// Browser mode's stand-in for native file drops. A browser never tells the page where a dropped
// or pasted file lives, so the page sends its bytes:
//
//   POST /api/upload?name=<file name>   body: the file's bytes, header X-Hamlo-Token
//     200 {"path": "<absolute path>"}, or {"error": "<text>"} with 400 (413: too large)
//
// The copy goes to a private folder, <storage root>/uploads/<random>/<base name>, so the page
// can hand the path to SaveDroppedPaths or AddAttachments exactly as the desktop shell hands
// over a dropped file's path. Captures copy the file into the file store, so upload folders are
// only kept for a day.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/shell.h"
#include "util/error.h"
#include "util/file.h"

namespace httplib {
class Server;
}

namespace hamlo::shell {

// One upload on its way to disk: the bytes are written as they arrive, so an upload never sits
// whole in memory (eight parallel 60 MB drops once raised the program to 930 MB). An upload
// destroyed before Finish removes what it wrote.
class Upload {
 public:
  // Creates root/uploads/<random>/<FileNameForPage(name)>. Upload folders older than a day are
  // removed on the way, by a sweep at most once an hour.
  static Result<Upload> Begin(
      const std::filesystem::path& root, std::string_view name,
      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

  Upload(Upload&& other) noexcept;
  Upload& operator=(Upload&&) = delete;
  ~Upload();

  Status Append(std::string_view bytes);
  // Closes the file and returns its absolute path.
  Result<std::filesystem::path> Finish();

 private:
  Upload(std::filesystem::path dir, File file) : dir_(std::move(dir)), file_(std::move(file)) {}

  std::filesystem::path dir_;
  std::optional<File> file_;  // empty once moved from
  bool finished_ = false;
};

// An upload whose bytes are all at hand: the file's name, then its bytes.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result<std::filesystem::path> SaveUpload(
    const std::filesystem::path& root, std::string_view name, std::string_view bytes,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Adds the route; the storage root is asked of the app through the bindings' GetStorageRoot.
// A body over `maxBytes` is refused with 413 and `tooLargeText`.
void RouteUploads(httplib::Server& server, const Bindings& bindings, size_t maxBytes,
                  std::string tooLargeText);

}  // namespace hamlo::shell
