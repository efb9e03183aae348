#include "search/xapian_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include <xapian.h>

#include "chinese/chinese_tokenizer.h"
#include "search/doc_table.h"
#include "search/index_place.h"
#include "search/split_match.h"
#include "search/xapian_compaction.h"
#include "search/xapian_query.h"
#include "search/xapian_rebuild.h"
#include "search/xapian_schema.h"
#include "util/file.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/shared_mutex.h"
#include "util/worker_pool.h"

namespace hamlo::search {

namespace {

namespace fs = std::filesystem;

// A search retries this often, backing off, when writers keep replacing the revision it reads;
// the last attempt holds the writer lock so that it cannot be overtaken.
constexpr int kSearchAttempts = 6;
// How often a write whose failure may pass is made (see IndexPlace::MayRetry).
constexpr int kWriteAttempts = 8;
// A compaction copies the items written while it ran with writes held once no more than this
// many are left, or after this many rounds of copying them alongside the writes.
constexpr size_t kCatchUpHeld = 256;
constexpr int kCatchUpRounds = 4;
// A compaction that gave up on a stream of writes, or whose catch-up left the index grown again,
// tries again after this pause, up to this many times, while the index stays grown.
constexpr auto kCompactionPause = std::chrono::seconds(2);
constexpr int kCompactionAttempts = 30;

// A new, empty index, marked as one whose documents all carry their message time as a value.
Xapian::WritableDatabase createIndex(const IndexPlace& place) {
  auto path = place.EmptyIndexPath();
  if (!path) throw std::runtime_error(path.error().message());
  Xapian::WritableDatabase db(*path, Xapian::DB_CREATE);
  db.set_metadata(std::string(kMsgTextComplete), "1");
  db.commit();
  return db;
}

class XapianEngine final : public Engine {
 public:
  XapianEngine(IndexPlace place, Xapian::WritableDatabase writer, CompactionPolicy compaction,
               SplitPolicy split)
      : place_(std::move(place)),
        writer_(std::move(writer)),
        compaction_(compaction),
        split_(split),
        compactedBytes_(compactedBytes(*writer_)) {}

  ~XapianEngine() override { stopCompactor(); }
  XapianEngine(const XapianEngine&) = delete;
  XapianEngine& operator=(const XapianEngine&) = delete;

  Status Index(const Doc& doc) override {
    return write("更新搜索索引失败", [&](Xapian::WritableDatabase& db) {
      touch(doc.ItemID);
      const Xapian::rev next = db.get_revision() + 1;
      tables_.Rewriting(db.replace_document(idTerm(doc.ItemID), indexDocument(doc, tokenizer_)),
                        next);
    });
  }

  Status BulkIndex(const std::vector<Doc>& docs) override {
    if (docs.empty()) return {};
    std::unique_lock lock(writeMu_);
    if (auto ready = writerLocked(); !ready) return ready;
    auto large = rebuildsLocked(docs.size());
    if (!large) return Fail(large.error());
    if (*large) return rebuildLocked(lock, batchIDs(docs), loaderOf(docs));
    return bulkLocked(docs);
  }

  Status Reindex(const std::vector<int64_t>& itemIDs, const DocLoader& load) override {
    if (itemIDs.empty()) return {};
    std::unique_lock lock(writeMu_);
    if (auto ready = writerLocked(); !ready) return ready;
    auto large = rebuildsLocked(itemIDs.size());
    if (!large) return Fail(large.error());
    if (*large) return rebuildLocked(lock, itemIDs, load);
    auto docs = load(itemIDs);
    if (!docs) return Fail(indexError(kBulkFailed, docs.error()));
    return bulkLocked(*docs);
  }

  Status Remove(int64_t itemID) override {
    return write("从搜索索引删除失败", [&](Xapian::WritableDatabase& db) {
      touch(itemID);
      db.delete_document(idTerm(itemID));
    });
  }

  Result<uint64_t> DocCount() override {
    std::lock_guard lock(writeMu_);
    if (auto ready = writerLocked(); !ready) return Fail(ready.error());
    try {
      return writer_->get_doccount();
    } catch (...) {
      return Fail(indexError("读取搜索索引的文档数失败", currentError()));
    }
  }

  Result<std::vector<int64_t>> ItemIDs() override {
    std::lock_guard lock(writeMu_);
    if (auto ready = writerLocked(); !ready) return Fail(ready.error());
    try {
      // Every document carries its item as a value too. Read in document order, nearly sorted,
      // they take about 90 ms at a million against 150-270 ms for the id terms, and the start-up
      // check reads them twice with writes held.
      std::vector<int64_t> ids;
      ids.reserve(writer_->get_doccount());
      for (auto v = writer_->valuestream_begin(kItemIDSlot);
           v != writer_->valuestream_end(kItemIDSlot); ++v) {
        ids.push_back(itemIDOfValue(*v));
      }
      std::sort(ids.begin(), ids.end());
      return ids;
    } catch (...) {
      return Fail(indexError("读取搜索索引的条目失败", currentError()));
    }
  }

  Result<std::vector<Hit>> Search(const std::string& queryText, const Filter& filter,
                                  int limit) override {
    auto read = readQuery(queryText);
    if (!read) return Fail(searchFailed(read.error()));
    std::optional<Error> lastError;
    for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1 << (attempt - 1)));
      // Glass lets a reader keep its revision while one commit follows; a second one reuses its
      // blocks. A search slower than two commits (a busy machine, a sanitizer) is overtaken
      // again and again while single items are indexed, so the last attempt keeps writers out.
      std::unique_lock<std::mutex> quiet;
      if (attempt + 1 == kSearchAttempts) quiet = std::unique_lock(writeMu_);
      auto reader = acquireReader();
      if (!reader) {
        lastError = reader.error();  // opened midway through a swap of the directory
        continue;
      }
      try {
        refresh(*reader, attempt > 0);
        const auto table = tables_.For(*reader->db, reader->generation);
        auto hits = run(*reader, table.get(), *read, filter, std::max(limit, 1));
        releaseReader(std::move(*reader));
        if (!hits) return Fail(searchFailed(hits.error()));
        return hits;
      } catch (const Xapian::DatabaseModifiedError&) {
        lastError = currentError();
        releaseReader(std::move(*reader));
      } catch (const Xapian::DatabaseCorruptError&) {
        // Seen transiently while a writer is busy; a fresh reader sees a whole revision.
        lastError = currentError();
      } catch (...) {
        // A reader that was opened before a bulk index swapped the directory may fail in any
        // way: a fresh one reads the current index.
        if (!stale(*reader)) return Fail(searchFailed(indexError(kReadFailed, currentError())));
        lastError = currentError();
      }
    }
    return Fail(searchFailed(indexError(kReadFailed, *lastError)));
  }

  Status Reset() override {
    std::scoped_lock lock(freshMu_, writeMu_);
    std::unique_lock naming(placeMu_);
    forgetReaders();
    dropWriter();
    if (auto removed = place_.Remove(); !removed) {
      return Fail(indexError("无法删除旧的搜索索引", removed.error()));
    }
    try {
      writer_ = createIndex(place_);
    } catch (...) {
      return Fail(indexError(kCreateFailed, currentError()));
    }
    closed_ = false;
    return {};
  }

  Status Close() override {
    stopCompactor();
    std::lock_guard lock(writeMu_);
    {
      std::lock_guard readers(readerMu_);
      readers_.clear();
    }
    closed_ = true;
    if (!writer_) return {};
    try {
      writer_->close();
      writer_.reset();
    } catch (...) {
      writer_.reset();
      return Fail(indexError("关闭搜索索引失败", currentError()));
    }
    return {};
  }

  static constexpr std::string_view kCreateFailed = "无法创建搜索索引";

 private:
  static constexpr std::string_view kReadFailed = "读取搜索索引出错";

  // The error of a search, as the page shows it: a query the parser refused keeps its own words
  // (where it goes wrong and what to write), which say what failed.
  static Error searchFailed(const Error& cause) {
    return Error::WithCause(fmt::format("搜索失败：{}", cause.message()), cause);
  }

  template <typename F>
  Status write(std::string_view failed, F&& apply) {
    std::lock_guard lock(writeMu_);
    return writeLocked(failed, std::forward<F>(apply));
  }

  // The writer, opened again when a failed write left none. Xapian gives up a writer whose commit
  // failed, and opening a new one fails for as long as the disk refuses writes (full, or the
  // folder read-only): so every write tries again, and the first one after the disk recovers
  // works. Only Close ends that. Called with writeMu_ held.
  Status writerLocked() {
    if (writer_) return {};
    if (closed_) return Fail(Error("搜索索引已关闭"));
    try {
      writer_.emplace(place_.Live(), Xapian::DB_OPEN);
    } catch (...) {
      writer_.reset();
      return Fail(indexError("无法以写入方式打开搜索索引", currentError()));
    }
    return {};
  }

  // A write that fails drops its writer, which the next write replaces (writerLocked): a writer
  // that kept the failed write's changes would commit them with the next write. A failure the
  // platform calls passing is tried again a few times, the whole write, as Xapian dropped it.
  // `failed` says what failed, in the words the page shows.
  template <typename F>
  Status writeLocked(std::string_view failed, F&& apply) {
    removeRetired();
    for (int attempt = 1;; ++attempt) {
      if (auto ready = writerLocked(); !ready) return ready;
      ++writesBegun_;
      try {
        apply(*writer_);
        writer_->commit();
        ++commits_;
        compactIfGrownLocked();
        return {};
      } catch (...) {
        Error error = indexError(failed, currentError());
        dropWriter();
        if (attempt >= kWriteAttempts || !IndexPlace::MayRetry(error))
          return Fail(std::move(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
      }
    }
  }

  // Removes the indexes that rebuilds replaced. On Windows a file a search still has open cannot
  // be removed, so an old index the searches of the moment of its swap held stays until a later
  // write finds them done (or the next start, see IndexPlace::RemoveLeftovers).
  void removeRetired() { std::erase_if(retired_, removeFolder); }

  // Runs `work` with writeMu_ let go where two indexes may be written at once (see
  // IndexPlace::ConcurrentWriters), else with it held. `lock` holds writeMu_ on entry, and again
  // on return, also when `work` throws.
  template <typename F>
  static decltype(auto) alongsideWrites(std::unique_lock<std::mutex>& lock, F&& work) {
    if (IndexPlace::ConcurrentWriters() == 1) return work();
    lock.unlock();
    struct Relock {
      std::unique_lock<std::mutex>& lock;
      ~Relock() { lock.lock(); }
    } relock{lock};
    return work();
  }

  // Removes the retired indexes, letting go of writeMu_ meanwhile where two indexes may be
  // written at once: deleting a million items' index takes about 1.5 s. Only the compaction
  // calls it, holding freshMu_, so no rebuild or reset writes these folders meanwhile. `lock`
  // holds writeMu_ on entry and on return.
  void removeRetiredAlongside(std::unique_lock<std::mutex>& lock) {
    std::vector<fs::path> retired = std::exchange(retired_, {});
    alongsideWrites(lock, [&] { std::erase_if(retired, removeFolder); });
    retired_.insert(retired_.end(), retired.begin(), retired.end());
  }

  static bool removeFolder(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec;
  }

  // Closes the writer, discarding what it has not committed; a writer that cannot close
  // cleanly (one whose commit failed) is dropped all the same.
  void dropWriter() {
    try {
      if (writer_) writer_->close();
    } catch (...) {
      Logf("search index: closing the writer: {}", currentError().message());
    }
    writer_.reset();
  }

  // Whether a batch of this many documents is written as a new index (see writeRebuilt).
  // Called with writeMu_ held and a writer open.
  Result<bool> rebuildsLocked(size_t count) {
    try {
      return count >= kRebuildFrom && count * 4 >= writer_->get_doccount();
    } catch (...) {
      return Fail(indexError(kBulkFailed, currentError()));
    }
  }

  // A smaller batch through the writer, in one transaction. Called with writeMu_ held.
  Status bulkLocked(const std::vector<Doc>& docs) {
    for (const Doc& doc : docs) touch(doc.ItemID);
    return writeLocked(kBulkFailed, [&](Xapian::WritableDatabase& db) {
      // Replacing by id term makes Xapian look the term up in its pending changes for every
      // document, which grows with the batch; the document numbers are found once up front.
      std::unordered_map<int64_t, Xapian::docid> existing;
      for (const Doc& doc : docs) {
        const std::string term = idTerm(doc.ItemID);
        auto it = db.postlist_begin(term);
        if (it != db.postlist_end(term)) existing[doc.ItemID] = *it;
      }
      // A failure part-way leaves nothing: writeLocked drops the writer and its transaction.
      const Xapian::rev next = db.get_revision() + 1;
      db.begin_transaction(true);
      for (const Doc& doc : docs) {
        auto found = existing.find(doc.ItemID);
        if (found != existing.end()) {
          tables_.Rewriting(found->second, next);
          db.replace_document(found->second, indexDocument(doc, tokenizer_));
        } else {
          existing[doc.ItemID] = db.add_document(indexDocument(doc, tokenizer_));
        }
      }
      db.commit_transaction();
    });
  }

  // A large batch goes in as a whole new index written beside the live one (see
  // writeRebuilt), which then takes the live one's place. The batch is durable when this
  // returns. Called with `write` (writeMu_) held; a compaction writing beside the live index
  // is waited for first, which lets go of writeMu_ for that time.
  Status rebuildLocked(std::unique_lock<std::mutex>& write, const std::vector<int64_t>& itemIDs,
                       const DocLoader& load) {
    std::unique_lock fresh(freshMu_, std::try_to_lock);
    if (!fresh.owns_lock()) {
      write.unlock();
      fresh.lock();
      write.lock();
      if (auto ready = writerLocked(); !ready) return ready;
    }
    auto written = writeRebuilt(*writer_, place_, itemIDs, load, tokenizer_);
    if (!written) return Fail(written.error());
    auto swapped = swapInLocked(*written);
    removeRetired();
    if (!swapped) {
      return Fail(
          indexError(fmt::format("{}：无法用新写好的索引替换 {}", kBulkFailed, place_.Live()),
                     swapped.error()));
    }
    // A failure here leaves no writer; the next write opens one again.
    if (auto ready = writerLocked(); !ready) return ready;
    return recordCompactedLocked();
  }

  // Makes the index written at `fresh` the live one: the writer and the readers of the old
  // index are let go first. The old index, else the unused new one, is left in retired_ for the
  // caller to remove. Called with writeMu_ held.
  Status swapInLocked(const fs::path& fresh) {
    dropWriter();
    auto replaced = replaceLive(fresh);
    // The old index after a swap, else the unused new one.
    retired_.push_back(replaced ? *replaced : fresh);
    if (!replaced) return Fail(replaced.error());
    return {};
  }

  // Puts `fresh` in the live index's place while no reader opens either of them.
  Result<fs::path> replaceLive(const fs::path& fresh) {
    // On disk before the readers are held off: a million items' index takes seconds to sync.
    if (auto synced = SyncFolderFiles(fresh); !synced) return Fail(synced.error());
    std::unique_lock naming(placeMu_);
    auto replaced = place_.Replace(fresh);
    forgetReaders();
    return replaced;
  }

  // Notes the live index's size as that of a compacted one, in memory and in the index.
  // Called with writeMu_ held and a writer open.
  Status recordCompactedLocked() {
    compactedBytes_ = indexBytes(place_.LiveFolder());
    ++writesBegun_;
    try {
      writer_->set_metadata(std::string(kCompactedBytesKey), std::to_string(compactedBytes_));
      writer_->commit();
      ++commits_;
    } catch (...) {
      Error error = indexError(kBulkFailed, currentError());
      dropWriter();
      return Fail(std::move(error));
    }
    return {};
  }

  // Items written while a compaction copies its snapshot; called with writeMu_ held.
  void touch(int64_t itemID) {
    if (compacting_) touched_.push_back(itemID);
  }

  // Starts a compaction in the background when the live index has grown enough since the last
  // one (see CompactionPolicy). Called with writeMu_ held, after a commit.
  void compactIfGrownLocked() {
    if (compacting_ || closed_ || stopCompaction_ || !grownLocked()) return;
    compacting_ = true;
    if (compactor_.joinable()) compactor_.join();  // done: it cleared compacting_
    compactor_ = std::thread([this] { compact(); });
  }

  // The compaction thread. A rebuild and a compaction both write beside the live index, so
  // freshMu_ keeps them apart. Where two indexes must not be written at once (Windows), writes
  // wait for the whole compaction; elsewhere only for the catch-up and the swap. The items a
  // catch-up copies split the compacted index's full blocks, often past the growth that starts
  // a compaction; so it goes on until a compaction leaves the index below that, which it does
  // once writes pause.
  void compact() {
    std::lock_guard fresh(freshMu_);
    std::unique_lock lock(writeMu_);
    auto due = [&] { return !stopCompaction_ && !closed_ && grownLocked(); };
    for (int attempt = 0; attempt < kCompactionAttempts && due(); ++attempt) {
      if (attempt > 0) {
        stopped_.wait_for(lock, kCompactionPause, [&] { return stopCompaction_ || closed_; });
        if (!due()) break;
      }
      if (!compactOnce(lock)) break;
    }
    compacting_ = false;
    touched_.clear();
  }

  bool grownLocked() const {
    const uint64_t bytes = indexBytes(place_.LiveFolder());
    return bytes >= compaction_.fromBytes &&
           static_cast<double>(bytes) >= static_cast<double>(compactedBytes_) * compaction_.growth;
  }

  // One compaction, swapped in or given up because writes kept coming faster than it could copy
  // them in (worth another try once they pause); false when it failed. `lock` holds writeMu_ on
  // entry and on return.
  bool compactOnce(std::unique_lock<std::mutex>& lock) {
    const uint64_t generation = currentGeneration();
    // A rebuild or a reset since the snapshot replaced what it copied.
    auto current = [&] {
      return !stopCompaction_ && !closed_ && generation == currentGeneration();
    };
    const fs::path target = place_.Fresh();
    std::optional<Error> failure = compactLive(lock, target);
    const uint64_t bytes = indexBytes(target);
    if (!failure && current()) failure = catchUpAlongside(lock, target, bytes, current);
    std::vector<int64_t> touched = std::exchange(touched_, {});
    // Copying many items into a compacted index, with its blocks full, splits them and takes
    // back much of what compaction saved; with writes held it would also stall them.
    const bool overtaken = touched.size() > kCatchUpHeld;
    const bool swap = !failure && !overtaken && current();
    if (swap) failure = swapInCompactedLocked(target, touched, bytes);
    if (failure) Logf("search index: compaction: {}", failure->message());
    if (!swap || failure) retired_.push_back(target);
    removeRetiredAlongside(lock);
    return !failure;
  }

  // Copies into the compacted index at `target` the documents of the items written since the
  // revision it copied, a round at a time from a reader of the live index while writes go on,
  // until so few are left that copying them with writes held costs little (see
  // swapInCompactedLocked). `lock` holds writeMu_ on entry and on return.
  template <typename Current>
  std::optional<Error> catchUpAlongside(std::unique_lock<std::mutex>& lock, const fs::path& target,
                                        uint64_t bytes, const Current& current) {
    if (IndexPlace::ConcurrentWriters() == 1) return std::nullopt;  // writes waited throughout
    for (int round = 0; round < kCatchUpRounds && touched_.size() > kCatchUpHeld && current();
         ++round) {
      std::vector<int64_t> touched = std::exchange(touched_, {});
      try {
        Xapian::Database live(place_.Live());
        alongsideWrites(lock, [&] { catchUp(target, live, touched, bytes); });
      } catch (const Xapian::DatabaseModifiedError&) {
        // Overtaken by two commits: the round's items are copied again in the next one.
        touched_.insert(touched_.end(), touched.begin(), touched.end());
      } catch (...) {
        return currentError();
      }
    }
    return std::nullopt;
  }

  // Compacts the live index into `target`. `lock` holds writeMu_ on entry and on return, and
  // lets go of it meanwhile where two indexes may be written at once; touched_ then collects
  // the items written since the copied revision. Xapian's compactor leaks what it has built when
  // a reader it copies from is overtaken by two commits, so it reads a copy of the index's files.
  std::optional<Error> compactLive(std::unique_lock<std::mutex>& lock, const fs::path& target) {
    const fs::path frozen = place_.Frozen();
    std::optional<Error> failure = freeze(lock, frozen);
    alongsideWrites(lock, [&] {
      if (!failure) {
        try {
          compactInto(Xapian::Database(frozen.string()), target);
        } catch (...) {
          failure = currentError();
        }
      }
      // On disk before writes are held for the swap, which syncs it again: the catch-up's commit
      // would otherwise write out the whole compacted index, over a second at a million items.
      if (!failure) {
        if (auto synced = SyncFolderFiles(target); !synced) failure = synced.error();
      }
      // Deleting the copy takes as long as deleting an old index (see removeRetiredAlongside).
      std::error_code ec;
      fs::remove_all(frozen, ec);
    });
    return failure;
  }

  // Copies the live index's files to `frozen` (see copyVersionFile): the version file with
  // writes held, the tables while they go on where two indexes may be written at once. At a
  // million items the tables are 1.7 GB, a second or more of pastes held. A copy that two
  // writes overtook is taken again with writes held. touched_ starts at the copied revision.
  // `lock` holds writeMu_ on entry and on return.
  std::optional<Error> freeze(std::unique_lock<std::mutex>& lock, const fs::path& frozen) {
    const fs::path live = place_.LiveFolder();
    auto copyRest = [&] { return copyTables(live, frozen); };
    for (bool alongside : {true, false}) {
      std::error_code ec;
      fs::remove_all(frozen, ec);
      if (auto copied = copyVersionFile(live, frozen); !copied) return copied.error();
      touched_.clear();
      const uint64_t begun = writesBegun_;
      Status tables = alongside ? alongsideWrites(lock, copyRest) : copyRest();
      if (!tables) return tables.error();
      if (writesBegun_ - begun <= 1) return std::nullopt;
    }
    return std::nullopt;  // the second copy held writes throughout
  }

  // A failure comes before the swap and leaves `target` for the caller to remove.
  std::optional<Error> swapInCompactedLocked(const fs::path& target,
                                             const std::vector<int64_t>& touched, uint64_t bytes) {
    if (auto ready = writerLocked(); !ready) return ready.error();
    try {
      catchUp(target, *writer_, touched, bytes);
    } catch (...) {
      return currentError();
    }
    if (auto swapped = swapInLocked(target); !swapped) return swapped.error();
    // The size before the catch-up, as the index's metadata has it: what the catch-up grew
    // counts towards the next compaction.
    compactedBytes_ = bytes;
    // Without a writer now, the next write opens one again.
    if (auto ready = writerLocked(); !ready) {
      Logf("search index: after compaction: {}", ready.error().message());
    }
    return std::nullopt;
  }

  // Waits for a running compaction and starts no other.
  void stopCompactor() {
    {
      std::lock_guard lock(writeMu_);
      stopCompaction_ = true;
    }
    stopped_.notify_all();
    // Only compactIfGrownLocked starts it, under writeMu_ and never once stopCompaction_ is set.
    if (compactor_.joinable()) compactor_.join();
  }

  struct Reader {
    std::unique_ptr<Xapian::Database> db;
    uint64_t generation = 0;
    uint64_t commits = 0;  // commits_ when it last read the index's revision
  };

  Result<Reader> acquireReader() {
    {
      std::lock_guard lock(readerMu_);
      if (!readers_.empty()) {
        Reader reader = std::move(readers_.back());
        readers_.pop_back();
        return reader;
      }
    }
    std::shared_lock naming(placeMu_);
    const uint64_t generation = currentGeneration();
    try {
      const uint64_t commits = commits_.load();
      return Reader{std::make_unique<Xapian::Database>(place_.Live()), generation, commits};
    } catch (...) {
      return Fail(currentError());
    }
  }

  Result<std::vector<Hit>> run(Reader& reader, const DocTable* table, const ReadQuery& read,
                               const Filter& filter, int limit) {
    Xapian::Database& db = *reader.db;
    auto queryOn = [&](Xapian::Database& on) {
      return searchQuery(on, tokenizer_, table, read, filter);
    };
    std::optional<Reader> partner;
    if (table != nullptr && !read.all && db.get_doccount() >= split_.fromDocuments) {
      partner = partnerOf(reader);
    }
    if (partner) {
      // Each half builds its own query: a Xapian query is not to be shared between threads.
      Xapian::Database& upperDB = *partner->db;
      const Xapian::docid middle = db.get_lastdocid() / 2;
      std::packaged_task<std::vector<Ranked>()> upperHalf([&] {
        return RankedMatchOf(upperDB, queryOn(upperDB), limit, middle + 1, upperDB.get_lastdocid());
      });
      std::future<std::vector<Ranked>> upper = upperHalf.get_future();
      // A helper kept waiting, not a thread started for the search: a new thread is started on
      // the core of the one that starts it and waits there for milliseconds.
      if (helper_.TryPost([&upperHalf] { upperHalf(); })) {
        std::vector<Ranked> lower;
        try {
          lower = RankedMatchOf(db, queryOn(db), limit, 1, middle);
        } catch (...) {
          upper.wait();  // it reads the partner and this search's query
          throw;
        }
        const std::vector<Ranked> higher = upper.get();
        auto hits = hitsOf(MergeRanked(lower, higher, static_cast<size_t>(limit)), table, db,
                           upperDB, middle);
        releaseReader(std::move(*partner));
        return hits;
      }
      releaseReader(std::move(*partner));  // the helper is busy with another search's half
    }
    return hitsOf(RankedMatch(db, queryOn(db), limit), table, db, db, db.get_lastdocid());
  }

  // The hits' items: from the table, else read from `lower` up to document `middle` and from
  // `upper` after it.
  static std::vector<Hit> hitsOf(const std::vector<Ranked>& ranked, const DocTable* table,
                                 Xapian::Database& lower, Xapian::Database& upper,
                                 Xapian::docid middle) {
    std::vector<Hit> hits;
    hits.reserve(ranked.size());
    for (const Ranked& r : ranked) {
      std::optional<int64_t> itemID = table ? table->ItemID(r.id) : std::nullopt;
      if (!itemID) {
        Xapian::Database& db = r.id <= middle ? lower : upper;
        itemID = storedItemID(db.get_document(r.id).get_data());
      }
      hits.push_back(Hit{*itemID, r.weight});
    }
    return hits;
  }

  // A second reader at `reader`'s revision, for the other half of a split search: nothing when
  // the index moved on meanwhile or the reader cannot be had.
  std::optional<Reader> partnerOf(const Reader& reader) {
    auto partner = acquireReader();
    if (!partner) return std::nullopt;
    try {
      refresh(*partner, false);
      if (partner->generation == reader.generation &&
          partner->db->get_revision() == reader.db->get_revision()) {
        return std::move(*partner);
      }
    } catch (...) {
      return std::nullopt;  // the failed reader is dropped
    }
    releaseReader(std::move(*partner));
    return std::nullopt;
  }

  // Brings the reader to the last commit, or reopens it whatever it has seen when `always`. Only
  // this engine writes the index: a reader that has seen the last commit is current. Not
  // reopening spares the version file a read, which on Windows keeps a commit from replacing it
  // for that moment.
  void refresh(Reader& reader, bool always) {
    const uint64_t commits = commits_.load();
    if (!always && reader.commits == commits) return;
    std::shared_lock naming(placeMu_);
    reader.db->reopen();
    reader.commits = commits;
  }

  // A reader of an index that compaction has since replaced is dropped, not pooled.
  void releaseReader(Reader reader) {
    std::lock_guard lock(readerMu_);
    if (reader.generation == generation_) readers_.push_back(std::move(reader));
  }

  // The index directory is replaced: every reader open now reads the old one.
  void forgetReaders() {
    std::lock_guard lock(readerMu_);
    readers_.clear();
    ++generation_;
    tables_.Replaced(generation_);
  }

  bool stale(const Reader& reader) {
    std::lock_guard lock(readerMu_);
    return reader.generation != generation_;
  }

  uint64_t currentGeneration() {
    std::lock_guard lock(readerMu_);
    return generation_;
  }

  const IndexPlace place_;
  ChineseTokenizer tokenizer_;
  std::mutex writeMu_;  // Xapian objects are not thread-safe: one writer, one thread at a time
  std::optional<Xapian::WritableDatabase> writer_;
  bool closed_ = false;  // by Close: writes fail from then on instead of reopening the writer
  std::vector<fs::path> retired_;  // replaced indexes not yet removed; guarded by writeMu_
  // Opening an index, and reopening one, reads its version file and then each table's file by
  // name: a swap of the directory between those reads would pair one index's version with the
  // other's tables, which reads as an index missing what was committed. Readers open and reopen
  // with this shared; a swap or reset of the directory holds it alone.
  SharedMutex placeMu_;
  std::mutex readerMu_;
  std::vector<Reader> readers_;        // idle readers, one per search at a time
  uint64_t generation_ = 0;            // counts the compactions that replaced the index directory
  std::atomic<uint64_t> commits_ = 0;  // counts the writer's commits
  DocTableCache tables_;               // every document's length and item, for the searches

  const CompactionPolicy compaction_;
  const SplitPolicy split_;
  std::mutex freshMu_;  // held by a rebuild or a compaction writing beside the live index
  // Guarded by writeMu_:
  uint64_t compactedBytes_;          // the live index's size after its last compaction or rebuild
  bool compacting_ = false;          // a compaction is started and has not swapped or given up
  bool stopCompaction_ = false;      // by Close: no compaction starts from then on
  std::vector<int64_t> touched_;     // items written since the compaction's snapshot
  uint64_t writesBegun_ = 0;         // counts the writes begun, committed or not (see freeze)
  std::condition_variable stopped_;  // wakes a compaction's pause when Close stops it
  std::thread compactor_;
  WorkerPool helper_{1};  // matches the upper half of a split search
};

Xapian::WritableDatabase openOrCreate(const IndexPlace& place) {
  try {
    return Xapian::WritableDatabase(place.Live(), Xapian::DB_OPEN);
  } catch (const Xapian::DatabaseLockError&) {
    throw;
  } catch (const Xapian::Error&) {
    // Missing, empty or damaged: create. Xapian refuses to create over a damaged index, so a
    // damaged one stops start-up until it is removed.
    return createIndex(place);
  }
}

}  // namespace

Result<std::unique_ptr<Engine>> Engine::New(const fs::path& indexDir, CompactionPolicy compaction,
                                            SplitPolicy split) {
  std::error_code ec;
  fs::create_directories(indexDir, ec);
  if (ec) return Fail(indexError("无法创建搜索索引文件夹", SysError("create", indexDir, ec)));
  const fs::path dbPath = indexDir / kEngineDirName;
  const IndexPlace place(dbPath);
  const fs::path marker = indexDir / ".version";
  std::string current;
  bool readable = false;
  {
    std::ifstream in(marker, std::ios::binary);
    if (in) {
      current.assign(std::istreambuf_iterator<char>(in), {});
      readable = !in.bad();
    }
  }
  if (!readable || current != kIndexVersion) {
    // A failure is only logged: opening below decides.
    if (auto removed = place.Remove(); !removed)
      Logf("search index: {}", removed.error().message());
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out.write(kIndexVersion.data(), static_cast<std::streamsize>(kIndexVersion.size()));
    out.close();
    fs::permissions(marker,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    ec);
  }
  try {
    auto engine = std::make_unique<XapianEngine>(place, openOrCreate(place), compaction, split);
    // A rebuild makes its leftovers while it holds Xapian's lock on the live index and lets go
    // of it only for the moment of the swap; the program's storage lock keeps out a second copy.
    place.RemoveLeftovers();
    return engine;
  } catch (const Xapian::DatabaseLockError& e) {
    return Failf("搜索索引 {} 正被另一个进程使用，请先关闭另一个正在运行的窖窖（{}）",
                 dbPath.string(), e.get_msg());
  } catch (...) {
    return Fail(indexError(XapianEngine::kCreateFailed, currentError()));
  }
}

}  // namespace hamlo::search
