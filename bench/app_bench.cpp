// The whole program on a generated library (the service benchmarks' generator): `hamlo --serve`
// started as a user's copy would be, and driven over HTTP as the page drives it. One line per
// figure: start to the first answered call, resident memory, the cost of a call, searches,
// a paste to searchable, a drop, a rebuild.
//
//   app_bench [items]      default 100,000
//   app_bench <items> --generate    only generates the library and prints its home folder
//   app_bench <items> --reads       only the searches
//   app_bench <items> --writes      only the pastes, drops and rebuild
//
// The library is generated once into bench-cache/app-<items>/ in the build folder and reused;
// the runs that write work on a copy of it. Start times are with the files in the page cache.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench_util.h"
#include "db/sqlite.h"
#include "search/engine.h"
#include "service/service.h"
#include "store/store.h"
#include "synthetic_library.h"
#include "util/testing/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace hamlo;

constexpr const char* kToken = "bench";
constexpr size_t kGenerateChunk = 50'000;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
  double median = 0, p95 = 0;
};

Spread spread(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

void report(const std::string& what, const std::string& figure) {
  std::printf("%-44s %s\n", what.c_str(), figure.c_str());
}

void reportSpread(const std::string& what, const std::vector<double>& ms) {
  const Spread s = spread(ms);
  report(what, fmt::format("median {:.1f} ms, p95 {:.1f} ms (n={})", s.median, s.p95, ms.size()));
}

// Items straight into the database, chunk by chunk; the index is then built by the service's
// start-up, as after an upgrade that finds no index.
void generate(const fs::path& home, const std::vector<std::string>& words, size_t items) {
  const fs::path root = home / ".hamlo";
  if (fs::exists(root / "ready")) return;
  std::printf("generating a library of %zu items in %s\n", items, root.c_str());
  fs::remove_all(root);
  fs::create_directories(root / "files");
  auto db = db::SQLite::Open((root / "metadata.db").string());
  if (!db) throw std::runtime_error(db.error().message());
  const auto start = Clock::now();
  for (size_t done = 0; done < items; done += kGenerateChunk) {
    const size_t count = std::min(kGenerateChunk, items - done);
    const auto messages = bench::SyntheticLibrary(words, count, 42 + done / kGenerateChunk);
    auto inserted = (*db)->withTx([&](db::Execer& ex) -> Status {
      for (const auto& m : messages) {
        auto id = db::SQLite::insertItem(ex, bench::ToItem(m));
        if (!id) return Fail(id.error());
      }
      return {};
    });
    if (!inserted) throw std::runtime_error(inserted.error().message());
  }
  report("generate: database", fmt::format("{:.1f} s", msSince(start) / 1000));
  auto store = store::Store::New(root);
  auto engine = search::Engine::New(root / "index");
  if (!store || !engine) throw std::runtime_error("cannot open the store or the index");
  const auto indexStart = Clock::now();
  // A service over an empty index rebuilds it; Close waits for that.
  auto svc = service::Service::New(service::Deps{db->get(), &*store, engine->get(), "", {}, {}});
  svc->Close();
  report("generate: index built at start-up", fmt::format("{:.1f} s", msSince(indexStart) / 1000));
  std::ofstream(root / "ready") << items << "\n";
}

class Server {
 public:
  explicit Server(const fs::path& home) {
    int pipeFDs[2];
    if (pipe2(pipeFDs, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], 1);
    std::vector<std::string> args = {HAMLO_BINARY, "--serve", "--port", "0"};
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                    std::string("HAMLO_TOKEN=") + kToken};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    started_ = Clock::now();
    if (posix_spawn(&pid_, HAMLO_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("spawn");
    }
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFDs[1]);
    out_ = pipeFDs[0];
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    const auto colon = line.rfind(':');
    if (line.find("serving ") != 0 || colon == std::string::npos) {
      throw std::runtime_error("no ready line: " + line);
    }
    client_.emplace("127.0.0.1", std::stoi(line.substr(colon + 1)));
    client_->set_keep_alive(true);
    client_->set_tcp_nodelay(true);
    client_->set_read_timeout(std::chrono::hours(1));
  }

  ~Server() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    close(out_);
  }

  // Polls Ping until it answers; the time from the spawn.
  double firstPing() {
    while (!post("Ping")) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return msSince(started_);
  }

  // The answer's text, or the error's.
  std::expected<std::string, std::string> post(const std::string& op,
                                               const Json& args = Json::array()) {
    auto res = client_->Post("/api/call/" + op, {{"X-Hamlo-Token", kToken}}, args.dump(),
                             "application/json");
    if (!res) return std::unexpected(httplib::to_string(res.error()));
    if (res->status != 200) return std::unexpected(res->body);
    return std::move(res->body);
  }

  std::string mustPost(const std::string& op, const Json& args = Json::array()) {
    auto body = post(op, args);
    if (!body) throw std::runtime_error(op + ": " + body.error());
    return std::move(*body);
  }

  Json mustCall(const std::string& op, const Json& args = Json::array()) {
    return Json::parse(mustPost(op, args));
  }

  // "VmRSS" (now) or "VmHWM" (the peak), in MB.
  double memoryMB(const std::string& field = "VmRSS") const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
    }
    return 0;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  Clock::time_point started_;
  std::optional<httplib::Client> client_;
};

Json searchArgs(const std::string& query) { return {query, "", 0, "", "", 100}; }

void measureStart(const fs::path& home, int runs) {
  std::vector<double> ms;
  double idle = 0;
  for (int i = 0; i < runs; ++i) {
    Server server(home);
    ms.push_back(server.firstPing());
    if (i == 0) {
      // The start-up catch-up runs in the background after the first answer.
      std::this_thread::sleep_for(std::chrono::seconds(5));
      idle = server.memoryMB();
    }
  }
  reportSpread("start to first answered call", ms);
  report("idle resident memory after start", fmt::format("{:.1f} MB", idle));
}

void measureReads(const fs::path& home, const std::vector<std::string>& words) {
  Server server(home);
  server.firstPing();
  std::vector<double> ping;
  for (int i = 0; i < 2000; ++i) {
    const auto start = Clock::now();
    server.mustCall("Ping");
    ping.push_back(msSince(start));
  }
  const Spread p = spread(ping);
  report("Ping over HTTP", fmt::format("median {:.0f} µs, p95 {:.0f} µs (n={})", p.median * 1000,
                                       p.p95 * 1000, ping.size()));

  auto searches = [&](const std::string& what, auto query) {
    std::vector<double> ms;
    size_t hits = 0;
    // The clock stops when the answer is in: this client's JSON parser takes 1.8 ms over the
    // 62 KB of a hundred hits, which is the client's cost, not the program's.
    for (int i = 0; i < 200; ++i) {
      const auto start = Clock::now();
      const std::string answer = server.mustPost("SearchItems", searchArgs(query(i)));
      ms.push_back(msSince(start));
      hits += Json::parse(answer).size();
    }
    reportSpread(fmt::format("{} ({:.0f} hits a query)", what, hits / 200.0), ms);
  };
  searches("search, Chinese word, limit 100",
           [&](int i) { return words[static_cast<size_t>(i) * 7919 % 2000]; });
  searches("search, English word, limit 100",
           [&](int i) { return std::string(bench::kSyntheticEnglish[i % 10]); });
  report("resident memory after the searches", fmt::format("{:.1f} MB", server.memoryMB()));
}

// A copy of the library for the writes to change. The copy is synced before they begin: its 1.7 GB
// of index at a million items would otherwise still be waiting in the page cache, and the first
// paste's sync of the index would write all of it out, seconds a user's paste never waits.
void copyLibrary(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  ::sync();
}

// The library's home, then a folder for the files it drops.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
void measureWrites(const fs::path& home, const fs::path& scratch,
                   const std::vector<std::string>& words) {
  Server server(home);
  server.firstPing();
  std::vector<double> paste;
  for (int round = 0; round < 5; ++round) {
    const std::string text = bench::ChatExcerpt(words, 1000, round);
    const std::string last = fmt::format("zzpaste{}x999", round);
    const auto start = Clock::now();
    server.mustCall("SavePastedText", {text});
    while (server.mustCall("SearchItems", searchArgs(last)).empty()) {
    }
    paste.push_back(msSince(start));
  }
  reportSpread("paste of 1,000 messages to searchable", paste);
  // Five pastes make the p95 the slowest one: each is worth seeing.
  std::printf("  each: %s ms\n", fmt::format("{:.0f}", fmt::join(paste, ", ")).c_str());

  std::vector<double> drop;
  for (int round = 0; round < 5; ++round) {
    Json paths = Json::array();
    for (int i = 0; i < 100; ++i) {
      const fs::path p = scratch / "drop" / fmt::format("r{}-{}.txt", round, i);
      hamlo::testing::WriteFile(
          p, fmt::format("第{}轮文件{} {}", round, i, words[(round * 100 + i) % words.size()]));
      paths.push_back(p.string());
    }
    const auto start = Clock::now();
    server.mustCall("SaveDroppedPaths", Json::array({paths}));
    drop.push_back(msSince(start));
  }
  reportSpread("drop of 100 small files", drop);

  const double before = server.memoryMB("VmHWM");
  const auto start = Clock::now();
  const Json rebuilt = server.mustCall("RebuildIndex");
  report(
      "rebuild of the index",
      fmt::format("{:.1f} s for {} items, peak resident {:.0f} MB ({:.0f} MB before)",
                  msSince(start) / 1000, rebuilt.get<int64_t>(), server.memoryMB("VmHWM"), before));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const size_t items = argc > 1 ? std::stoul(argv[1]) : 100'000;
  const auto words = bench::LoadDictionaryWords(HAMLO_DICT_WORDS);
  const fs::path home = fs::path(HAMLO_BENCH_CACHE) / fmt::format("app-{}", items);
  try {
    generate(home, words, items);
    // `app_bench <items> --generate`: only the library, for the page's own measurements
    // (bench/browser_list.mjs), which print where it is.
    if (argc > 2 && std::string_view(argv[2]) == "--generate") {
      std::printf("%s\n", home.c_str());
      return 0;
    }
    std::printf("app_bench: %zu items, load average %s\n", items, bench::LoadAverage().c_str());
    const std::string_view only = argc > 2 ? argv[2] : "";
    // `app_bench <items> --reads` or `--writes`: one half alone, to compare two builds quickly.
    if (only != "--writes") {
      if (only != "--reads") measureStart(home, items >= 1'000'000 ? 5 : 10);
      measureReads(home, words);
    }
    if (only != "--reads") {
      hamlo::testing::TempDir scratch;
      copyLibrary(home, scratch / "home");
      measureWrites(scratch / "home", scratch.path(), words);
    }
    std::printf("load average at the end %s\n", bench::LoadAverage().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "app_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
