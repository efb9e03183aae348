/*
 * Fills the buffer with one BCryptGenRandom call, whose algorithm handle may be null only with the
 * system-preferred flag. A failure prints the status and aborts.
 */
#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include "util/random.h"

namespace hamlo {

void RandomBytes(std::span<unsigned char> bytes) {
  const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) {
    std::fprintf(stderr, "BCryptGenRandom failed: 0x%08lx\n", static_cast<unsigned long>(status));
    std::abort();
  }
}

}  // namespace hamlo
