// MD5 and CRC-32, the two checksums of the PAR2 format. On Linux one MD5
// comes from OpenSSL's libcrypto; the portable one here gives the same
// values everywhere and serves the Windows build. CRC-32 is folded with
// carry-less multiplies where the processor has them.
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
  friend class Md5Lanes;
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

// Eight MD5s of eight messages, taken side by side: one 64-byte block of
// each at a time, in the lanes of AVX2 registers where the processor has
// them, else four lanes at a time in plain C++. Same digests either way.
// The data need no alignment, and lanes may read the same bytes (a file's
// MD5 and its slice's).
class Md5Lanes {
 public:
  static constexpr unsigned kLanes = 8;
  enum class Kernel { Portable, Avx2 };
  static bool KernelAvailable(Kernel kernel);
  static Kernel Best();
  // A kernel this processor can't run is taken as Portable. Every lane
  // starts from no bytes.
  explicit Md5Lanes(Kernel kernel = Best());
  // `blocks` whole 64-byte blocks from each lane's data[l]; a lane whose
  // pointer is null is left as it is (a lane may be unused).
  void Blocks(const std::uint8_t* const data[kLanes], std::size_t blocks);
  // Lane l as a single MD5 that goes on from the bytes it has taken (for a
  // tail of less than a block and the Final); the lanes are unchanged.
  PortableMd5 Lane(unsigned l) const;
  // Lane l starts again from no bytes.
  void Restart(unsigned l);

 private:
  Kernel kernel_;
  std::uint32_t state_[4][kLanes];  // MD5's a, b, c and d of each lane
  std::uint64_t length_[kLanes];    // bytes taken, whole blocks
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
// from `crc`, the value of the bytes before them (0 for none): FoldedCrc32.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);
// The same, sliced by 8 in plain C++.
std::uint32_t PortableCrc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace kestrane::par2
