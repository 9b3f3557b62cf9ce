// SHA-256 from CNG, where the processor has no SHA instructions of its own.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <new>

#include "Sha256.h"

namespace kestrane {

// Hashes through a CNG algorithm provider and a hash object created from it: OpenPlatform opens
// both, UpdatePlatform feeds the hash, FinishPlatform writes the digest, and the deleter releases
// them.
struct Sha256::Platform {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

void Sha256::PlatformDeleter::operator()(Platform* platform) const {
  // The hash goes before its provider. Either is null if OpenPlatform failed before creating it.
  if (platform->hash) BCryptDestroyHash(platform->hash);
  if (platform->algorithm) BCryptCloseAlgorithmProvider(platform->algorithm, 0);
  delete platform;
}

Sha256::Platform* Sha256::OpenPlatform() {
  std::unique_ptr<Platform, PlatformDeleter> platform(new (std::nothrow) Platform);
  if (!platform) return nullptr;
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&platform->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(
          BCryptCreateHash(platform->algorithm, &platform->hash, nullptr, 0, nullptr, 0, 0)))
    return nullptr;
  return platform.release();
}

bool Sha256::UpdatePlatform(Platform& platform, const unsigned char* data, std::size_t size) {
  // BCryptHashData takes a non-const pointer but only reads the input.
  auto* at = const_cast<unsigned char*>(data);
  while (size > 0) {
    // The length parameter is a 32-bit ULONG, so input goes in pieces of at most 1 GiB: 2.5 GiB
    // takes three calls, the last with 0.5 GiB.
    const ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptHashData(platform.hash, at, chunk, 0))) return false;
    at += chunk;
    size -= chunk;
  }
  return true;
}

bool Sha256::FinishPlatform(Platform& platform, unsigned char (&digest)[32]) {
  return BCRYPT_SUCCESS(BCryptFinishHash(platform.hash, digest, sizeof digest, 0));
}

}  // namespace kestrane
