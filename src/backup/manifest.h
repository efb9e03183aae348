// backup/manifest.h
//
// What a backup archive holds, written into it as "manifest.json": the program version that
// wrote it, when, how many rows of each kind the database snapshot holds, and the size and
// SHA-256 of every other entry. A restore trusts nothing in an archive that the manifest does not
// vouch for, and takes only the entry names below, which can never leave the folder they are
// unpacked into.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace hamlo::backup {

inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kDatabaseName = "metadata.db";
// A manifest larger than this is no manifest of ours.
inline constexpr int64_t kMaxManifestSize = 256 << 20;

struct Entry {
  std::string name;
  int64_t size = 0;
  std::string sha256;  // 64 lower-case hex characters
};

// Rows of the database snapshot, compared again after a restore.
struct Counts {
  int64_t items = 0;
  int64_t tasks = 0;
  int64_t attachments = 0;
  int64_t tags = 0;
  int64_t itemTags = 0;
  int64_t contacts = 0;
  int64_t nodes = 0;
  int64_t taskEvents = 0;
  bool operator==(const Counts&) const = default;
};

struct Manifest {
  std::string appVersion;
  std::string createdAt;  // RFC 3339
  Counts counts;
  Entry database;
  std::vector<Entry> files;  // one per stored file, by name
};

std::string ManifestJson(const Manifest& manifest);

// Reads a manifest, refusing (with a short Chinese text) one of another format, an entry name
// that is not a stored file's, a malformed hash or size, or a name listed twice.
Result<Manifest> ParseManifest(std::string_view json);

// A stored file's relative path as the store names it, "files/<h0h1>/<64 hex><extension>": the
// two folder characters the hash's first two, the extension empty or a dot and more bytes, up to
// a 255-byte name, without separators, control characters or a colon (which on Windows names a
// file's hidden stream). Nothing else may be unpacked.
bool IsStoredFileName(std::string_view name);

// True for 64 lower-case hexadecimal characters.
bool IsSha256Hex(std::string_view text);

}  // namespace hamlo::backup
