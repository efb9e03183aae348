// The program in browser mode on a library of 100,000 items: time from starting the process to
// its first answered Ping, resident memory once it idles, and the cost of one Ping over HTTP.
//
// The library (database and index) is built once into $HAMLO_BENCH_HOME, else a folder beside
// this executable, and reused by later runs. Start times are with the files in the page cache.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "db/sqlite.h"
#include "search/engine.h"
#include "service/service.h"
#include "store/store.h"
#include "util/time.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace hamlo;

constexpr int kItems = 100000;
constexpr const char* kToken = "bench";

fs::path benchHome() {
  if (const char* env = std::getenv("HAMLO_BENCH_HOME")) return env;
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path() / "app_bench_home";
}

// Chat-like lines from a fixed vocabulary, deterministic.
std::string message(std::mt19937& rng) {
  static const char* kWords[] = {"明天", "开会", "报告", "项目", "预算",   "客户",
                                 "合同", "发票", "周末", "旅行", "照片",   "会议室",
                                 "下午", "提醒", "完成", "进度", "review", "deadline",
                                 "文档", "讨论", "需求", "上线", "测试"};
  std::uniform_int_distribution<int> length(5, 40), word(0, std::size(kWords) - 1);
  std::string text;
  for (int i = length(rng); i > 0; --i) text += kWords[word(rng)];
  return text;
}

void buildLibrary(const fs::path& home) {
  const fs::path root = home / ".hamlo";
  if (fs::exists(root / "ready")) return;
  fs::remove_all(root);
  fs::create_directories(root / "files");
  auto db = db::SQLite::Open((root / "metadata.db").string());
  if (!db) throw std::runtime_error(db.error().message());
  std::mt19937 rng(7);
  const std::string now = FormatRFC3339(std::chrono::system_clock::now());
  auto inserted = (*db)->withTx([&](db::Execer& ex) -> Status {
    for (int i = 0; i < kItems; ++i) {
      types::Item item;
      item.Kind = "text";
      item.ContentText = message(rng);
      item.Title = item.ContentText.substr(0, 30);
      item.Sender = i % 3 ? "张伟" : "李娜";
      item.MsgTime = now;
      item.CapturedAt = now;
      item.NodeID = types::InboxNodeID;
      auto id = db::SQLite::insertItem(ex, item);
      if (!id) return Fail(id.error());
    }
    return {};
  });
  if (!inserted) throw std::runtime_error(inserted.error().message());
  auto store = store::Store::New(root);
  auto engine = search::Engine::New(root / "index");
  if (!store || !engine) throw std::runtime_error("cannot open the store or the index");
  // Building the service over an empty index rebuilds it; Close waits for that rebuild.
  auto svc = service::Service::New(service::Deps{db->get(), &*store, engine->get(), "", {}, {}});
  svc->Close();
  std::ofstream(root / "ready") << kItems << "\n";
}

struct Process {
  pid_t pid = -1;
  int out = -1;
  int port = 0;
};

Process startServer(const fs::path& home) {
  int pipeFDs[2];
  if (pipe2(pipeFDs, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], 1);
  std::vector<std::string> args = {HAMLO_BINARY, "--serve", "--port", "0", "--token", kToken};
  std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  Process p;
  if (posix_spawn(&p.pid, HAMLO_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("spawn");
  }
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFDs[1]);
  p.out = pipeFDs[0];
  std::string line;
  char c;
  while (read(p.out, &c, 1) == 1 && c != '\n') line += c;
  const auto colon = line.rfind(':');
  if (line.find("serving ") != 0 || colon == std::string::npos) {
    throw std::runtime_error("no ready line: " + line);
  }
  p.port = std::stoi(line.substr(colon + 1));
  return p;
}

void stopServer(Process& p) {
  kill(p.pid, SIGTERM);
  waitpid(p.pid, nullptr, 0);
  close(p.out);
}

bool ping(httplib::Client& client) {
  auto res = client.Post("/api/call/Ping", {{"X-Hamlo-Token", kToken}}, "[]", "application/json");
  return res && res->status == 200 && res->body == "\"pong\"";
}

double residentMB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_StartToFirstPing(benchmark::State& state) {
  const fs::path home = benchHome();
  buildLibrary(home);
  double rss = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    Process p = startServer(home);
    httplib::Client client("127.0.0.1", p.port);
    client.set_tcp_nodelay(true);
    while (!ping(client)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    rss = residentMB(p.pid);
    stopServer(p);
  }
  state.counters["idle_rss_MB"] = rss;
  state.counters["items"] = kItems;
}
BENCHMARK(BM_StartToFirstPing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PingOverHTTP(benchmark::State& state) {
  const fs::path home = benchHome();
  buildLibrary(home);
  Process p = startServer(home);
  httplib::Client client("127.0.0.1", p.port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto begin = Clock::now();
    if (!ping(client)) state.SkipWithError("Ping failed");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  stopServer(p);
}
BENCHMARK(BM_PingOverHTTP)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
