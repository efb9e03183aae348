/*
 * Checks what SQLite::Open does to a database file: it creates the schema, leaves a current file
 * alone, converts one with an older layout, rolls back when conversion fails and refuses a file
 * that is not a database. The tests reach the file by two routes, SQLite itself and a raw Conn on
 * the same path that prepares old contents or reads the result back. dump and names turn the
 * file's state into values that can be compared in one step. The ids and counts expected after a
 * conversion follow from the order of the inserts in kLegacySchema.
 */
#include <set>

#include "db/test_db.h"

namespace hamlo::db {
namespace {

using hamlo::testing::ReadFile;
using hamlo::testing::TempDir;
using hamlo::testing::WriteFile;

// The schema objects and every row of every table, as text: equal dumps mean no change.
std::string dump(const std::string& path) {
  auto conn = Conn::Open(path);
  EXPECT_TRUE(conn);
  std::string out;
  auto collect = [&](const Row& row) {
    // Columns 0 to 29 are read whatever the width of the result, so one callback serves all the
    // queries; a table that grows past 30 columns needs a higher bound to stay covered.
    for (int c = 0; c < 30; ++c) out += row.Text(c) + "|";
    out += "\n";
    return Status{};
  };
  // The sql column holds each CREATE statement, so an added column shows up here even in an empty
  // table. Sorting by name keeps creation order out of the text.
  EXPECT_TRUE(
      (*conn)->Query("SELECT type, name, sql FROM sqlite_master ORDER BY name", {}, collect));
  for (const char* table : {"nodes", "items", "tags", "item_tags", "contacts", "settings",
                            "task_events", "item_attachments"}) {
    // SQLite cannot bind a table name as a parameter, so it is concatenated from the fixed list
    // above.
    EXPECT_TRUE((*conn)->Query(std::string("SELECT * FROM ") + table, {}, collect));
  }
  return out;
}

// Returns a set, so creation order does not matter to callers. Names starting with sqlite_ are
// left out because SQLite makes those objects itself, such as sqlite_sequence for AUTOINCREMENT.
std::set<std::string> names(const std::string& path, std::string_view type) {
  auto conn = Conn::Open(path);
  std::set<std::string> out;
  EXPECT_TRUE(
      (*conn)->Query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'",
                     {type}, [&](const Row& row) {
                       out.insert(row.Text(0));
                       return Status{};
                     }));
  return out;
}

using MigrateTest = DbTest;

TEST_F(MigrateTest, FreshDatabaseHasSchemaAndOnlyTheInbox) {
  EXPECT_EQ(names(path(), "table"),
            (std::set<std::string>{"nodes", "items", "item_counts", "tags", "item_tags", "contacts",
                                   "settings", "task_events", "item_attachments"}));
  EXPECT_EQ(names(path(), "index"),
            (std::set<std::string>{"idx_items_node", "idx_items_hash", "idx_task_events_item",
                                   "idx_attachments_item", "idx_items_node_task",
                                   "idx_items_node_time", "idx_items_task_due"}));
  EXPECT_EQ(*db->ListNodes(), (std::vector<Node>{{1, 0, "收件箱", 0}}));
  // The inbox already holds id 1, so the first folder made by a user gets 2.
  EXPECT_EQ(*db->CreateNode(0, "工作"), 2);
}

TEST_F(MigrateTest, ReopeningChangesNothingAndRestoresAMissingInbox) {
  const std::string before = dump(path());
  // The fixture's own connection stays open meanwhile; the result of this second Open is a
  // temporary, gone before the dump below.
  ASSERT_TRUE(SQLite::Open(path()));
  EXPECT_EQ(dump(path()), before);

  // Deleted with plain SQL because DeleteNode refuses id 1.
  Sql("DELETE FROM nodes WHERE id = 1");
  ASSERT_TRUE(SQLite::Open(path()));
  EXPECT_EQ(*db->ListNodes(), (std::vector<Node>{{1, 0, "收件箱", 0}}));
}

// A start on a full disk must still open the library: an up-to-date one is not written to.
// data_version moves when another connection commits a write.
TEST_F(MigrateTest, ReopeningAnUpToDateLibraryWritesNothing) {
  Insert(TextItem("a"));
  ASSERT_TRUE(SQLite::Open(path()));  // records the conversion mark for the new item
  auto watcher = Conn::Open(path());
  ASSERT_TRUE(watcher);
  auto version = [&] {
    int64_t v = -1;
    EXPECT_TRUE((*watcher)->Query("PRAGMA data_version", {}, [&](const Row& row) {
      v = row.Int(0);
      return Status{};
    }));
    return v;
  };
  // Taken after the Open above, whose write would otherwise be mistaken for one made by the Open
  // under test.
  const int64_t before = version();
  ASSERT_TRUE(SQLite::Open(path()));
  EXPECT_EQ(version(), before);
  Insert(TextItem("b"));
  // The control: a real insert must move the number, or the equality above would prove nothing.
  EXPECT_NE(version(), before);
}

// A library written by an earlier release: no note column, half of the task columns, no
// extraction columns on attachments, files stored directly on items.
constexpr const char* kLegacySchema = R"sql(
CREATE TABLE nodes (id INTEGER PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0);
CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '', sender TEXT NOT NULL DEFAULT '', msg_time TEXT NOT NULL DEFAULT '',
  captured_at TEXT NOT NULL, node_id INTEGER NOT NULL, source_path TEXT NOT NULL DEFAULT '',
  file_hash TEXT NOT NULL DEFAULT '', stored_path TEXT NOT NULL DEFAULT '',
  file_size INTEGER NOT NULL DEFAULT 0, extracted INTEGER NOT NULL DEFAULT 0,
  extract_error TEXT NOT NULL DEFAULT '', content_text TEXT NOT NULL DEFAULT '',
  task_status TEXT NOT NULL DEFAULT '', due_at TEXT NOT NULL DEFAULT '',
  priority TEXT NOT NULL DEFAULT '', category TEXT NOT NULL DEFAULT '');
CREATE TABLE item_attachments (id INTEGER PRIMARY KEY AUTOINCREMENT, item_id INTEGER NOT NULL,
  filename TEXT NOT NULL DEFAULT '', stored_path TEXT NOT NULL, file_size INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL);
INSERT INTO nodes (id, parent_id, name, sort_order) VALUES (1, 0, 'Inbox', 0);
INSERT INTO items (kind, title, captured_at, node_id, source_path, file_hash, stored_path, file_size)
  VALUES ('file', 'a', '2025-01-02T03:04:05+08:00', 1, 'C:\Users\me\a.docx', 'h1', 'files\ab\ab1.docx', 10);
INSERT INTO items (kind, title, captured_at, node_id, source_path, stored_path, file_size)
  VALUES ('file', 'b', '2025-01-03T00:00:00+08:00', 1, '', 'files/cd/cd2.pdf', 20);
INSERT INTO items (kind, title, captured_at, node_id, source_path, stored_path, file_size)
  VALUES ('file', 'c', '2025-01-04T00:00:00+08:00', 1, '/home/me/c.txt', 'files/ef/ef3.txt', 30);
INSERT INTO item_attachments (item_id, filename, stored_path, file_size, created_at)
  VALUES (3, 'c.txt', 'files/ef/ef3.txt', 30, '2025-01-04T00:00:00+08:00');
INSERT INTO items (kind, title, captured_at, node_id) VALUES ('text', 'plain', '2025-01-05T00:00:00+08:00', 1);
)sql";

// Follows one old file through three opens: the first converts it, the second must find nothing to
// do, and the third converts only the item added in between.
TEST(Migrate, EarlierReleaseIsBroughtUpToDateOnceAndOnlyOnce) {
  TempDir dir;
  const std::string path = (dir / "metadata.db").string();
  {
    auto conn = Conn::Open(path);
    ASSERT_TRUE((*conn)->ExecScript(kLegacySchema));
  }
  // Makes sure the old layout really lacks this index, so that finding it later is the work of
  // Open.
  EXPECT_FALSE(names(path, "index").contains("idx_items_node_time"));
  auto db = SQLite::Open(path);
  ASSERT_TRUE(db) << db.error().message();
  // The list's indexes exist now, and its queries read through them.
  for (const char* index : {"idx_items_node_task", "idx_items_node_time", "idx_items_task_due"}) {
    EXPECT_TRUE(names(path, "index").contains(index)) << index;
  }
  // The counts of the rows that were there before them.
  EXPECT_EQ(*(*db)->CountItems(1, false), 4);

  // Missing columns exist now and read back empty on old rows.
  auto plain = (*db)->GetItem(4);
  // Item 4 is the text item, the last insert of the old schema.
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Note, "");
  EXPECT_EQ(plain->GroupName, "");
  EXPECT_EQ(plain->DoneAt, "");

  auto attachments = (*db)->ListAllAttachments();
  ASSERT_TRUE(attachments);
  // One row was there before and two are new. Item 3 already had a row for its file, so it gets no
  // second one, and item 4 has no file.
  ASSERT_EQ(attachments->size(), 3u);
  // The pre-existing row of item 3 comes first (id 1); items 1 and 2 got one row each.
  EXPECT_EQ((*attachments)[0].ItemID, 3);
  EXPECT_EQ((*attachments)[0].Extracted, 0);
  // The filename is the last part of source_path, split at backslashes too: C:\Users\me\a.docx
  // gives a.docx. The stored path keeps its backslashes, and the creation time is the item's
  // captured_at.
  EXPECT_EQ((*attachments)[1], (Attachment{2, 1, "a.docx", "files\\ab\\ab1.docx", 10,
                                           "2025-01-02T03:04:05+08:00", 0, "", ""}));
  // With an empty source_path the name comes from the stored path instead: files/cd/cd2.pdf gives
  // cd2.pdf.
  EXPECT_EQ((*attachments)[2], (Attachment{3, 2, "cd2.pdf", "files/cd/cd2.pdf", 20,
                                           "2025-01-03T00:00:00+08:00", 0, "", ""}));
  // The path now lives on the attachment row alone, while the item keeps its size.
  for (int64_t id : {1, 2, 3}) {
    auto item = (*db)->GetItem(id);
    EXPECT_EQ(item->StoredPath, "") << id;
    EXPECT_NE(item->FileSize, 0) << id;
  }
  EXPECT_EQ((*db)->GetItem(1)->SourcePath, "C:\\Users\\me\\a.docx");
  // An existing row 1 keeps its name, whatever it is.
  EXPECT_EQ((*db)->ListNodes()->front().Name, "Inbox");

  const std::string after = dump(path);
  ASSERT_TRUE(SQLite::Open(path));
  EXPECT_EQ(dump(path), after);

  // The earlier release opens the library again and stores another file on a new item.
  {
    auto conn = Conn::Open(path);
    ASSERT_TRUE((*conn)->ExecScript(
        "INSERT INTO items (kind, title, captured_at, node_id, source_path, stored_path, file_size)"
        " VALUES ('file', 'd', '2025-01-06T00:00:00+08:00', 1, '/home/me/d.txt', "
        "'files/aa/aa4.txt', 40);"));
  }
  // The new Open runs before the old object is replaced, so the earlier connection is still open
  // during this conversion.
  db = SQLite::Open(path);
  ASSERT_TRUE(db);
  auto converted = (*db)->ListAttachments(5);
  ASSERT_TRUE(converted);
  // The new item has id 5, after the four of the old schema.
  ASSERT_EQ(converted->size(), 1u);
  EXPECT_EQ(converted->front().Filename, "d.txt");
  EXPECT_EQ((*db)->GetItem(5)->StoredPath, "");
  // The earlier release's write was counted by the triggers it carried without knowing.
  EXPECT_EQ(*(*db)->CountItems(1, true), 5);
}

// Makes the conversion fail with a trigger, checks that the file still holds its old state, then
// removes the trigger and opens again.
TEST(Migrate, FailedConversionRollsBackAndIsWrappedThenFinishesNextTime) {
  TempDir dir;
  const std::string path = (dir / "metadata.db").string();
  {
    auto conn = Conn::Open(path);
    ASSERT_TRUE((*conn)->ExecScript(kLegacySchema));
    // Refuses the attachment row of item 2 only, so the row of item 1 raises no error by itself.
    // The text given to RAISE becomes the SQLite error message.
    ASSERT_TRUE((*conn)->ExecScript(
        "CREATE TRIGGER block AFTER INSERT ON item_attachments WHEN NEW.item_id = 2 "
        "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"));
  }
  auto failed = SQLite::Open(path);
  ASSERT_FALSE(failed);
  // The message gains a prefix naming the step, and the underlying error stays reachable as the
  // cause.
  EXPECT_EQ(failed.error().message(), "migrate: disk says no");
  ASSERT_NE(failed.error().cause(), nullptr);
  {
    auto conn = Conn::Open(path);
    int64_t stillStored = 0;
    ASSERT_TRUE((*conn)->Query("SELECT COUNT(*) FROM items WHERE stored_path != ''", {},
                               [&](const Row& row) {
                                 stillStored = row.Int(0);
                                 return Status{};
                               }));
    // Items 1, 2 and 3 all still hold their paths, so no part of the conversion was kept.
    EXPECT_EQ(stillStored, 3);
    ASSERT_TRUE((*conn)->ExecScript("DROP TRIGGER block"));
  }
  auto db = SQLite::Open(path);
  ASSERT_TRUE(db);
  // One old row plus two new ones; rows left over from the failed attempt would push this above
  // three.
  EXPECT_EQ((*db)->ListAllAttachments()->size(), 3u);
}

TEST(Open, NotADatabaseIsAClearErrorAndLeavesTheFileAlone) {
  TempDir dir;
  const auto junk = dir / "metadata.db";
  std::string bytes(4096, '\0');
  // A repeatable pattern that cannot pass for a database: it starts with bytes 13 and 151 (7932 %
  // 251), while an SQLite file starts with the text "SQLite format 3".
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
  WriteFile(junk, bytes);

  auto db = SQLite::Open(junk.string());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "file is not a database");
  EXPECT_EQ(ReadFile(junk), bytes);
  // A refused file must not leave a write-ahead log beside it either.
  EXPECT_FALSE(std::filesystem::exists(dir / "metadata.db-wal"));

  // A directory fails earlier, when the path is opened, hence the different message.
  std::filesystem::create_directory(dir / "folder.db");
  auto folder = SQLite::Open((dir / "folder.db").string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "unable to open database file");
}

}  // namespace
}  // namespace hamlo::db
