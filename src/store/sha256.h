// store/sha256.h
//
// A streaming SHA-256, from the platform's own cryptography: OpenSSL's libcrypto
// (sha256_openssl.cpp) or Windows' CNG (sha256_windows.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace hamlo::store {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // 64 lower-case hex characters. Called once, after the last Update.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A digest as lower-case hex.
inline std::string HexOf(const unsigned char* digest, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

}  // namespace hamlo::store
