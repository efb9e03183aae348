#include "search/doc_table.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xapian.h>

#include "search/xapian_schema.h"
#include "util/testing/temp_dir.h"

namespace hamlo::search {
namespace {

using hamlo::testing::TempDir;

// A document of `count` words for item 100 + count.
Xapian::Document words(int count) {
  Xapian::Document d;
  for (int i = 0; i < count; ++i) d.add_term(fmt::format("w{}", i));
  d.add_value(kItemIDSlot, Xapian::sortable_serialise(100 + count));
  return d;
}

// The writer's side of a rewrite as the engine does it: noted, written, committed.
void rewrite(DocTableCache& cache, Xapian::WritableDatabase& db, Xapian::docid id, int count) {
  cache.Rewriting(id, db.get_revision() + 1);
  db.replace_document(id, words(count));
  db.commit();
}

class DocTableCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int id = 1; id <= 5; ++id) writer.add_document(words(id));
    writer.commit();
  }
  Xapian::Database reader() { return Xapian::Database(path); }

  TempDir dir;
  std::string path = (dir / "index").string();
  Xapian::WritableDatabase writer{path, Xapian::DB_CREATE};
  DocTableCache cache;
};

TEST_F(DocTableCacheTest, ATableAnswersOnlyWhatHasNotChangedSinceItWasRead) {
  auto table = cache.For(reader(), 0);
  ASSERT_TRUE(table);
  for (Xapian::docid id = 1; id <= 5; ++id) {
    EXPECT_EQ(table->Length(id), id) << id;
    EXPECT_EQ(table->ItemID(id), 100 + id) << id;
  }

  rewrite(cache, writer, 2, 9);
  writer.add_document(words(3));
  writer.commit();
  const Xapian::Database now = reader();
  EXPECT_EQ(cache.For(now, 0), table) << "a few changes keep the table";
  EXPECT_EQ(table->Length(1), 1u);
  EXPECT_EQ(table->Length(2), std::nullopt) << "rewritten";
  EXPECT_EQ(table->Length(6), std::nullopt) << "added";
  EXPECT_EQ(table->ItemID(6), std::nullopt) << "added";
  EXPECT_EQ(now.get_doclength(2), 9u);
}

TEST_F(DocTableCacheTest, NoTableForAReaderItCannotAnswerFor) {
  const Xapian::Database before = reader();
  // Two rewrites committed after the reader's revision, before it asks: the first one's note is
  // gone, so a table read by that reader could not know that document changed.
  rewrite(cache, writer, 1, 7);
  rewrite(cache, writer, 3, 8);
  EXPECT_EQ(cache.For(before, 0), nullptr);

  const Xapian::Database now = reader();
  auto table = cache.For(now, 0);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Length(1), 7u);
  EXPECT_EQ(cache.For(before, 0), nullptr) << "older than the table";

  cache.Replaced(1);
  EXPECT_EQ(cache.For(now, 0), nullptr) << "a reader of the replaced index";
  EXPECT_NE(cache.For(now, 1), nullptr);
}

}  // namespace
}  // namespace hamlo::search
