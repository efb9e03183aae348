// shell/http/upload.h
//
// Browser mode's stand-in for native file drops. A browser never tells the page where a dropped
// or pasted file lives, so the page sends its bytes:
//
//   POST /api/upload?name=<file name>   body: the file's bytes, header X-Hamlo-Token
//     200 {"path": "<absolute path>"}, or {"error": "<text>"} with 400
//
// The copy goes to a private folder, <storage root>/uploads/<random>/<base name>, so the page
// can hand the path to SaveDroppedPaths or AddAttachments exactly as the desktop shell hands
// over a dropped file's path. Captures copy the file into the file store, so upload folders are
// only kept for a day.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "shell/shell.h"
#include "util/error.h"

namespace httplib {
class Server;
}

namespace hamlo::shell {

// Writes bytes under root/uploads/<random>/<FileNameForPage(name)> and returns the copy's absolute
// path. Upload folders older than a day are removed on the way, by a sweep at most once an hour.
Result<std::filesystem::path> SaveUpload(
    const std::filesystem::path& root, std::string_view name, std::string_view bytes,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Adds the route; the storage root is asked of the app through the bindings' GetStorageRoot.
void RouteUploads(httplib::Server& server, const Bindings& bindings);

}  // namespace hamlo::shell
