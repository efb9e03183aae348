// Attachments and the handlers of background extraction.
#include <algorithm>

#include "service/service.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/strings.h"

namespace hamlo::service {

namespace {

std::string jobKind(std::string_view path) {
  return extract::IsImageExtension(extract::LowerExtension(path)) ? std::string(types::kKindImage)
                                                                  : std::string(types::kKindFile);
}

}  // namespace

Result<std::vector<Attachment>> Service::attach(int64_t itemID,
                                                const std::vector<std::string>& paths) {
  auto item = db_->GetItem(itemID);
  if (!item) return Fail(item.error());
  const std::string createdAt = FormatRFC3339(Clock::now());
  std::vector<Attachment> added;
  std::optional<Error> firstError;
  auto remember = [&](const Error& err) {
    if (!firstError) firstError = err;
  };
  for (const auto& path : paths) {
    auto stored = store_->Put(PathFromUTF8(path));
    if (!stored) {
      remember(stored.error());
      continue;
    }
    auto has = db_->HasAttachmentPath(itemID, stored->relativePath);
    if (!has) {
      remember(has.error());
      continue;
    }
    if (*has) continue;  // the same content is already attached to this item
    Attachment a{0,
                 itemID,
                 std::string(BaseName(path)),
                 stored->relativePath,
                 stored->size,
                 createdAt,
                 types::kExtractPending,
                 "",
                 ""};
    auto id = db_->InsertAttachment(a);
    if (!id) {
      remember(id.error());
      continue;
    }
    a.ID = *id;
    added.push_back(a);
    queueAttachment(a, path);
  }
  if (added.empty() && firstError) return Fail(*firstError);
  return added;
}

Result<std::vector<Attachment>> Service::AddAttachments(int64_t itemID,
                                                        const std::vector<std::string>& paths) {
  auto added = attach(itemID, paths);
  if (!added || added->empty()) return added;
  if (auto st = indexItem(itemID); !st) return Fail(st.error());
  emit("attachments-updated", Json{{"itemId", itemID}});
  return added;
}

Status Service::DeleteAttachment(int64_t id) {
  auto a = db_->GetAttachment(id);
  if (!a) return Fail(a.error());
  if (auto st = db_->DeleteAttachmentRow(id); !st) return st;
  auto refs = db_->CountPathRefs(a->StoredPath);
  if (refs && *refs == 0) LogFailure("removing a stored file", store_->Delete(a->StoredPath));
  if (auto st = indexItem(a->ItemID); !st) return st;
  emit("attachments-updated", Json{{"itemId", a->ItemID}});
  return {};
}

// A dropped file lives in its item's attachment, not in the item itself: a retry extracts the
// attachments again, and "extract-done" follows once all of them have finished. Only an item
// that holds a stored file of its own (kept from before attachments) is extracted as a whole;
// one that holds neither goes through the item queue all the same, where the storage root it
// names is no file and ends as a skip.
Status Service::RetryExtract(int64_t itemID) {
  auto item = db_->GetItem(itemID);
  if (!item) return Fail(item.error());
  if (item->Kind != types::kKindFile) return Fail(Error("仅文件类条目可重试提取"));
  auto attachments = db_->ListAttachments(itemID);
  if (!attachments) return Fail(attachments.error());
  if (!item->StoredPath.empty() || attachments->empty()) {
    LogFailure("marking an item for extraction",
               db_->UpdateItemExtract(itemID, types::kExtractPending, "", ""));
    queue_->Enqueue(itemID, store_->Abs(item->StoredPath), item->Kind);
  }
  if (attachments->empty()) return {};
  // The earlier text stays until the new one replaces it, so the item is still found meanwhile.
  for (const auto& a : *attachments) {
    if (auto st = db_->UpdateAttachmentExtract(a.ID, types::kExtractPending, "", a.ContentText);
        !st) {
      return st;
    }
  }
  {
    std::lock_guard lock(resultsMu_);
    for (const auto& a : *attachments) {
      // One already out for an earlier retry is awaited once.
      if (retriedAttachments_.try_emplace(a.ID, itemID).second) ++retries_[itemID].waiting;
    }
  }
  for (const auto& a : *attachments) queueAttachment(a, a.StoredPath);
  emit("attachments-updated", Json{{"itemId", itemID}});
  return {};
}

int64_t Service::MediaJobsLeft() {
  std::lock_guard lock(resultsMu_);
  return static_cast<int64_t>(mediaJobs_.size());
}

// Each report reads the count when it is sent, one report at a time: reports of two threads
// cannot arrive in the wrong order and leave the page showing a count that is gone.
void Service::reportMediaProgress() {
  std::lock_guard turn(progressMu_);
  emit("media-progress", Json{{"left", MediaJobsLeft()}});
}

Result<std::string> Service::GetImageText(int64_t itemID) {
  auto attachments = db_->ListAttachments(itemID);
  if (!attachments) return Fail(attachments.error());
  std::string text;
  for (const auto& a : *attachments) {
    if (jobKind(a.StoredPath) != types::kKindImage) continue;
    const std::string_view read = TrimSpace(a.ContentText);
    if (read.empty()) continue;
    if (!text.empty()) text += "\n\n";
    text += read;
  }
  return text;
}

void Service::queueAttachment(const Attachment& a, std::string_view sourcePath) {
  const auto absPath = store_->Abs(a.StoredPath);
  const std::string kind = jobKind(sourcePath);
  bool media = false;
  {
    std::lock_guard lock(resultsMu_);
    ++attachmentJobs_;
    media = ex_.UsesMediaTool(absPath.string(), kind) && mediaJobs_.insert(a.ID).second;
  }
  attQueue_->Enqueue(a.ID, absPath, kind);
  if (media) reportMediaProgress();
}

// One durable index write per result would make a drop of thousands of files wait on the
// extraction worker for minutes (the drop waits whenever 256 jobs are queued). So results are
// saved and indexed together: when no job is left, or when a batch has grown large. Until then
// an attachment stays pending in the database, so a stop in between extracts it again.
//
// A long text (a 10 MiB log) takes seconds to index, and while it is indexed the worker
// extracts nothing: it would hold back every result after it. So it is saved at once, still
// pending, which frees its memory, and its item is indexed, and the attachment marked done,
// only once no other job waits. A stop in between leaves it pending, to be extracted again.
void Service::onAttachmentExtractDone(int64_t id, std::string text, const std::string& error) {
  constexpr size_t kBatchResults = 64;
  constexpr size_t kBatchBytes = 8u << 20;
  constexpr size_t kLongText = 1u << 20;
  bool savedAhead = false;
  if (error.empty() && text.size() >= kLongText) {
    savedAhead =
        static_cast<bool>(db_->UpdateAttachmentExtract(id, types::kExtractPending, "", text));
    if (savedAhead) std::string().swap(text);
  }
  bool idle = false, save = false;
  bool media = false;
  {
    std::lock_guard lock(resultsMu_);
    if (attachmentJobs_ > 0) --attachmentJobs_;
    media = mediaJobs_.erase(id) > 0;
    if (savedAhead) {
      longTexts_.push_back(id);
    } else {
      resultBytes_ += text.size();
      results_.push_back({id, std::move(text), error});
    }
    // PDFs and pictures take seconds each and run only when nothing else waits: the results
    // gathered are saved once no quicker job is left, not held until every picture is read.
    idle = attachmentJobs_ <= mediaJobs_.size();
    save = idle || results_.size() >= kBatchResults || resultBytes_ >= kBatchBytes;
  }
  if (save) saveAttachmentResults(idle);
  if (media) reportMediaProgress();
}

void Service::saveAttachmentResults(bool idle) {
  std::vector<AttachmentResult> batch;
  std::vector<int64_t> longTexts;
  {
    std::lock_guard lock(resultsMu_);
    batch.swap(results_);
    resultBytes_ = 0;
    if (idle) longTexts.swap(longTexts_);
  }
  std::vector<int64_t> updated, extracted;
  std::vector<std::pair<int64_t, std::string>> finished;
  for (auto& r : batch) {
    finished.emplace_back(r.id, r.error);
    auto a = db_->GetAttachment(r.id);
    if (!a) continue;  // deleted while its job waited
    if (!r.error.empty()) {
      LogFailure("saving an extraction failure",
                 db_->UpdateAttachmentExtract(r.id, types::kExtractNone, r.error, ""));
    } else {
      LogFailure("saving extracted text",
                 db_->UpdateAttachmentExtract(r.id, types::kExtractDone, "", r.text));
      if (std::find(extracted.begin(), extracted.end(), a->ItemID) == extracted.end()) {
        extracted.push_back(a->ItemID);
      }
    }
    std::string().swap(r.text);  // saved; the index reads it back
    updated.push_back(a->ItemID);
  }
  (void)indexItems(extracted);
  for (int64_t itemID : updated) emit("attachments-updated", Json{{"itemId", itemID}});

  // Each long text's item alone, so that no document waits on another one's; an item whose
  // document was just written with it is not written again.
  std::vector<int64_t> indexed = extracted;
  for (int64_t id : longTexts) {
    finished.emplace_back(id, "");
    int64_t itemID = 0;
    if (auto a = db_->GetAttachment(id)) {
      itemID = a->ItemID;
    } else {
      continue;  // deleted meanwhile
    }
    if (std::find(indexed.begin(), indexed.end(), itemID) == indexed.end()) {
      (void)indexItem(itemID);
      indexed.push_back(itemID);
    }
    LogFailure("saving an extraction state", db_->SetAttachmentExtracted(id, types::kExtractDone));
    emit("attachments-updated", Json{{"itemId", itemID}});
  }
  finishRetries(finished);
}

void Service::finishRetries(const std::vector<std::pair<int64_t, std::string>>& finished) {
  std::vector<std::pair<int64_t, std::string>> done;
  {
    std::lock_guard lock(resultsMu_);
    for (const auto& [attachmentID, error] : finished) {
      auto it = retriedAttachments_.find(attachmentID);
      if (it == retriedAttachments_.end()) continue;
      const int64_t itemID = it->second;
      retriedAttachments_.erase(it);
      RetryWait& wait = retries_[itemID];
      if (wait.error.empty()) wait.error = error;
      if (wait.waiting > 0) --wait.waiting;
      if (wait.waiting > 0) continue;
      done.emplace_back(itemID, wait.error);
      retries_.erase(itemID);
    }
  }
  for (const auto& [itemID, error] : done) {
    emit("extract-done", Json{{"itemId", itemID}, {"success", error.empty()}, {"error", error}});
  }
}

void Service::onExtractDone(int64_t id, const std::string& text, const std::string& error) {
  auto done = [&](bool success, const std::string& message) {
    emit("extract-done", Json{{"itemId", id}, {"success", success}, {"error", message}});
  };
  if (!error.empty()) {
    LogFailure("saving an extraction failure",
               db_->UpdateItemExtract(id, types::kExtractNone, error, ""));
    return done(false, error);
  }
  if (text.empty()) {
    LogFailure("saving an extraction state",
               db_->UpdateItemExtract(id, types::kExtractNone, "", ""));
    return done(true, "");
  }
  LogFailure("saving extracted text", db_->UpdateItemExtract(id, types::kExtractDone, "", text));
  if (auto st = indexItem(id); !st) return done(false, st.error().message());
  done(true, "");
}

void Service::requeuePendingAttachments() {
  auto pending = db_->ListPendingAttachments();
  if (!pending) {
    Logf("queue pending extractions: {}", pending.error().message());
    return;
  }
  for (const auto& a : *pending) queueAttachment(a, a.StoredPath);
}

void Service::catchUpMediaText() {
  if (ex_.mediaTextPath().empty()) return;  // nothing could read them yet
  if (auto done = db_->GetSetting(kMediaCaughtUpSetting); done && *done == "1") return;
  auto unread = db_->ListAttachmentsWithoutText();
  if (!unread) {
    Logf("queue PDFs and pictures: {}", unread.error().message());
    return;
  }
  std::vector<Attachment> media;
  for (const auto& a : *unread) {
    if (ex_.UsesMediaTool(a.StoredPath, jobKind(a.StoredPath))) media.push_back(a);
  }
  // Pending first, remembered second, queued last: a stop at any point leaves each one pending,
  // which the next start queues again.
  auto marked = db_->InTransaction([&]() -> Status {
    for (const auto& a : media) {
      if (auto st = db_->UpdateAttachmentExtract(a.ID, types::kExtractPending, "", ""); !st) {
        return st;
      }
    }
    return db_->SetSetting(kMediaCaughtUpSetting, "1");
  });
  if (!marked) {
    Logf("queue PDFs and pictures: {}", marked.error().message());
    return;
  }
  if (!media.empty()) Logf("reading the text of {} PDFs and pictures kept earlier", media.size());
  for (const auto& a : media) queueAttachment(a, a.StoredPath);
}

// PDFs and pictures are not read here but queued: recognising a few hundred screenshots would
// hold the rebuild (and the service lock) for many minutes. They stay pending until read.
void Service::extractAllAttachments() {
  auto all = db_->ListAllAttachments();
  if (!all) return;
  for (const auto& a : *all) {
    if (a.Extracted == types::kExtractDone) continue;
    if (ex_.UsesMediaTool(a.StoredPath, jobKind(a.StoredPath))) {
      LogFailure("marking an attachment for extraction",
                 db_->UpdateAttachmentExtract(a.ID, types::kExtractPending, "", ""));
      queueAttachment(a, a.StoredPath);
      continue;
    }
    auto text = ex_.Extract(store_->Abs(a.StoredPath), jobKind(a.StoredPath));
    if (text) {
      LogFailure("saving extracted text",
                 db_->UpdateAttachmentExtract(a.ID, types::kExtractDone, "", *text));
    } else if (text.error().is(extract::ErrSkipped)) {
      LogFailure("saving an extraction state",
                 db_->UpdateAttachmentExtract(a.ID, types::kExtractDone, "", ""));
    } else {
      LogFailure(
          "saving an extraction failure",
          db_->UpdateAttachmentExtract(a.ID, types::kExtractNone, text.error().message(), ""));
    }
  }
}

}  // namespace hamlo::service
