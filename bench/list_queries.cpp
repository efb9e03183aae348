// The list view's queries on one large folder: the count under each scope, the first and the
// last page in each order, and the task list, each with SQLite's plan and its median time. Run
// once as the library comes (with the list indexes) and once with those indexes dropped, which
// is how a file of the release before them reads.
//
//   list_queries [items]      default 1,000,000, all in the inbox as a heavy user's inbox is
//
// The library is generated once (the synthetic-library generator; one item in a thousand a
// task, two thirds of them open) into bench-cache/list-<items>.db in the build folder and reused.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/conn.h"
#include "db/sqlite.h"
#include "synthetic_library.h"

namespace {

namespace fs = std::filesystem;
using namespace hamlo;
using Steady = std::chrono::steady_clock;

constexpr size_t kChunk = 50'000;
constexpr int kRuns = 15;

void generate(const fs::path& path, size_t items) {
  if (fs::exists(path.string() + ".ready")) return;
  fs::remove(path);
  std::printf("generating %zu items into %s\n", items, path.c_str());
  const auto words = bench::LoadDictionaryWords(HAMLO_DICT_WORDS);
  auto db = db::SQLite::Open(path.string());
  if (!db) throw std::runtime_error(db.error().message());
  for (size_t done = 0; done < items; done += kChunk) {
    const auto messages = bench::SyntheticLibrary(words, std::min(kChunk, items - done),
                                                  static_cast<uint32_t>(42 + done / kChunk));
    auto st = (*db)->withTx([&](db::Execer& ex) -> Status {
      for (size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        types::Item item = bench::ToItem(m);
        if ((done + i) % 1000 == 0) {
          item.TaskStatus = (done + i) % 3000 == 0 ? "done" : "open";
          if ((done + i) % 2000 == 0) item.DueAt = m.msgTime;
        }
        if (auto id = db::SQLite::insertItem(ex, item); !id) return Fail(id.error());
      }
      return {};
    });
    if (!st) throw std::runtime_error(st.error().message());
  }
  std::FILE* ready = std::fopen((path.string() + ".ready").c_str(), "w");
  if (ready) std::fclose(ready);
}

void plan(const fs::path& path, const std::string& sql) {
  auto conn = db::Conn::Open(path.string());
  (void)(*conn)->Query("EXPLAIN QUERY PLAN " + sql, {}, [](const db::Row& row) {
    std::printf("      plan: %s\n", row.Text(3).c_str());
    return Status{};
  });
}

void measure(const std::string& what, const std::function<size_t()>& run) {
  std::vector<double> ms;
  size_t rows = 0;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Steady::now();
    rows = run();
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("  %-44s median %8.2f ms  min %8.2f ms  (%zu rows)\n", what.c_str(),
              ms[ms.size() / 2], ms.front(), rows);
}

void runAll(const fs::path& path, size_t items) {
  auto opened = db::SQLite::Open(path.string());
  if (!opened) throw std::runtime_error(opened.error().message());
  auto& db = **opened;
  const std::string rowTime =
      "(CASE WHEN task_status != '' AND due_at != '' THEN due_at "
      "WHEN msg_time != '' THEN msg_time ELSE captured_at END)";
  const int64_t lastPage = static_cast<int64_t>(items) - 200;

  measure("count, 资料 scope", [&] { return static_cast<size_t>(*db.CountItems(1, false)); });
  plan(path, "SELECT COALESCE(SUM(n), 0) FROM item_counts WHERE node_id = 1 AND is_task = 0");
  measure("count, 全部 scope", [&] { return static_cast<size_t>(*db.CountItems(1, true)); });
  measure("tasks, active", [&] { return db.ListTasks("active")->size(); });
  plan(path,
       "SELECT id FROM items WHERE task_status = 'open' ORDER BY due_at = '' ASC, due_at ASC, "
       "id DESC");
  measure("tasks, all", [&] { return db.ListTasks("all")->size(); });
  measure("page 0, newest first", [&] { return db.ListItems(1, 200, 0, false)->size(); });
  const db::ItemOrder byTime{db::ItemSort::kTime, true};
  measure("page 0, by time (desc)", [&] { return db.ListItems(1, 200, 0, false, byTime)->size(); });
  plan(path, fmt::format("SELECT id AS page_id, {} AS page_key FROM items WHERE node_id = 1 AND "
                         "task_status = '' ORDER BY page_key DESC, id ASC LIMIT 200 OFFSET 0",
                         rowTime));
  measure("last page, by time (desc)",
          [&] { return db.ListItems(1, 200, lastPage, true, byTime)->size(); });
  const db::ItemOrder byTitle{db::ItemSort::kTitle, false};
  measure("page 0, by title (zh)", [&] { return db.ListItems(1, 200, 0, false, byTitle)->size(); });
  measure("last page, by title (zh)",
          [&] { return db.ListItems(1, 200, lastPage, true, byTitle)->size(); });
  plan(path,
       "SELECT id FROM items JOIN (SELECT id AS page_id, zh_key(title) AS page_key FROM items "
       "WHERE node_id = 1 AND task_status = '' ORDER BY page_key ASC, id DESC LIMIT 200 OFFSET 0) "
       "ON items.id = page_id ORDER BY page_key ASC, page_id DESC");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const size_t items = argc > 1 ? std::stoul(argv[1]) : 1'000'000;
  const fs::path path = fs::path(HAMLO_BENCH_CACHE) / fmt::format("list-{}.db", items);
  try {
    fs::create_directories(path.parent_path());
    generate(path, items);
    std::printf("list_queries: %zu items in one folder, with the list indexes\n", items);
    runAll(path, items);
    // The same file as the release before the indexes and counts left it: SQLite::Open builds
    // them again,
    // so the old plans are read on a copy through a raw connection only.
    const fs::path old = path.string() + ".old";
    fs::copy_file(path, old, fs::copy_options::overwrite_existing);
    {
      auto conn = db::Conn::Open(old.string());
      (void)(*conn)->ExecScript(
          "DROP INDEX idx_items_node_task; DROP INDEX idx_items_node_time; "
          "DROP INDEX idx_items_task_due; DROP TRIGGER item_counts_insert; "
          "DROP TRIGGER item_counts_delete; DROP TRIGGER item_counts_update; "
          "DROP TABLE item_counts;");
      const auto time = [&](const char* what, const std::string& sql) {
        measure(what, [&] {
          size_t n = 0;
          (void)(*conn)->Query(sql, {}, [&](const db::Row&) {
            ++n;
            return Status{};
          });
          return n;
        });
        plan(old, sql);
      };
      std::printf("without them (the release before):\n");
      time("count, 资料 scope",
           "SELECT COUNT(*) FROM items WHERE node_id = 1 AND task_status = ''");
      time("tasks, active",
           "SELECT id FROM items WHERE task_status = 'open' ORDER BY due_at = '' ASC, due_at ASC, "
           "id DESC");
    }
    const auto start = Steady::now();
    auto reopened = db::SQLite::Open(old.string());
    std::printf("  %-44s %.1f s\n", "first start after the upgrade (builds them)",
                std::chrono::duration<double>(Steady::now() - start).count());
    fs::remove(old);
    fs::remove(old.string() + "-wal");
    fs::remove(old.string() + "-shm");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "list_queries: %s\n", e.what());
    return 1;
  }
  return 0;
}
