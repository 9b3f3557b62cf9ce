// SHA-256 from OpenSSL's libcrypto, where the processor has no SHA
// instructions of its own.
#include "Sha256.h"

#include <openssl/evp.h>

#include <new>

namespace kestrane {

// Hashes through one OpenSSL digest context: OpenPlatform creates and starts it, UpdatePlatform
// feeds it, FinishPlatform takes the 32-byte digest from it, and the deleter frees it.
struct Sha256::Platform {
  EVP_MD_CTX* context = nullptr;
};

void Sha256::PlatformDeleter::operator()(Platform* platform) const {
  EVP_MD_CTX_free(platform->context);
  delete platform;
}

Sha256::Platform* Sha256::OpenPlatform() {
  // Owned with the deleter until release(), so a failed step below frees the context too.
  // EVP_MD_CTX_free accepts null, which covers a failed EVP_MD_CTX_new.
  std::unique_ptr<Platform, PlatformDeleter> platform(new (std::nothrow) Platform);
  if (!platform) return nullptr;
  platform->context = EVP_MD_CTX_new();
  if (!platform->context || EVP_DigestInit_ex(platform->context, EVP_sha256(), nullptr) != 1)
    return nullptr;
  return platform.release();
}

bool Sha256::UpdatePlatform(Platform& platform, const unsigned char* data, std::size_t size) {
  return EVP_DigestUpdate(platform.context, data, size) == 1;
}

bool Sha256::FinishPlatform(Platform& platform, unsigned char (&digest)[32]) {
  unsigned int length = 0;
  return EVP_DigestFinal_ex(platform.context, digest, &length) == 1 && length == sizeof digest;
}

}  // namespace kestrane
