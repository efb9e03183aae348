// service/fake_engine.h
//
// An in-memory index for the service's tests: it keeps the last document of each item and
// finds a query as a plain substring of any text field. It counts batches, so tests can tell a
// batch from many single writes. For tests only.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "search/engine.h"

namespace hamlo::service {

class FakeEngine final : public search::Engine {
 public:
  Status Index(const search::Doc& doc) override {
    std::lock_guard lock(mu_);
    if (readOnly) return Fail(errReadOnly_);
    ++batches;
    record(doc);
    docs_[doc.ItemID] = doc;
    return failWith();
  }
  Status BulkIndex(const std::vector<search::Doc>& docs) override {
    std::lock_guard lock(mu_);
    if (readOnly) return Fail(errReadOnly_);
    ++batches;
    for (const auto& d : docs) {
      record(d);
      docs_[d.ItemID] = d;
    }
    return failWith();
  }
  Status Remove(int64_t id) override {
    std::lock_guard lock(mu_);
    if (readOnly) return Fail(errReadOnly_);
    docs_.erase(id);
    return {};
  }
  Result<uint64_t> DocCount() override {
    std::lock_guard lock(mu_);
    return docs_.size();
  }
  Result<std::vector<int64_t>> ItemIDs() override {
    std::vector<int64_t> ids;
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      for (const auto& entry : docs_) ids.push_back(entry.first);
      hook = std::exchange(afterItemIDs, nullptr);
    }
    if (hook) hook();
    return ids;
  }
  Result<std::vector<search::Hit>> Search(const std::string& q, const search::Filter& f,
                                          int limit) override {
    std::lock_guard lock(mu_);
    std::vector<search::Hit> hits;
    for (const auto& [id, d] : docs_) {
      const std::string all =
          d.Title + "\n" + d.Content + "\n" + d.AttachmentText + "\n" + d.Sender;
      if (!f.Kind.empty() && d.Kind != f.Kind) continue;
      if (!d.NodePath.starts_with(f.NodePath)) continue;
      if (all.find(q) == std::string::npos) continue;
      if (static_cast<int>(hits.size()) < limit) hits.push_back({id, 1.0});
    }
    return hits;
  }
  Status Reset() override { return {}; }
  Status Close() override { return {}; }

  std::optional<search::Doc> Get(int64_t id) {
    std::lock_guard lock(mu_);
    auto it = docs_.find(id);
    if (it == docs_.end()) return std::nullopt;
    return it->second;
  }

  // Every document written, in order: its item, the length of its attachment text, and the
  // number of the batch it came in.
  struct Written {
    int64_t itemID;
    size_t attachmentTextBytes;
    int batch;
  };
  std::vector<Written> WrittenSoFar() {
    std::lock_guard lock(mu_);
    return written_;
  }

  int batches = 0;
  std::function<void()> afterItemIDs;  // runs once, after the next ItemIDs has read the ids
  std::optional<Error> failNext;       // the next write fails with this (and still applies)
  std::atomic<bool> readOnly{
      false};  // every write fails and changes nothing, as on a read-only disk

 private:
  void record(const search::Doc& d) {
    written_.push_back({d.ItemID, d.AttachmentText.size(), batches});
  }
  Status failWith() {
    if (!failNext) return {};
    Error err = *failNext;
    failNext.reset();
    return Fail(err);
  }
  const Error errReadOnly_{"the search index is closed"};
  std::mutex mu_;
  std::map<int64_t, search::Doc> docs_;
  std::vector<Written> written_;
};

}  // namespace hamlo::service
