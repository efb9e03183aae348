// util/testing/png.h
//
// PNG files written by hand, for tests of the tools and paths that read pictures: a header that
// claims any size (a picture bomb costs nothing to write), and one real red pixel. For tests only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hamlo::testing {

inline std::string PngBigEndian(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A chunk: length, type, data and the CRC-32 of type and data.
inline std::string PngChunk(std::string_view type, std::string_view data) {
  const std::string body = std::string(type) + std::string(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : body) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return PngBigEndian(static_cast<uint32_t>(data.size())) + body + PngBigEndian(~crc);
}

inline std::string PngOf(uint32_t width, uint32_t height, std::string_view zlibData) {
  const std::string ihdr =
      PngBigEndian(width) + PngBigEndian(height) + std::string("\x08\x02\0\0\0", 5);
  return std::string("\x89PNG\r\n\x1A\n") + PngChunk("IHDR", ihdr) + PngChunk("IDAT", zlibData) +
         PngChunk("IEND", "");
}

// A well-formed PNG head that claims width × height, with one empty data chunk.
inline std::string ClaimedPng(uint32_t width, uint32_t height) { return PngOf(width, height, ""); }

// A one-pixel red PNG, its pixel data in a stored (uncompressed) deflate block.
inline std::string OnePixelPng() {
  const std::string row("\0\xFF\0\0", 4);  // filter byte, then red
  uint32_t a = 1, b = 0;
  for (unsigned char c : row) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return PngOf(1, 1,
               std::string("\x78\x01\x01\x04\x00\xFB\xFF", 7) + row + PngBigEndian(b << 16 | a));
}

}  // namespace hamlo::testing
