// MD5 and CRC-32, the two checksums of the PAR2 format. On Linux they come
// from OpenSSL's libcrypto and zlib; the portable versions here give the same
// values everywhere and serve the Windows build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrane::par2 {

using Md5Digest = std::array<std::uint8_t, 16>;

// MD5 after RFC 1321, in plain C++.
class PortableMd5 {
 public:
  PortableMd5();
  void Update(const void* data, std::size_t size);
  // The digest of the bytes given so far; the object is spent.
  Md5Digest Final();

 private:
  friend class Md5Pair;
  void Block(const std::uint8_t* block);
  std::uint32_t state_[4];
  std::uint64_t length_ = 0;  // bytes taken
  std::uint8_t pending_[64];
};

// Two MD5s of the same bytes, the second of those since it last started
// again, taken in step on one thread: MD5 waits on each step's result, so
// two of them side by side take little more time than one.
class Md5Pair {
 public:
  void Update(const void* data, std::size_t size);
  // The second's digest, and it starts again from here. Only where the
  // bytes given so far are a multiple of 64.
  Md5Digest RestartSecond();
  // Each, as a single MD5 that goes on from here.
  PortableMd5 First() const;
  PortableMd5 Second() const;

 private:
  PortableMd5 first_, second_;
};

// MD5 from the platform's library where there is one, else PortableMd5.
// Copyable: a copy goes on from the same bytes.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5& other);
  Md5& operator=(const Md5& other);
  void Update(const void* data, std::size_t size);
  Md5Digest Final();
  static Md5Digest Of(const void* data, std::size_t size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// CRC-32 (the polynomial of zlib, Ethernet and PAR2) of `size` bytes, going on
// from `crc`, the value of the bytes before them (0 for none).
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);
// The same, sliced by 8 in plain C++.
std::uint32_t PortableCrc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace kestrane::par2
