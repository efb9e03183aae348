// Construction, shut-down, events and capture.
#include "service/service.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "util/fs.h"
#include "util/log.h"
#include "util/strings.h"

namespace hamlo::service {

Service::Service(Deps deps)
    : db_(deps.DB),
      store_(deps.Store),
      search_(deps.Search),
      evt_(deps.OnEvent ? std::move(deps.OnEvent) : [](const std::string&, const Json&) {}),
      foreground_(std::move(deps.Foreground)),
      ex_(std::move(deps.OxidePath), std::move(deps.MediaTextPath)),
      thumbnailerPath_(std::move(deps.ThumbnailerPath)),
      retryDelay_(deps.IndexRetryDelay) {}

std::unique_ptr<Service> Service::New(Deps deps) {
  std::unique_ptr<Service> svc(new Service(std::move(deps)));
  Service* self = svc.get();
  svc->queue_ = std::make_unique<extract::Queue>(
      svc->ex_, [self](int64_t id, const std::string& text, const std::string& error) {
        self->onExtractDone(id, text, error);
      });
  svc->attQueue_ = std::make_unique<extract::Queue>(
      svc->ex_, [self](int64_t id, std::string text, const std::string& error) {
        self->onAttachmentExtractDone(id, std::move(text), error);
      });

  svc->retryThread_ = std::thread([self] { self->retryLoop(); });
  if (!svc->thumbnailerPath_.empty()) {
    svc->thumbThread_ = std::thread([self] { self->thumbnailLoop(); });
  }

  auto items = svc->db_->CountItems(0, true);
  auto docs = svc->search_->DocCount();
  const bool rebuild = items && *items > 0 && docs && *docs == 0;
  svc->startupJob_ = std::thread([self, rebuild] {
    if (rebuild) {
      if (auto n = self->RebuildIndex(); !n) Logf("auto rebuild index: {}", n.error().message());
    } else {
      self->requeuePendingAttachments();
      if (auto st = self->catchUpIndex(); !st) {
        Logf("search index catch-up: {}", st.error().message());
      }
    }
    self->catchUpMediaText();
    self->catchUpThumbnails();
  });
  return svc;
}

Service::~Service() { Close(); }

void Service::WaitForStartupJob() {
  if (startupJob_.joinable()) startupJob_.join();
}

void Service::Close() {
  // Thumbnails wait for no one: what is left is made when the page next asks for it.
  closeThumbnails();
  if (queue_) queue_->Close();
  if (attQueue_) attQueue_->Close();
  saveAttachmentResults(true);  // held back for jobs a closed queue dropped, which never finish
  if (startupJob_.joinable()) startupJob_.join();
  {
    std::lock_guard lock(lagMu_);
    closing_ = true;
  }
  lagCv_.notify_all();
  if (retryThread_.joinable()) retryThread_.join();
  // A last try: what is still behind now keeps its older document (or none, which the next
  // start's comparison mends) until it is saved again or the index is rebuilt.
  if (!retryLagging()) {
    std::lock_guard lock(lagMu_);
    Logf("search index: {} items not written before closing", lagging_.size());
  }
}

void Service::emit(const std::string& name, const Json& payload) const { evt_(name, payload); }

std::string Service::fallbackSender() const {
  if (!foreground_) return "";
  const auto window = foreground_();
  return window.IsWeChat ? platform::CleanTitle(window.Title) : "";
}

namespace {

Json idsPayload(const std::vector<int64_t>& ids) {
  return Json{{"ids", ids.empty() ? Json(nullptr) : Json(ids)}};
}

// A capture that stops part-way has kept what came before, but the page shows only the error:
// its text says how much is kept, so that the user does not capture it all a second time.
Error partlySaved(size_t saved, const Error& cause) {
  if (saved == 0) return cause;
  return Error::WithCause(fmt::format("已存入 {} 条，其余没有保存：{}", saved, cause.message()),
                          cause);
}

}  // namespace

std::string titleFromFilename(std::string_view path) {
  std::string_view name = BaseName(path);
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

Result<Item> Service::saveParsed(const wechatparse::ParsedMessage& m, std::string_view fallback,
                                 const std::string& nowText) {
  Item item;
  item.Kind = types::kKindText;
  item.Title = wechatparse::TitleFromContent(m.Content);
  item.Sender = m.Sender.empty() ? std::string(fallback) : m.Sender;
  item.MsgTime = m.Time.empty() ? nowText : m.Time;
  item.CapturedAt = nowText;
  item.NodeID = types::InboxNodeID;
  item.ContentText = m.Content;
  auto id = db_->InsertItem(item);
  if (!id) return Fail(id.error());
  item.ID = *id;
  LogFailure("counting a contact", db_->UpsertContact(item.Sender));
  return item;
}

// The messages of one paste are indexed as one batch: a durable commit per message would make
// a long excerpt take minutes on a large library.
Result<std::vector<int64_t>> Service::CaptureText(std::string_view text) {
  const std::string nowText = FormatRFC3339(Clock::now());
  const std::string fallback = fallbackSender();
  std::vector<int64_t> ids;
  std::vector<search::Doc> docs;
  std::optional<Error> failure;
  const std::string inboxPath = db_->NodePath(types::InboxNodeID).value_or("");
  // One transaction for the whole paste: a commit per message would write each touched page
  // again for every message. What came before a failure is kept.
  auto saved = db_->InTransaction([&]() -> Status {
    for (const auto& message : wechatparse::Parse(text)) {
      auto item = saveParsed(message, fallback, nowText);
      if (!item) {
        failure = item.error();
        break;
      }
      ids.push_back(item->ID);
      // A message just saved has no tags or attachments yet.
      docs.push_back(docOf(*item, inboxPath, {}, {}));
    }
    return {};
  });
  if (!saved) {
    // The commit failed: nothing of the paste is kept.
    ids.clear();
    docs.clear();
    if (!failure) failure = saved.error();
  }
  writeDocs(docs);
  if (failure) return Fail(partlySaved(ids.size(), *failure));
  emit("item-saved", idsPayload(ids));
  return ids;
}

// The files of one drop are indexed as one batch at the end, for the same reason as a paste.
Result<std::vector<int64_t>> Service::CapturePaths(const std::vector<std::string>& paths) {
  const TimePoint now = Clock::now();
  const std::string nowText = FormatRFC3339(now);
  const std::string fallback = fallbackSender();
  std::vector<int64_t> ids;
  std::vector<int64_t> attached;
  auto captureOne = [&](const std::string& path) -> Status {
    auto hash = store_->HashFile(PathFromUTF8(path));
    if (!hash) return {};  // missing, unreadable or a folder: skipped without a word
    if (db_->FindRecentByHash(*hash, now - kDedupeWindow)) return {};

    Item item;
    item.Kind = extract::IsImageExtension(extract::LowerExtension(path)) ? types::kKindImage
                                                                         : types::kKindFile;
    item.Title = titleFromFilename(path);
    item.Sender = fallback;
    item.MsgTime = nowText;
    item.CapturedAt = nowText;
    item.NodeID = types::InboxNodeID;
    item.SourcePath = path;
    auto id = db_->InsertItem(item);
    if (!id) return Fail(id.error());
    // An item whose file could not be kept would stay behind as a husk, and its hash would turn
    // the user's retry away as a duplicate: it goes again.
    auto undo = [&](const Error& err) {
      LogFailure("removing an item whose file was not kept", db_->DeleteItem(*id));
      return Fail(err);
    };
    if (auto st = db_->SetItemHash(*id, *hash); !st) return undo(st.error());
    auto added = attach(*id, {path});
    if (!added) return undo(added.error());
    LogFailure("counting a contact", db_->UpsertContact(fallback));
    ids.push_back(*id);
    if (!added->empty()) {
      attached.push_back(*id);
      queueThumbnail(*id, added->front().StoredPath);
    }
    return {};
  };
  Status failure;
  for (const auto& given : paths) {
    // An empty path would otherwise become the working folder.
    if (given.empty()) continue;
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(PathFromUTF8(given), ec);
    if (ec) continue;
    if (failure = captureOne(path.string()); !failure) {
      failure = Fail(partlySaved(ids.size(), failure.error()));
      break;
    }
  }
  // Whatever was saved is made searchable, also when a later file failed.
  (void)indexItems(ids);
  for (int64_t id : attached) emit("attachments-updated", Json{{"itemId", id}});
  if (!failure) return Fail(failure.error());
  emit("item-saved", idsPayload(ids));
  return ids;
}

}  // namespace hamlo::service
