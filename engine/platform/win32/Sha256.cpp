#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <new>

#include "Sha256.h"

namespace kestrane {

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;

  ~State() {
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

// Never throws: a hash that can't be set up leaves nothing behind, and Ok()
// says so.
Sha256::Sha256() : state_(new (std::nothrow) State) {
  if (!state_) return;
  if (BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
      BCRYPT_SUCCESS(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0)))
    return;
  state_.reset();
}

Sha256::~Sha256() = default;

bool Sha256::Ok() const { return state_ != nullptr; }

void Sha256::Update(const void* data, std::size_t size) {
  if (!state_) return;
  auto* at = static_cast<unsigned char*>(const_cast<void*>(data));
  while (size > 0) {
    const ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    // A hash that missed bytes has no digest to give.
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, at, chunk, 0))) {
      state_.reset();
      return;
    }
    at += chunk;
    size -= chunk;
  }
}

std::string Sha256::HexDigest() {
  if (!state_) return {};
  unsigned char digest[32];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

}  // namespace kestrane
