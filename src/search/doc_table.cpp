/*
 * Loads document lengths and item ids into arrays that searches share while the index keeps
 * changing. For returns the cached table or lets one caller read a new one outside the lock.
 * Rewriting forgets a document in the current table and also notes it, so that readTable can
 * replay onto a new table the rewrites its reader had not seen.
 */
#include "search/doc_table.h"

#include <algorithm>

#include "search/xapian_schema.h"

namespace hamlo::search {

// Ids index the arrays directly, hence the extra slot. itemIDs_ takes its size from lengths_,
// which must stay declared before it.
DocTable::DocTable(const Xapian::Database& db)
    : revision_(db.get_revision()),
      lengths_(db.get_lastdocid() + size_t{1}),
      itemIDs_(lengths_.size(), kUnknown) {
  for (auto& length : lengths_) length.store(kUnknown, std::memory_order_relaxed);
  // The empty term lists every document, in order, with its length.
  for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
    // The cap keeps a huge length from reading as kUnknown.
    lengths_[*it].store(std::min<Xapian::termcount>(it.get_doclength(), kUnknown - 1),
                        std::memory_order_relaxed);
  }
  for (auto it = db.valuestream_begin(kItemIDSlot); it != db.valuestream_end(kItemIDSlot); ++it) {
    const int64_t itemID = itemIDOfValue(*it);
    if (itemID >= 0 && itemID < kUnknown) itemIDs_[it.get_docid()] = static_cast<uint32_t>(itemID);
  }
}

size_t DocTable::Unknown(Xapian::docid lastDocID) const {
  // With 6 slots (ids up to 5) and a last id of 7, 2 documents were added.
  const size_t added = lastDocID >= lengths_.size() ? lastDocID + 1 - lengths_.size() : 0;
  return forgotten_.load(std::memory_order_relaxed) + added;
}

void DocTable::Forget(Xapian::docid id) {
  if (id >= lengths_.size()) return;
  // The exchange lets a document forgotten twice count once.
  if (lengths_[id].exchange(kUnknown, std::memory_order_relaxed) != kUnknown) ++forgotten_;
}

void DocTableCache::Rewriting(Xapian::docid id, Xapian::rev commitRevision) {
  std::lock_guard lock(mu_);
  if (table_) table_->Forget(id);
  // Without a table being read, the rewrites of revisions committed already are dropped: a table
  // read later is read at one of them or after. One whose reader is older than a dropped rewrite
  // is not used (readTable).
  auto kept = rewrites_.begin();
  if (!reading_) {
    // Notes of commitRevision itself stay: that commit is still to come, so a reader opened now
    // would miss it.
    kept = std::find_if(rewrites_.begin(), rewrites_.end(),
                        [&](const Rewrite& r) { return r.revision >= commitRevision; });
  } else if (rewrites_.size() >= kKeptRewrites) {
    kept = rewrites_.begin() + kKeptRewrites / 2;
  }
  if (kept != rewrites_.begin()) {
    droppedThrough_ = std::max(droppedThrough_, std::prev(kept)->revision);
    rewrites_.erase(rewrites_.begin(), kept);
  }
  rewrites_.push_back({commitRevision, id});
}

void DocTableCache::Replaced(uint64_t generation) {
  std::lock_guard lock(mu_);
  generation_ = generation;
  table_.reset();
  rewrites_.clear();
  droppedThrough_ = 0;
}

std::shared_ptr<const DocTable> DocTableCache::For(const Xapian::Database& reader,
                                                   uint64_t generation) {
  {
    std::lock_guard lock(mu_);
    if (generation != generation_) return nullptr;
    if (table_ && reader.get_revision() < table_->Revision()) return nullptr;
    if (reading_ || (table_ && !stale(reader))) return table_;
    reading_ = true;
  }
  return readTable(reader, generation);
}

bool DocTableCache::stale(const Xapian::Database& reader) const {
  // At 16000 documents the table is read again once more than 2024 are unknown.
  return table_->Unknown(reader.get_lastdocid()) > reader.get_doccount() / 16 + 1024;
}

std::shared_ptr<const DocTable> DocTableCache::readTable(const Xapian::Database& reader,
                                                         uint64_t generation) {
  std::shared_ptr<DocTable> table;
  try {
    table = std::make_shared<DocTable>(reader);
  } catch (...) {
    // Left set, the flag would keep every later search from reading a table.
    std::lock_guard lock(mu_);
    reading_ = false;
    throw;
  }
  std::lock_guard lock(mu_);
  reading_ = false;
  // A rewrite committed after the table's revision and dropped meanwhile could not be applied.
  if (generation != generation_ || droppedThrough_ > table->Revision()) return nullptr;
  // Replay and publication share one lock, so no rewrite can fall between them.
  for (const Rewrite& r : rewrites_) {
    if (r.revision > table->Revision()) table->Forget(r.id);
  }
  table_ = table;
  return table;
}

}  // namespace hamlo::search
