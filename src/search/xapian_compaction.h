// search/xapian_compaction.h
//
// Pastes grow the live index well past the size of the same documents written in one go:
// every commit rewrites part-filled B-tree blocks and leaves the old ones free for later. The
// engine compacts the live index in the background once it has grown by a share of its size
// after the last compaction or rebuild. A compaction copies a snapshot of the index while
// writes go on, then, with writes held for the moment, copies into it the documents of the
// items written since the snapshot and swaps it in the way a rebuild does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <xapian.h>

#include "util/error.h"

namespace hamlo::search {

// Bytes held by the files of an index folder.
uint64_t indexBytes(const std::filesystem::path& folder);

// Where the index records its size after the last compaction or rebuild (Xapian metadata).
inline constexpr std::string_view kCompactedBytesKey = "hamlo.compacted_bytes";
uint64_t compactedBytes(const Xapian::Database& db);

// Copying the index's files for a compaction to read while writes go on. Glass writes a revision
// into blocks the revision before it no longer uses, so the files keep a revision whole until a
// second write after it begins: the version file, which names the revision, is copied first, and
// the tables after it hold that revision as long as no more than one write began meanwhile.
// Both make the error of the first file that does not copy.
Status copyVersionFile(const std::filesystem::path& live, const std::filesystem::path& copy);
Status copyTables(const std::filesystem::path& live, const std::filesystem::path& copy);

// Compacts the index `live` reads at this moment into the new folder `fresh`.
void compactInto(const Xapian::Database& live, const std::filesystem::path& fresh);

// Brings the compacted copy at `fresh` up to `live` for the items of `itemIDs`: each one's
// document as `live` has it, or none where `live` has none. Records `compactedBytes` as its
// compacted size. Committed when this returns.
void catchUp(const std::filesystem::path& fresh, const Xapian::Database& live,
             std::vector<int64_t> itemIDs, uint64_t compactedBytes);

}  // namespace hamlo::search
