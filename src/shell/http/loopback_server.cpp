#include "shell/http/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// Waits until `fd` is ready for `events`, at most `timeout` (httplib's time-outs are whole
// seconds and microseconds).
bool waitReady(int fd, short events, time_t sec, time_t usec) {
  const auto deadline = Clock::now() + std::chrono::seconds(sec) + std::chrono::microseconds(usec);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  if (got != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

// httplib's accept loop hands each connection over at once; the doorway takes it from there.
class HandOver : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

struct LoopbackServer::Connection {
  explicit Connection(int fd) : fd(fd) {}
  ~Connection() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const int fd;
  // Bytes read from the socket that no request has consumed yet.
  std::string buffered;
  size_t answered = 0;
};

// The socket as httplib reads and writes it: first the bytes the doorway already read, then
// the socket itself, each wait bounded by the server's time-outs.
class LoopbackServer::ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(Connection& connection, time_t readSec, time_t readUsec, time_t writeSec,
                   time_t writeUsec)
      : c_(connection),
        readSec_(readSec),
        readUsec_(readUsec),
        writeSec_(writeSec),
        writeUsec_(writeUsec) {}

  bool is_readable() const override {
    return offset_ < c_.buffered.size() || waitReady(c_.fd, POLLIN, readSec_, readUsec_);
  }
  bool is_writable() const override { return waitReady(c_.fd, POLLOUT, writeSec_, writeUsec_); }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ < c_.buffered.size()) {
      const size_t n = std::min(size, c_.buffered.size() - offset_);
      std::memcpy(ptr, c_.buffered.data() + offset_, n);
      offset_ += n;
      consumed_ += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      if (!waitReady(c_.fd, POLLIN, readSec_, readUsec_)) return -1;
      const ssize_t n = ::recv(c_.fd, ptr, size, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n > 0) consumed_ += static_cast<size_t>(n);
      return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      if (!waitReady(c_.fd, POLLOUT, writeSec_, writeUsec_)) return -1;
      const ssize_t n = ::send(c_.fd, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    addressOf(c_.fd, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    addressOf(c_.fd, false, ip, port);
  }
  socket_t socket() const override { return c_.fd; }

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
  time_t readSec_, readUsec_, writeSec_, writeUsec_;
  size_t offset_ = 0;
  size_t consumed_ = 0;
  bool headRead_ = false;
  size_t headBytes_ = 0;
  std::optional<uint64_t> bodyLength_;
};

// One thread and an epoll set holding every connection that has no complete request head yet.
class LoopbackServer::Doorway {
 public:
  using Dispatch = std::function<void(const std::shared_ptr<Connection>&)>;

  Doorway(std::chrono::milliseconds headTimeout, Dispatch dispatch)
      : headTimeout_(headTimeout), dispatch_(std::move(dispatch)) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) throw std::system_error(errno, std::generic_category(), "epoll");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    thread_ = std::thread([this] { run(); });
  }

  ~Doorway() {
    Close();
    ::close(epoll_);
    ::close(wake_);
  }

  // Takes a connection until its next head is complete or `idle` passes without a byte of it.
  void Enter(std::shared_ptr<Connection> connection, Clock::duration idle) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;  // the connection closes with its last reference
      arriving_.push_back({std::move(connection), Clock::now() + idle});
    }
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  // Ends the thread and closes every waiting connection; later arrivals are closed at once.
  void Close() {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
    }
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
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
    std::vector<epoll_event> events(64);
    for (;;) {
      int timeout = -1;
      if (!deadlines_.empty()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now())
                .count();
        timeout = left > 0 ? static_cast<int>(std::min<long long>(left, 60'000)) : 0;
      }
      const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);
      std::vector<Waiting> arrived;
      {
        std::lock_guard lock(mu_);
        if (closed_) return;
        arrived.swap(arriving_);
      }
      for (auto& a : arrived) admit(std::move(a));
      for (int i = 0; i < n; ++i) {
        const int fd = events[static_cast<size_t>(i)].data.fd;
        if (fd == wake_) {
          uint64_t count = 0;
          (void)!::read(wake_, &count, sizeof count);
          continue;
        }
        readFrom(fd);
      }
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
    const int fd = w.connection->fd;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return;
    deadlines_.insert({w.deadline, fd});
    waiting_.emplace(fd, std::move(w));
  }

  void readFrom(int fd) {
    auto it = waiting_.find(fd);
    if (it == waiting_.end()) return;
    Connection& c = *it->second.connection;
    const bool wasEmpty = c.buffered.empty();
    bool ended = false;
    char chunk[4096];
    while (c.buffered.size() < kMaxHeadBytes) {
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got > 0) {
        c.buffered.append(chunk, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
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
      (void)!::send(fd, kTooLarge.data(), kTooLarge.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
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
  void forget(int fd) {
    auto it = waiting_.find(fd);
    if (it == waiting_.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    deadlines_.erase({it->second.deadline, fd});
    waiting_.erase(it);
  }

  const Clock::duration headTimeout_;
  const Dispatch dispatch_;
  int epoll_ = -1;
  int wake_ = -1;
  std::thread thread_;

  std::mutex mu_;
  bool closed_ = false;
  std::vector<Waiting> arriving_;

  // Owned by the doorway's thread.
  std::map<int, Waiting> waiting_;
  std::set<std::pair<Clock::time_point, int>> deadlines_;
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
  ::listen(svr_sock_, SOMAXCONN);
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
  // httplib accepts without close-on-exec; the extraction tool and the file opener must not
  // inherit a client's connection.
  ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  doorway_->Enter(std::make_shared<Connection>(sock), limits_.headTimeout);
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
