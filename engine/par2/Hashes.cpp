/*
 * Computes MD5 digests and CRC-32 checksums over data that may arrive in pieces. PortableMd5
 * buffers bytes until it has a block of 64, and Md5Pair feeds the same bytes to two such states in
 * one pass over the data. Md5 puts one interface over either OpenSSL or PortableMd5, as the build
 * chooses, and its state is copied so that a copy can go on by itself. An MD5 state is spent once
 * Final has added its padding, so a digest taken part-way must come from a copy.
 */
#include "Hashes.h"

#include <cstring>

#include "Crc32Fold.h"
#include "Md5Constants.h"

#ifdef KESTRANE_PAR2_LIBRARIES
#include <openssl/evp.h>
#endif

namespace kestrane::par2 {

namespace {

using md5::kShifts;
using md5::kSines;

// n must be from 1 to 31: for 0 the right shift would be by 32, which is undefined.
std::uint32_t RotateLeft(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// t[0][n] is the effect of byte n on the checksum, and t[k][n] its effect when k zero bytes follow
// it. With all eight tables PortableCrc32 can take eight bytes in one step.
struct CrcTables {
  std::uint32_t t[8][256];
  CrcTables() {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      // The bits go lowest first, so the register shifts right and the polynomial is in its
      // bit-reversed form.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    for (std::uint32_t n = 0; n < 256; ++n)
      for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xff];
  }
};

}  // namespace

PortableMd5::PortableMd5()
    : state_{md5::kStart[0], md5::kStart[1], md5::kStart[2], md5::kStart[3]} {}

// Mixes one block of 64 bytes into state_, in 64 steps of four rounds. The words are put together
// from bytes, so neither the alignment nor the processor's byte order matters.
void PortableMd5::Block(const std::uint8_t* block) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = std::uint32_t(block[4 * i]) | std::uint32_t(block[4 * i + 1]) << 8 |
           std::uint32_t(block[4 * i + 2]) << 16 | std::uint32_t(block[4 * i + 3]) << 24;
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    // Each round has its own mixing function and its own order of message words. Step 17, for
    // instance, takes word (5 × 17 + 1) % 16 = 6.
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    // The sum uses the old a, so it must be finished before the four variables move along by one.
    f += a + kSines[i] + m[g];
    a = d;
    d = c;
    c = b;
    b += RotateLeft(f, kShifts[i / 16][i % 4]);
  }
  // Adding the state from before the block is part of the algorithm; without it the steps could be
  // run backwards.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

// Only length_ % 64 tells how many bytes of pending_ are in use. With 60 pending and 10 new bytes,
// 4 complete the block, it is hashed, and the other 6 become the new pending bytes.
void PortableMd5::Update(const void* data, std::size_t size) {
  auto bytes = static_cast<const std::uint8_t*>(data);
  std::size_t used = length_ % 64;
  length_ += size;
  if (used) {
    std::size_t take = size < 64 - used ? size : 64 - used;
    std::memcpy(pending_ + used, bytes, take);
    bytes += take;
    size -= take;
    if (used + take < 64) return;
    Block(pending_);
  }
  // Whole blocks are hashed straight from the caller's memory; fewer than 64 bytes are left to be
  // kept.
  for (; size >= 64; bytes += 64, size -= 64) Block(bytes);
  if (size) std::memcpy(pending_, bytes, size);
}

namespace {

// Takes each bit from y where x has a 1 and from z where it has a 0: the first round's function of
// PortableMd5::Block with one operation less.
std::uint32_t Md5F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return ((y ^ z) & x) ^ z; }
// The same choice with z as the selector: x where z has a 1, y where it has a 0.
std::uint32_t Md5G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return ((x ^ y) & z) ^ y; }
std::uint32_t Md5H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
std::uint32_t Md5I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// The 64 steps of one block for two states at once, unrolled, so that the
// compiler interleaves the two chains.
void TwoBlocks(std::uint32_t* one, std::uint32_t* two, const std::uint8_t* bytes,
               std::size_t blocks) {
  for (; blocks; --blocks, bytes += 64) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
      m[i] = std::uint32_t(bytes[4 * i]) | std::uint32_t(bytes[4 * i + 1]) << 8 |
             std::uint32_t(bytes[4 * i + 2]) << 16 | std::uint32_t(bytes[4 * i + 3]) << 24;
    std::uint32_t a0 = one[0], b0 = one[1], c0 = one[2], d0 = one[3];
    std::uint32_t a1 = two[0], b1 = two[1], c1 = two[2], d1 = two[3];
// One step for both states, whose variables end in 0 and 1. It overwrites a instead of moving four
// variables along, and takes `shift` from the scope it is used in. k may come as a sum such as 16
// + 1, hence the brackets in (k)&3.
#define KESTRANE_MD5_STEP(f, a, b, c, d, i, k)                                             \
  a##0 = b##0 + RotateLeft(a##0 + f(b##0, c##0, d##0) + m[i] + kSines[(k)], shift[(k)&3]); \
  a##1 = b##1 + RotateLeft(a##1 + f(b##1, c##1, d##1) + m[i] + kSines[(k)], shift[(k)&3])
// The letters move round by one place at each step, which stands for the moves in
// PortableMd5::Block. After four steps they are back where they began, so the next group can start
// with a again.
#define KESTRANE_MD5_FOUR(f, k, i0, i1, i2, i3) \
  KESTRANE_MD5_STEP(f, a, b, c, d, i0, k);      \
  KESTRANE_MD5_STEP(f, d, a, b, c, i1, k + 1);  \
  KESTRANE_MD5_STEP(f, c, d, a, b, i2, k + 2);  \
  KESTRANE_MD5_STEP(f, b, c, d, a, i3, k + 3)
    {
      const int* shift = kShifts[0];
      KESTRANE_MD5_FOUR(Md5F, 0, 0, 1, 2, 3);
      KESTRANE_MD5_FOUR(Md5F, 4, 4, 5, 6, 7);
      KESTRANE_MD5_FOUR(Md5F, 8, 8, 9, 10, 11);
      KESTRANE_MD5_FOUR(Md5F, 12, 12, 13, 14, 15);
    }
    {
      const int* shift = kShifts[1];
      // The word numbers are those Block computes as g, written out: for step 20, (5 × 20 + 1) %
      // 16 = 5.
      KESTRANE_MD5_FOUR(Md5G, 16, 1, 6, 11, 0);
      KESTRANE_MD5_FOUR(Md5G, 20, 5, 10, 15, 4);
      KESTRANE_MD5_FOUR(Md5G, 24, 9, 14, 3, 8);
      KESTRANE_MD5_FOUR(Md5G, 28, 13, 2, 7, 12);
    }
    {
      const int* shift = kShifts[2];
      KESTRANE_MD5_FOUR(Md5H, 32, 5, 8, 11, 14);
      KESTRANE_MD5_FOUR(Md5H, 36, 1, 4, 7, 10);
      KESTRANE_MD5_FOUR(Md5H, 40, 13, 0, 3, 6);
      KESTRANE_MD5_FOUR(Md5H, 44, 9, 12, 15, 2);
    }
    {
      const int* shift = kShifts[3];
      KESTRANE_MD5_FOUR(Md5I, 48, 0, 7, 14, 5);
      KESTRANE_MD5_FOUR(Md5I, 52, 12, 3, 10, 1);
      KESTRANE_MD5_FOUR(Md5I, 56, 8, 15, 6, 13);
      KESTRANE_MD5_FOUR(Md5I, 60, 4, 11, 2, 9);
    }
#undef KESTRANE_MD5_FOUR
#undef KESTRANE_MD5_STEP
    one[0] += a0, one[1] += b0, one[2] += c0, one[3] += d0;
    two[0] += a1, two[1] += b1, two[2] += c1, two[3] += d1;
  }
}

}  // namespace

void Md5Pair::Update(const void* data, std::size_t size) {
  auto bytes = static_cast<const std::uint8_t*>(data);
  // Both have taken the same bytes since the second started at a multiple
  // of 64: their pending bytes are the same.
  std::size_t used = first_.length_ % 64;
  // Both lengths grow, as each state needs its own for the padding, though the count of pending
  // bytes above comes from the first alone.
  first_.length_ += size;
  second_.length_ += size;
  if (used) {
    const std::size_t take = size < 64 - used ? size : 64 - used;
    std::memcpy(first_.pending_ + used, bytes, take);
    std::memcpy(second_.pending_ + used, bytes, take);
    bytes += take;
    size -= take;
    if (used + take < 64) return;
    // One buffer serves both states, because their pending bytes are equal.
    TwoBlocks(first_.state_, second_.state_, first_.pending_, 1);
  }
  TwoBlocks(first_.state_, second_.state_, bytes, size / 64);
  bytes += size / 64 * 64;
  size %= 64;
  if (size) {
    std::memcpy(first_.pending_, bytes, size);
    std::memcpy(second_.pending_, bytes, size);
  }
}

// Call it only when the first has taken a multiple of 64 bytes. After 100 bytes the first would
// have 36 pending and the new second none, while Update goes by one count for both. Second()
// returns a copy, so the padding in Final goes into that copy.
Md5Digest Md5Pair::RestartSecond() {
  const Md5Digest digest = Second().Final();
  second_ = PortableMd5();
  return digest;
}

PortableMd5 Md5Pair::First() const { return first_; }
PortableMd5 Md5Pair::Second() const { return second_; }

// Pads with 0x80 and zeros up to 8 bytes short of a block's end, then adds the length in bits.
// With 3 bytes used, pad is 53 and 3 + 53 + 8 = 64; with 56 used the length no longer fits, pad is
// 64 and the padding runs into a second block. That is the largest case and needs the 72 bytes of
// tail.
Md5Digest PortableMd5::Final() {
  // Taken before the call to Update below, which counts the padding into length_ as well.
  std::uint64_t bits = length_ * 8;
  std::uint8_t tail[72] = {0x80};
  std::size_t used = length_ % 64;
  std::size_t pad = used < 56 ? 56 - used : 120 - used;
  for (int i = 0; i < 8; ++i) tail[pad + i] = std::uint8_t(bits >> (8 * i));
  Update(tail, pad + 8);
  Md5Digest digest;
  for (int i = 0; i < 16; ++i) digest[i] = std::uint8_t(state_[i / 4] >> (8 * (i % 4)));
  return digest;
}

#ifdef KESTRANE_PAR2_LIBRARIES

// The library's context; where it could not be had (no memory), the
// portable one.
struct Md5::State {
  EVP_MD_CTX* context = nullptr;
  PortableMd5 portable;
  State() {
    context = EVP_MD_CTX_new();
    // No bytes have been taken yet, so changing to the portable hash at this point loses nothing.
    if (context && EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1) Drop();
  }
  State(const State& other) : portable(other.portable) {
    if (!other.context) return;
    context = EVP_MD_CTX_new();
    if (context && EVP_MD_CTX_copy_ex(context, other.context) != 1) Drop();
    // A copy that failed can't go on from the same bytes with the portable
    // hash; it is marked spent instead.
    if (!context) failed = true;
  }
  ~State() { EVP_MD_CTX_free(context); }
  // A null context is what sends Update and Final to the portable hash, so the pointer has to be
  // cleared as well as freed.
  void Drop() {
    EVP_MD_CTX_free(context);
    context = nullptr;
  }
  bool failed = false;
};

Md5::Md5() : state_(std::make_unique<State>()) {}
// Defaulted here, after the definition of State, because deleting a State needs its complete type.
Md5::~Md5() = default;
Md5::Md5(const Md5& other) : state_(std::make_unique<State>(*other.state_)) {}
Md5& Md5::operator=(const Md5& other) {
  // The new state is made before the old one is released, so if the allocation throws, this hash
  // keeps what it had.
  if (this != &other) state_ = std::make_unique<State>(*other.state_);
  return *this;
}

void Md5::Update(const void* data, std::size_t size) {
  if (state_->context) {
    if (EVP_DigestUpdate(state_->context, data, size) != 1) state_->failed = true;
  } else {
    state_->portable.Update(data, size);
  }
}

Md5Digest Md5::Final() {
  Md5Digest digest{};
  if (!state_->context) return state_->portable.Final();
  unsigned int length = 0;
  unsigned char out[EVP_MAX_MD_SIZE];
  if (state_->failed || EVP_DigestFinal_ex(state_->context, out, &length) != 1 || length != 16)
    return digest;  // all zeros: no file's digest matches it
  std::memcpy(digest.data(), out, 16);
  return digest;
}

#else

// Without the library the state is the portable hash alone, behind the same interface.
struct Md5::State {
  PortableMd5 portable;
};

Md5::Md5() : state_(std::make_unique<State>()) {}
Md5::~Md5() = default;
Md5::Md5(const Md5& other) : state_(std::make_unique<State>(*other.state_)) {}
Md5& Md5::operator=(const Md5& other) {
  if (this != &other) state_ = std::make_unique<State>(*other.state_);
  return *this;
}
void Md5::Update(const void* data, std::size_t size) { state_->portable.Update(data, size); }
Md5Digest Md5::Final() { return state_->portable.Final(); }

#endif

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  return FoldedCrc32(crc, data, size);
}

Md5Digest Md5::Of(const void* data, std::size_t size) {
  Md5 md5;
  md5.Update(data, size);
  return md5.Final();
}

std::uint32_t PortableCrc32(std::uint32_t crc, const void* data, std::size_t size) {
  static const CrcTables tables;
  const auto& t = tables.t;
  auto p = static_cast<const std::uint8_t*>(data);
  // The register is kept inverted between here and the return. The two inversions cancel between
  // calls, so a result can be passed back in to go on with the next bytes; a new checksum starts
  // from 0, and size 0 returns crc unchanged.
  crc = ~crc;
  for (; size >= 8; p += 8, size -= 8) {
    // The register affects only the first four of the eight bytes, so it is XORed into them. The
    // first byte has seven more after it and uses t[7]; the last has none and uses t[0].
    std::uint32_t lo = crc ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                              std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
    crc = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  // The last 0 to 7 bytes go one at a time.
  for (; size; ++p, --size) crc = t[0][(crc ^ *p) & 0xff] ^ (crc >> 8);
  return ~crc;
}

}  // namespace kestrane::par2
