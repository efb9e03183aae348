/*
 * Asks getrandom repeatedly, since one call may give fewer bytes than asked or be interrupted by a
 * signal; other errors are printed and abort the program.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "util/random.h"

namespace hamlo {

void RandomBytes(std::span<unsigned char> bytes) {
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      std::perror("getrandom");
      std::abort();
    }
  }
}

}  // namespace hamlo
