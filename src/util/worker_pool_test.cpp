#include "util/worker_pool.h"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

namespace hamlo {
namespace {

TEST(WorkerPool, RunsEveryJobOnNoMoreThreadsThanItHas) {
  std::atomic<int> done{0}, running{0}, most{0};
  {
    WorkerPool pool(3);
    for (int i = 0; i < 40; ++i) {
      pool.Post([&] {
        const int now = ++running;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --running;
        ++done;
      });
    }
  }  // the jobs still queued run before the threads are joined
  EXPECT_EQ(done, 40);
  EXPECT_LE(most, 3);
}

TEST(WorkerPool, AJobMayPostAnother) {
  std::atomic<int> done{0};
  {
    WorkerPool pool(1);
    pool.Post([&] {
      pool.Post([&] { ++done; });
      ++done;
    });
  }
  EXPECT_EQ(done, 2);
}

}  // namespace
}  // namespace hamlo
