#include "shell/http/loopback_server.h"

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "shell/http/loopback_socket.h"

namespace hamlo::shell {

namespace {

using Clock = std::chrono::steady_clock;

// Our page's heads are well under 2 KiB; httplib itself refuses a request line over 8 KiB.
constexpr size_t kMaxHeadBytes = 32 << 10;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

thread_local bool onStreamThread = false;

bool headComplete(const std::string& buffered) {
  return buffered.find(kHeadEnd) != std::string::npos;
}

// httplib's accept loop hands each connection over at once; the doorway takes it from there.
class HandOver : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

struct LoopbackServer::Connection {
  explicit Connection(loopback::Socket fd) : fd(fd) {}
  ~Connection() { loopback::Close(fd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const loopback::Socket fd;
  // Bytes read from the socket that no request has consumed yet.
  std::string buffered;
  size_t answered = 0;
};

// The socket as httplib reads and writes it: first the bytes the doorway already read, then
// the socket itself, each wait bounded by the server's time-outs.
class LoopbackServer::ConnectionStream final : public httplib::Stream {
 public:
  // httplib hands its time-outs over as these four numbers.
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
  ConnectionStream(Connection& connection, time_t readSec, time_t readUsec, time_t writeSec,
                   time_t writeUsec)
      : c_(connection),
        readTimeout_(std::chrono::seconds(readSec) + std::chrono::microseconds(readUsec)),
        writeTimeout_(std::chrono::seconds(writeSec) + std::chrono::microseconds(writeUsec)) {}

  bool is_readable() const override {
    return offset_ < c_.buffered.size() ||
           loopback::WaitReady(c_.fd, loopback::Want::kRead, readTimeout_);
  }
  bool is_writable() const override {
    return loopback::WaitReady(c_.fd, loopback::Want::kWrite, writeTimeout_);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ < c_.buffered.size()) {
      const size_t n = std::min(size, c_.buffered.size() - offset_);
      std::memcpy(ptr, c_.buffered.data() + offset_, n);
      offset_ += n;
      consumed_ += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      if (!loopback::WaitReady(c_.fd, loopback::Want::kRead, readTimeout_)) return -1;
      const auto n = loopback::ReceiveNow(c_.fd, ptr, size);
      if (n == loopback::kWouldBlock) continue;
      if (n > 0) consumed_ += static_cast<size_t>(n);
      return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      if (!loopback::WaitReady(c_.fd, loopback::Want::kWrite, writeTimeout_)) return -1;
      const auto n = loopback::SendNow(c_.fd, ptr, size);
      if (n == loopback::kWouldBlock) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    loopback::AddressOf(c_.fd, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    loopback::AddressOf(c_.fd, false, ip, port);
  }
  socket_t socket() const override { return static_cast<socket_t>(c_.fd); }

  // Called once the head is parsed: what follows is the body, whose length decides whether
  // the connection can carry another request.
  void HeadRead(const httplib::Request& req) {
    headRead_ = true;
    headBytes_ = consumed_;
    if (req.has_header("Transfer-Encoding")) {
      bodyLength_ = std::nullopt;
    } else {
      bodyLength_ = req.get_header_value<uint64_t>("Content-Length");
    }
  }

  // Drops what the request consumed; whatever stays buffered begins the next request.
  void Settle() {
    c_.buffered.erase(0, std::min(offset_, c_.buffered.size()));
    offset_ = 0;
  }

  // The request was read to its end, so the next byte on the connection starts a new head.
  // A chunked body's end is not tracked: such a connection is closed.
  bool RequestReadWhole() const {
    return headRead_ && bodyLength_ && consumed_ - headBytes_ == *bodyLength_;
  }

 private:
  Connection& c_;
  const std::chrono::microseconds readTimeout_, writeTimeout_;
  size_t offset_ = 0;
  size_t consumed_ = 0;
  bool headRead_ = false;
  size_t headBytes_ = 0;
  std::optional<uint64_t> bodyLength_;
};

// One thread and a poller holding every connection that has no complete request head yet.
class LoopbackServer::Doorway {
 public:
  using Dispatch = std::function<void(const std::shared_ptr<Connection>&)>;

  Doorway(std::chrono::milliseconds headTimeout, Dispatch dispatch)
      : headTimeout_(headTimeout), dispatch_(std::move(dispatch)) {
    thread_ = std::thread([this] { run(); });
  }

  ~Doorway() { Close(); }

  // Takes a connection until its next head is complete or `idle` passes without a byte of it.
  void Enter(std::shared_ptr<Connection> connection, Clock::duration idle) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;  // the connection closes with its last reference
      arriving_.push_back({std::move(connection), Clock::now() + idle});
    }
    poller_.Wake();
  }

  // Ends the thread and closes every waiting connection; later arrivals are closed at once.
  void Close() {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
    }
    poller_.Wake();
    thread_.join();
    waiting_.clear();
    deadlines_.clear();
  }

 private:
  struct Waiting {
    std::shared_ptr<Connection> connection;
    Clock::time_point deadline;
  };

  void run() {
    std::vector<loopback::Socket> ready;
    for (;;) {
      int timeout = -1;
      if (!deadlines_.empty()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now())
                .count();
        timeout = left > 0 ? static_cast<int>(std::min<long long>(left, 60'000)) : 0;
      }
      ready.clear();
      // The wake-up is consumed inside the wait, before the arrivals are taken below: an
      // arrival after that rings again, so none is left waiting for the next event.
      poller_.Wait(timeout, ready);
      std::vector<Waiting> arrived;
      {
        std::lock_guard lock(mu_);
        if (closed_) return;
        arrived.swap(arriving_);
      }
      for (auto& a : arrived) admit(std::move(a));
      for (const loopback::Socket fd : ready) readFrom(fd);
      const auto now = Clock::now();
      while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        forget(deadlines_.begin()->second);
      }
    }
  }

  void admit(Waiting w) {
    // A pipelined request may already be here whole.
    if (headComplete(w.connection->buffered)) {
      dispatch_(w.connection);
      return;
    }
    const loopback::Socket fd = w.connection->fd;
    if (!poller_.Watch(fd)) return;
    deadlines_.insert({w.deadline, fd});
    waiting_.emplace(fd, std::move(w));
  }

  void readFrom(loopback::Socket fd) {
    auto it = waiting_.find(fd);
    if (it == waiting_.end()) return;
    Connection& c = *it->second.connection;
    const bool wasEmpty = c.buffered.empty();
    bool ended = false;
    char chunk[4096];
    while (c.buffered.size() < kMaxHeadBytes) {
      const auto got = loopback::ReceiveNow(fd, chunk, sizeof chunk);
      if (got > 0) {
        c.buffered.append(chunk, static_cast<size_t>(got));
        continue;
      }
      ended = got != loopback::kWouldBlock;
      break;
    }
    if (headComplete(c.buffered)) {
      const auto connection = std::move(it->second.connection);
      forget(fd);
      dispatch_(connection);
      return;
    }
    if (ended) {
      forget(fd);
      return;
    }
    if (c.buffered.size() >= kMaxHeadBytes) {
      static constexpr std::string_view kTooLarge =
          "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
          "Content-Length: 0\r\n\r\n";
      (void)loopback::SendNow(fd, kTooLarge.data(), kTooLarge.size());
      forget(fd);
      return;
    }
    // The first bytes of a head on a kept-alive connection: from now on it is a head that
    // must be complete in time.
    if (wasEmpty && !c.buffered.empty()) {
      const auto deadline = Clock::now() + headTimeout_;
      deadlines_.erase({it->second.deadline, fd});
      it->second.deadline = deadline;
      deadlines_.insert({deadline, fd});
    }
  }

  // Stops watching a connection; it closes once nothing else holds it.
  void forget(loopback::Socket fd) {
    auto it = waiting_.find(fd);
    if (it == waiting_.end()) return;
    poller_.Forget(fd);
    deadlines_.erase({it->second.deadline, fd});
    waiting_.erase(it);
  }

  const Clock::duration headTimeout_;
  const Dispatch dispatch_;
  loopback::Poller poller_;
  std::thread thread_;

  std::mutex mu_;
  bool closed_ = false;
  std::vector<Waiting> arriving_;

  // Owned by the doorway's thread.
  std::map<loopback::Socket, Waiting> waiting_;
  std::set<std::pair<Clock::time_point, loopback::Socket>> deadlines_;
};

LoopbackServer::LoopbackServer(Limits limits) : limits_(std::move(limits)) {
  new_task_queue = [] { return new HandOver; };
}

LoopbackServer::~LoopbackServer() { Drain(); }

bool LoopbackServer::OnStreamThread() { return onStreamThread; }

int LoopbackServer::Bind(const std::string& host, int port) {
  if (port == 0) {
    port = bind_to_any_port(host);
  } else if (!bind_to_port(host, port)) {
    return -1;
  }
  if (port <= 0) return -1;
  // httplib listens with a backlog of 5: a page's burst of connections overflowed it, and each
  // connection over it waited a second for its connect to be retried.
  loopback::ListenWithLongestBacklog(static_cast<loopback::Socket>(svr_sock_.load()));
  return port;
}

bool LoopbackServer::Listen() {
  if (!started_) {
    started_ = true;
    workers_ = std::make_unique<httplib::ThreadPool>(limits_.callWorkers);
    doorway_ = std::make_unique<Doorway>(
        limits_.headTimeout, [this](const std::shared_ptr<Connection>& c) { dispatch(c); });
  }
  return listen_after_bind();
}

void LoopbackServer::Drain() {
  if (!started_ || drained_) return;
  drained_ = true;
  doorway_->Close();
  workers_->shutdown();
  std::unique_lock lock(streamsMu_);
  streamsChanged_.wait(lock, [this] { return streams_ == 0; });
}

bool LoopbackServer::process_and_close_socket(socket_t sock) {
  const auto fd = static_cast<loopback::Socket>(sock);
  loopback::Adopt(fd);
  doorway_->Enter(std::make_shared<Connection>(fd), limits_.headTimeout);
  return true;
}

bool LoopbackServer::isStreamRequest(const std::string& head) const {
  const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  const std::string prefix = "GET " + limits_.streamPath;
  if (!line.starts_with(prefix)) return false;
  const char next = line.size() > prefix.size() ? line[prefix.size()] : '\0';
  return next == ' ' || next == '?';
}

void LoopbackServer::dispatch(const std::shared_ptr<Connection>& connection) {
  if (isStreamRequest(connection->buffered)) {
    std::unique_lock lock(streamsMu_);
    if (streams_ < limits_.maxStreams) {
      ++streams_;
      lock.unlock();
      try {
        std::thread([this, connection] {
          onStreamThread = true;
          serve(connection);
          std::lock_guard done(streamsMu_);
          --streams_;
          streamsChanged_.notify_all();
        }).detach();
        return;
      } catch (const std::system_error&) {
        // No thread to be had: the worker below refuses the stream.
        std::lock_guard undo(streamsMu_);
        --streams_;
      }
    }
  }
  workers_->enqueue([this, connection] { serve(connection); });
}

void LoopbackServer::serve(const std::shared_ptr<Connection>& connection) {
  Connection& c = *connection;
  ConnectionStream stream(c, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                          write_timeout_usec_);
  const bool last = c.answered + 1 >= keep_alive_max_count_;
  bool closedByPeer = false;
  const bool answered =
      process_request(stream, last, closedByPeer, [&stream](httplib::Request& req) {
        stream.HeadRead(req);
        req.headers.erase("Accept-Encoding");
      });
  ++c.answered;
  stream.Settle();
  if (!answered || last || closedByPeer || !stream.RequestReadWhole() || !is_running()) return;
  doorway_->Enter(connection, std::chrono::seconds(keep_alive_timeout_sec_));
}

}  // namespace hamlo::shell
