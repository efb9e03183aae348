// The whole road of a dropped Office document: stored, converted by our own office-oxide in the
// background, indexed by the real engine, found by a word of its text.
#include <gtest/gtest.h>

#include "service/service.h"
#include "util/testing/temp_dir.h"

namespace hamlo::service {
namespace {

TEST(OfficeSearch, ADroppedDocxIsFoundByAWordOfItsText) {
  testing::TempDir dir;
  auto db = std::move(*db::SQLite::Open((dir / "metadata.db").string()));
  auto store = std::move(*store::Store::New(dir.path()));
  auto engine = search::Engine::New(dir / "index");
  ASSERT_TRUE(engine) << engine.error().message();
  auto svc = Service::New({db.get(), &store, engine->get(), HAMLO_OFFICE_OXIDE, {}, {}});

  auto ids = svc->CapturePaths({HAMLO_TESTDATA "/report.docx"});
  ASSERT_TRUE(ids) << ids.error().message();
  ASSERT_EQ(ids->size(), 1u);
  svc->Close();  // the extraction has run

  auto attachments = *db->ListAttachments(ids->front());
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].Extracted, 1) << attachments[0].ExtractError;
  auto hits = svc->SearchItems({.Query = "季度报告"});
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().Item.ID, ids->front());
  // A file's own snippet is empty; its hit shows where the attachment text matched.
  EXPECT_EQ(hits->front().Snippet, "");
  EXPECT_NE(hits->front().AttachmentExcerpt.find("季度"), std::string::npos)
      << hits->front().AttachmentExcerpt;
  EXPECT_EQ(Json(hits->front())["attachmentExcerpt"], hits->front().AttachmentExcerpt);
  EXPECT_EQ(svc->SearchItems({.Query = "quarter"})->size(), 1u);
}

}  // namespace
}  // namespace hamlo::service
