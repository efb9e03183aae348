// search/engine.h
//
// The full-text index of the library: one document per item, kept in a Xapian database in the
// index folder (index/xapian), with the marker file index/.version deciding whether an existing
// index is still of the current shape. Text fields are analysed by the "chinese" tokenizer;
// kind, msg_time and node_path are single exact terms; every field's terms also go into the
// composite default field _all.
//
// Every Index / BulkIndex / Remove is durable when it returns. A Chinese query (any Han
// character) is a conjunction of character terms; other text goes through our query-string
// language.
//
// Thread-safety: every method may be called from any thread. Writes are serialised behind one
// writer; each search reads from a reader of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "util/error.h"

namespace hamlo::search {

// The 27 bytes of index/.version for the current index shape.
inline constexpr std::string_view kIndexVersion = "v6-attachment-text-20261103";

struct Doc {
  int64_t ItemID = 0;
  std::string Sender;
  std::string Title;
  std::string Content;
  std::string Note;
  std::vector<std::string> Attachments;
  std::string AttachmentText;
  std::string Kind;
  std::string MsgTime;
  std::string NodePath;
  std::vector<std::string> Tags;
};

// Empty fields filter nothing.
struct Filter {
  std::string Kind;      // exact
  std::string NodePath;  // prefix: a folder and every folder below it
  std::string DateFrom;  // RFC 3339; unreadable means no bound
  std::string DateTo;    // RFC 3339, exclusive
};

// A hit is the item and its rank: what it shows (its snippet included) is read from the library.
struct Hit {
  int64_t ItemID = 0;
  double Score = 0;
};

// The documents of a run of items, in any order; an item gone meanwhile is left out. Called
// from several threads at once.
using DocLoader = std::function<Result<std::vector<Doc>>(std::span<const int64_t> itemIDs)>;

// When the live index is compacted in the background: once it holds at least `fromBytes` and
// has grown to `growth` times its size after the last compaction or rebuild.
struct CompactionPolicy {
  uint64_t fromBytes = 16ull << 20;
  double growth = 1.2;
};

// When a search is matched in two halves of the documents at once, on two threads: from this
// many documents on. The second thread and reader cost about a tenth of a millisecond, more than
// a small library's whole match.
struct SplitPolicy {
  uint64_t fromDocuments = 200000;
};

class Engine {
 public:
  // Opens the index in `indexDir` (creating the folder), discarding an index whose marker is
  // not exactly kIndexVersion. Another process holding the index gives a clear error.
  static Result<std::unique_ptr<Engine>> New(const std::filesystem::path& indexDir,
                                             CompactionPolicy compaction = {},
                                             SplitPolicy split = {});
  virtual ~Engine() = default;

  // Replaces the item's document atomically.
  virtual Status Index(const Doc& doc) = 0;
  // Replaces all the given documents in one commit; a later duplicate id wins.
  virtual Status BulkIndex(const std::vector<Doc>& docs) = 0;
  // BulkIndex of the documents of `itemIDs` (ascending, each once), read through `load`. An
  // engine that can write a large batch a few hundred documents at a time reads it so, and a
  // rebuild of a million items never holds them all; this one reads them all and calls
  // BulkIndex.
  virtual Status Reindex(const std::vector<int64_t>& itemIDs, const DocLoader& load) {
    if (itemIDs.empty()) return {};
    auto docs = load(itemIDs);
    if (!docs) return Fail(docs.error());
    return BulkIndex(*docs);
  }
  // Removing an item without a document is not an error.
  virtual Status Remove(int64_t itemID) = 0;
  virtual Result<uint64_t> DocCount() = 0;
  // The ids of every item with a document, ascending: what a start-up check compares with the
  // database to find documents a crash kept from being written or removed.
  virtual Result<std::vector<int64_t>> ItemIDs() = 0;
  // Hits in rank order, at most `limit` (>= 1). A query the parser cannot read is an error
  // whose message says what to fix.
  virtual Result<std::vector<Hit>> Search(const std::string& queryText, const Filter& filter,
                                          int limit) = 0;
  virtual Status Reset() = 0;
  virtual Status Close() = 0;
};

}  // namespace hamlo::search
