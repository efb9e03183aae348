// The library service on a library of 100,000 items: a paste of 1,000 chat messages and a drop
// of 100 files to the moment the call returns (saved, indexed, durable), a Chinese search
// with 100 hits including the item reads, and a whole rebuild with its peak memory.
//
// The library is generated once into a cache folder and copied for each run that writes.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "service/service.h"
#include "synthetic_library.h"
#include "util/testing/temp_dir.h"

namespace hamlo::bench {
namespace {

namespace fs = std::filesystem;
using Millis = std::chrono::duration<double, std::milli>;

// The cache folder's name does not follow this number and an existing cache is reused as it is, so
// delete that folder after changing it.
constexpr size_t kLibrarySize = 100'000;

// Members are destroyed in reverse order, so svc must stay last: it goes before the database,
// store and engine whose pointers open() hands it.
struct Library {
  std::unique_ptr<db::SQLite> db;
  std::optional<store::Store> store;
  std::unique_ptr<search::Engine> engine;
  std::unique_ptr<service::Service> svc;
};

Library open(const fs::path& root) {
  Library lib;
  lib.db = std::move(*db::SQLite::Open((root / "metadata.db").string()));
  lib.store.emplace(std::move(*store::Store::New(root)));
  lib.engine = std::move(*search::Engine::New(root / "index"));
  lib.svc = service::Service::New({lib.db.get(), &*lib.store, lib.engine.get(), "", {}, {}});
  return lib;
}

// Items straight into the database in one transaction, documents in one batch: the service
// path would take far longer and is not what is measured here.
void generate(const fs::path& root, const std::vector<std::string>& words) {
  std::printf("generating a library of %zu items in %s\n", kLibrarySize, root.c_str());
  fs::create_directories(root);
  auto db = std::move(*db::SQLite::Open((root / "metadata.db").string()));
  auto engine = std::move(*search::Engine::New(root / "index"));
  const auto messages = SyntheticLibrary(words, kLibrarySize);
  std::vector<search::Doc> docs;
  (void)db->withTx([&](db::Execer& tx) -> Status {
    for (const auto& m : messages) {
      // The insert comes first because the index document needs the row id. Each item goes into
      // node 1, matching the "1/" in its document; the generator's nodePath is not used.
      auto id = db::SQLite::insertItem(tx, ToItem(m, 1));
      if (!id) return Fail(id.error());
      docs.push_back(
          {*id, m.sender, m.title, m.content, "", {}, "", m.kind, m.msgTime, "1/", m.tags});
    }
    return {};
  });
  if (auto st = engine->BulkIndex(docs); !st) std::printf("index: %s\n", st.error().what());
}

// The captures add items, so they run on a copy and the cached library keeps its size for the next
// run.
fs::path freshCopy(const fs::path& cache, const testing::TempDir& dir) {
  fs::copy(cache, dir / "root", fs::copy_options::recursive);
  return dir / "root";
}

// Takes a copy because it sorts, and needs at least one time. Figures are picked by rank: 5
// samples give ms[2] and ms[4], so p95 is then the slowest round; 200 give ms[100] and ms[190].
void summarize(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-44s median %8.1f ms   p95 %8.1f ms   (n=%zu)\n", what, ms[ms.size() / 2],
              ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.size());
}

// Linux gives ru_maxrss in kilobytes. It is the highest value since the process began and never
// falls.
long peakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace
}  // namespace hamlo::bench

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  using namespace hamlo;
  using namespace hamlo::bench;
  const auto words = LoadDictionaryWords(HAMLO_DICT_WORDS);
  const fs::path cache = fs::path(HAMLO_BENCH_CACHE) / "library-100k";
  if (!fs::exists(cache / "metadata.db")) generate(cache, words);

  // Declared before lib so that it is destroyed after it: the open library lives inside this
  // folder.
  testing::TempDir dir;
  Library lib = open(freshCopy(cache, dir));

  std::vector<double> paste;
  for (int round = 0; round < 5; ++round) {
    // Built before the clock starts; the round number changes the markers, so no two rounds paste
    // the same text.
    const std::string text = ChatExcerpt(words, 1000, round);
    const auto start = std::chrono::steady_clock::now();
    auto ids = lib.svc->CaptureText(text);
    paste.push_back(Millis(std::chrono::steady_clock::now() - start).count());
    if (!ids) std::printf("paste failed: %s\n", ids.error().what());
  }
  summarize("CaptureText, 1,000 messages", paste);

  std::vector<double> drop;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> paths;
    for (int i = 0; i < 100; ++i) {
      const fs::path p = dir / "drop" / fmt::format("r{}-{}.txt", round, i);
      // Written outside the timed part. Round and file number stand in both name and content, so
      // all 500 files differ.
      testing::WriteFile(
          p, fmt::format("第{}轮文件{} {}", round, i, words[(round * 100 + i) % words.size()]));
      paths.push_back(p.string());
    }
    const auto start = std::chrono::steady_clock::now();
    auto ids = lib.svc->CapturePaths(paths);
    drop.push_back(Millis(std::chrono::steady_clock::now() - start).count());
    if (!ids) std::printf("drop failed: %s\n", ids.error().what());
  }
  summarize("CapturePaths, 100 small files", drop);

  std::vector<double> search;
  size_t hits = 0;
  for (int i = 0; i < 200; ++i) {
    // 7919 shares no factor with 2000, so the 200 queries take distinct positions: 0, 1919, 1838
    // and so on. The word list must hold at least 2000 entries.
    const std::string& query = words[(i * 7919) % 2000];
    const auto start = std::chrono::steady_clock::now();
    auto found = lib.svc->SearchItems({.Query = query, .Limit = 100});
    search.push_back(Millis(std::chrono::steady_clock::now() - start).count());
    if (found) hits += found->size();
  }
  summarize("SearchItems, Chinese word, limit 100", search);
  std::printf("%-44s %.1f hits per query\n", "", hits / 200.0);

  // This peak covers everything so far, generation included if it ran now; the later figure is
  // higher only if the rebuild exceeds it.
  const long before = peakRssMb();
  const auto start = std::chrono::steady_clock::now();
  auto rebuilt = lib.svc->RebuildIndex();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-44s %8.1f s for %lld items, peak RSS %ld MB (%ld MB before)\n", "RebuildIndex",
              seconds, rebuilt ? static_cast<long long>(*rebuilt) : -1LL, peakRssMb(), before);
  lib.svc->Close();
  return 0;
}
