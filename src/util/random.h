// util/random.h
//
// Unguessable bytes from the system's own cryptographic source, for secrets (browser mode's
// token) and names no one else can predict. One implementation per platform (random_posix.cpp,
// random_windows.cpp).
//
// Thread-safety: may be called from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace hamlo {

// Fills `bytes`; waits, if it must, until the system's source is ready. Never returns fewer
// bytes: a program without a random source cannot keep its secrets, so it ends instead.
void RandomBytes(std::span<unsigned char> bytes);

// `count` random bytes as lower-case hex, two characters a byte.
std::string RandomHex(size_t count);

}  // namespace hamlo
