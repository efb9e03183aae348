// The library database at the size of a heavy user's library: insert throughput and the
// latency of the item pages the library view loads.
#include <benchmark/benchmark.h>

#include "db/sqlite.h"
#include "util/testing/temp_dir.h"

namespace hamlo::db {
namespace {

constexpr int kLibrarySize = 100'000;

Item chatItem(int i) {
  Item item;
  item.Kind = "text";
  item.Title = fmt::format("消息 {} 关于项目进度的讨论", i);
  item.Sender = fmt::format("联系人{}", i % 37);
  item.MsgTime = "2026-11-05T18:00:00+08:00";
  item.CapturedAt = "2026-11-05T18:00:00+08:00";
  item.NodeID = 1 + i % 20;
  item.ContentText =
      fmt::format("第 {} 条：明天下午三点在会议室讨论项目进度，请带上上周的报告。", i);
  return item;
}

// One library shared by the page benchmarks, built once.
SQLite& library() {
  static testing::TempDir dir;
  static std::unique_ptr<SQLite> db = [] {
    auto opened = SQLite::Open((dir / "metadata.db").string());
    for (int i = 1; i < 20; ++i) (void)(*opened)->CreateNode(0, fmt::format("folder {}", i));
    (void)(*opened)->withTx([](Execer& tx) -> Status {
      for (int i = 0; i < kLibrarySize; ++i) {
        if (auto id = SQLite::insertItem(tx, chatItem(i)); !id) return Fail(id.error());
      }
      return {};
    });
    return std::move(*opened);
  }();
  return *db;
}

// One statement per item, as a capture of single items does.
void BM_InsertItem(benchmark::State& state) {
  testing::TempDir dir;
  auto db = std::move(*SQLite::Open((dir / "metadata.db").string()));
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(db->InsertItem(chatItem(i++)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertItem)->Unit(benchmark::kMicrosecond);

// Many items in one transaction, as a paste of a long chat excerpt can be written.
void BM_InsertItemsInOneTransaction(benchmark::State& state) {
  testing::TempDir dir;
  auto db = std::move(*SQLite::Open((dir / "metadata.db").string()));
  int i = 0;
  for (auto _ : state) {
    (void)db->withTx([&](Execer& tx) -> Status {
      for (int n = 0; n < 1000; ++n) (void)SQLite::insertItem(tx, chatItem(i++));
      return {};
    });
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_InsertItemsInOneTransaction)->Unit(benchmark::kMillisecond);

void BM_ListItemsPage(benchmark::State& state) {
  SQLite& db = library();
  const int64_t node = state.range(0);
  const int64_t page = state.range(1);
  for (auto _ : state) benchmark::DoNotOptimize(db.ListItems(node, 200, page * 200, false));
}
BENCHMARK(BM_ListItemsPage)
    ->ArgNames({"node", "page"})
    ->Args({0, 0})
    ->Args({0, 100})
    ->Args({5, 0})
    ->Args({5, 20})
    ->Unit(benchmark::kMicrosecond);

void BM_CountItems(benchmark::State& state) {
  SQLite& db = library();
  for (auto _ : state) benchmark::DoNotOptimize(db.CountItems(state.range(0), false));
}
BENCHMARK(BM_CountItems)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hamlo::db

BENCHMARK_MAIN();
