// office-oxide/bytes.h
//
// Little-endian reads from untrusted binary data. A Cursor never reads past its data: a read
// that would leaves the cursor failed, returns 0 and makes every later read return 0, so a
// parser can read a whole structure and check ok() once.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace hamlo::oxide {

inline uint16_t LoadU16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t LoadU32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline uint64_t LoadU64(const char* p) {
  return static_cast<uint64_t>(LoadU32(p)) | (static_cast<uint64_t>(LoadU32(p + 4)) << 32);
}

inline double LoadF64(const char* p) {
  uint64_t bits = LoadU64(p);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

class Cursor {
 public:
  explicit Cursor(std::string_view data, size_t pos = 0)
      : data_(data), pos_(pos), ok_(pos <= data.size()) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }

  uint8_t U8() { return has(1) ? static_cast<uint8_t>(data_[pos_++]) : 0; }
  uint16_t U16() { return advance(2) ? LoadU16(data_.data() + pos_ - 2) : 0; }
  uint32_t U32() { return advance(4) ? LoadU32(data_.data() + pos_ - 4) : 0; }
  double F64() { return advance(8) ? LoadF64(data_.data() + pos_ - 8) : 0; }
  std::string_view Bytes(size_t n) {
    return advance(n) ? data_.substr(pos_ - n, n) : std::string_view();
  }
  void Skip(size_t n) { advance(n); }

 private:
  bool has(size_t n) {
    if (ok_ && n <= data_.size() - pos_) return true;
    ok_ = false;
    return false;
  }
  bool advance(size_t n) {
    if (!has(n)) return false;
    pos_ += n;
    return true;
  }

  std::string_view data_;
  size_t pos_;
  bool ok_;
};

}  // namespace hamlo::oxide
