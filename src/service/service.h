// service/service.h
//
// The library's business rules: capture of pasted text and dropped files, hand edits, folders
// and tags, attachments with background text extraction, and keeping the search index in step
// with the database. The database is always written first; the item's whole search document is
// then rebuilt from it. No transaction ever spans the database and the index.
//
// An index write that fails (a read-only disk, say) does not fail the operation whose database
// write committed: the change is saved, and saying otherwise would make the user repeat it. The
// ids are remembered and written again by a background retry, at once after any index write
// succeeds and otherwise after a growing pause, so the index catches up without a restart.
//
// Thread-safety: every operation may run on any thread, side by side with the two extraction
// workers and a background rebuild. Events are emitted from whichever thread did the work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/platform/foreground.h"
#include "capture/wechatparse/parse.h"
#include "db/sqlite.h"
#include "extract/extractor.h"
#include "extract/queue.h"
#include "search/engine.h"
#include "store/store.h"
#include "util/time.h"

namespace hamlo::service {

using types::Attachment;
using types::Item;
using Json = nlohmann::ordered_json;

// Called with an event name ("item-saved", "attachments-updated", "extract-done") and its
// payload, from any thread.
using EventFn = std::function<void(const std::string& name, const Json& payload)>;

inline constexpr std::chrono::seconds kDedupeWindow{60};

// The setting that names the extraction tool for the next start.
inline constexpr const char* kOxideSetting = "office_oxide_path";
// Set once the PDFs and pictures kept before they were read (skipped then) have been queued
// for their text.
inline constexpr const char* kMediaCaughtUpSetting = "media_text_caught_up";

struct Deps {
  db::SQLite* DB = nullptr;
  const store::Store* Store = nullptr;
  search::Engine* Search = nullptr;
  std::string OxidePath;
  EventFn OnEvent;                       // may be empty
  platform::ForegroundProbe Foreground;  // may be empty: then no window is WeChat
  // The first pause before index writes that failed are tried again; it doubles up to 30 s.
  std::chrono::milliseconds IndexRetryDelay{1000};
  std::string MediaTextPath;  // the PDF and picture tool; empty: PDFs and pictures are not read
  // The thumbnail tool (run as: tool <file> <out.webp> <size>); empty where there is none, and
  // items then show no picture.
  std::string ThumbnailerPath;
};

// The setting that records that the files captured before thumbnails existed got theirs.
inline constexpr const char* kThumbsCaughtUpSetting = "thumbnails_caught_up";

// The time one thumbnail may take; the tool is killed after it.
inline constexpr std::chrono::seconds kThumbnailTimeout{30};

// One page of a folder listing; items come without their content text.
struct ItemPage {
  std::vector<Item> Items;
  int64_t Total = 0;
};
void to_json(Json& j, const ItemPage& page);

// A note written by hand (CreateItem). Its title comes from the content.
struct NewNote {
  std::string Sender;
  std::string MsgTime;
  std::string Content;
  int64_t NodeID = 0;
  std::vector<std::string> Tags;
  std::string Note;

  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"sender", &NewNote::Sender},   types::Field{"msgTime", &NewNote::MsgTime},
        types::Field{"content", &NewNote::Content}, types::Field{"nodeID", &NewNote::NodeID},
        types::Field{"tags", &NewNote::Tags},       types::Field{"note", &NewNote::Note}};
  }
};

// What the search box asks for. An empty kind and a folder of 0 or less filter nothing; the
// dates bound the message time (RFC 3339, the end exclusive; an unreadable date bounds nothing);
// a limit of 0 or less gives the default.
struct SearchRequest {
  std::string Query;
  std::string Kind;
  int64_t NodeID = 0;
  std::string DateFrom;
  std::string DateTo;
  int64_t Limit = 0;

  static constexpr auto Fields() {
    return std::tuple{types::Field{"query", &SearchRequest::Query},
                      types::Field{"kind", &SearchRequest::Kind},
                      types::Field{"nodeID", &SearchRequest::NodeID},
                      types::Field{"dateFrom", &SearchRequest::DateFrom},
                      types::Field{"dateTo", &SearchRequest::DateTo},
                      types::Field{"limit", &SearchRequest::Limit}};
  }
};

struct SearchHit {
  types::Item Item;
  std::string Snippet;
  double Score = 0;
  // Where the query's words occur in the item's attachment texts, a short piece around the
  // first place; a file item's own snippet is empty, so this is what its hit can show. Empty
  // when no attachment text holds them.
  std::string AttachmentExcerpt;

  static constexpr auto Fields() {
    return std::tuple{types::Field{"item", &SearchHit::Item},
                      types::Field{"snippet", &SearchHit::Snippet},
                      types::Field{"score", &SearchHit::Score},
                      types::Field{"attachmentExcerpt", &SearchHit::AttachmentExcerpt}};
  }
};
void to_json(Json& j, const SearchHit& hit);
// The hits as JSON text, the same text Json(hits) prints to (types/json_text.h).
std::string SearchHitsJSON(const std::vector<SearchHit>& hits);

class Service {
 public:
  // Starts both extraction workers and one background job: when the library has items but the
  // index has none, a rebuild; otherwise it queues again the attachments whose extraction a stop
  // interrupted and brings the index in step with the database, which a crash between the two
  // writes can leave behind. Never fails.
  static std::unique_ptr<Service> New(Deps deps);
  ~Service();

  // Drains the item queue, then the attachment queue, and waits for a background rebuild.
  void Close();
  // Waits for the start-up job (the rebuild or the catch-up). Not for use while Close runs.
  void WaitForStartupJob();

  // Capture. One clock reading per call; every new item goes to the inbox. On failure the
  // ids saved before it come back with the error and no "item-saved" is emitted. Empty paths
  // are passed over; relative ones are taken from the working folder.
  Result<std::vector<int64_t>> CaptureText(std::string_view text);
  Result<std::vector<int64_t>> CapturePaths(const std::vector<std::string>& paths);

  // Items, folders, tags, contacts, settings. Items read for the page carry the extraction
  // state of their attachments (see showAttachmentExtraction). A folder id of 0 or less means
  // the inbox; a folder that does not exist is refused ("目标目录不存在"), as is a message time
  // that is not RFC 3339. The empty-content rule holds for text items only.
  // sortKey is a column of the page's list ("kind", "title", "sender", "time", "tags") and
  // orders the whole folder before the page is cut, sortDir "asc" or "desc"; an empty key keeps
  // the listing's own order, newest first. Another key is refused.
  Result<ItemPage> ListItems(int64_t nodeID, int64_t page, int64_t size, bool includeTasks,
                             std::string_view sortKey = {}, std::string_view sortDir = {});
  Result<Item> GetItem(int64_t id);
  Result<int64_t> CreateItem(const NewNote& note);
  Status SaveItemEdit(int64_t id, const types::ItemEdit& edit);
  Status SetItemMeta(int64_t id, const types::ItemMeta& meta);
  Status SetItemTags(int64_t id, const std::vector<std::string>& tags);
  Status MoveItem(int64_t id, int64_t nodeID);
  // Ids of items that do not exist are passed over.
  Status MoveItems(const std::vector<int64_t>& ids, int64_t nodeID);
  Status DeleteItem(int64_t id);
  // Deletes the folder (its items go to the inbox, its subfolders up) and writes again the
  // documents of every item whose folder path that changed.
  Status DeleteNode(int64_t id);
  Result<std::vector<types::Node>> ListNodes();
  Result<int64_t> CreateNode(int64_t parentID, std::string_view name);
  Status RenameNode(int64_t id, std::string_view name);
  Status MoveNodeOrder(int64_t id, int64_t delta);
  Result<std::vector<types::Tag>> ListTags();
  Result<std::vector<types::Contact>> ListContacts();
  // A key never stored reads as "".
  Result<std::string> GetSetting(std::string_view key);
  Status SetSetting(std::string_view key, std::string_view value);
  // Records the extraction tool's path for the next start ("路径不能为空" for blank text).
  Status ApplyOxidePath(std::string_view path);

  // Attachments and extraction. The file paths are absolute, for opening with the desktop;
  // an item without a stored file of its own fails with "该条目无关联文件".
  Result<std::vector<Attachment>> ListAttachments(int64_t itemID);
  Result<std::string> StoredFilePath(int64_t itemID);
  Result<std::string> AttachmentFilePath(int64_t id);
  Result<std::vector<Attachment>> AddAttachments(int64_t itemID,
                                                 const std::vector<std::string>& paths);
  Status DeleteAttachment(int64_t id);
  Status RetryExtract(int64_t itemID);
  // PDFs and pictures whose text is still being read (waiting or under way). Each change is
  // also emitted as "media-progress" with the count under "left".
  int64_t MediaJobsLeft();
  // What recognition read in the item's pictures, one picture's text after another with a
  // blank line between; empty when nothing was read (yet). The user's own content is apart.
  Result<std::string> GetImageText(int64_t itemID);

  // Tasks. Every operation reads the item first (ErrNotFound for an unknown id) and the
  // clock once; the fields are checked by task::parseTaskFields. (The page marks a task with
  // no transferee: its MarkAsTask names no such argument.) CompleteTask returns the id of a
  // spawned task, else 0.
  Status MarkAsTask(int64_t id, const types::TaskFields& fields);
  Status UnmarkTask(int64_t id);
  Status SaveTaskFields(int64_t id, const types::TaskFields& fields);
  Result<int64_t> CompleteTask(int64_t id);
  Status UndoCompleteTask(int64_t id);
  Result<std::vector<Item>> ListTasks(std::string_view filter);
  Result<std::vector<types::TaskEvent>> GetTaskEvents(int64_t itemID);
  Result<std::vector<std::string>> SuggestTaskValues(std::string_view field);

  // Thumbnails of image and PDF items, as data: URLs in the order of the ids ("" for an item
  // that has none yet, or is not an image or PDF, or does not exist). `size` is "small" (the
  // list's) or "large" (the detail panel's); at most 500 ids. A missing thumbnail of an item
  // that can have one is made in the background, and "thumbnail-ready" with its item id says
  // when it is there.
  Result<std::vector<std::string>> GetThumbnails(const std::vector<int64_t>& itemIDs,
                                                 std::string_view size);

  // Skins: records the choice; "皮肤不存在" for an unknown id.
  Status ApplySkin(std::string_view id);

  // Indexing and search. A folder that does not exist is refused ("搜索失败：要搜索的目录不存在").
  Result<std::vector<SearchHit>> SearchItems(const SearchRequest& request);
  Result<int64_t> RebuildIndex();

  // Rebuilds the item's document from the database and writes it. Fails only when the item
  // is gone (ErrNotFound); a failed index write is retried in the background (see above).
  Status indexItem(int64_t id);

 private:
  explicit Service(Deps deps);
  void emit(const std::string& name, const Json& payload) const;
  std::string fallbackSender() const;
  // Saves one message of a paste; the item comes back with its id.
  Result<Item> saveParsed(const wechatparse::ParsedMessage& m, std::string_view fallback,
                          const std::string& nowText);
  // The document of an item whose folder path, tags and attachments the caller already has.
  static search::Doc docOf(const Item& item, std::string nodePath, std::vector<std::string> tags,
                           std::vector<Attachment> attachments);
  // Reads the items and writes their documents in batches of a bounded size (see loadDocs);
  // returns the ids of the items that no longer exist.
  std::vector<int64_t> indexItems(const std::vector<int64_t>& ids);
  // Stores and records attachments and queues their extraction, without indexing or events.
  Result<std::vector<Attachment>> attach(int64_t itemID, const std::vector<std::string>& paths);
  // Writes the documents of these items (ascending, each once) in one batch, as a rebuild,
  // read from the database a run at a time as the engine asks. Returns how many there were.
  Result<int64_t> rewrite(const std::vector<int64_t>& ids);
  // The documents of a run of items in id order, with their items, folder paths, tags and
  // attachments read for the whole run at once; items gone meanwhile are left out.
  Result<std::vector<search::Doc>> loadDocs(std::span<const int64_t> ids);
  // Writes the documents the index lacks and removes those of items that are gone.
  Status catchUpIndex();
  void requeuePendingAttachments();
  // Once per library: queues the PDFs and pictures that were kept before they could be read.
  void catchUpMediaText();
  void reportMediaProgress();
  // Writes documents, after a running rebuild (which would put its older copies over them).
  // A failed write is remembered for the retry, never returned.
  void writeDocs(const std::vector<search::Doc>& docs);
  void removeDoc(int64_t id);
  // Remembers items whose documents could not be written, for the retry.
  void lagBehind(const std::vector<int64_t>& ids, const Error& cause);
  // After a write went through: the index takes writes again, so the retry need not wait.
  void indexWritable();
  void retryLoop();
  // Writes the remembered items' documents again (removing those of items now gone); true
  // when none is left behind.
  bool retryLagging();
  // Replaces each item's own extraction state with that of its attachments, where it has any.
  void showAttachmentExtraction(const std::vector<Item*>& items);
  // The same from the items' attachments read already (in ListAttachmentStates' order).
  static void markAttachmentExtraction(const std::vector<Item*>& items,
                                       const std::vector<Attachment>& attachments);
  static std::vector<int64_t> idsOf(const std::vector<Item*>& items);
  // Every item's tags, in one read.
  Status readTags(const std::vector<Item*>& items);
  // The folder an item goes to: the inbox for 0 or less, else `nodeID` if it exists.
  Result<int64_t> targetFolder(int64_t nodeID);
  void extractAllAttachments();
  // Queues a thumbnail of the item's file (a stored path) when it is an image or a PDF and none
  // was made or tried in this run; never blocks.
  void queueThumbnail(int64_t itemID, const std::string& storedPath);
  // Queues thumbnails for every image and PDF item, once per library (kThumbsCaughtUpSetting).
  void catchUpThumbnails();
  void thumbnailLoop();
  Status makeThumbnail(const std::string& storedPath);
  void closeThumbnails();
  void onExtractDone(int64_t id, const std::string& text, const std::string& error);
  void onAttachmentExtractDone(int64_t id, std::string text, const std::string& error);
  void queueAttachment(const Attachment& a, std::string_view sourcePath);
  // Saves and indexes the results held back; when `idle` (no job left), also indexes the long
  // texts saved ahead (see onAttachmentExtractDone).
  void saveAttachmentResults(bool idle);
  // Emits "extract-done" for the items whose retried attachments have all finished; `finished`
  // holds attachment ids with their error texts.
  void finishRetries(const std::vector<std::pair<int64_t, std::string>>& finished);

  db::SQLite* db_;
  const store::Store* store_;
  search::Engine* search_;
  EventFn evt_;
  platform::ForegroundProbe foreground_;
  extract::Extractor ex_;
  std::unique_ptr<extract::Queue> queue_;
  std::unique_ptr<extract::Queue> attQueue_;

  std::mutex mu_;  // one rebuild at a time
  std::thread startupJob_;

  // Extraction results of attachments, saved and indexed a batch at a time (see
  // onAttachmentExtractDone). Only the attachment worker and Close touch the batch.
  struct AttachmentResult {
    int64_t id;
    std::string text, error;
  };
  std::mutex resultsMu_;
  size_t attachmentJobs_ = 0;    // queued and not yet handled
  std::set<int64_t> mediaJobs_;  // of those, the ones the media tool reads
  std::mutex progressMu_;        // one "media-progress" at a time
  std::vector<AttachmentResult> results_;
  size_t resultBytes_ = 0;
  std::vector<int64_t> longTexts_;  // attachments whose long text is saved, still pending
  // Attachments that RetryExtract queued again, with the item waiting for them; for each such
  // item, how many are still out and the first error.
  struct RetryWait {
    size_t waiting = 0;
    std::string error;
  };
  std::unordered_map<int64_t, int64_t> retriedAttachments_;
  std::unordered_map<int64_t, RetryWait> retries_;

  // Held from reading items to writing their documents: a drop's batch read before an
  // extraction result was saved must not land after that result's own document.
  std::mutex docMu_;

  // Held by a rebuild from its first read of the database to the swap of the new index, and
  // by every other index write: a document written meanwhile would be lost in the swap, or put
  // back under the rebuild's older copy.
  std::mutex writeMu_;

  // Thumbnails: one made at a time, on a thread of their own. A job with an empty path marks
  // the end of the catch-up. `thumbTried_` holds every stored path queued in this run, so a
  // file whose thumbnail failed is not tried again until the next start.
  struct ThumbJob {
    int64_t itemID;
    std::string storedPath;
  };
  std::string thumbnailerPath_;
  std::mutex thumbMu_;
  std::condition_variable thumbCv_;
  std::deque<ThumbJob> thumbJobs_;
  std::set<std::string, std::less<>> thumbTried_;
  bool thumbClosing_ = false;
  std::thread thumbThread_;

  // Items whose documents an index write failed to take, and the thread that retries them.
  std::mutex lagMu_;
  std::condition_variable lagCv_;
  std::set<int64_t> lagging_;
  bool behind_ = false;  // from the first failed write until everything is written again
  bool retryNow_ = false;
  bool closing_ = false;
  std::chrono::milliseconds retryDelay_;
  std::thread retryThread_;
};

// The file name without its extension: "archive.tar.gz" → "archive.tar", ".gitignore" → "".
std::string titleFromFilename(std::string_view path);

}  // namespace hamlo::service
