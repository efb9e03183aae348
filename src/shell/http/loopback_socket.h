// shell/http/loopback_socket.h
//
// The little the loopback server asks of the system's sockets, one implementation per platform:
// loopback_socket_posix.cpp (poll, and epoll with an eventfd to wake it) and
// loopback_socket_windows.cpp (Winsock's WSAPoll, woken by a datagram a socket sends itself).
// A socket is httplib's socket_t, a descriptor or a Windows SOCKET, carried as an intptr_t.
//
// Thread-safety: the functions may be called from any thread. A Poller belongs to the thread
// that waits on it; only Wake may be called from others.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hamlo::shell::loopback {

using Socket = std::intptr_t;

// Makes a connection httplib accepted ours: never inherited by a program the app starts (the
// extraction tool, the file opener), and ready for the calls below.
void Adopt(Socket s);
// Ends both directions and releases the socket.
void Close(Socket s);
// Lets as many connections queue to be accepted as the system allows.
void ListenWithLongestBacklog(Socket listening);

enum class Want { kRead, kWrite };
// Whether `s` becomes ready for `want`, or hung up or failed, within `timeout`.
bool WaitReady(Socket s, Want want, std::chrono::microseconds timeout);

// Receive and send without blocking: the byte count (0: the peer has ended, when receiving),
// kWouldBlock when the socket has nothing to give or no room now, kFailed otherwise. A send
// to a peer that has gone fails; it never raises a signal.
inline constexpr std::ptrdiff_t kWouldBlock = -2;
inline constexpr std::ptrdiff_t kFailed = -1;
std::ptrdiff_t ReceiveNow(Socket s, char* buffer, size_t size);
std::ptrdiff_t SendNow(Socket s, const char* bytes, size_t size);

// The address at the peer's end or at ours, as httplib's streams report it.
void AddressOf(Socket s, bool peer, std::string& ip, int& port);

// Sockets watched until bytes or a hang-up arrive, and a wake-up any thread may ring.
class Poller {
 public:
  // Throws std::system_error when the system refuses what the poller needs.
  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // False when the socket cannot be watched.
  bool Watch(Socket s);
  void Forget(Socket s);
  // Ends the current or the next Wait early.
  void Wake();
  // Waits up to `timeoutMs` (-1: without limit) and puts the watched sockets that have bytes,
  // or whose peer hung up or failed, into `ready`. Returns early, with none, on Wake.
  void Wait(int timeoutMs, std::vector<Socket>& ready);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hamlo::shell::loopback
