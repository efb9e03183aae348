#include <winsock2.h>
#include <ws2tcpip.h>
// windows.h after winsock2.h, or it brings the old winsock.h.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <system_error>

#include "shell/http/loopback_socket.h"
#include "shell/http/socket_address.h"

namespace hamlo::shell::loopback {

namespace {

using Clock = std::chrono::steady_clock;

SOCKET socketOf(Socket s) { return static_cast<SOCKET>(s); }

int clampedSize(size_t size) { return static_cast<int>(std::min<size_t>(size, INT_MAX)); }

std::ptrdiff_t outcome(int n) {
  if (n >= 0) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

// httplib starts Winsock for its own sockets; the poller's wake-up socket may come first.
void startWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

std::system_error socketError(const char* what) {
  return {WSAGetLastError(), std::system_category(), what};
}

}  // namespace

void Adopt(Socket s) {
  // Sockets are inheritable handles by default.
  SetHandleInformation(reinterpret_cast<HANDLE>(socketOf(s)), HANDLE_FLAG_INHERIT, 0);
  // Winsock has no per-call "don't wait": the socket itself stops waiting.
  u_long nonBlocking = 1;
  ioctlsocket(socketOf(s), FIONBIO, &nonBlocking);
}

void Close(Socket s) {
  ::shutdown(socketOf(s), SD_BOTH);
  ::closesocket(socketOf(s));
}

void ListenWithLongestBacklog(Socket listening) { ::listen(socketOf(listening), SOMAXCONN); }

bool WaitReady(Socket s, Want want, std::chrono::microseconds timeout) {
  const SHORT events = want == Want::kRead ? POLLRDNORM : POLLWRNORM;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  WSAPOLLFD p{socketOf(s), events, 0};
  const int n = WSAPoll(&p, 1, left > 0 ? static_cast<INT>(std::min<long long>(left, INT_MAX)) : 0);
  return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

std::ptrdiff_t ReceiveNow(Socket s, char* buffer, size_t size) {
  return outcome(::recv(socketOf(s), buffer, clampedSize(size), 0));
}

std::ptrdiff_t SendNow(Socket s, const char* bytes, size_t size) {
  return outcome(::send(socketOf(s), bytes, clampedSize(size), 0));
}

void AddressOf(Socket s, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  int length = sizeof addr;
  const int got = peer ? ::getpeername(socketOf(s), reinterpret_cast<sockaddr*>(&addr), &length)
                       : ::getsockname(socketOf(s), reinterpret_cast<sockaddr*>(&addr), &length);
  if (got == 0) DescribeAddress(addr, ip, port);
}

// WSAPoll over the watched sockets and a datagram socket connected to itself: Wake sends it a
// byte, which makes it readable. (Windows has no eventfd, and an event object cannot share a
// wait with WSAPoll.)
struct Poller::Impl {
  SOCKET wake = INVALID_SOCKET;
  std::vector<SOCKET> watched;
  std::vector<WSAPOLLFD> fds;  // rebuilt for each wait
};

Poller::Poller() : impl_(std::make_unique<Impl>()) {
  startWinsock();
  const SOCKET wake = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (wake == INVALID_SOCKET) throw socketError("wake-up socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof addr;
  u_long nonBlocking = 1;
  if (::bind(wake, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(wake, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
      ::connect(wake, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::ioctlsocket(wake, FIONBIO, &nonBlocking) != 0) {
    const auto error = socketError("wake-up socket");
    ::closesocket(wake);
    throw error;
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(wake), HANDLE_FLAG_INHERIT, 0);
  impl_->wake = wake;
}

Poller::~Poller() { ::closesocket(impl_->wake); }

bool Poller::Watch(Socket s) {
  impl_->watched.push_back(socketOf(s));
  return true;
}

void Poller::Forget(Socket s) {
  auto& watched = impl_->watched;
  watched.erase(std::remove(watched.begin(), watched.end(), socketOf(s)), watched.end());
}

void Poller::Wake() {
  // A full buffer already holds a wake-up.
  const char one = 1;
  (void)::send(impl_->wake, &one, 1, 0);
}

void Poller::Wait(int timeoutMs, std::vector<Socket>& ready) {
  auto& fds = impl_->fds;
  fds.clear();
  fds.push_back({impl_->wake, POLLRDNORM, 0});
  for (const SOCKET s : impl_->watched) fds.push_back({s, POLLRDNORM, 0});
  const int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  if (n <= 0) return;
  if (fds[0].revents != 0) {
    char drained[64];
    while (::recv(impl_->wake, drained, sizeof drained, 0) > 0) {
    }
  }
  for (size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents != 0) ready.push_back(static_cast<Socket>(fds[i].fd));
  }
}

}  // namespace hamlo::shell::loopback
