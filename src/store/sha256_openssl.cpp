/*
 * Runs bytes through one libcrypto digest context owned by the object; HexDigest finalises that
 * context, so no Update may follow it.
 */
#include <openssl/evp.h>

#include <array>

#include "store/sha256.h"

namespace hamlo::store {

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::HexDigest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, digest.data(), &length);
  // The buffer fits libcrypto's largest digest; SHA-256 sets length to 32, so just those bytes
  // become hex.
  return HexOf(digest.data(), length);
}

}  // namespace hamlo::store
