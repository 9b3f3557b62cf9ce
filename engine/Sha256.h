// SHA-256 of a stream of bytes. Where the processor has SHA instructions
// (Sha256Blocks.h) the hash is our own, which can run two streams at once in
// one thread; elsewhere it is the platform's (OpenSSL's libcrypto on Linux,
// CNG on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kestrane {

class Sha256 {
 public:
  enum class Using {
    Best,      // the processor's instructions where it has them
    Platform,  // the platform's implementation, always
  };
  explicit Sha256(Using use = Using::Best);
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the platform's hash could not be set up (no memory) or
  // failed; the digest is then empty.
  bool Ok() const;

  void Update(const void* data, std::size_t size);
  // `first`.Update(a, aSize) and `second`.Update(b, bSize), the bytes both
  // have whole blocks of hashed in step (1.5 to 1.6 times the bytes a
  // second of two Updates, where the processor has the instructions). They
  // must be two different hashes.
  static void UpdateBoth(Sha256& first, const void* a, std::size_t aSize, Sha256& second,
                         const void* b, std::size_t bSize);
  // The digest as 64 lowercase hexadecimal digits; the object is spent.
  std::string HexDigest();

 private:
  // The platform's hash; its functions are in platform/*/Sha256.cpp.
  struct Platform;
  struct PlatformDeleter {
    void operator()(Platform* platform) const;
  };
  static Platform* OpenPlatform();  // null when it can't be set up
  static bool UpdatePlatform(Platform& platform, const unsigned char* data, std::size_t size);
  static bool FinishPlatform(Platform& platform, unsigned char (&digest)[32]);

  // Hashes the bytes that complete the partial block, if there is one;
  // what is left of `data` and `size` then starts on a block.
  void FillTail(const unsigned char*& data, std::size_t& size);
  // Keeps the bytes after the last whole block for the next call.
  void KeepTail(const unsigned char* data, std::size_t size);

  std::unique_ptr<Platform, PlatformDeleter> platform_;
  bool own_ = false;     // our own hash, on the processor's instructions
  bool failed_ = false;  // the platform's hash could not be had or failed
  std::uint32_t state_[8] = {};
  unsigned char tail_[64] = {};  // bytes of a partial block
  std::size_t tailLength_ = 0;
  std::uint64_t length_ = 0;  // bytes hashed in all
};

}  // namespace kestrane
