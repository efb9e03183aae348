// The queue's lane for the media tool, with a shell script standing in for the tool.
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "extract/queue.h"
#include "util/testing/deadline.h"
#include "util/testing/temp_dir.h"

namespace hamlo::extract {
namespace {

using hamlo::testing::TempDir;
using hamlo::testing::WriteFile;

// A drop of hundreds of screenshots queues them without waiting for room, a document dropped
// after them is read before them, and closing does not wait for the pictures still waiting.
TEST(Queue, MediaJobsWaitInALaneOfTheirOwn) {
  TempDir dir;
  WriteFile(dir / "a.txt", "hello");
  WriteFile(dir / "shot.png", "png");
  WriteFile(dir / "media", "#!/bin/sh\necho read\n");
  std::filesystem::permissions(dir / "media", std::filesystem::perms::owner_all);
  const Extractor ex("", (dir / "media").string());
  std::vector<int64_t> seen;  // touched only by the worker until Close returns
  std::atomic<bool> started{false}, release{false};
  Queue queue(ex, [&](int64_t id, const std::string&, const std::string&) {
    started = true;
    while (!release) std::this_thread::yield();
    seen.push_back(id);
  });
  const int pictures = 500;
  hamlo::testing::MustReturnWithin(std::chrono::seconds(10), "queueing 500 pictures", [&] {
    for (int i = 0; i < pictures; ++i) queue.Enqueue(i, dir / "shot.png", "image");
  });
  while (!started) std::this_thread::yield();
  queue.Enqueue(1000, dir / "a.txt", "file");
  EXPECT_EQ(queue.MediaJobs(), static_cast<size_t>(pictures));
  release = true;
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (queue.MediaJobs() < static_cast<size_t>(pictures) - 2) break;
  }
  queue.Close();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], 0);     // under way when the document came
  EXPECT_EQ(seen[1], 1000);  // the document, ahead of the pictures waiting
  EXPECT_EQ(seen[2], 1);
  EXPECT_LT(seen.size(), static_cast<size_t>(pictures) + 1);  // the rest were dropped
  EXPECT_EQ(queue.MediaJobs(), 0u);
}

}  // namespace
}  // namespace hamlo::extract
