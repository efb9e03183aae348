// util/stale_entries.h
//
// Sweeping a folder of what a process left there long ago and never cleaned up: an upload never
// claimed, a killed backup's work folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace hamlo {

// Removes the entries of `folder` whose names begin with `prefix` and that were last written
// more than `age` before `now`, a moment that may differ from the real one (tests move it). An
// entry whose time cannot be read, or that cannot be removed (another user's, in use), stays.
inline void RemoveStaleEntries(const std::filesystem::path& folder, std::string_view prefix,
                               std::chrono::system_clock::duration age,
                               std::chrono::system_clock::time_point now) {
  namespace fs = std::filesystem;
  // Age on the file clock, shifted by how far the given moment is from the real one.
  const auto shift = now - std::chrono::system_clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    std::error_code unreadable;
    const auto written = it->last_write_time(unreadable);
    if (unreadable || (fs::file_time_type::clock::now() - written) + shift <= age) continue;
    std::error_code refused;
    fs::remove_all(it->path(), refused);
  }
}

}  // namespace hamlo
