#include "extract/queue.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "util/testing/temp_dir.h"

namespace hamlo::extract {
namespace {

using hamlo::testing::TempDir;
using hamlo::testing::WriteFile;

struct Outcome {
  int64_t id;
  std::string text, error;
};

TEST(Queue, RunsJobsInOrderAndCloseDrainsEveryWaitingJob) {
  TempDir dir;
  WriteFile(dir / "a.txt", "hello");
  WriteFile(dir / "b.png", "png");
  const Extractor ex("");
  std::vector<Outcome> seen;  // touched only by the worker until Close returns
  std::atomic<bool> release{false};
  Queue queue(ex, [&](int64_t id, const std::string& text, const std::string& error) {
    while (!release) std::this_thread::yield();  // hold the worker so jobs pile up
    seen.push_back({id, text, error});
  });
  const int jobs = static_cast<int>(kQueueCapacity) + 1;  // one running, a full queue waiting
  for (int i = 0; i < jobs; ++i) {
    queue.Enqueue(i,
                  dir / (i % 3 == 0   ? "a.txt"
                         : i % 3 == 1 ? "b.png"
                                      : "gone.txt"),
                  i % 3 == 1 ? "image" : "file");
  }
  std::thread extra([&] { queue.Enqueue(jobs, dir / "a.txt", "file"); });  // waits for room
  release = true;
  extra.join();
  queue.Close();

  ASSERT_EQ(seen.size(), static_cast<size_t>(jobs + 1));
  for (int i = 0; i <= jobs; ++i) EXPECT_EQ(seen[i].id, i);
  EXPECT_EQ(seen[0].text, "hello");
  EXPECT_EQ(seen[0].error, "");
  EXPECT_EQ(seen[1].text, "");  // skipped: no text, no error
  EXPECT_EQ(seen[1].error, "");
  EXPECT_NE(seen[2].error.find("No such file"), std::string::npos) << seen[2].error;

  queue.Enqueue(99, dir / "a.txt", "file");  // after Close: dropped, never run
  EXPECT_EQ(seen.size(), static_cast<size_t>(jobs + 1));
}

}  // namespace
}  // namespace hamlo::extract
