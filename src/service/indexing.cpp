// Keeping the search index in step with the database, searching, and rebuilding.
#include <algorithm>
#include <climits>
#include <iterator>
#include <unordered_map>

#include "search/snippet.h"
#include "service/service.h"
#include "types/json_text.h"
#include "util/log.h"

namespace hamlo::service {

namespace {

// Documents per batch when many items are written at once (a deleted folder's, those a failed
// write left behind): it bounds what one batch holds in memory.
constexpr size_t kIndexBatch = 256;
constexpr std::chrono::milliseconds kMaxRetryDelay{30'000};

const Error errSearchNoFolder("搜索失败：要搜索的目录不存在");

}  // namespace

void to_json(Json& j, const SearchHit& hit) {
  Json::object_t members;
  types::ForEachField<SearchHit>(
      [&](const auto& field) { members.emplace_back(field.Name, Json(hit.*field.Member)); });
  j = std::move(members);
}

std::string SearchHitsJSON(const std::vector<SearchHit>& hits) {
  std::string out = "[";
  for (const SearchHit& hit : hits) {
    if (out.size() > 1) out += ',';
    types::AppendJSONRecord(out, hit);
  }
  return out += ']';
}

search::Doc Service::docOf(const Item& item, std::string nodePath, std::vector<std::string> tags,
                           std::vector<Attachment> attachments) {
  search::Doc doc;
  doc.ItemID = item.ID;
  doc.Sender = item.Sender;
  doc.Title = item.Title;
  doc.Content = item.ContentText;
  doc.Note = item.Note;
  doc.Kind = item.Kind;
  doc.MsgTime = item.MsgTime;
  doc.NodePath = std::move(nodePath);
  doc.Tags = std::move(tags);
  // The texts may be megabytes each: joined into a string sized once, each let go as soon as
  // it is in.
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

void Service::writeDocs(const std::vector<search::Doc>& docs) {
  if (docs.empty()) return;
  Status st;
  {
    std::lock_guard lock(writeMu_);
    st = docs.size() == 1 ? search_->Index(docs.front()) : search_->BulkIndex(docs);
  }
  if (st) return indexWritable();
  std::vector<int64_t> ids;
  for (const auto& doc : docs) ids.push_back(doc.ItemID);
  lagBehind(ids, st.error());
}

void Service::removeDoc(int64_t id) {
  Status st;
  {
    std::lock_guard lock(writeMu_);
    st = search_->Remove(id);
  }
  if (st) return indexWritable();
  lagBehind({id}, st.error());
}

Status Service::indexItem(int64_t id) {
  std::lock_guard lock(docMu_);
  auto docs = loadDocs(std::span(&id, 1));
  if (!docs) {
    // The caller's change is committed; a database that cannot be read this moment only
    // delays its document.
    lagBehind({id}, docs.error());
    return {};
  }
  if (docs->empty()) return Fail(db::ErrNotFound);
  writeDocs(*docs);
  return {};
}

std::vector<int64_t> Service::indexItems(const std::vector<int64_t>& ids) {
  std::vector<int64_t> gone;
  for (size_t start = 0; start < ids.size(); start += kIndexBatch) {
    const std::span<const int64_t> run(ids.begin() + static_cast<ptrdiff_t>(start),
                                       std::min(ids.size() - start, kIndexBatch));
    std::lock_guard lock(docMu_);
    auto docs = loadDocs(run);
    if (!docs) {
      lagBehind({run.begin(), run.end()}, docs.error());
      continue;
    }
    // The documents come in id order; an id of the run without one names an item gone.
    std::vector<int64_t> asked(run.begin(), run.end()), found;
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    for (const auto& doc : *docs) found.push_back(doc.ItemID);
    std::ranges::set_difference(asked, found, std::back_inserter(gone));
    writeDocs(*docs);
  }
  return gone;
}

void Service::lagBehind(const std::vector<int64_t>& ids, const Error& cause) {
  if (ids.empty()) return;
  bool first = false;
  {
    std::lock_guard lock(lagMu_);
    first = !behind_;
    behind_ = true;
    lagging_.insert(ids.begin(), ids.end());
  }
  lagCv_.notify_all();
  // Once per spell: a read-only disk fails every write until it is writable again.
  if (first) {
    Logf("search index behind the database ({} items, written again shortly): {}", ids.size(),
         cause.message());
  }
}

void Service::indexWritable() {
  {
    std::lock_guard lock(lagMu_);
    if (lagging_.empty()) return;
    retryNow_ = true;
  }
  lagCv_.notify_all();
}

void Service::retryLoop() {
  auto delay = retryDelay_;
  std::unique_lock lock(lagMu_);
  while (!closing_) {
    if (lagging_.empty()) {
      delay = retryDelay_;
      lagCv_.wait(lock, [&] { return closing_ || !lagging_.empty(); });
      continue;
    }
    lagCv_.wait_for(lock, delay, [&] { return closing_ || retryNow_; });
    if (closing_) break;
    retryNow_ = false;
    lock.unlock();
    const bool caughtUp = retryLagging();
    lock.lock();
    delay = caughtUp ? retryDelay_ : std::min(delay * 2, kMaxRetryDelay);
  }
}

bool Service::retryLagging() {
  std::vector<int64_t> ids;
  {
    std::lock_guard lock(lagMu_);
    ids.assign(lagging_.begin(), lagging_.end());
    lagging_.clear();
  }
  if (ids.empty()) return true;
  for (int64_t id : indexItems(ids)) removeDoc(id);
  std::lock_guard lock(lagMu_);
  // Our own successful batches asked for another round at once; the pause decides instead.
  retryNow_ = false;
  if (!lagging_.empty()) return false;
  behind_ = false;
  Logf("search index caught up: {} items written again", ids.size());
  return true;
}

Result<std::vector<SearchHit>> Service::SearchItems(const SearchRequest& request) {
  search::Filter filter{request.Kind, "", request.DateFrom, request.DateTo};
  if (request.NodeID > 0) {
    auto path = db_->NodePath(request.NodeID);
    if (!path) {
      // The page shows this text: a folder deleted meanwhile is said in words.
      return Fail(path.error().is(db::ErrNotFound) ? errSearchNoFolder : path.error());
    }
    filter.NodePath = *path;
  }
  const int wanted =
      request.Limit <= 0 ? 50 : static_cast<int>(std::min<int64_t>(request.Limit, INT_MAX));
  auto hits = search_->Search(request.Query, filter, wanted);
  if (!hits) return Fail(hits.error());
  // The hits' items, tags and attachments are read in one statement each, not per hit: at a
  // hundred hits the reads per hit cost as much as the search itself.
  std::vector<int64_t> ids;
  for (const auto& hit : *hits) ids.push_back(hit.ItemID);
  auto items = db_->GetItems(ids);
  if (!items) return Fail(items.error());
  std::unordered_map<int64_t, Item*> byID;
  for (auto& item : *items) byID[item.ID] = &item;
  // A failed read of the attachments gives no excerpts and no marks: the hits themselves stand.
  const auto attachments = db_->ListAttachmentsOfItems(ids).value_or(std::vector<Attachment>{});
  const auto words = search::QueryWords(request.Query);
  std::unordered_map<int64_t, std::string> excerpts;
  for (const auto& attachment : attachments) {
    auto& excerpt = excerpts[attachment.ItemID];
    if (excerpt.empty()) excerpt = search::Excerpt(attachment.ContentText, words);
  }
  std::vector<SearchHit> out;
  for (auto& hit : *hits) {
    auto found = byID.find(hit.ItemID);
    if (found == byID.end()) continue;  // the document outlived its item
    Item& item = *found->second;
    std::string snippet = search::Snippet(item.ContentText);
    item.ContentText.clear();
    out.push_back(
        {std::move(item), std::move(snippet), hit.Score, std::move(excerpts[hit.ItemID])});
  }
  std::vector<Item*> shown;
  for (auto& hit : out) shown.push_back(&hit.Item);
  if (!readTags(shown)) {
    for (Item* item : shown) item->Tags = std::vector<std::string>{};
  }
  markAttachmentExtraction(shown, attachments);
  return out;
}

Result<int64_t> Service::RebuildIndex() {
  std::lock_guard rebuild(mu_);
  extractAllAttachments();
  auto ids = db_->ListItemIDs();
  if (!ids) return Fail(ids.error());
  return rewrite(*ids);
}

Result<int64_t> Service::rewrite(const std::vector<int64_t>& ids) {
  std::lock_guard lock(writeMu_);
  auto written =
      search_->Reindex(ids, [this](std::span<const int64_t> run) { return loadDocs(run); });
  if (!written) return Fail(written.error());
  return static_cast<int64_t>(ids.size());
}

Result<std::vector<search::Doc>> Service::loadDocs(std::span<const int64_t> ids) {
  const std::vector<int64_t> run(ids.begin(), ids.end());
  auto items = db_->GetItems(run);
  if (!items) return Fail(items.error());
  // Failed side reads give an empty path, no tags or no attachments rather than no document.
  auto tags =
      db_->TagsOfItems(run).value_or(std::unordered_map<int64_t, std::vector<std::string>>{});
  std::unordered_map<int64_t, std::vector<Attachment>> attachments;
  for (auto& a : db_->ListAttachmentsOfItems(run).value_or(std::vector<Attachment>{})) {
    attachments[a.ItemID].push_back(std::move(a));
  }
  std::unordered_map<int64_t, std::string> paths;
  std::vector<search::Doc> docs;
  docs.reserve(items->size());
  for (auto& item : *items) {
    auto path = paths.find(item.NodeID);
    if (path == paths.end()) {
      path = paths.emplace(item.NodeID, db_->NodePath(item.NodeID).value_or("")).first;
    }
    docs.push_back(
        docOf(item, path->second, std::move(tags[item.ID]), std::move(attachments[item.ID])));
    // The item's text is in its document now; the copy goes at once.
    std::string().swap(item.ContentText);
  }
  return docs;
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
  for (int64_t id : gone) removeDoc(id);
  // Items saved between the two reads look missing though their own save indexed them: the
  // index is read again for those, or a paste right after start would be written twice, and
  // the paste would wait for the second writing.
  if (!missing.empty()) {
    if (auto again = search_->ItemIDs()) {
      std::vector<int64_t> still;
      std::ranges::set_difference(missing, *again, std::back_inserter(still));
      missing = std::move(still);
    }
  }
  if (!missing.empty()) {
    auto written = rewrite(missing);
    if (!written) {
      lagBehind(missing, written.error());
      return Fail(written.error());
    }
  }
  if (!missing.empty() || !gone.empty()) {
    Logf("search index caught up: {} documents written, {} removed", missing.size(), gone.size());
  }
  return {};
}

}  // namespace hamlo::service
