// db/sqlite.h
//
// The library database: open and migrate metadata.db, and every query over items, folders,
// tags, contacts, settings, tasks and attachments. Every value is a bound parameter.
//
// Single-row lookups return ErrNotFound (test with is(ErrNotFound)); every other failure is
// SQLite's own error, unchanged. List reads return an empty list for no rows.
//
// Thread-safety: every method may be called from any thread. Statements run on pooled
// connections, or on the calling thread's unit of work (InTransaction); a transaction owns its
// connection. The program's writers take turns in the order they come (WriteTurns); a writer
// from elsewhere is waited for up to 5 s instead of failing at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/conn.h"
#include "types/types.h"
#include "util/error.h"
#include "util/time.h"

namespace hamlo::db {

using types::Attachment;
using types::Contact;
using types::Item;
using types::Node;
using types::Tag;
using types::TaskEvent;

// The one "not found" of single-row lookups.
extern const Error ErrNotFound;

// What a page of items is ordered by: kNewest is the listing's own order; the others are the
// columns of the page's list ("time" is the time a row shows: a task's due time when it has one,
// else the message time, else the capture time).
enum class ItemSort { kNewest, kKind, kTitle, kSender, kTime, kTags };
struct ItemOrder {
  ItemSort Key = ItemSort::kNewest;
  bool Descending = false;
};

class SQLite {
 public:
  // Opens (creating when missing) and migrates the database at `dsn`. Migration errors come
  // back as "migrate: <inner>" with the inner error as cause.
  static Result<std::unique_ptr<SQLite>> Open(const std::string& dsn);
  Status Close();

  // One unit of work: every statement this thread runs on this database while `fn` runs, by
  // any method, goes into one transaction, committed when fn succeeds and rolled back when it
  // fails. A call inside another joins it. Other threads' writes wait for the commit, so the
  // work should hold no slow step (copying files, say).
  Status InTransaction(const std::function<Status()>& fn);

  // Items.
  Result<int64_t> InsertItem(const Item& item);
  static Result<int64_t> insertItem(Execer& ex, const Item& item);
  Status SetItemHash(int64_t id, std::string_view hash);
  Result<Item> GetItem(int64_t id);
  // The listed items that exist, in id order; tags are not read (see TagsOfItems).
  Result<std::vector<Item>> GetItems(const std::vector<int64_t>& ids);
  // A page of a folder's items (every folder's for nodeID 0). The default order is the
  // listing's own, newest (highest id) first; the others order the whole selection by what a
  // column of the list shows, ties by id, higher first when ascending (descending reverses the
  // whole order, ties included).
  Result<std::vector<Item>> ListItems(int64_t nodeID, int64_t limit, int64_t offset,
                                      bool includeTasks, ItemOrder order = {});
  Result<int64_t> CountItems(int64_t nodeID, bool includeTasks);
  Status UpdateItemMeta(int64_t id, const types::ItemMeta& meta);
  // The tags are SetItemTags' business.
  Status UpdateItemEdit(int64_t id, const types::ItemEdit& edit);
  Status UpdateItemExtract(int64_t id, int64_t extracted, std::string_view extractErr,
                           std::string_view contentText);
  // Four deletions without a transaction (links, events, attachments, item); repeating a
  // failed call finishes the job. Deletes no stored file and no search document.
  Status DeleteItem(int64_t id);
  Result<int64_t> FindRecentByHash(std::string_view hash, TimePoint since);
  // Every item id, ascending.
  Result<std::vector<int64_t>> ListItemIDs();

  // Folders. A name must hold more than white space; a parent must exist (0 is the top).
  Result<std::vector<Node>> ListNodes();
  Result<int64_t> CreateNode(int64_t parentID, std::string_view name);
  Status RenameNode(int64_t id, std::string_view name);
  // Moves the folder's items to the inbox and its subfolders up, in one transaction. Returns
  // the items whose folder path that changed: those of the folder and of every folder below
  // it. Their search documents are the caller's business.
  Result<std::vector<int64_t>> DeleteNode(int64_t id);
  Result<bool> NodeExists(int64_t id);
  Status MoveNodeOrder(int64_t id, int64_t delta);
  // ErrNotFound when the folder or one above it is missing.
  Result<std::string> NodePath(int64_t id);

  // Tags, contacts, settings.
  Result<std::vector<Tag>> ListTags();
  Status SetItemTags(int64_t itemID, const std::vector<std::string>& tagNames);
  Result<std::vector<std::string>> GetItemTags(int64_t itemID);
  // The tags of each listed item that has any, in name order as GetItemTags gives them.
  Result<std::unordered_map<int64_t, std::vector<std::string>>> TagsOfItems(
      const std::vector<int64_t>& itemIDs);
  Status UpsertContact(std::string_view name);
  Result<std::vector<Contact>> ListContacts();
  Result<std::string> GetSetting(std::string_view key);
  Status SetSetting(std::string_view key, std::string_view value);

  // Tasks.
  // Fields as parseTaskFields gives them back. Marking opens the task and clears its
  // completion; updating leaves the status alone.
  Status MarkTask(int64_t id, const types::TaskFields& fields, std::string_view seriesID);
  Status UnmarkTask(int64_t id);
  Status UpdateTaskFields(int64_t id, const types::TaskFields& fields, std::string_view seriesID);
  Status SetTaskStatusOpen(int64_t id);
  Status InsertTaskEvent(const TaskEvent& event);
  static Status insertTaskEvent(Execer& ex, const TaskEvent& event);
  Status DeleteTaskEvents(int64_t itemID);
  Result<std::vector<TaskEvent>> ListTaskEvents(int64_t itemID);
  Result<std::vector<Item>> ListTasks(std::string_view filter);
  Result<std::vector<std::string>> SuggestTaskValues(std::string_view field);
  // Runs fn in one transaction: rolled back when fn fails, committed otherwise. Inside a unit
  // of work, fn's statements are kept or undone together and the work goes on.
  Status withTx(const std::function<Status(Execer&)>& fn);
  Status CompleteOneTime(int64_t id, std::string_view doneAt, const TaskEvent& completed);
  Status RollTask(int64_t id, std::string_view newDue, const TaskEvent& rolled);
  // All or nothing; returns the new task's id. nextSpawned.ToValue is filled with it.
  Result<int64_t> SpawnTask(int64_t origID, std::string_view doneAt, const Item& spawn,
                            const TaskEvent& completed, TaskEvent nextSpawned);

  // Attachments and moves.
  Result<int64_t> InsertAttachment(const Attachment& a);
  Result<std::vector<Attachment>> ListAttachments(int64_t itemID);
  Result<Attachment> GetAttachment(int64_t id);
  Status DeleteAttachmentRow(int64_t id);
  Result<bool> HasAttachmentPath(int64_t itemID, std::string_view storedPath);
  // Items plus attachments naming the path; a stored file may go only when this is 0.
  Result<int64_t> CountPathRefs(std::string_view storedPath);
  Result<std::vector<std::string>> ListAttachmentPaths(int64_t itemID);
  Status UpdateAttachmentExtract(int64_t id, int64_t extracted, std::string_view extractErr,
                                 std::string_view contentText);
  // The state alone, with no error; the text stays as it is (one saved ahead of its state).
  Status SetAttachmentExtracted(int64_t id, int64_t extracted);
  Result<std::vector<Attachment>> ListAllAttachments();
  // The attachments of the listed items without their text (the extraction state is what
  // the caller wants), by item, then in the order they were added.
  Result<std::vector<Attachment>> ListAttachmentStates(const std::vector<int64_t>& itemIDs);
  // The same with their text.
  Result<std::vector<Attachment>> ListAttachmentsOfItems(const std::vector<int64_t>& itemIDs);
  // Attachments queued for extraction when the program stopped.
  Result<std::vector<Attachment>> ListPendingAttachments();
  // Attachments that finished without text and without an error (skipped), in id order.
  Result<std::vector<Attachment>> ListAttachmentsWithoutText();
  // The file of each file or image item that has one, in id order: its own stored file (an old
  // library's), else its first attachment, the file it was dropped as. ItemFilesOf takes the
  // listed items only.
  Result<std::vector<std::pair<int64_t, std::string>>> ItemFilesOf(
      const std::vector<int64_t>& itemIDs);
  Result<std::vector<std::pair<int64_t, std::string>>> AllItemFiles();
  Status MoveItems(const std::vector<int64_t>& ids, int64_t nodeID);

 private:
  explicit SQLite(std::string path) : pool_(std::move(path)) {}

  // What runs one caller's statements: this thread's unit of work on this database, else a
  // pooled connection held for the session's life, on which each statement that writes waits
  // for its turn among the pool's writers.
  class Session final : public Execer {
   public:
    explicit Session(Tx* tx) : tx_(tx) {}
    Session(Pool::Lease lease, WriteTurns& turns) : lease_(std::move(lease)), turns_(&turns) {}
    Execer& operator*() { return *this; }
    Execer* operator->() { return this; }

    Result<ExecResult> Exec(std::string_view sql, Values args = {}) override {
      if (tx_ != nullptr) return tx_->Exec(sql, args);
      WriteTurns::Turn turn = turns_->Take();
      return (*lease_)->Exec(sql, args);
    }
    Status Query(std::string_view sql, Values args, const RowFn& onRow) override {
      if (tx_ != nullptr) return tx_->Query(sql, args, onRow);
      return (*lease_)->Query(sql, args, onRow);
    }

   private:
    Tx* tx_ = nullptr;
    std::optional<Pool::Lease> lease_;
    WriteTurns* turns_ = nullptr;
  };
  Result<Session> session();

  // One statement on a pooled connection.
  Result<ExecResult> exec(std::string_view sql, Values args = {});
  Status query(std::string_view sql, Values args, const RowFn& onRow);
  Result<std::vector<Item>> queryItems(std::string_view sql, Values args);
  Result<std::vector<std::string>> queryTexts(std::string_view sql, Values args);
  // Ids bound as one JSON array, read in the statement with json_each: the statement text stays
  // the same for any count, and no count runs into the limit on bound parameters.
  static std::string idArray(const std::vector<int64_t>& ids);
  Result<std::vector<std::pair<int64_t, std::string>>> itemFiles(std::string_view where,
                                                                 Values args);
  Result<std::vector<Attachment>> listAttachmentsOf(std::string_view select,
                                                    const std::vector<int64_t>& itemIDs);

  Pool pool_;
};

}  // namespace hamlo::db
