// Attachment rows and moving items between folders.
#include "db/sqlite.h"

namespace hamlo::db {
namespace {

// scanAttachment reads these nine columns by position, so a change in their order or number has to
// be made there and in ListAttachmentStates' own select as well.
constexpr const char* kSelectAttachment =
    "SELECT id, item_id, filename, stored_path, file_size, created_at, extracted, "
    "extract_error, content_text FROM item_attachments";

// Fills Attachment's members in declaration order from columns 0 to 8; the select used must give
// the nine columns in the order of kSelectAttachment.
Attachment scanAttachment(const Row& row) {
  return {row.Int(0),  row.Int(1), row.Text(2), row.Text(3), row.Int(4),
          row.Text(5), row.Int(6), row.Text(7), row.Text(8)};
}

}  // namespace

// Leaves a.ID out of the insert: the database assigns the id, and the result is that new row id.
Result<int64_t> SQLite::InsertAttachment(const Attachment& a) {
  auto r = exec(
      "INSERT INTO item_attachments (item_id, filename, stored_path, file_size, created_at, "
      "extracted, extract_error, content_text) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {a.ItemID, a.Filename, a.StoredPath, a.FileSize, a.CreatedAt, a.Extracted, a.ExtractError,
       a.ContentText});
  if (!r) return Fail(r.error());
  return r->lastInsertId;
}

// Orders by the text of created_at, with the id deciding between rows of the same time, so the
// order is stable.
Result<std::vector<Attachment>> SQLite::ListAttachments(int64_t itemID) {
  std::vector<Attachment> list;
  auto st =
      query(std::string(kSelectAttachment) + " WHERE item_id = ? ORDER BY created_at ASC, id ASC",
            {itemID}, [&](const Row& row) {
              list.push_back(scanAttachment(row));
              return Status{};
            });
  if (!st) return Fail(st.error());
  return list;
}

Result<Attachment> SQLite::GetAttachment(int64_t id) {
  // Stays empty when no row matches, which tells an unknown id (ErrNotFound) from a failed query.
  std::optional<Attachment> found;
  auto st = query(std::string(kSelectAttachment) + " WHERE id = ?", {id}, [&](const Row& row) {
    found = scanAttachment(row);
    return Status{};
  });
  if (!st) return Fail(st.error());
  if (!found) return Fail(ErrNotFound);
  return std::move(*found);
}

// Removes the row alone; the file at its stored_path is not touched here. An id without a row is
// no error, since the number of changed rows is not looked at.
Status SQLite::DeleteAttachmentRow(int64_t id) {
  if (auto r = exec("DELETE FROM item_attachments WHERE id = ?", {id}); !r) {
    return Fail(r.error());
  }
  return {};
}

// The row's mere presence is the answer: the callback ignores its content, and LIMIT 1 stops the
// search at the first match.
Result<bool> SQLite::HasAttachmentPath(int64_t itemID, std::string_view storedPath) {
  bool has = false;
  auto st = query("SELECT 1 FROM item_attachments WHERE item_id = ? AND stored_path = ? LIMIT 1",
                  {itemID, storedPath}, [&](const Row&) {
                    has = true;
                    return Status{};
                  });
  if (!st) return Fail(st.error());
  return has;
}

// Adds the uses of a path in both tables: one item and two attachments that share it give 3.
Result<int64_t> SQLite::CountPathRefs(std::string_view storedPath) {
  // Items without a file of their own hold an empty stored_path, so counting it would add up rows
  // that refer to no file.
  if (storedPath.empty()) return 0;
  int64_t count = 0;
  auto st = query(
      "SELECT (SELECT COUNT(*) FROM items WHERE stored_path = ?) + "
      "(SELECT COUNT(*) FROM item_attachments WHERE stored_path = ?)",
      {storedPath, storedPath}, [&](const Row& row) {
        count = row.Int(0);
        return Status{};
      });
  if (!st) return Fail(st.error());
  return count;
}

Result<std::vector<std::string>> SQLite::ListAttachmentPaths(int64_t itemID) {
  return queryTexts("SELECT stored_path FROM item_attachments WHERE item_id = ?", {itemID});
}

// Overwrites state, error and text together, so an empty contentText erases the text saved
// earlier. SetAttachmentExtracted is the call that keeps it.
Status SQLite::UpdateAttachmentExtract(int64_t id, int64_t extracted, std::string_view extractErr,
                                       std::string_view contentText) {
  auto r = exec(
      "UPDATE item_attachments SET extracted = ?, extract_error = ?, content_text = ? "
      "WHERE id = ?",
      {extracted, extractErr, contentText, id});
  if (!r) return Fail(r.error());
  return {};
}

// Clears the error along with the new state but leaves content_text alone, so text saved before
// the state survives.
Status SQLite::SetAttachmentExtracted(int64_t id, int64_t extracted) {
  auto r = exec("UPDATE item_attachments SET extracted = ?, extract_error = '' WHERE id = ?",
                {extracted, id});
  if (!r) return Fail(r.error());
  return {};
}

Result<std::vector<Attachment>> SQLite::ListAllAttachments() {
  std::vector<Attachment> list;
  auto st = query(std::string(kSelectAttachment) + " ORDER BY id ASC", {}, [&](const Row& row) {
    list.push_back(scanAttachment(row));
    return Status{};
  });
  if (!st) return Fail(st.error());
  return list;
}

// Selects '' in the place of content_text: the rows keep nine columns for scanAttachment, yet the
// extracted text, which can be long, is not read. ContentText is therefore empty in these results
// whatever the table holds.
Result<std::vector<Attachment>> SQLite::ListAttachmentStates(const std::vector<int64_t>& itemIDs) {
  return listAttachmentsOf(
      "SELECT id, item_id, filename, stored_path, file_size, created_at, extracted, "
      "extract_error, '' FROM item_attachments",
      itemIDs);
}

Result<std::vector<Attachment>> SQLite::ListAttachmentsOfItems(
    const std::vector<int64_t>& itemIDs) {
  return listAttachmentsOf(kSelectAttachment, itemIDs);
}

// Passes the ids as one JSON array in a single parameter, so the SQL is the same for any number of
// them: the connection's statement cache, keyed by the SQL text, needs one entry, and SQLite's
// limit on parameters is not met. An id given twice still yields its rows once, because IN only
// tests membership. Rows of one item come out next to each other.
Result<std::vector<Attachment>> SQLite::listAttachmentsOf(std::string_view select,
                                                          const std::vector<int64_t>& itemIDs) {
  std::vector<Attachment> list;
  if (itemIDs.empty()) return list;
  auto st = query(fmt::format("{} WHERE item_id IN (SELECT value FROM json_each(?)) "
                              "ORDER BY item_id ASC, created_at ASC, id ASC",
                              select),
                  {idArray(itemIDs)}, [&](const Row& row) {
                    list.push_back(scanAttachment(row));
                    return Status{};
                  });
  if (!st) return Fail(st.error());
  return list;
}

Result<std::vector<Attachment>> SQLite::ListPendingAttachments() {
  std::vector<Attachment> list;
  auto st = query(std::string(kSelectAttachment) + " WHERE extracted = ? ORDER BY id ASC",
                  {types::kExtractPending}, [&](const Row& row) {
                    list.push_back(scanAttachment(row));
                    return Status{};
                  });
  if (!st) return Fail(st.error());
  return list;
}

// Finds rows that are past the pending state yet have neither text nor an error to explain its
// absence. Rows with a recorded error are left out, as are those ListPendingAttachments returns.
Result<std::vector<Attachment>> SQLite::ListAttachmentsWithoutText() {
  std::vector<Attachment> list;
  auto st = query(std::string(kSelectAttachment) +
                      " WHERE extracted != ? AND content_text = '' AND extract_error = '' "
                      "ORDER BY id ASC",
                  {types::kExtractPending}, [&](const Row& row) {
                    list.push_back(scanAttachment(row));
                    return Status{};
                  });
  if (!st) return Fail(st.error());
  return list;
}

// Pairs each file or image item with one path: its own stored_path, or else that of its earliest
// attachment. With an empty stored_path and attachments added at 18:00 and 18:01, the 18:00 one is
// taken. An item with neither gets NULL, which the outer file != '' drops just as it drops an
// empty path. `where` is pasted into the SQL after the kind test, so it must be empty or begin
// with " AND", may use the alias i, and must take its values through `args`.
Result<std::vector<std::pair<int64_t, std::string>>> SQLite::itemFiles(std::string_view where,
                                                                       Values args) {
  std::vector<std::pair<int64_t, std::string>> list;
  auto st =
      query(fmt::format("SELECT id, file FROM (SELECT i.id, CASE WHEN i.stored_path != '' THEN "
                        "i.stored_path ELSE (SELECT a.stored_path FROM item_attachments a WHERE "
                        "a.item_id = i.id ORDER BY a.created_at ASC, a.id ASC LIMIT 1) END AS file "
                        "FROM items i WHERE i.kind IN ('{}', '{}'){}) WHERE file != '' ORDER BY id",
                        types::kKindFile, types::kKindImage, where),
            args, [&](const Row& row) {
              list.emplace_back(row.Int(0), row.Text(1));
              return Status{};
            });
  if (!st) return Fail(st.error());
  return list;
}

Result<std::vector<std::pair<int64_t, std::string>>> SQLite::ItemFilesOf(
    const std::vector<int64_t>& itemIDs) {
  // Without ids the answer is known, so no query is run.
  if (itemIDs.empty()) return std::vector<std::pair<int64_t, std::string>>{};
  return itemFiles(" AND i.id IN (SELECT value FROM json_each(?))", {idArray(itemIDs)});
}

Result<std::vector<std::pair<int64_t, std::string>>> SQLite::AllItemFiles() {
  return itemFiles("", {});
}

// Sets the same node on every listed item; an id without an item changes no row and does not stop
// the others.
Status SQLite::MoveItems(const std::vector<int64_t>& ids, int64_t nodeID) {
  if (ids.empty()) return {};
  // One transaction for the whole list, so the updates are committed together and other writers
  // wait once, not once per item. The first failure ends the loop and is handed to withTx.
  return withTx([&](Execer& tx) -> Status {
    for (int64_t id : ids) {
      if (auto r = tx.Exec("UPDATE items SET node_id = ? WHERE id = ?", {nodeID, id}); !r) {
        return Fail(r.error());
      }
    }
    return {};
  });
}

}  // namespace hamlo::db
