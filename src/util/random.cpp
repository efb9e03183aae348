/*
 * Draws the bytes first, then looks up each half byte in a digit table, high half first: 0x3f
 * gives "3f".
 */
#include "util/random.h"

#include <vector>

namespace hamlo {

std::string RandomHex(size_t count) {
  std::vector<unsigned char> bytes(count);
  RandomBytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * count);
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace hamlo
