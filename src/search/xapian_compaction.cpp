/*
 * Carries out the file and index steps of a compaction; the caller decides on locks and order. The
 * version file is copied first, then the tables, the copy is compacted into a new folder, and
 * catch-up brings in later writes. File copying reports failure as a Status, while the Xapian
 * steps throw.
 */
#include "search/xapian_compaction.h"

#include <algorithm>
#include <charconv>

#include "search/xapian_schema.h"
#include "util/fs.h"

namespace hamlo::search {

namespace fs = std::filesystem;

uint64_t indexBytes(const fs::path& folder) {
  uint64_t bytes = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, so a file that vanishes while writes go on is skipped without ending
    // the count.
    std::error_code sizeError;
    const uintmax_t size = it->file_size(sizeError);
    if (!sizeError) bytes += size;
  }
  return bytes;
}

uint64_t compactedBytes(const Xapian::Database& db) {
  const std::string text = db.get_metadata(std::string(kCompactedBytesKey));
  // Stays 0 when the index has no such record, as from_chars leaves the value alone when it finds
  // no number.
  uint64_t bytes = 0;
  std::from_chars(text.data(), text.data() + text.size(), bytes);
  return bytes;
}

namespace {

// Glass's version file: the revision, and where each table's root is at it.
constexpr std::string_view kVersionFile = "iamglass";

// Copies the entries of `live` that `wanted` takes into `copy`, creating it.
template <typename Wanted>
Status copyFiles(const fs::path& live, const fs::path& copy, const Wanted& wanted) {
  std::error_code ec;
  fs::create_directories(copy, ec);
  if (ec) return Fail(SysError("create", copy, ec));
  fs::directory_iterator it(live, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (!wanted(it->path().filename())) continue;
    fs::copy_file(it->path(), copy / it->path().filename(), fs::copy_options::overwrite_existing,
                  ec);
    if (ec) return Fail(SysError("copy", it->path(), ec));
  }
  // Reached with an error when the folder cannot be opened, as when it is missing, or when the
  // listing breaks off.
  if (ec) return Fail(SysError("list", live, ec));
  return {};
}

}  // namespace

Status copyVersionFile(const fs::path& live, const fs::path& copy) {
  return copyFiles(live, copy, [](const fs::path& name) { return name == kVersionFile; });
}

Status copyTables(const fs::path& live, const fs::path& copy) {
  // The exact complement of copyVersionFile's test, so the two calls together take each entry
  // once.
  return copyFiles(live, copy, [](const fs::path& name) { return name != kVersionFile; });
}

void compactInto(const Xapian::Database& live, const fs::path& fresh) {
  std::error_code ec;
  fs::remove_all(fresh, ec);
  Xapian::Database snapshot = live;
  snapshot.compact(fresh.string());
}

void catchUp(const fs::path& fresh, const Xapian::Database& live, std::vector<int64_t> itemIDs,
             uint64_t compactedBytes) {
  // An item written several times is copied once: 7, 3, 7 becomes 3, 7.
  std::sort(itemIDs.begin(), itemIDs.end());
  itemIDs.erase(std::unique(itemIDs.begin(), itemIDs.end()), itemIDs.end());
  Xapian::WritableDatabase db(fresh.string(), Xapian::DB_OPEN);
  db.begin_transaction(true);
  for (int64_t id : itemIDs) {
    // Items are matched by id term because the two indexes may number their documents differently.
    // Copying the current state also makes it harmless to repeat an item in a later round.
    const std::string term = idTerm(id);
    auto found = live.postlist_begin(term);
    if (found == live.postlist_end(term)) {
      db.delete_document(term);
    } else {
      db.replace_document(term, live.get_document(*found));
    }
  }
  // Inside the transaction, so the size and the documents are committed together or not at all.
  db.set_metadata(std::string(kCompactedBytesKey), std::to_string(compactedBytes));
  db.commit_transaction();
  // Lets go of the write lock on `fresh` before the caller opens it again or swaps it in.
  db.close();
}

}  // namespace hamlo::search
