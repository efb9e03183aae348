// search/doc_table.h
//
// What a search needs of every document, read from the index once and kept in memory: its length
// and its item. The ranking needs a hit's length, and Xapian reads it from a list of all
// documents' lengths that it decodes from the start of a block of about seven hundred documents
// for each hit: at a million items that list costs a search more than its own terms do. A hit's
// item id is the document's data, a lookup in a tree of its own. Arrays read once answer in a
// load.
//
// A table holds the documents there were when it was read. A later document is not in it, and
// the writer tells the cache of each document it rewrites before committing, whose length the
// table then no longer answers for: a search asks its own reader for those. So a table never gives
// a length other than the reader's, at any revision from the one it was read at. A document keeps
// its item for as long as it exists.
//
// Thread-safety: DocTable::Get and Forget may be called from any thread at once. Every method
// of DocTableCache may be called from any thread; its lock is held only briefly, never while a
// table is read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <xapian.h>

namespace hamlo::search {

class DocTable {
 public:
  // Reads every document of `db`, at its revision: about 170 ms at a million documents.
  explicit DocTable(const Xapian::Database& db);

  Xapian::rev Revision() const { return revision_; }
  // Documents the table holds no length for: forgotten, or added after it was read.
  size_t Unknown(Xapian::docid lastDocID) const;

  // The document's length, unless it was added after the table was read or forgotten since.
  std::optional<Xapian::termcount> Length(Xapian::docid id) const {
    if (id >= lengths_.size()) return std::nullopt;
    const uint32_t length = lengths_[id].load(std::memory_order_relaxed);
    if (length == kUnknown) return std::nullopt;
    return length;
  }

  // The document's item, unless the document was added after the table was read.
  std::optional<int64_t> ItemID(Xapian::docid id) const {
    if (id >= itemIDs_.size() || itemIDs_[id] == kUnknown) return std::nullopt;
    return itemIDs_[id];
  }

  // The document is being rewritten: its length may change.
  void Forget(Xapian::docid id);

 private:
  static constexpr uint32_t kUnknown = UINT32_MAX;

  Xapian::rev revision_;
  std::vector<std::atomic<uint32_t>> lengths_;  // by document id
  std::vector<uint32_t> itemIDs_;               // by document id; larger ids are not kept
  std::atomic<size_t> forgotten_ = 0;
};

// The table for the live index, read by the first search that needs one and read again when the
// index is replaced or too much of it is unknown.
class DocTableCache {
 public:
  // The writer, before committing revision `commitRevision` of the live index, rewrites document
  // `id`: from that revision on the table does not answer for it.
  void Rewriting(Xapian::docid id, Xapian::rev commitRevision);

  // The live index was replaced by a new one, generation `generation`: every table and every
  // rewrite noted so far belongs to the old one.
  void Replaced(uint64_t generation);

  // A table that answers for `reader`, of index generation `generation`, or nothing: a reader
  // older than the table, or a table being read by another search meanwhile. Reads the table
  // with `reader` when there is none.
  std::shared_ptr<const DocTable> For(const Xapian::Database& reader, uint64_t generation);

 private:
  struct Rewrite {
    Xapian::rev revision;
    Xapian::docid id;
  };
  // Rewrites are kept for a table being read meanwhile; beyond this many the oldest are dropped,
  // and a table read before their revision is not used.
  static constexpr size_t kKeptRewrites = 1 << 16;

  bool stale(const Xapian::Database& reader) const;
  std::shared_ptr<const DocTable> readTable(const Xapian::Database& reader, uint64_t generation);

  std::mutex mu_;
  uint64_t generation_ = 0;
  std::shared_ptr<DocTable> table_;
  bool reading_ = false;
  std::vector<Rewrite> rewrites_;   // in the order they were noted
  Xapian::rev droppedThrough_ = 0;  // the latest revision of a rewrite dropped from the list
};

}  // namespace hamlo::search
