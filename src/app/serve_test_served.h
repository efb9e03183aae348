// app/serve_test_served.h
//
// The served program as a child of the test, started and watched each platform's own way
// (serve_posix_test.cpp, serve_windows_test.cpp), and a client calling it as the page does. For
// tests only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace hamlo::app {

class ServedProcess {
 public:
  // Starts the program with `args` (the program's path first), `home` as the user's home
  // folder, `bin` first on PATH, TZ passed on and `extraEnv` ("NAME=value") added.
  ServedProcess(const std::filesystem::path& home, const std::filesystem::path& bin,
                const std::vector<std::string>& args, const std::vector<std::string>& extraEnv);
  ~ServedProcess();  // kills the program if it still runs
  ServedProcess(const ServedProcess&) = delete;
  ServedProcess& operator=(const ServedProcess&) = delete;

  // The first line on standard output without its "\n"; "" when the program ended or took
  // over 30 s.
  std::string readyLine();
  // What standard error holds so far (waits up to 200 ms for more).
  std::string stderrText();
  // The exit status; -1 for an end by a signal, -2 when the program still runs after 30 s.
  int waitExit();

  // Sends the stop signal a user or the system sends (SIGINT when `interrupt`, else SIGTERM)
  // and returns true; false where a test cannot send one. On Windows a console control event
  // reaches only processes that share a console with the sender, and programs under wine in
  // a test run have none.
  bool sendStopSignal(bool interrupt);

  int64_t pid() const;

  // Puts a stand-in for the desktop's file opener into `bin` that appends each path it is
  // given, one a line, to `log`; false where the opener cannot be replaced (Windows asks its
  // shell, which no folder on PATH changes).
  static bool FakeDesktopOpener(const std::filesystem::path& bin, const std::filesystem::path& log);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using Json = nlohmann::ordered_json;

enum class Stop { kTerminate, kInterrupt };

// A running `hamlo --serve`, and a client of it.
class Served {
 public:
  Served(const std::filesystem::path& home, const std::filesystem::path& bin,
         std::vector<std::string> extraArgs = {}, const std::vector<std::string>& extraEnv = {})
      : process_(home, bin, withServeArgs(std::move(extraArgs)), extraEnv) {}

  std::string readyLine() { return process_.readyLine(); }
  std::string stderrText() { return process_.stderrText(); }
  int waitExit() { return process_.waitExit(); }
  int64_t pid() const { return process_.pid(); }

  // Reads the ready line and connects a client to the port it names.
  httplib::Client& connect() {
    const std::string line = readyLine();
    std::smatch m;
    const std::regex form(R"(serving http://127\.0\.0\.1:(\d+)/#token=(\S+))");
    EXPECT_TRUE(std::regex_match(line, m, form)) << line;
    if (m.empty()) throw std::runtime_error("no ready line: " + stderrText());
    port = std::stoi(m[1]);
    token = m[2];
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    client_->set_read_timeout(30, 0);
    // Under wine a 65 MB body takes longer to send than httplib's default 5 s.
    client_->set_write_timeout(30, 0);
    return *client_;
  }

  // Calls an operation; returns the status and the parsed body.
  std::pair<int, Json> call(const std::string& op, const Json& args) {
    auto res = client_->Post("/api/call/" + op, {{"X-Hamlo-Token", token}}, args.dump(),
                             "application/json");
    if (!res) return {0, nullptr};
    return {res->status, Json::parse(res->body)};
  }

  // The result of a call expected to succeed.
  Json ok(const std::string& op, const Json& args = Json::array()) {
    auto [status, body] = call(op, args);
    EXPECT_EQ(status, 200) << op << " " << args.dump() << " → " << body.dump();
    return body;
  }

  // The error text of a call expected to fail with `want` status.
  std::string fails(const std::string& op, const Json& args, int want = 400) {
    auto [status, body] = call(op, args);
    EXPECT_EQ(status, want) << op << " " << args.dump() << " → " << body.dump();
    return body.is_object() ? body.value("error", "") : "";
  }

  // Asks the program to stop with the system's stop signal, or where a test cannot send one,
  // as the page's quit does; returns the exit status.
  int stop(Stop how = Stop::kTerminate) {
    if (!process_.sendStopSignal(how == Stop::kInterrupt)) {
      auto res = client_->Post("/api/quit", {{"X-Hamlo-Token", token}}, "", "application/json");
      EXPECT_TRUE(res && res->status == 200);
    }
    return waitExit();
  }

  int port = 0;
  std::string token;

 private:
  static std::vector<std::string> withServeArgs(std::vector<std::string> extra) {
    std::vector<std::string> args = {HAMLO_BINARY, "--serve", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  ServedProcess process_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace hamlo::app
