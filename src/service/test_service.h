// service/test_service.h
//
// A service over a real database and file store in a temporary folder, an in-memory index and
// a foreground window the test controls, recording every event. For tests only.
#pragma once

#include <condition_variable>

#include <gtest/gtest.h>

#include "service/fake_engine.h"
#include "service/service.h"
#include "util/testing/temp_dir.h"

namespace hamlo::service {

namespace fs = std::filesystem;
using hamlo::testing::TempDir;
using hamlo::testing::WriteFile;

struct Event {
  std::string name;
  Json payload;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  void TearDown() override {
    if (svc) svc->Close();
  }

  void open(std::string oxide = "") {
    if (svc) svc->Close();
    svc.reset();
    db = std::move(*db::SQLite::Open((dir / "metadata.db").string()));
    store.emplace(std::move(*store::Store::New(dir / "root")));
    Deps deps{db.get(),
              &*store,
              &engine,
              std::move(oxide),
              [this](const std::string& name, const Json& payload) {
                std::lock_guard lock(mu);
                events.push_back({name, payload});
                changed.notify_all();
              },
              [this] { return window; },
              retryDelay};
    deps.ThumbnailerPath = thumbnailer;
    svc = Service::New(std::move(deps));
    // Tests count index writes; the start-up catch-up must not race their first capture.
    svc->WaitForStartupJob();
  }

  // Waits up to 10 s for `done` to hold; true when it does.
  template <typename Pred>
  static bool eventually(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Every item's document names the folder path the database gives the item.
  void expectIndexAgrees() {
    const auto items = db->GetItems(*db->ListItemIDs());
    ASSERT_TRUE(items);
    for (const auto& item : *items) {
      auto doc = engine.Get(item.ID);
      ASSERT_TRUE(doc) << item.ID;
      EXPECT_EQ(doc->NodePath, *db->NodePath(item.NodeID)) << item.ContentText;
    }
  }

  // Waits until `count` events named `name` arrived.
  void waitFor(const std::string& name, size_t count) {
    std::unique_lock lock(mu);
    changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::count_if(events.begin(), events.end(), [&](const Event& e) {
               return e.name == name;
             }) >= static_cast<std::ptrdiff_t>(count);
    });
  }

  std::vector<Event> eventsNamed(const std::string& name) {
    std::lock_guard lock(mu);
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }

  std::string file(std::string_view name, std::string_view bytes) {
    WriteFile(dir / "in" / name, bytes);
    return (dir / "in" / name).string();
  }

  TempDir dir;
  FakeEngine engine;
  std::unique_ptr<db::SQLite> db;
  std::optional<store::Store> store;
  platform::ForegroundInfo window;
  std::chrono::milliseconds retryDelay{20};  // the pause before failed index writes are retried
  std::string thumbnailer;                   // the thumbnail tool; none by default
  std::mutex mu;
  std::condition_variable changed;
  std::vector<Event> events;
  std::unique_ptr<Service> svc;
};

}  // namespace hamlo::service
