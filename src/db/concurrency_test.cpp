// Several threads writing at once: no busy error, no statement of one thread landing in
// another thread's transaction. Meant to run under ThreadSanitizer too (./dev san).
#include <atomic>
#include <mutex>
#include <thread>

#include "db/test_db.h"

namespace hamlo::db {
namespace {

using ConcurrencyTest = DbTest;

TEST_F(ConcurrencyTest, WritersWaitInsteadOfFailingAndTransactionsStayWhole) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::mutex errorMu;
  std::string firstError;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Counts each failure but keeps only the first message, as later ones may just follow from
      // it. The lock makes the test for the first and the write of the string one step.
      auto fail = [&](const Error& err) {
        std::lock_guard lock(errorMu);
        if (failures++ == 0) firstError = fmt::format("thread {}: {}", t, err.message());
      };
      for (int round = 0; round < kRounds; ++round) {
        Item item = TextItem(fmt::format("t{}-{}", t, round));
        item.TaskStatus = "open";
        item.DueAt = "2026-11-05T18:00:00+08:00";
        item.Priority = "low";
        auto id = db->InsertItem(item);
        if (!id) {
          fail(id.error());
          // The calls below need the new item's id, so the round ends here.
          continue;
        }
        // The tag "a" and the contact are common to all threads, so they compete for the same rows
        // and not just for the file.
        if (auto st = db->SetItemTags(*id, {"a", fmt::format("t{}", t)}); !st) fail(st.error());
        if (auto st = db->UpsertContact("张三"); !st) fail(st.error());
        Item spawn = item;
        auto spawned = db->SpawnTask(*id, "2026-11-05T18:00:00+08:00", spawn,
                                     {0, *id, "completed", "open", "done", "t", ""},
                                     {0, *id, "next_spawned", "", "", "t", "n"});
        if (!spawned) {
          fail(spawned.error());
          continue;
        }
        auto events = db->ListTaskEvents(*id);
        // The spawn event was passed with an empty target value; it must come back first in the
        // list, holding the new task's id, beside the completed event.
        if (!events || events->size() != 2 || events->front().ToValue != std::to_string(*spawned)) {
          fail(Error("events of a spawn are not exactly its own"));
        }
        (void)db->ListItems(0, 50, 0, true);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Read without the lock, which is fine once the threads are joined.
  EXPECT_EQ(failures.load(), 0) << firstError;
  // Each round leaves the item and its spawned task: 6 * 40 * 2 = 480. The contact is counted once
  // a round and one task is done, so both checks below expect 240.
  EXPECT_EQ(*db->CountItems(0, true), kThreads * kRounds * 2);
  EXPECT_EQ(db->ListContacts()->front().MsgCount, kThreads * kRounds);
  EXPECT_EQ(db->ListTasks("done")->size(), static_cast<size_t>(kThreads * kRounds));
}

}  // namespace
}  // namespace hamlo::db
