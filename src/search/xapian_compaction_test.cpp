#include "search/xapian_compaction.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xapian.h>

#include "util/testing/temp_dir.h"

namespace hamlo::search {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Writes documents 0 to `count` - 1 (each replacing one of the same number) with `word` and
// enough other terms to fill a few hundred blocks, in one commit.
void writeDocs(Xapian::WritableDatabase& db, int count, const std::string& word) {
  for (int i = 0; i < count; ++i) {
    Xapian::Document d;
    d.add_term(word);
    for (int t = 0; t < 20; ++t) d.add_term(fmt::format("t{}x{}", t, (i * 7919 + t) % 5000));
    const std::string id = "Q" + std::to_string(i);
    d.add_term(id);
    db.replace_document(id, d);
  }
  db.commit();
}

// A compaction copies the index's files while writes go on: the version file first, the tables
// after it. The revision the version file names is what the copy reads, whole, when one more
// write was committed between the two, even a write that rewrote most of its documents into the
// blocks its own revision had freed.
TEST(CompactionCopy, TablesCopiedAfterOneMoreWriteHoldTheRevisionTheVersionFileNames) {
  TempDir dir;
  const fs::path live = dir / "live";
  const fs::path copy = dir / "copy";
  Xapian::WritableDatabase db(live.string(), Xapian::DB_CREATE);
  writeDocs(db, 3000, "first");
  for (int i = 0; i < 3000; i += 2) db.delete_document("Q" + std::to_string(i));
  db.commit();

  ASSERT_TRUE(copyVersionFile(live, copy));
  writeDocs(db, 4000, "later");
  ASSERT_TRUE(copyTables(live, copy));

  EXPECT_NO_THROW(Xapian::Database::check(copy.string()));
  Xapian::Database copied(copy.string());
  EXPECT_EQ(copied.get_doccount(), 1500u);
  EXPECT_EQ(copied.get_termfreq("first"), 1500u);
  EXPECT_EQ(copied.get_termfreq("later"), 0u);
  compactInto(copied, dir / "compacted");
  EXPECT_EQ(Xapian::Database((dir / "compacted").string()).get_termfreq("first"), 1500u);
  EXPECT_EQ(Xapian::Database(live.string()).get_termfreq("later"), 4000u);
}

TEST(CompactionCopy, AFolderThatCannotBeCopiedIsAnError) {
  TempDir dir;
  auto copied = copyTables(dir / "missing", dir / "copy");
  ASSERT_FALSE(copied);
  EXPECT_NE(copied.error().message().find("missing"), std::string::npos)
      << copied.error().message();
}

}  // namespace
}  // namespace hamlo::search
