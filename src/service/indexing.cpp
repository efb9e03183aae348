// Keeping the search index in step with the database, searching, and rebuilding.
#include <algorithm>
#include <iterator>

#include "service/service.h"
#include "util/log.h"

namespace hamlo::service {

void to_json(Json& j, const SearchHit& hit) {
  j = Json{{"item", hit.Item}, {"snippet", hit.Snippet}, {"score", hit.Score}};
}

Result<search::Doc> Service::buildDoc(const Item& item) {
  search::Doc doc;
  doc.ItemID = item.ID;
  doc.Sender = item.Sender;
  doc.Title = item.Title;
  doc.Content = item.ContentText;
  doc.Note = item.Note;
  doc.Kind = item.Kind;
  doc.MsgTime = item.MsgTime;
  // Failed side reads give an empty path, no tags or no attachments rather than no document.
  doc.NodePath = db_->NodePath(item.NodeID).value_or("");
  doc.Tags = db_->GetItemTags(item.ID).value_or(std::vector<std::string>{});
  // The texts may be megabytes each: joined into a string sized once, each let go as soon as
  // it is in.
  auto attachments = db_->ListAttachments(item.ID).value_or(std::vector<Attachment>{});
  size_t textBytes = 0;
  for (const auto& a : attachments) {
    if (!a.ContentText.empty()) textBytes += a.ContentText.size() + 1;
  }
  doc.AttachmentText.reserve(textBytes);
  for (auto& a : attachments) {
    if (!a.Filename.empty()) doc.Attachments.push_back(a.Filename);
    if (a.ContentText.empty()) continue;
    doc.AttachmentText += a.ContentText;
    doc.AttachmentText += '\n';
    std::string().swap(a.ContentText);
  }
  return doc;
}

Status Service::writeDocs(const std::vector<search::Doc>& docs) {
  if (docs.empty()) return {};
  std::unique_lock lock(writeMu_);
  if (rebuilding_) {
    for (const auto& doc : docs) writtenDuringRebuild_.insert(doc.ItemID);
  } else {
    lock.unlock();
  }
  return docs.size() == 1 ? search_->Index(docs.front()) : search_->BulkIndex(docs);
}

Status Service::removeDoc(int64_t id) {
  std::unique_lock lock(writeMu_);
  if (rebuilding_) {
    writtenDuringRebuild_.insert(id);
  } else {
    lock.unlock();
  }
  return search_->Remove(id);
}

Status Service::indexItem(int64_t id) {
  std::lock_guard lock(docMu_);
  auto item = db_->GetItem(id);
  if (!item) return Fail(item.error());
  auto doc = buildDoc(*item);
  if (!doc) return Fail(doc.error());
  // Not writeDocs({...}): an initializer list copies, and the document may hold megabytes.
  std::vector<search::Doc> docs;
  docs.push_back(std::move(*doc));
  return writeDocs(docs);
}

Status Service::indexItems(const std::vector<int64_t>& ids) {
  std::lock_guard lock(docMu_);
  std::vector<search::Doc> docs;
  for (int64_t id : ids) {
    auto item = db_->GetItem(id);
    if (!item) continue;
    if (auto doc = buildDoc(*item)) docs.push_back(std::move(*doc));
  }
  return writeDocs(docs);
}

Result<std::vector<SearchHit>> Service::SearchItems(const std::string& queryText,
                                                    std::string_view kind, int64_t nodeID,
                                                    std::string_view dateFrom,
                                                    std::string_view dateTo, int limit) {
  search::Filter filter{std::string(kind), "", std::string(dateFrom), std::string(dateTo)};
  if (nodeID > 0) {
    auto path = db_->NodePath(nodeID);
    if (!path) return Fail(path.error());
    filter.NodePath = *path;
  }
  if (limit <= 0) limit = 50;
  auto hits = search_->Search(queryText, filter, limit);
  if (!hits) return Fail(hits.error());
  std::vector<SearchHit> out;
  for (auto& hit : *hits) {
    auto item = db_->GetItem(hit.ItemID);
    if (!item) continue;  // the document outlived its item
    item->Tags = db_->GetItemTags(item->ID).value_or(std::vector<std::string>{});
    item->ContentText.clear();
    out.push_back({std::move(*item), std::move(hit.Snippet), hit.Score});
  }
  return out;
}

Result<int64_t> Service::RebuildIndex() {
  std::lock_guard rebuild(mu_);
  return rewrite([this] {
    extractAllAttachments();
    return db_->ListAllForReindex();
  });
}

Result<int64_t> Service::rewrite(const std::function<Result<std::vector<Item>>()>& load) {
  {
    std::lock_guard lock(writeMu_);
    rebuilding_ = true;
    writtenDuringRebuild_.clear();
  }
  auto items = load();
  if (!items) {
    std::lock_guard lock(writeMu_);
    rebuilding_ = false;
    writtenDuringRebuild_.clear();
    return Fail(items.error());
  }
  std::vector<search::Doc> docs;
  docs.reserve(items->size());
  for (const auto& item : *items) {
    if (auto doc = buildDoc(item)) docs.push_back(std::move(*doc));
  }
  Status written;
  {
    // Single-item writes wait here while the bulk write runs; those that came earlier keep
    // their newer documents.
    std::lock_guard lock(writeMu_);
    std::erase_if(docs,
                  [&](const search::Doc& d) { return writtenDuringRebuild_.contains(d.ItemID); });
    written = docs.empty() ? Status{} : search_->BulkIndex(docs);
    rebuilding_ = false;
    writtenDuringRebuild_.clear();
  }
  if (!written) return Fail(written.error());
  return static_cast<int64_t>(items->size());
}

Status Service::catchUpIndex() {
  std::lock_guard rebuild(mu_);
  // The index is read first: an item saved in between is then at worst indexed twice, never
  // taken for one that is gone.
  auto indexed = search_->ItemIDs();
  if (!indexed) return Fail(indexed.error());
  auto stored = db_->ListItemIDs();
  if (!stored) return Fail(stored.error());
  std::vector<int64_t> missing, gone;
  std::ranges::set_difference(*stored, *indexed, std::back_inserter(missing));
  std::ranges::set_difference(*indexed, *stored, std::back_inserter(gone));
  for (int64_t id : gone) {
    if (auto st = removeDoc(id); !st) return st;
  }
  if (!missing.empty()) {
    auto written = rewrite([&]() -> Result<std::vector<Item>> {
      std::vector<Item> items;
      for (int64_t id : missing) {
        if (auto item = db_->GetItem(id)) items.push_back(std::move(*item));
      }
      return items;
    });
    if (!written) return Fail(written.error());
  }
  if (!missing.empty() || !gone.empty()) {
    Logf("search index caught up: {} documents written, {} removed", missing.size(), gone.size());
  }
  return {};
}

}  // namespace hamlo::service
