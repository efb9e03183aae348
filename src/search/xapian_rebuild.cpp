#include "search/xapian_rebuild.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>

#include "search/xapian_engine.h"
#include "search/xapian_schema.h"

namespace hamlo::search {

namespace {

namespace fs = std::filesystem;

// Xapian keeps a shard's pending postings in ordered maps keyed by term; past a few thousand
// documents those lookups miss the cache on every level, so shards commit this often.
constexpr size_t kShardCommitEvery = 1000;
constexpr unsigned kMaxShards = 4;

// The documents a shard reads through the loader at a time: what it holds of the batch.
constexpr size_t kLoadRun = 250;

// The live documents the batch does not replace, in document order.
std::vector<Xapian::docid> keptDocuments(const Xapian::Database& live,
                                         const std::vector<int64_t>& batch) {
  std::vector<Xapian::docid> kept;
  const std::string idPrefix(kIdPrefix);
  for (auto it = live.allterms_begin(idPrefix); it != live.allterms_end(idPrefix); ++it) {
    const std::string term = *it;
    if (auto id = itemIDOfTerm(term); id && std::ranges::binary_search(batch, *id)) continue;
    for (auto p = live.postlist_begin(term); p != live.postlist_end(term); ++p) {
      kept.push_back(*p);
    }
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

// Where each shard's part of the work begins, and past the last part its end. The work is the
// kept documents, then the batch. Shard 0 alone reads the live index, so it takes every kept
// document; the rest is shared out evenly.
std::vector<size_t> shardBounds(size_t kept, size_t total) {
  const size_t wanted = std::clamp<size_t>(IndexPlace::ConcurrentWriters(), 1, kMaxShards);
  const size_t shards = std::min(wanted, std::max<size_t>(1, total / kShardCommitEvery));
  std::vector<size_t> bounds = {0, std::max(kept, (total + shards - 1) / shards)};
  for (size_t k = 1; k < shards; ++k) {
    const size_t left = total - std::min(total, bounds.back());
    bounds.push_back(bounds.back() + (left + (shards - k) - 1) / (shards - k));
  }
  for (size_t& b : bounds) b = std::min(b, total);
  return bounds;
}

class ShardedRebuild {
 public:
  ShardedRebuild(const IndexPlace& place, const ChineseTokenizer& tokenizer,
                 const std::vector<int64_t>& batch, const DocLoader& load,
                 std::vector<Xapian::docid> kept, size_t shardDocuments)
      : tokenizer_(tokenizer),
        batch_(batch),
        load_(load),
        kept_(std::move(kept)),
        bounds_(shardBounds(kept_.size(), kept_.size() + batch_.size())),
        live_(place.Live()),
        fresh_(place.Fresh()),
        shardDocuments_(shardDocuments),
        threads_(bounds_.size() - 1),
        shardPaths_(threads_),
        failures_(threads_) {}

  Result<fs::path> run() {
    removeTemporaries();
    if (std::optional<Error> failure = writeShards()) {
      removeTemporaries();
      return Fail(indexError(kBulkFailed, *failure));
    }
    if (std::optional<Error> failure = compact()) {
      removeTemporaries();
      return Fail(indexError(kBulkFailed, *failure));
    }
    removeShards();
    return fresh_;
  }

 private:
  // Every thread's shards on a thread of its own, the first's on this one; the first failure in
  // the order of the work, if any.
  std::optional<Error> writeShards() {
    {
      std::vector<std::jthread> threads;
      for (size_t k = 1; k < threads_; ++k) {
        threads.emplace_back([this, k] { writeShard(k); });
      }
      writeShard(0);
    }
    for (const auto& f : failures_) {
      if (f) return f;
    }
    return std::nullopt;
  }

  // Thread k's part of the work, a new shard after every shardDocuments_ (give or take a run).
  void writeShard(size_t k) {
    try {
      std::optional<Xapian::WritableDatabase> shard;
      std::optional<Xapian::Database> current;
      if (bounds_[k] < kept_.size()) current.emplace(live_);
      size_t uncommitted = 0, inShard = 0;
      for (size_t i = bounds_[k]; i < bounds_[k + 1] && !failed_;) {
        if (!shard || inShard >= shardDocuments_) {
          if (shard) finish(*shard);
          shard = openShard(k);
          inShard = uncommitted = 0;
        }
        if (i < kept_.size()) {
          Xapian::Document d = current->get_document(kept_[i]);
          addMsgText(d);
          shard->add_document(d);
          ++i;
          ++uncommitted;
          ++inShard;
        } else {
          const size_t end = std::min(bounds_[k + 1], i + kLoadRun);
          auto docs = load_(std::span(batch_).subspan(i - kept_.size(), end - i));
          if (!docs) {
            failures_[k] = docs.error();
            failed_ = true;
            return;
          }
          for (const Doc& doc : *docs) shard->add_document(indexDocument(doc, tokenizer_));
          uncommitted += end - i;
          inShard += end - i;
          i = end;
        }
        if (uncommitted >= kShardCommitEvery) {
          shard->commit();
          uncommitted = 0;
        }
      }
      if (shard) finish(*shard);
    } catch (...) {
      failures_[k] = currentError();
      failed_ = true;
    }
  }

  // Thread k's next shard. Shards are numbered k, k + threads, k + 2 threads, ...
  Xapian::WritableDatabase openShard(size_t k) {
    const size_t number = k + shardPaths_[k].size() * threads_;
    shardPaths_[k].push_back(live_ + ".shard" + std::to_string(number));
    Xapian::WritableDatabase shard(shardPaths_[k].back().string(), Xapian::DB_CREATE_OR_OVERWRITE |
                                                                       Xapian::DB_NO_SYNC |
                                                                       Xapian::DB_DANGEROUS);
    // Compaction takes the metadata of the first shard that has it.
    if (number == 0) shard.set_metadata(std::string(kMsgTextComplete), "1");
    return shard;
  }

  static void finish(Xapian::WritableDatabase& shard) {
    shard.commit();
    shard.close();
  }

  // The shards compacted into one index with full blocks, synced, in the order of the work.
  std::optional<Error> compact() {
    try {
      Xapian::Database all;
      for (const auto& paths : shardPaths_) {
        for (const auto& path : paths) all.add_database(Xapian::Database(path.string()));
      }
      all.compact(fresh_.string());
      all.close();
    } catch (...) {
      return currentError();
    }
    return std::nullopt;
  }

  void removeShards() {
    for (const auto& paths : shardPaths_) {
      for (const auto& path : paths) {
        std::error_code ec;
        fs::remove_all(path, ec);
      }
    }
  }

  void removeTemporaries() {
    removeShards();
    std::error_code ec;
    fs::remove_all(fresh_, ec);
  }

  const ChineseTokenizer& tokenizer_;
  const std::vector<int64_t>& batch_;
  const DocLoader& load_;
  const std::vector<Xapian::docid> kept_;
  const std::vector<size_t> bounds_;
  const std::string live_;
  const fs::path fresh_;
  const size_t shardDocuments_;
  const size_t threads_;
  std::vector<std::vector<fs::path>> shardPaths_;  // one list a thread, in the order written
  std::vector<std::optional<Error>> failures_;     // one a thread
  std::atomic<bool> failed_ = false;
};

}  // namespace

Result<fs::path> writeRebuilt(const Xapian::Database& live, const IndexPlace& place,
                              const std::vector<int64_t>& itemIDs, const DocLoader& load,
                              const ChineseTokenizer& tokenizer, size_t shardDocuments) {
  std::vector<Xapian::docid> kept;
  try {
    kept = keptDocuments(live, itemIDs);
  } catch (...) {
    return Fail(indexError(kBulkFailed, currentError()));
  }
  return ShardedRebuild(place, tokenizer, itemIDs, load, std::move(kept), shardDocuments).run();
}

std::vector<int64_t> batchIDs(const std::vector<Doc>& docs) {
  std::vector<int64_t> ids;
  ids.reserve(docs.size());
  for (const Doc& doc : docs) ids.push_back(doc.ItemID);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

DocLoader loaderOf(const std::vector<Doc>& docs) {
  auto last = std::make_shared<std::unordered_map<int64_t, const Doc*>>();
  for (const Doc& doc : docs) (*last)[doc.ItemID] = &doc;
  return [last](std::span<const int64_t> ids) -> Result<std::vector<Doc>> {
    std::vector<Doc> run;
    run.reserve(ids.size());
    for (int64_t id : ids) {
      if (auto found = last->find(id); found != last->end()) run.push_back(*found->second);
    }
    return run;
  };
}

}  // namespace hamlo::search
