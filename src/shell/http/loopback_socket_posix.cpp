/*
 * Answers the loopback socket calls straight from POSIX and epoll. The functions on a single
 * socket keep no state and leave its blocking mode alone: each receive or send asks by flag not to
 * wait, and WaitReady does the waiting when a caller wants it. A Poller holds two descriptors, an
 * epoll set and an eventfd registered in it, so one epoll_wait covers both the watched sockets and
 * a Wake from another thread.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "shell/http/loopback_socket.h"
#include "shell/http/socket_address.h"

namespace hamlo::shell::loopback {

namespace {

using Clock = std::chrono::steady_clock;

int fdOf(Socket s) { return static_cast<int>(s); }

// Reads errno, so it must run directly after the call whose result it is given.
std::ptrdiff_t outcome(ssize_t n) {
  if (n >= 0) return n;
  return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
}

}  // namespace

void Adopt(Socket s) {
  // httplib accepts without close-on-exec.
  ::fcntl(fdOf(s), F_SETFD, FD_CLOEXEC);
}

void Close(Socket s) {
  ::shutdown(fdOf(s), SHUT_RDWR);
  ::close(fdOf(s));
}

void ListenWithLongestBacklog(Socket listening) { ::listen(fdOf(listening), SOMAXCONN); }

bool WaitReady(Socket s, Want want, std::chrono::microseconds timeout) {
  const short events = want == Want::kRead ? POLLIN : POLLOUT;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Worked out anew on each turn, so signals cannot stretch the deadline. Rounded up because
    // poll counts whole milliseconds: 300 µs left becomes 1, where truncation would give 0 and a
    // time-out too early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fdOf(s), events, 0};
    const int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::ptrdiff_t ReceiveNow(Socket s, char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fdOf(s), buffer, size, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    return outcome(n);
  }
}

std::ptrdiff_t SendNow(Socket s, const char* bytes, size_t size) {
  for (;;) {
    const ssize_t n = ::send(fdOf(s), bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return outcome(n);
  }
}

void AddressOf(Socket s, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  const int got = peer ? ::getpeername(fdOf(s), reinterpret_cast<sockaddr*>(&addr), &length)
                       : ::getsockname(fdOf(s), reinterpret_cast<sockaddr*>(&addr), &length);
  if (got == 0) DescribeAddress(addr, ip, port);
}

// An epoll set, and an eventfd in it that Wake writes to.
struct Poller::Impl {
  int epoll = -1;
  int wake = -1;
};

Poller::Poller() : impl_(std::make_unique<Impl>()) {
  impl_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->epoll < 0 || impl_->wake < 0) {
    // Kept before the closes, which may overwrite errno. The destructor does not run when the
    // constructor throws, so the descriptors are closed here.
    const int err = errno;
    if (impl_->epoll >= 0) ::close(impl_->epoll);
    if (impl_->wake >= 0) ::close(impl_->wake);
    throw std::system_error(err, std::generic_category(), "epoll");
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = impl_->wake;
  ::epoll_ctl(impl_->epoll, EPOLL_CTL_ADD, impl_->wake, &ev);
}

Poller::~Poller() {
  ::close(impl_->epoll);
  ::close(impl_->wake);
}

bool Poller::Watch(Socket s) {
  epoll_event ev{};
  // Level-triggered: a socket with unread bytes is reported by each Wait until it is read or
  // forgotten. Hang-ups and errors are reported unasked; EPOLLRDHUP adds a peer that ended only
  // its sending side.
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = fdOf(s);
  return ::epoll_ctl(impl_->epoll, EPOLL_CTL_ADD, fdOf(s), &ev) == 0;
}

void Poller::Forget(Socket s) { ::epoll_ctl(impl_->epoll, EPOLL_CTL_DEL, fdOf(s), nullptr); }

void Poller::Wake() {
  const uint64_t one = 1;
  (void)!::write(impl_->wake, &one, sizeof one);
}

void Poller::Wait(int timeoutMs, std::vector<Socket>& ready) {
  // At most 64 events a call; the rest stay pending for the next Wait. An interrupted wait gives
  // -1, which skips the loop and adds nothing.
  epoll_event events[64];
  const int n = ::epoll_wait(impl_->epoll, events, 64, timeoutMs);
  for (int i = 0; i < n; ++i) {
    const int fd = events[i].data.fd;
    if (fd == impl_->wake) {
      // Reading sets the counter back to zero, however many Wakes added to it; left unread, it
      // would end every later Wait at once.
      uint64_t count = 0;
      (void)!::read(impl_->wake, &count, sizeof count);
      continue;
    }
    ready.push_back(fd);
  }
}

}  // namespace hamlo::shell::loopback
