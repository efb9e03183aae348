// Captures, edits, extraction results and rebuilds at once on several threads: nothing is lost
// and every item ends searchable. Meant for ThreadSanitizer too (./dev san).
#include <atomic>
#include <thread>

#include "service/test_service.h"

namespace hamlo::service {
namespace {

TEST_F(ServiceTest, EverythingAtOnceLosesNothing) {
  constexpr int kRounds = 15;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!svc->CaptureText(fmt::format("张三 2024-03-05 14:30:12\n粘贴{}号\n", i))) ++failures;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!svc->CapturePaths({file(fmt::format("f{}.txt", i), fmt::format("文件内容{}号", i))})) {
        ++failures;
      }
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto id =
          svc->CreateItem({.Sender = "李四", .Content = fmt::format("笔记{}号", i), .Tags = {"t"}});
      if (!id || !svc->SaveItemEdit(*id, {.Sender = "李四",
                                          .Title = "标题",
                                          .Content = fmt::format("笔记{}号 已改", i),
                                          .Tags = {"u"}})) {
        ++failures;
      }
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 3; ++i) {
      if (!svc->RebuildIndex()) ++failures;
    }
  });
  for (auto& t : threads) t.join();
  svc->Close();                      // every extraction result is in
  ASSERT_TRUE(svc->RebuildIndex());  // (a no-op for documents, but must not lose newer edits)

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(*db->CountItems(0, true), 3 * kRounds);
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(svc->SearchItems({.Query = fmt::format("粘贴{}号", i)})->size(), 1u) << i;
    EXPECT_EQ(svc->SearchItems({.Query = fmt::format("文件内容{}号", i)})->size(), 1u) << i;
    EXPECT_EQ(svc->SearchItems({.Query = fmt::format("笔记{}号 已改", i)})->size(), 1u) << i;
  }
}

}  // namespace
}  // namespace hamlo::service
