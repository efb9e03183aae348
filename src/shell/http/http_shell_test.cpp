/*
 * Runs a real server on a runner thread against a stub operation table, and checks what clients
 * see over loopback TCP. SetUp blocks until the ready callback has fired, because the port and URL
 * exist only from then on; TearDown quits, joins the runner and only then reads what Run left
 * behind. Well-formed requests go through httplib's client. RawConnection writes its bytes by
 * hand, for heads that stall or trickle, bodies sent in halves and many sockets open together.
 * Waits on the raw sockets are bounded, so a server that stays silent fails the test there rather
 * than hanging it.
 */
#include "shell/http/http_shell.h"

#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "shell/assets.h"
#include "shell/http/loopback_socket.h"
#include "util/platform.h"

// Debian's cpp-httplib is not built for ThreadSanitizer: it cannot see the library's own
// synchronisation between the threads that write a chunked reply, and reports the library's
// buffers as raced. Only races whose frames are in that library are left out.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }

namespace hamlo::shell {
namespace {

constexpr const char* kToken = "s3cret";
using ::testing::HasSubstr;
using ::testing::Not;

// A TCP connection of our own, for clients that misbehave in ways httplib's client will not.
// httplib's header brings each platform's socket calls; the rest is the server's own socket
// layer.
class RawConnection {
 public:
  // A failure here is not reported at once: connected_ stays false and the first Send returns
  // false, which the tests assert on.
  explicit RawConnection(int port) {
    const socket_t fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == INVALID_SOCKET) return;
    fd_ = static_cast<loopback::Socket>(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connects before Adopt, while the socket still blocks as a new one does, so the result is the
    // final outcome and not "in progress".
    connected_ = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    loopback::Adopt(fd_);
  }
  ~RawConnection() {
    if (fd_ != -1) loopback::Close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Sends everything or returns false. A send may take only part of the bytes, so the sent prefix
  // is cut off and the loop goes round again. The 20 seconds bound each wait, not the whole call.
  // True means the system took the bytes, not that the server has read them.
  bool Send(std::string_view bytes) {
    if (!connected_) return false;
    while (!bytes.empty()) {
      if (!loopback::WaitReady(fd_, loopback::Want::kWrite, std::chrono::seconds(20))) {
        return false;
      }
      const auto n = loopback::SendNow(fd_, bytes.data(), bytes.size());
      if (n == loopback::kWouldBlock) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads until `piece` has arrived and drops what came up to its end; false when the peer
  // closes first or `limit` passes.
  bool ReadUntil(std::string_view piece, std::chrono::milliseconds limit) {
    // The deadline is fixed once, so a peer that keeps trickling bytes cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t at;
    // Searches before reading, since an earlier read may already have brought the piece. With
    // "pong" wanted and "a pong b" received, " b" is kept for the next call.
    while ((at = received_.find(piece)) == std::string::npos) {
      if (!readSome(deadline)) return false;
    }
    received_.erase(0, at + piece.size());
    return true;
  }

  // Whether the peer closes the connection within `limit`.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // readSome returns false both at the deadline and at the end of the connection; closed_
      // tells the two apart. Bytes that arrive meanwhile stay in received_.
      if (!readSome(deadline)) return closed_;
    }
    return false;
  }

 private:
  // One bounded wait and at most one receive. True means "look again", even when nothing was read;
  // false means the time is up or the connection has ended. A receive error counts as closed, just
  // as an orderly end does.
  bool readSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !loopback::WaitReady(fd_, loopback::Want::kRead, left)) return false;
    char buf[4096];
    const auto n = loopback::ReceiveNow(fd_, buf, sizeof buf);
    if (n == loopback::kWouldBlock) return true;
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(buf, static_cast<size_t>(n));
    return true;
  }

  loopback::Socket fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  // Bytes read but not yet matched by ReadUntil.
  std::string received_;
};

// A server with a tiny operation table of its own: the contract under test is the HTTP side.
class HttpShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bindings.startup = [](Shell&) -> Status { return {}; };
    bindings.beforeClose = [](Shell&) { return false; };
    bindings.shutdown = [this](Shell&) { shutdownCalls++; };
    bindings.call = [this](std::string_view op, const Json& args) -> CallResult {
      // Counted before the operation is looked at, so even an unknown name shows up; a count of 0
      // proves that a request never reached the table.
      calls++;
      if (op == "Ping") return {CallResult::Code::kOk, "pong", {}};
      if (op == "Echo") return {CallResult::Code::kOk, args, {}};
      if (op == "Nothing") return {CallResult::Code::kOk, nullptr, {}};
      if (op == "Fail") return {CallResult::Code::kFailed, nullptr, "正文不能为空"};
      if (op == "Bad") return {CallResult::Code::kBadArguments, nullptr, "Bad takes 1 argument"};
      if (op == "Bytes") return {CallResult::Code::kOk, std::string("a\xff"), {}};
      // No test posts this operation itself; the folder it names is where the upload test looks
      // for files.
      if (op == "GetStorageRoot") return {CallResult::Code::kOk, storageRoot.string(), {}};
      return {CallResult::Code::kUnknownOperation, nullptr, "unknown operation"};
    };
    std::promise<void> ready;
    auto readyFuture = ready.get_future();
    // headTimeout is copied into the options here, so a derived fixture has to set it before
    // calling this SetUp. The body limit is 1 MiB, which the size tests deliberately exceed.
    shell = std::make_unique<HttpShell>(ServeOptions{
        .port = 0,
        .token = kToken,
        .onReady =
            [&ready](const std::string& u) {
              // Written before set_value, so the test thread sees the finished URL once its wait
              // returns. That wait also keeps the local promise alive while the callback uses it.
              url = u;
              ready.set_value();
            },
        .maxBodyBytes = 1 << 20,
        .headTimeout = headTimeout,
    });
    runner = std::thread([this] { ran = shell->Run(bindings); });
    readyFuture.wait();
    client = std::make_unique<httplib::Client>("127.0.0.1", shell->port());
  }

  // The join has to come before the checks: ran is a plain member written by the runner thread. A
  // test may already have called Quit itself, and shutdown must still have run exactly once.
  void TearDown() override {
    shell->Quit();
    runner.join();
    EXPECT_TRUE(ran.has_value());
    EXPECT_EQ(shutdownCalls, 1);
    // Removing a folder that was never created is not an error, so tests without uploads need no
    // special case.
    std::filesystem::remove_all(storageRoot);
  }

  // Headers passed in replace the default ones, token included. The result is empty when no reply
  // came, hence the ASSERT_TRUE before each use.
  httplib::Result post(const std::string& op, const std::string& body,
                       const httplib::Headers& headers = {{"X-Hamlo-Token", kToken}}) {
    return client->Post("/api/call/" + op, headers, body, "application/json");
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(shell->port()); }

  // Static, so the ready callback can assign it without capturing the fixture.
  static inline std::string url;
  std::chrono::milliseconds headTimeout{5000};
  // The process id keeps test processes running side by side out of each other's folder; within
  // one process the tests run in turn and TearDown clears it.
  const std::filesystem::path storageRoot =
      std::filesystem::temp_directory_path() / ("hamlo-http-" + std::to_string(CurrentProcessId()));
  Bindings bindings;
  std::unique_ptr<HttpShell> shell;
  std::thread runner;
  Status ran;
  // Atomic because calls are counted on the server's worker threads and read on the test's thread.
  std::atomic<int> calls{0};
  int shutdownCalls = 0;
  std::unique_ptr<httplib::Client> client;
};

Json bodyOf(const httplib::Result& res) { return Json::parse(res->body); }

TEST_F(HttpShellTest, ReadyLineNamesPortAndToken) {
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(shell->port()) + "/#token=s3cret");
}

TEST_F(HttpShellTest, CallsMapOntoStatuses) {
  struct Case {
    std::string op, body;
    int status;
    std::string want;
  } cases[] = {
      {"Ping", "[]", 200, R"("pong")"},
      {"Ping", "", 200, R"("pong")"},
      {"Echo", R"([1,"两",true,null,["a"]])", 200, R"([1,"两",true,null,["a"]])"},
      {"Nothing", "[]", 200, "null"},
      {"Bytes", "[]", 200, "\"a\xEF\xBF\xBD\""},  // invalid UTF-8 replaced, not a failure
      {"Fail", "[]", 400, R"({"error":"正文不能为空"})"},
      {"Bad", "[]", 400, R"({"error":"Bad takes 1 argument"})"},
      {"Nope", "[]", 404, R"({"error":"unknown operation"})"},
  };
  // The empty body in the second Ping row stands for an empty argument list.
  for (const auto& c : cases) {
    auto res = post(c.op, c.body);
    ASSERT_TRUE(res) << c.op;
    EXPECT_EQ(res->status, c.status) << c.op;
    EXPECT_EQ(res->body, c.want) << c.op;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.op;
  }

  // A long paste from a client that labels its body as a form, or not at all.
  const std::string text(100000, 'x');
  // httplib by default caps form-labelled bodies at 8 KiB, far below these 100,000 characters.
  for (const char* type : {"application/x-www-form-urlencoded", ""}) {
    auto res =
        client->Post("/api/call/Echo", {{"X-Hamlo-Token", kToken}}, "[\"" + text + "\"]", type);
    ASSERT_TRUE(res) << type;
    EXPECT_EQ(res->status, 200) << type;
    // Two brackets and two quotes surround the text, so 100,000 characters come back as 100,004
    // bytes; a cut-off echo would fail here even with status 200.
    EXPECT_EQ(res->body.size(), text.size() + 4) << type;
  }
}

TEST_F(HttpShellTest, BadRequestsAreRefusedBeforeAnyOperationRuns) {
  struct Case {
    std::string name, body;
    httplib::Headers headers;
    int status;
    std::string errorHas;
  } cases[] = {
      {"malformed JSON", "[1,", {{"X-Hamlo-Token", kToken}}, 400, "malformed JSON"},
      {"object, not array", R"({"a":1})", {{"X-Hamlo-Token", kToken}}, 400, "JSON array"},
      {"deep nesting",
       std::string(100000, '[') + std::string(100000, ']'),
       {{"X-Hamlo-Token", kToken}},
       400,
       "nested deeper"},
      {"no token", "[]", {}, 401, "token"},
      {"wrong token", "[]", {{"X-Hamlo-Token", "s3creT"}}, 401, "token"},
      {"token prefix", "[]", {{"X-Hamlo-Token", "s3cre"}}, 401, "token"},
      {"foreign host", "[]", {{"X-Hamlo-Token", kToken}, {"Host", "evil.example:80"}}, 403, "Host"},
      {"rebound name, our port",
       "[]",
       {{"X-Hamlo-Token", kToken}, {"Host", "evil.example:" + std::to_string(shell->port())}},
       403,
       "Host"},
      {"huge body", std::string(2 << 20, ' '), {{"X-Hamlo-Token", kToken}}, 413, "内容太大"},
  };
  // Each row spoils one thing only. The wrong tokens are near misses, one differing in the case of
  // its last letter and one a letter short. The deep nesting is 200,000 bytes, under the 1 MiB
  // limit, so it is refused for its depth and not its size. The rebound host carries the right
  // port, so a check of the port alone would let it through.
  for (const auto& c : cases) {
    auto res = post("Echo", c.body, c.headers);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_NE(bodyOf(res).value("error", "").find(c.errorHas), std::string::npos)
        << c.name << ": " << res->body;
  }
  EXPECT_EQ(calls, 0);
  // Still serving.
  auto res = post("Ping", "[]");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(HttpShellTest, ServesTheEmbeddedPage) {
  auto res = client->Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(res->body.find("<html"), std::string::npos);
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");

  // The page may run its own files only, and reach nothing but its own origin.
  const std::string policy = res->get_header_value("Content-Security-Policy");
  EXPECT_THAT(policy, HasSubstr("default-src 'none'"));
  // The semicolon is part of the check: it shows that no further source follows 'self' for
  // scripts.
  EXPECT_THAT(policy, HasSubstr("script-src 'self';"));
  EXPECT_THAT(policy, HasSubstr("connect-src 'self'"));
  EXPECT_THAT(policy, HasSubstr("frame-ancestors 'none'"));
  for (const char* loose : {"unsafe", "http", "*", "blob:"}) {
    EXPECT_THAT(policy, Not(HasSubstr(loose))) << policy;
  }

  // Names under assets/ carry a hash of their bytes: the browser keeps them for good.
  for (const Asset& asset : Assets()) {
    if (asset.path == "index.html") continue;
    auto file = client->Get("/" + std::string(asset.path));
    ASSERT_TRUE(file) << asset.path;
    EXPECT_EQ(file->status, 200) << asset.path;
    // 31536000 seconds is 365 days. Files outside assets/ keep their name when their bytes change,
    // so the browser has to ask again.
    EXPECT_EQ(file->get_header_value("Cache-Control"), asset.path.starts_with("assets/")
                                                           ? "public, max-age=31536000, immutable"
                                                           : "no-cache")
        << asset.path;
  }

  const std::string etag = res->get_header_value("ETag");
  // The tag came from "/" and is offered for "/index.html": both paths must serve the same page
  // under the same tag.
  auto again = client->Get("/index.html", {{"If-None-Match", etag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  auto missing = client->Get("/no/such/file.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // The Host check covers the page too, not just the calls.
  auto foreign = client->Get("/", {{"Host", "evil.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
}

TEST_F(HttpShellTest, EventsArriveInOrderUntilTheClientLeaves) {
  auto unauthorised = client->Get("/api/events?token=wrong");
  ASSERT_TRUE(unauthorised);
  EXPECT_EQ(unauthorised->status, 401);

  std::promise<void> subscribed;
  std::string received;
  std::thread listener([&] {
    httplib::Client events("127.0.0.1", shell->port());
    bool opened = false;
    events.Get(std::string("/api/events?token=") + kToken, [&](const char* data, size_t length) {
      received.append(data, length);
      // Searches all that was received so far, as the greeting may be split over several chunks.
      // The flag matters because a second set_value would throw.
      if (!opened && received.find(": connected\n\n") != std::string::npos) {
        opened = true;
        subscribed.set_value();
      }
      // Returning false makes httplib drop the request, so the client is the one that leaves,
      // after the third event.
      return received.find("event: third") == std::string::npos;
    });
  });
  // Emitting before the greeting arrived could put an event ahead of the subscription.
  subscribed.get_future().wait();
  shell->Emit("item-saved", Json{{"ids", {1, 2}}});
  shell->Emit("attachments-updated", Json{{"itemId", 7}});
  shell->Emit("third", nullptr);
  // The listener thread writes received, so it may be read only after this join.
  listener.join();
  // One search for the three events as a single block proves their order, and that nothing came
  // between them.
  EXPECT_NE(received.find("event: item-saved\ndata: {\"ids\":[1,2]}\n\n"
                          "event: attachments-updated\ndata: {\"itemId\":7}\n\n"
                          "event: third\ndata: null\n\n"),
            std::string::npos)
      << received;
  // The stream that left is gone; emitting still works.
  shell->Emit("after", nullptr);
}

TEST_F(HttpShellTest, QuitEndsOpenEventStreams) {
  std::promise<void> subscribed;
  std::thread listener([&] {
    httplib::Client events("127.0.0.1", shell->port());
    bool opened = false;
    events.Get(std::string("/api/events?token=") + kToken, [&](const char*, size_t) {
      if (!opened) {
        opened = true;
        subscribed.set_value();
      }
      // The client never gives up by itself, so only the server can end this stream.
      return true;
    });
  });
  subscribed.get_future().wait();
  shell->Quit();
  // Run has to return while the client still holds its stream open; the listener then ends because
  // the server closed the connection.
  runner.join();
  listener.join();
  runner = std::thread([] {});  // TearDown joins again
}

TEST_F(HttpShellTest, RepliesGoOutUncompressed) {
  // Compression costs far more time than a loopback connection saves (brotli: 21 ms -> 238 ms
  // for a search), whatever the browser offers to accept.
  const httplib::Headers offer = {{"Accept-Encoding", "br, gzip, deflate"},
                                  {"X-Hamlo-Token", kToken}};
  auto page = client->Get("/", offer);
  ASSERT_TRUE(page);
  // httplib's client can unpack a compressed reply by itself, so the body alone would not reveal
  // compression; the header does. The server gets this effect by erasing Accept-Encoding once the
  // head is parsed.
  EXPECT_FALSE(page->has_header("Content-Encoding")) << page->get_header_value("Content-Encoding");
  EXPECT_EQ(page->body, FindAsset("index.html")->bytes);

  const std::string longText(20000, 'x');
  auto call = post("Echo", "[\"" + longText + "\"]", offer);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 200);
  EXPECT_FALSE(call->has_header("Content-Encoding")) << call->get_header_value("Content-Encoding");
  EXPECT_EQ(call->body.size(), longText.size() + 4);
}

TEST_F(HttpShellTest, StalledHeadsAndOpenStreamsLeaveRoomForCalls) {
  // More stalled heads and more open event streams than there are call workers.
  std::vector<std::unique_ptr<RawConnection>> stalled, streams;
  for (int i = 0; i < 40; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(shell->port()));
    // The head stops after the Host line, without the blank line that ends it, so the connection
    // waits in the doorway and takes up no worker.
    ASSERT_TRUE(stalled.back()->Send("POST /api/call/Ping HTTP/1.1\r\nHost: " + host() + "\r\n"));
  }
  for (int i = 0; i < 40; ++i) {
    streams.push_back(std::make_unique<RawConnection>(shell->port()));
    ASSERT_TRUE(streams.back()->Send(std::string("GET /api/events?token=") + kToken +
                                     " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
  }
  // Waiting for each greeting proves that all 40 streams are being served at the same time, not
  // queued behind one another, before the call is tried.
  for (auto& stream : streams) {
    ASSERT_TRUE(stream->ReadUntil(": connected\n\n", std::chrono::seconds(20)));
  }
  client->set_read_timeout(20, 0);
  auto res = post("Ping", "[]");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);

  // Every stream still hears events.
  shell->Emit("item-saved", Json{{"ids", {1}}});
  for (auto& stream : streams) {
    EXPECT_TRUE(stream->ReadUntil("event: item-saved\n", std::chrono::seconds(20)));
  }
}

TEST_F(HttpShellTest, AHundredConnectionsAtOnceAreAllAnswered) {
  std::vector<std::unique_ptr<RawConnection>> connections;
  // All connections are opened before any request is sent, so the burst meets the listen backlog
  // that Bind raises above httplib's 5.
  for (int i = 0; i < 100; ++i) {
    connections.push_back(std::make_unique<RawConnection>(shell->port()));
  }
  const std::string ping = "POST /api/call/Ping HTTP/1.1\r\nHost: " + host() +
                           "\r\nX-Hamlo-Token: " + kToken +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  // Every request is out before the first reply is read, so the server has them all pending
  // together.
  for (auto& c : connections) ASSERT_TRUE(c->Send(ping));
  for (auto& c : connections) {
    EXPECT_TRUE(c->ReadUntil("\"pong\"", std::chrono::seconds(20)));
  }
}

// Every upload folder's files, with their sizes.
std::map<std::string, uintmax_t> uploadedFiles(const std::filesystem::path& root) {
  // Keyed by file name alone: equal names in different folders would fall into one entry, so the
  // tests upload under distinct names.
  std::map<std::string, uintmax_t> files;
  std::error_code ec;
  // With the error code, a missing uploads folder gives an empty map instead of an exception; the
  // upload test polls before the folder need exist.
  for (std::filesystem::recursive_directory_iterator it(root / "uploads", ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files[it->path().filename().string()] = it->file_size();
  }
  return files;
}

TEST_F(HttpShellTest, UploadsGoToDiskAsTheyArrive) {
  // 256 KiB, so both halves make 512 KiB and stay under the 1 MiB limit.
  const std::string half(256 << 10, 'a');
  RawConnection c(shell->port());
  ASSERT_TRUE(c.Send("POST /api/upload?name=big.bin HTTP/1.1\r\nHost: " + host() +
                     "\r\nX-Hamlo-Token: " + kToken +
                     "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(2 * half.size()) + "\r\n\r\n" + half));
  // The first half is on disk before the second is sent: an upload is never held whole.
  bool halfOnDisk = false;
  // Up to 2000 rounds of 10 ms, about 20 seconds. A file that is not there yet reads as size 0
  // through the map's operator[].
  for (int i = 0; i < 2000 && !halfOnDisk; ++i) {
    halfOnDisk = uploadedFiles(storageRoot)["big.bin"] == half.size();
    if (!halfOnDisk) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(halfOnDisk);
  ASSERT_TRUE(c.Send(half));
  ASSERT_TRUE(c.ReadUntil("\"path\"", std::chrono::seconds(20)));
  EXPECT_EQ(uploadedFiles(storageRoot)["big.bin"], 2 * half.size());

  // Past the limit: refused, and nothing of it stays behind.
  auto tooLarge = client->Post("/api/upload?name=huge.bin", {{"X-Hamlo-Token", kToken}},
                               std::string((1 << 20) + 1, 'b'), "application/octet-stream");
  ASSERT_TRUE(tooLarge);
  EXPECT_EQ(tooLarge->status, 413);
  EXPECT_THAT(bodyOf(tooLarge).value("error", ""), HasSubstr("内容太大"));
  // The one file left is big.bin from above.
  EXPECT_EQ(uploadedFiles(storageRoot).size(), 1u);
}

class HttpShellShortHeadTest : public HttpShellTest {
 protected:
  void SetUp() override {
    // Has to precede the base SetUp, which copies the value into the server's options.
    headTimeout = std::chrono::milliseconds(300);
    HttpShellTest::SetUp();
  }
};

TEST_F(HttpShellShortHeadTest, AHeadThatNeverEndsLosesItsConnection) {
  // A byte every 50 ms keeps every single read quick; the head as a whole must still end in
  // time.
  RawConnection slow(shell->port());
  ASSERT_TRUE(slow.Send("POST /api/call/Ping HTTP/1.1\r\n"));
  bool dropped = false;
  // At most 400 rounds of about 50 ms, some 20 seconds, though the 300 ms limit should end it
  // within a few. The few hundred bytes sent stay far below the 32 KiB head limit, so the drop
  // comes from time and not from size.
  for (int i = 0; i < 400 && !dropped; ++i) {
    // A send can still succeed just after the peer has closed, so the read side is checked as
    // well.
    dropped = !slow.Send("X") || slow.ClosedWithin(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(dropped);

  // A head that arrives whole is answered as ever, on a connection that stays for the next.
  RawConnection quick(shell->port());
  const std::string ping = "POST /api/call/Ping HTTP/1.1\r\nHost: " + host() +
                           "\r\nX-Hamlo-Token: " + kToken + "\r\nContent-Length: 2\r\n\r\n[]";
  // The body is exactly the 2 bytes announced, so the server knows where the request ends and can
  // keep the connection for another.
  ASSERT_TRUE(quick.Send(ping));
  EXPECT_TRUE(quick.ReadUntil("\"pong\"", std::chrono::seconds(20)));
  ASSERT_TRUE(quick.Send(ping));
  // The first ReadUntil discarded everything up to its match, so this one can only be met by a
  // second reply.
  EXPECT_TRUE(quick.ReadUntil("\"pong\"", std::chrono::seconds(20)));
}

TEST(HttpShellBrowserMode, RandomTokensAreLongAndDiffer) {
  const std::string a = RandomToken(), b = RandomToken();
  // 32 bytes at two hex digits each make 64 characters.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace hamlo::shell
