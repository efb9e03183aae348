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

// Every posting, read from its term and from its document (Xapian::Database::check trips
// AddressSanitizer inside Xapian itself): a copy holding blocks of a later revision fails on the
// way or counts wrong.
size_t postingsOf(const Xapian::Database& db) {
  size_t postings = 0;
  for (auto term = db.allterms_begin(); term != db.allterms_end(); ++term) {
    for (auto p = db.postlist_begin(*term); p != db.postlist_end(*term); ++p) ++postings;
  }
  for (auto d = db.postlist_begin(""); d != db.postlist_end(""); ++d) {
    for (auto t = db.termlist_begin(*d); t != db.termlist_end(*d); ++t) ++postings;
  }
  return postings;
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

  Xapian::Database copied(copy.string());
  EXPECT_EQ(postingsOf(copied), 2 * 1500u * 22);  // 22 terms a document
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
