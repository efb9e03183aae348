// Tags, contacts and settings.
#include "db/sqlite.h"

namespace hamlo::db {

Result<std::vector<Tag>> SQLite::ListTags() {
  std::vector<Tag> tags;
  auto st = query("SELECT id, name FROM tags ORDER BY name ASC", {}, [&](const Row& row) {
    tags.push_back({row.Int(0), row.Text(1)});
    return Status{};
  });
  if (!st) return Fail(st.error());
  return tags;
}

// Replaces the item's whole set of tags: the old links go first, then one link is added per name,
// so an empty list leaves the item untagged. Since withTx encloses the deletion too, a failure at
// a later name brings the old links back.
Status SQLite::SetItemTags(int64_t itemID, const std::vector<std::string>& tagNames) {
  return withTx([&](Execer& tx) -> Status {
    if (auto r = tx.Exec("DELETE FROM item_tags WHERE item_id = ?", {itemID}); !r) {
      return Fail(r.error());
    }
    for (const auto& name : tagNames) {
      if (name.empty()) continue;
      // A name already known keeps its row and id. The link below looks the id up by name, so it
      // works the same for a new tag and an old one.
      if (auto r = tx.Exec("INSERT OR IGNORE INTO tags (name) VALUES (?)", {name}); !r) {
        return Fail(r.error());
      }
      // A name listed twice fails here on the link's primary key and rolls everything back.
      if (auto r = tx.Exec(
              "INSERT INTO item_tags (item_id, tag_id) SELECT ?, id FROM tags WHERE name = ?",
              {itemID, name});
          !r) {
        return Fail(r.error());
      }
    }
    return {};
  });
}

Result<std::vector<std::string>> SQLite::GetItemTags(int64_t itemID) {
  return queryTexts(
      "SELECT t.name FROM tags t JOIN item_tags it ON it.tag_id = t.id WHERE it.item_id = ? "
      "ORDER BY t.name ASC",
      {itemID});
}

// An item without tags has no entry in the map, so a caller must allow for a missing key.
Result<std::unordered_map<int64_t, std::vector<std::string>>> SQLite::TagsOfItems(
    const std::vector<int64_t>& itemIDs) {
  std::unordered_map<int64_t, std::vector<std::string>> tags;
  if (itemIDs.empty()) return tags;
  // Ids 3 and 5 are bound as the one text "[3,5]". Rows are appended as they arrive, so the name
  // order within each list comes from ORDER BY.
  auto st = query(
      "SELECT it.item_id, t.name FROM tags t JOIN item_tags it ON it.tag_id = t.id "
      "WHERE it.item_id IN (SELECT value FROM json_each(?)) ORDER BY it.item_id, t.name ASC",
      {idArray(itemIDs)}, [&](const Row& row) {
        tags[row.Int(0)].push_back(row.Text(1));
        return Status{};
      });
  if (!st) return Fail(st.error());
  return tags;
}

// Counts one more message for the contact: the first call stores 1, a third call makes it 3. An
// empty name is ignored and counts as success.
Status SQLite::UpsertContact(std::string_view name) {
  if (name.empty()) return {};
  // Adding and counting up are one statement, so two threads recording the same name cannot lose a
  // count between a read and a write.
  auto r = exec(
      "INSERT INTO contacts (name, msg_count) VALUES (?, 1) "
      "ON CONFLICT(name) DO UPDATE SET msg_count = msg_count + 1",
      {name});
  if (!r) return Fail(r.error());
  return {};
}

Result<std::vector<Contact>> SQLite::ListContacts() {
  std::vector<Contact> contacts;
  auto st = query("SELECT name, msg_count FROM contacts ORDER BY msg_count DESC", {},
                  [&](const Row& row) {
                    contacts.push_back({row.Text(0), row.Int(1)});
                    return Status{};
                  });
  if (!st) return Fail(st.error());
  return contacts;
}

// A setting stored as an empty string is returned as such; only a key without a row gives
// ErrNotFound.
Result<std::string> SQLite::GetSetting(std::string_view key) {
  auto values = queryTexts("SELECT value FROM settings WHERE key = ?", {key});
  if (!values) return Fail(values.error());
  if (values->empty()) return Fail(ErrNotFound);
  return std::move(values->front());
}

Status SQLite::SetSetting(std::string_view key, std::string_view value) {
  auto r = exec(
      "INSERT INTO settings (key, value) VALUES (?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      {key, value});
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace hamlo::db
