#include "util/shared_mutex.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace hamlo {
namespace {

// Readers and a writer start on a fresh lock together, as the page's calls and a restore's swap
// do on a library just opened: MinGW's std::shared_mutex let both in here, most of all on its
// first use.
TEST(SharedMutex, AWriterNeverHoldsItBesideAReader) {
  int overlaps = 0;
  for (int round = 0; round < 200; ++round) {
    auto mu = std::make_unique<SharedMutex>();
    std::atomic<int> readers{0}, seen{0};
    std::atomic<bool> writing{false}, go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int k = 0; k < 50; ++k) {
          std::shared_lock hold(*mu);
          ++readers;
          if (writing) ++seen;
          --readers;
        }
      });
    }
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int k = 0; k < 20; ++k) {
        std::unique_lock hold(*mu);
        writing = true;
        if (readers > 0) ++seen;
        std::this_thread::yield();
        if (readers > 0) ++seen;
        writing = false;
      }
    });
    go = true;
    for (auto& t : threads) t.join();
    overlaps += seen;
  }
  EXPECT_EQ(overlaps, 0);
}

TEST(SharedMutex, TryLockRespectsTheHolders) {
  SharedMutex mu;
  {
    std::shared_lock reading(mu);
    EXPECT_TRUE(mu.try_lock_shared());
    mu.unlock_shared();
    std::thread([&] { EXPECT_FALSE(mu.try_lock()); }).join();
  }
  std::unique_lock writing(mu);
  std::thread([&] {
    EXPECT_FALSE(mu.try_lock_shared());
    EXPECT_FALSE(mu.try_lock());
  }).join();
}

}  // namespace
}  // namespace hamlo
