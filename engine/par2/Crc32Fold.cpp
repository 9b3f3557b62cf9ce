#include "Crc32Fold.h"

#include "Hashes.h"

#if defined(__x86_64__) || defined(__i386__)
#define KESTRANE_PAR2_X86 1
#include <immintrin.h>
#endif

// How the bytes stand for a polynomial over GF(2): the CRC is reflected, so
// the first byte of the data holds its highest powers, and in each byte bit 0
// the highest. 16 bytes loaded into a vector make a 128-bit chunk in which
// bit i (of the vector as one little-endian number) is the coefficient of
// x^(127-i); a 64-bit half likewise has bit i for x^(63-i). A carry-less
// multiply of two such halves A and B gives 127 bits that, read as a 128-bit
// chunk, stand for A * B * x: one power more than the product.
//
// Folding: a chunk X = H x^64 + L (H in the vector's low half, the bytes
// that come first) lies `d` bits before the chunk it is added to, so what it
// brings there is X x^d = H x^(d+64) + L x^d, and any polynomial of fewer
// than 128 bits congruent to that modulo P will do. Multiplying H by
// (x^(d+63) mod P) and L by (x^(d-1) mod P) gives it in at most 96 bits, the
// extra x of the multiply making up the exponent. At the end, one chunk
// is left whose CRC is X x^32 mod P, found by two such folds and a Barrett
// reduction.

namespace kestrane::par2 {

namespace {

#ifdef KESTRANE_PAR2_X86

// P with bit d for x^d, the x^32 left out.
constexpr std::uint32_t kPolynomial = 0x04c11db7;

// x^n mod P, bit d for x^d.
constexpr std::uint32_t PowerModP(unsigned n) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) r = (r << 1) ^ (r >> 31 ? kPolynomial : 0);
  return r;
}

constexpr std::uint64_t Reverse(std::uint64_t v) {
  std::uint64_t r = 0;
  for (int i = 0; i < 64; ++i) r |= (v >> i & 1) << (63 - i);
  return r;
}

// A polynomial of degree below 64 as a 64-bit half: bit i for x^(63-i).
constexpr std::uint64_t Half(std::uint64_t polynomial) { return Reverse(polynomial); }
// A polynomial of degree up to 32 in 33 bits, bit i for x^(32-i).
constexpr std::uint64_t Reflected33(std::uint64_t polynomial) { return Reverse(polynomial) >> 31; }

// x^64 / P, rounded down: 33 bits, bit d for x^d.
constexpr std::uint64_t BarrettQuotient() {
  const std::uint64_t p = std::uint64_t{1} << 32 | kPolynomial;
  std::uint64_t quotient = 0, remainder = 0;
  for (int d = 64; d >= 0; --d) {
    remainder = remainder << 1 | (d == 64 ? 1 : 0);
    if (remainder >> 32 & 1) {
      remainder ^= p;
      quotient |= std::uint64_t{1} << d;
    }
  }
  return quotient;
}

constexpr std::uint64_t kP33 = Reflected33(std::uint64_t{1} << 32 | kPolynomial);
constexpr std::uint64_t kMu33 = Reflected33(BarrettQuotient());
static_assert(kP33 == (std::uint64_t{0xedb88320} << 1 | 1), "zlib's reflected polynomial");
static_assert(BarrettQuotient() >> 32 == 1, "x^64 / P has degree 32");

// The two multipliers that carry a chunk `bits` further on: for the half of
// the bytes that come first, and for the half after them.
struct Fold {
  std::uint64_t first, second;
};
constexpr Fold FoldBy(unsigned bits) {
  return {Half(PowerModP(bits + 63)), Half(PowerModP(bits - 1))};
}

#define KESTRANE_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define KESTRANE_VPCLMUL __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

// 0x80 (a zero from a shuffle) around the indices 0 to 15: 16 bytes from
// `16 - n` move a vector's bytes n places up, 16 from `16 + n` n places down.
alignas(16) constexpr std::uint8_t kShifts[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

KESTRANE_PCLMUL inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

KESTRANE_PCLMUL inline __m128i Multipliers(Fold fold) {
  return _mm_set_epi64x(static_cast<long long>(fold.second), static_cast<long long>(fold.first));
}

// x carried on by the multipliers k and added to the chunk there.
KESTRANE_PCLMUL inline __m128i FoldOnto(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00),
                       _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), next));
}

// The CRC of the bytes whose first ones are folded into x and whose rest are
// [p, end); at least 16 bytes lie before end. Inlined, so that the AVX2
// folding goes on in its own encoding rather than jumping into SSE code with
// the upper halves of its registers still in use.
KESTRANE_PCLMUL __attribute__((always_inline)) inline std::uint32_t Finish(
    __m128i x, const std::uint8_t* p, const std::uint8_t* end) {
  const __m128i by128 = Multipliers(FoldBy(128));
  for (; end - p >= 16; p += 16) x = FoldOnto(x, by128, Load(p));
  if (const auto tail = static_cast<std::size_t>(end - p); tail != 0) {
    // x and the tail make 16 + tail bytes: x's first `tail` bytes, at the top
    // of a chunk, fold onto the 16 after them, x's other bytes and the tail
    // (the last 16 bytes of the data, where the tail is).
    const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShifts + tail));
    const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShifts + 16 + tail));
    const __m128i rest = _mm_blendv_epi8(_mm_shuffle_epi8(x, down), Load(end - 16), down);
    x = FoldOnto(_mm_shuffle_epi8(x, up), by128, rest);
  }
  // X x^32 = H x^96 + L x^32 in 96 bits, at bits 32 to 127 ...
  const __m128i k = _mm_set_epi64x(static_cast<long long>(Half(PowerModP(63))),
                                   static_cast<long long>(Half(PowerModP(95))));
  const __m128i z =
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_slli_si128(_mm_srli_si128(x, 8), 4));
  // ... its first 32 bits by x^64 onto the other 64: W, in the high half ...
  const __m128i w = _mm_srli_si128(_mm_xor_si128(_mm_clmulepi64_si128(z, k, 0x10), z), 8);
  // ... and W = A x^32 + B mod P is B + (q P mod x^32), q = A (x^64 / P) / x^32.
  const __m128i barrett =
      _mm_set_epi64x(static_cast<long long>(kP33), static_cast<long long>(kMu33));
  const __m128i low32 = _mm_cvtsi32_si128(-1);
  const __m128i q = _mm_clmulepi64_si128(_mm_and_si128(w, low32), barrett, 0x00);
  const __m128i qp = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x10);
  return ~static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(qp, w), 1));
}

KESTRANE_PCLMUL std::uint32_t PclmulCrc32(std::uint32_t crc, const std::uint8_t* p,
                                          std::size_t size) {
  if (size < 16) return PortableCrc32(crc, p, size);
  const std::uint8_t* const end = p + size;
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  p += 16;
  if (end - p >= 112) {
    __m128i x1 = Load(p), x2 = Load(p + 16), x3 = Load(p + 32);
    p += 48;
    const __m128i by512 = Multipliers(FoldBy(512));
    for (; end - p >= 64; p += 64) {
      x0 = FoldOnto(x0, by512, Load(p));
      x1 = FoldOnto(x1, by512, Load(p + 16));
      x2 = FoldOnto(x2, by512, Load(p + 32));
      x3 = FoldOnto(x3, by512, Load(p + 48));
    }
    const __m128i by128 = Multipliers(FoldBy(128));
    x0 = FoldOnto(FoldOnto(FoldOnto(x0, by128, x1), by128, x2), by128, x3);
  }
  return Finish(x0, p, end);
}

KESTRANE_VPCLMUL inline __m256i Load256(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KESTRANE_VPCLMUL inline __m256i FoldOnto(__m256i y, __m256i k, __m256i next) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(y, k, 0x00),
                          _mm256_xor_si256(_mm256_clmulepi64_epi128(y, k, 0x11), next));
}

// Each 256-bit lane two chunks side by side, so a lane folds 1024 bits on.
KESTRANE_VPCLMUL std::uint32_t VpclmulCrc32(std::uint32_t crc, const std::uint8_t* p,
                                            std::size_t size) {
  if (size < 256) return PclmulCrc32(crc, p, size);
  const std::uint8_t* const end = p + size;
  __m256i y0 =
      _mm256_xor_si256(Load256(p), _mm256_setr_epi32(static_cast<int>(~crc), 0, 0, 0, 0, 0, 0, 0));
  __m256i y1 = Load256(p + 32), y2 = Load256(p + 64), y3 = Load256(p + 96);
  p += 128;
  const __m256i by1024 = _mm256_broadcastsi128_si256(Multipliers(FoldBy(1024)));
  for (; end - p >= 128; p += 128) {
    y0 = FoldOnto(y0, by1024, Load256(p));
    y1 = FoldOnto(y1, by1024, Load256(p + 32));
    y2 = FoldOnto(y2, by1024, Load256(p + 64));
    y3 = FoldOnto(y3, by1024, Load256(p + 96));
  }
  const __m256i by256 = _mm256_broadcastsi128_si256(Multipliers(FoldBy(256)));
  y0 = FoldOnto(FoldOnto(FoldOnto(y0, by256, y1), by256, y2), by256, y3);
  for (; end - p >= 32; p += 32) y0 = FoldOnto(y0, by256, Load256(p));
  const __m128i x = FoldOnto(_mm256_castsi256_si128(y0), Multipliers(FoldBy(128)),
                             _mm256_extracti128_si256(y0, 1));
  return Finish(x, p, end);
}

#endif  // KESTRANE_PAR2_X86

using Kernel = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);

std::uint32_t Portable(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return PortableCrc32(crc, data, size);
}

Kernel KernelOf(Crc32Folding folding) {
#ifdef KESTRANE_PAR2_X86
  switch (folding) {
    case Crc32Folding::Pclmul:
      return PclmulCrc32;
    case Crc32Folding::Vpclmul:
      return VpclmulCrc32;
  }
#else
  (void)folding;
#endif
  return Portable;
}

Kernel Best() {
  for (Crc32Folding folding : {Crc32Folding::Vpclmul, Crc32Folding::Pclmul})
    if (FoldedCrc32Available(folding)) return KernelOf(folding);
  return Portable;
}

}  // namespace

bool FoldedCrc32Available(Crc32Folding folding) {
#ifdef KESTRANE_PAR2_X86
  const bool pclmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  switch (folding) {
    case Crc32Folding::Pclmul:
      return pclmul;
    case Crc32Folding::Vpclmul:
      return pclmul && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
  }
#else
  (void)folding;
#endif
  return false;
}

bool FoldedCrc32Available() { return FoldedCrc32Available(Crc32Folding::Pclmul); }

const char* Crc32FoldingName(Crc32Folding folding) {
  switch (folding) {
    case Crc32Folding::Pclmul:
      return "pclmul";
    case Crc32Folding::Vpclmul:
      return "vpclmul";
  }
  return "?";
}

std::uint32_t FoldedCrc32(Crc32Folding folding, std::uint32_t crc, const void* data,
                          std::size_t size) {
  return KernelOf(folding)(crc, static_cast<const std::uint8_t*>(data), size);
}

std::uint32_t FoldedCrc32(std::uint32_t crc, const void* data, std::size_t size) {
  static const Kernel best = Best();
  return best(crc, static_cast<const std::uint8_t*>(data), size);
}

}  // namespace kestrane::par2
