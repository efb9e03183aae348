// The whole road of a dropped PDF or screenshot: stored, read by our own media-text in the
// background, indexed by the real engine, found by a word that is only in its picture. And the
// pictures kept before there was a tool to read them, read once at a later start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/service.h"
#include "util/testing/temp_dir.h"

namespace hamlo::service {
namespace {

const std::string kData = HAMLO_MEDIA_TESTDATA;

class MediaSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::move(*db::SQLite::Open((dir / "metadata.db").string()));
    store.emplace(std::move(*store::Store::New(dir / "root")));
    auto opened = search::Engine::New(dir / "index");
    ASSERT_TRUE(opened) << opened.error().message();
    engine = std::move(*opened);
  }
  std::unique_ptr<Service> start(std::string mediaText) {
    Deps deps{db.get(), &*store, engine.get(), "", [this](const std::string& name, const Json& p) {
                if (name != "media-progress") return;
                std::lock_guard lock(mu);
                progress.push_back(p["left"].get<int64_t>());
              }};
    deps.MediaTextPath = std::move(mediaText);
    auto svc = Service::New(std::move(deps));
    svc->WaitForStartupJob();
    return svc;
  }
  // Close drops the pictures still waiting (they stay pending): wait for them first.
  static void finish(std::unique_ptr<Service>& svc) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (svc->MediaJobsLeft() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    svc->Close();
  }
  std::vector<int64_t> hits(Service& svc, const std::string& query) {
    std::vector<int64_t> ids;
    auto found = svc.SearchItems({.Query = query});
    EXPECT_TRUE(found) << query;
    if (found) {
      for (const auto& hit : *found) ids.push_back(hit.Item.ID);
    }
    return ids;
  }

  testing::TempDir dir;
  std::unique_ptr<db::SQLite> db;
  std::optional<store::Store> store;
  std::unique_ptr<search::Engine> engine;
  std::mutex mu;
  std::vector<int64_t> progress;  // "left" of each media-progress event
};

TEST_F(MediaSearch, AScreenshotIsFoundByAWordOnlyInItsPicture) {
  auto svc = start(HAMLO_MEDIA_TEXT);
  auto ids = svc->CapturePaths({kData + "/scan.png", kData + "/text.pdf", kData + "/locked.pdf"});
  ASSERT_TRUE(ids) << ids.error().message();
  ASSERT_EQ(ids->size(), 3u);
  const int64_t shot = (*ids)[0], pdf = (*ids)[1], locked = (*ids)[2];
  finish(svc);
  auto picture = db->ListAttachments(shot)->front();
  EXPECT_EQ(picture.Extracted, 1) << picture.ExtractError;
  EXPECT_EQ(hits(*svc, "Screenshot"), std::vector<int64_t>{shot});
  EXPECT_EQ(hits(*svc, "截图识别"), std::vector<int64_t>{shot});
  EXPECT_EQ(hits(*svc, "发票"), std::vector<int64_t>{pdf});
  // What was read is the picture's, apart from the item's own content.
  EXPECT_EQ(db->GetItem(shot)->ContentText, "");
  EXPECT_NE(svc->GetImageText(shot)->find("Screenshot OCR check 2026"), std::string::npos);
  EXPECT_EQ(*svc->GetImageText(pdf), "");

  auto encrypted = db->ListAttachments(locked)->front();
  EXPECT_EQ(encrypted.Extracted, 0);
  EXPECT_EQ(encrypted.ExtractError, "media-text: exit status 1: 文件已加密");

  std::lock_guard lock(mu);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 0);
  EXPECT_EQ(svc->MediaJobsLeft(), 0);
}

// Pictures and PDFs kept while no tool could read them finished as done with no text; the first
// start with the tool reads them, and only that start.
TEST_F(MediaSearch, PicturesKeptEarlierAreReadOnceAtALaterStart) {
  auto svc = start("");
  auto ids = svc->CapturePaths({kData + "/scan.png", kData + "/text.pdf"});
  ASSERT_TRUE(ids);
  svc->Close();
  const int64_t shot = (*ids)[0];
  ASSERT_EQ(db->ListAttachments(shot)->front().Extracted, 1);
  ASSERT_EQ(db->ListAttachments(shot)->front().ContentText, "");
  EXPECT_TRUE(hits(*svc, "Screenshot").empty());

  // A start without the tool changes nothing and remembers nothing.
  start("")->Close();
  EXPECT_EQ(db->GetSetting(kMediaCaughtUpSetting).value_or(""), "");

  svc = start(HAMLO_MEDIA_TEXT);
  finish(svc);
  EXPECT_EQ(db->GetSetting(kMediaCaughtUpSetting).value_or(""), "1");
  EXPECT_EQ(hits(*svc, "Screenshot"), std::vector<int64_t>{shot});
  EXPECT_EQ(hits(*svc, "发票"), std::vector<int64_t>{(*ids)[1]});

  // Done once: a picture that reads as nothing now is not read again at every start.
  const auto a = db->ListAttachments(shot)->front();
  ASSERT_TRUE(db->UpdateAttachmentExtract(a.ID, types::kExtractDone, "", ""));
  svc = start(HAMLO_MEDIA_TEXT);
  EXPECT_EQ(svc->MediaJobsLeft(), 0);
  svc->Close();
  EXPECT_EQ(db->ListAttachments(shot)->front().ContentText, "");
}

}  // namespace
}  // namespace hamlo::service
