// shell/http/socket_address.h
//
// The text form and port of a socket address, for both platforms' loopback sockets. Include it
// after the platform's own socket headers (sockaddr_storage, inet_ntop, ntohs). Internal to
// shell/http.
#pragma once

#include <string>

namespace hamlo::shell::loopback {

// IPv4 and IPv6; anything else leaves ip empty and port as it was.
inline void DescribeAddress(const sockaddr_storage& addr, std::string& ip, int& port) {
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

}  // namespace hamlo::shell::loopback
