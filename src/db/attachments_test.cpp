/*
 * Runs the attachment queries and MoveItems against the fixture's database, checking order,
 * lookups, state changes and path counts through the ids that the inserts return. Steps within a
 * test build on each other, so their order matters.
 */
#include "db/test_db.h"

namespace hamlo::db {
namespace {

using AttachmentsTest = DbTest;

// The state 2 is the one ListPendingAttachments looks for, so new rows start out pending; the id 0
// is ignored by the insert.
Attachment attachment(int64_t item, std::string path, std::string createdAt) {
  return {0, item, "f", std::move(path), 3, std::move(createdAt), 2, "", "text"};
}

TEST_F(AttachmentsTest, ListedInTheOrderAddedAndLookedUpByID) {
  const int64_t item = Insert(TextItem("t"));
  // Inserted out of time order: b is a second later than a, and c has b's time. The expected a, b,
  // c thus needs both the sort by time and the tie broken by id.
  const int64_t b = *db->InsertAttachment(attachment(item, "p2", "2026-11-05T18:00:01+08:00"));
  const int64_t a = *db->InsertAttachment(attachment(item, "p1", "2026-11-05T18:00:00+08:00"));
  const int64_t c = *db->InsertAttachment(attachment(item, "p1", "2026-11-05T18:00:01+08:00"));
  EXPECT_EQ(IDs(*db->ListAttachments(item)), (std::vector<int64_t>{a, b, c}));
  EXPECT_EQ(db->GetAttachment(a)->ContentText, "text");
  EXPECT_TRUE(db->GetAttachment(99).error().is(ErrNotFound));
  EXPECT_TRUE(*db->HasAttachmentPath(item, "p1"));
  EXPECT_FALSE(*db->HasAttachmentPath(item, "p3"));
  auto paths = *db->ListAttachmentPaths(item);
  // ListAttachmentPaths promises no order, so the paths are sorted before comparing; p1 appears
  // twice because duplicates are kept.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"p1", "p1", "p2"}));

  ASSERT_TRUE(db->UpdateAttachmentExtract(a, 0, "坏文件", ""));
  EXPECT_EQ(db->GetAttachment(a)->ExtractError, "坏文件");
  // a left the pending state with the update to 0, while b and c still have 2.
  EXPECT_EQ(IDs(*db->ListPendingAttachments()), (std::vector<int64_t>{b, c}));
  ASSERT_TRUE(db->SetAttachmentExtracted(b, 1));  // the text saved ahead of its state stays
  EXPECT_EQ(db->GetAttachment(b)->Extracted, 1);
  EXPECT_EQ(db->GetAttachment(b)->ContentText, "text");
  ASSERT_TRUE(db->DeleteAttachmentRow(a));
  EXPECT_EQ(IDs(*db->ListAllAttachments()), (std::vector<int64_t>{b, c}));
}

TEST_F(AttachmentsTest, CountPathRefsCountsItemsAndAttachments) {
  const int64_t item = Insert(TextItem("t"));
  // Has no WHERE, which is enough as the test has inserted a single item.
  Sql("UPDATE items SET stored_path = 'files/aa/x.pdf'");
  ASSERT_TRUE(db->InsertAttachment(attachment(item, "files/aa/x.pdf", "t")));
  // Belongs to another item id, to show that the count spans items: 1 item + 2 attachments = 3.
  ASSERT_TRUE(db->InsertAttachment(attachment(item + 1, "files/aa/x.pdf", "t")));
  EXPECT_EQ(*db->CountPathRefs("files/aa/x.pdf"), 3);
  EXPECT_EQ(*db->CountPathRefs("files/aa/y.pdf"), 0);
  EXPECT_EQ(*db->CountPathRefs(""), 0);
}

TEST_F(AttachmentsTest, MoveItemsMovesKnownItemsAndIgnoresUnknownOnes) {
  ASSERT_TRUE(db->MoveItems({}, 5));
  const int64_t a = Insert(TextItem("a"));
  const int64_t b = Insert(TextItem("b"));
  ASSERT_TRUE(db->MoveItems({a, 999, b}, 5));
  EXPECT_EQ(db->GetItem(a)->NodeID, 5);
  EXPECT_EQ(db->GetItem(b)->NodeID, 5);
}

}  // namespace
}  // namespace hamlo::db
