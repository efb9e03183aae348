#include "util/worker_pool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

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

TEST(WorkerPool, TryPostTakesAJobOnlyWhileAThreadIsIdle) {
  WorkerPool pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  // The thread may not be waiting yet: until it is, nothing is idle to take the job.
  while (!pool.TryPost([&] {
    started.set_value();
    released.wait();
  })) {
    std::this_thread::yield();
  }
  started.get_future().wait();
  EXPECT_FALSE(pool.TryPost([] {})) << "the only thread is busy";
  release.set_value();
  std::promise<void> second;
  while (!pool.TryPost([&] { second.set_value(); })) std::this_thread::yield();
  EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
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
