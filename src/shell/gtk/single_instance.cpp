/*
 * Binds an abstract Unix socket whose name is derived from the user id and a hashed key, so the
 * kernel lets one process hold it. When the bind fails, Claim connects to the same address as a
 * client, sends a raise line and reports false. In the holder, the GLib main loop calls onRequest
 * for a waiting connection, which checks the peer's user, reads one line and passes it to the
 * stored handlers.
 */
#include "shell/gtk/single_instance.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include <glib-unix.h>

namespace hamlo::shell {

SingleInstance::~SingleInstance() {
  // The source goes before the descriptor, so the main loop never polls a closed one.
  if (source_ != 0) g_source_remove(source_);
  if (fd_ >= 0) ::close(fd_);
}

bool SingleInstance::Claim(const std::string& key, Handlers handlers) {
  handlers_ = std::move(handlers);
  // FNV-1a of the key: stable across builds, so the desktop suite can name it too.
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  const std::string name = "hamlo-" + std::to_string(getuid()) + "-" + hex;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), std::min(name.size(), sizeof addr.sun_path - 2));
  // The leading zero byte marks the name as abstract, and the length must be exact because
  // trailing zeros would count as part of it. For uid 1000 the name has 6+4+1+16 = 27 bytes.
  const socklen_t len = offsetof(sockaddr_un, sun_path) + 1 + name.size();
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return true;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 4) == 0) {
    source_ = g_unix_fd_add(fd_, G_IO_IN, onRequest, this);
    return true;
  }
  ::close(fd_);
  // Keeps the destructor from closing a descriptor number that may since have been reused.
  fd_ = -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
    const char msg[] = "raise\n";
    (void)!::write(fd, msg, sizeof msg - 1);
    ::close(fd);
    return false;
  }
  if (fd >= 0) ::close(fd);
  // Nobody answered, so this start goes ahead without listening.
  return true;
}

gboolean SingleInstance::onRequest(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return G_SOURCE_CONTINUE;
  // An abstract socket has no file permissions: only this user's programs are heard, and none
  // of them may hold the main thread for long.
  ucred peer{};
  socklen_t peerSize = sizeof peer;
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 ||
      peer.uid != ::getuid()) {
    ::close(client);
    return G_SOURCE_CONTINUE;
  }
  const timeval patience{.tv_sec = 1, .tv_usec = 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::string line;
  char c;
  while (line.size() < (1 << 20) && ::read(client, &c, 1) == 1 && c != '\n') line += c;
  // The newline is not stored, and end of input or a timeout also ends the line.
  if (line == "raise") {
    self->handlers_.raise();
    ::close(client);
  } else if (self->handlers_.evaluate && line.starts_with("js ")) {
    self->handlers_.evaluate(client, line.substr(3));
  } else {
    ::close(client);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace hamlo::shell
