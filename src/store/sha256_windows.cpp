#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>

#include <array>

#include "store/sha256.h"

namespace hamlo::store {

// The algorithm provider is opened once and shared: opening one is the expensive part.
struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  State() {
    static const BCRYPT_ALG_HANDLE algorithm = [] {
      BCRYPT_ALG_HANDLE h = nullptr;
      BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
      return h;
    }();
    BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  }
  ~State() { BCryptDestroyHash(hash); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  // BCryptHashData takes at most 4 GB at a time.
  while (!bytes.empty()) {
    const ULONG n = static_cast<ULONG>(std::min<size_t>(bytes.size(), 1u << 30));
    BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
    bytes.remove_prefix(n);
  }
}

std::string Sha256::HexDigest() {
  std::array<unsigned char, 32> digest;
  BCryptFinishHash(state_->hash, digest.data(), digest.size(), 0);
  return HexOf(digest.data(), digest.size());
}

}  // namespace hamlo::store
