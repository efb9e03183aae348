// The whole road of a dropped Office document: stored, converted by our own office-oxide in the
// background, indexed by the real engine, found by a word of its text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "service/service.h"
#include "util/fs.h"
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

// WPS Office's names for the same formats, binary and OOXML alike, reach office-oxide, which
// reads each by its content.
TEST(OfficeSearch, WpsFilesAreReadAsTheOfficeFormatsTheyAre) {
  testing::TempDir dir;
  auto db = std::move(*db::SQLite::Open((dir / "metadata.db").string()));
  auto store = std::move(*store::Store::New(dir / "root"));
  auto engine = search::Engine::New(dir / "index");
  ASSERT_TRUE(engine) << engine.error().message();
  auto svc = Service::New({db.get(), &store, engine->get(), HAMLO_OFFICE_OXIDE, {}, {}});

  const std::pair<const char*, const char*> renamed[] = {
      {"report.doc", "报告.wps"},  {"report.docx", "报告模板.wpt"}, {"sheets.xls", "表格.et"},
      {"sheets.xlsx", "表格.ett"}, {"slides.ppt", "演示.dps"},      {"slides.pptx", "演示.dpt"},
  };
  std::vector<std::string> paths;
  for (const auto& [fixture, name] : renamed) {
    const auto path = dir.path() / PathFromUTF8(name);
    std::filesystem::copy_file(std::string(HAMLO_TESTDATA "/") + fixture, path);
    paths.push_back(PathToUTF8(path));
  }
  auto ids = svc->CapturePaths(paths);
  ASSERT_TRUE(ids) << ids.error().message();
  ASSERT_EQ(ids->size(), paths.size());
  svc->Close();

  for (size_t i = 0; i < ids->size(); ++i) {
    auto attachments = *db->ListAttachments((*ids)[i]);
    ASSERT_EQ(attachments.size(), 1u) << paths[i];
    EXPECT_EQ(attachments[0].Extracted, 1) << paths[i] << ": " << attachments[0].ExtractError;
    EXPECT_FALSE(attachments[0].ContentText.empty()) << paths[i];
  }
  // The spreadsheet's words are found in both of its copies.
  EXPECT_EQ(svc->SearchItems({.Query = "第二张表"})->size(), 2u);
}

}  // namespace
}  // namespace hamlo::service
