#include "Sha256.h"

#include <openssl/evp.h>

#include <new>

namespace kestrane {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(new (std::nothrow) State) {
  if (!state_) return;
  state_->context = EVP_MD_CTX_new();
  if (state_->context && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1) return;
  EVP_MD_CTX_free(state_->context);
  state_.reset();
}

Sha256::~Sha256() {
  if (state_) EVP_MD_CTX_free(state_->context);
}

bool Sha256::Ok() const { return state_ != nullptr; }

void Sha256::Update(const void* data, std::size_t size) {
  if (state_ && EVP_DigestUpdate(state_->context, data, size) != 1) {
    EVP_MD_CTX_free(state_->context);
    state_.reset();
  }
}

std::string Sha256::HexDigest() {
  if (!state_) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace kestrane
