// Md5Lanes (Hashes.h): eight MD5s side by side, one block of each per step.
#include <cstring>

#include "Hashes.h"
#include "Md5Constants.h"

#if defined(__x86_64__) || defined(__i386__)
#define KESTRANE_PAR2_X86 1
#include <immintrin.h>
#endif

namespace kestrane::par2 {

namespace {

constexpr unsigned kLanes = Md5Lanes::kLanes;
using LaneStates = std::uint32_t[4][kLanes];

using md5::kSines;
using md5::kStart;

// MD5's 64 steps (RFC 1321, 3.4) as STEP(function, a, b, c, d, step,
// message word, rotation), the roles of the four state words turning by one
// each step. Each kernel gives its own STEP.
#define KESTRANE_MD5_FOUR(STEP, f, k, w0, w1, w2, w3, r0, r1, r2, r3) \
  STEP(f, a, b, c, d, k, w0, r0)                                      \
  STEP(f, d, a, b, c, k + 1, w1, r1)                                  \
  STEP(f, c, d, a, b, k + 2, w2, r2)                                  \
  STEP(f, b, c, d, a, k + 3, w3, r3)
#define KESTRANE_MD5_STEPS(STEP)                                \
  KESTRANE_MD5_FOUR(STEP, F, 0, 0, 1, 2, 3, 7, 12, 17, 22)      \
  KESTRANE_MD5_FOUR(STEP, F, 4, 4, 5, 6, 7, 7, 12, 17, 22)      \
  KESTRANE_MD5_FOUR(STEP, F, 8, 8, 9, 10, 11, 7, 12, 17, 22)    \
  KESTRANE_MD5_FOUR(STEP, F, 12, 12, 13, 14, 15, 7, 12, 17, 22) \
  KESTRANE_MD5_FOUR(STEP, G, 16, 1, 6, 11, 0, 5, 9, 14, 20)     \
  KESTRANE_MD5_FOUR(STEP, G, 20, 5, 10, 15, 4, 5, 9, 14, 20)    \
  KESTRANE_MD5_FOUR(STEP, G, 24, 9, 14, 3, 8, 5, 9, 14, 20)     \
  KESTRANE_MD5_FOUR(STEP, G, 28, 13, 2, 7, 12, 5, 9, 14, 20)    \
  KESTRANE_MD5_FOUR(STEP, H, 32, 5, 8, 11, 14, 4, 11, 16, 23)   \
  KESTRANE_MD5_FOUR(STEP, H, 36, 1, 4, 7, 10, 4, 11, 16, 23)    \
  KESTRANE_MD5_FOUR(STEP, H, 40, 13, 0, 3, 6, 4, 11, 16, 23)    \
  KESTRANE_MD5_FOUR(STEP, H, 44, 9, 12, 15, 2, 4, 11, 16, 23)   \
  KESTRANE_MD5_FOUR(STEP, I, 48, 0, 7, 14, 5, 6, 10, 15, 21)    \
  KESTRANE_MD5_FOUR(STEP, I, 52, 12, 3, 10, 1, 6, 10, 15, 21)   \
  KESTRANE_MD5_FOUR(STEP, I, 56, 8, 15, 6, 13, 6, 10, 15, 21)   \
  KESTRANE_MD5_FOUR(STEP, I, 60, 4, 11, 2, 9, 6, 10, 15, 21)

std::uint32_t RotateLeft(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The round functions, each added to t. G's two terms have no bit in
// common, so they are added apart; the one of c and d alone is ready a
// step early and stays off the chain of dependent steps.
std::uint32_t PlusF(std::uint32_t t, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return t + (((c ^ d) & b) ^ d);
}
std::uint32_t PlusG(std::uint32_t t, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return t + (c & ~d) + (b & d);
}
std::uint32_t PlusH(std::uint32_t t, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return t + (b ^ c ^ d);
}
std::uint32_t PlusI(std::uint32_t t, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return t + (c ^ (b | ~d));
}

// The portable kernel takes four lanes in step, independent chains of
// steps that the compiler can take in vector registers where it has them
// (two lanes in step, or eight, came out slower).
constexpr unsigned kGroup = 4;

void PortableBlocks(LaneStates& state, unsigned first, const std::uint8_t* const* data,
                    std::size_t blocks) {
  for (std::size_t n = 0; n < blocks; ++n) {
    std::uint32_t m[16][kGroup];
    for (int i = 0; i < 16; ++i)
      for (unsigned j = 0; j < kGroup; ++j) {
        const std::uint8_t* p = data[j] + 64 * n + 4 * i;
        m[i][j] = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                  std::uint32_t(p[3]) << 24;
      }
    std::uint32_t a[kGroup], b[kGroup], c[kGroup], d[kGroup];
    for (unsigned j = 0; j < kGroup; ++j) {
      a[j] = state[0][first + j];
      b[j] = state[1][first + j];
      c[j] = state[2][first + j];
      d[j] = state[3][first + j];
    }
#define KESTRANE_MD5_PORTABLE_STEP(f, a, b, c, d, k, w, r) \
  for (unsigned j = 0; j < kGroup; ++j)                    \
    a[j] = b[j] + RotateLeft(Plus##f(a[j] + m[w][j] + kSines[k], b[j], c[j], d[j]), r);
    KESTRANE_MD5_STEPS(KESTRANE_MD5_PORTABLE_STEP)
#undef KESTRANE_MD5_PORTABLE_STEP
    for (unsigned j = 0; j < kGroup; ++j) {
      state[0][first + j] += a[j];
      state[1][first + j] += b[j];
      state[2][first + j] += c[j];
      state[3][first + j] += d[j];
    }
  }
}

#ifdef KESTRANE_PAR2_X86

// Each step's constant in all eight lanes, for the AVX2 kernel to add
// straight from memory.
struct SineLanes {
  std::uint32_t of[64][kLanes];
};
constexpr SineLanes MakeSineLanes() {
  SineLanes t{};
  for (int i = 0; i < 64; ++i)
    for (unsigned l = 0; l < kLanes; ++l) t.of[i][l] = kSines[i];
  return t;
}
alignas(32) constexpr SineLanes kSineLanes = MakeSineLanes();

__attribute__((target("avx2"))) inline __m256i Load(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline __m256i Avx2PlusF(__m256i t, __m256i b, __m256i c,
                                                         __m256i d) {
  return _mm256_add_epi32(t, _mm256_xor_si256(_mm256_and_si256(_mm256_xor_si256(c, d), b), d));
}
__attribute__((target("avx2"))) inline __m256i Avx2PlusG(__m256i t, __m256i b, __m256i c,
                                                         __m256i d) {
  return _mm256_add_epi32(_mm256_add_epi32(t, _mm256_andnot_si256(d, c)), _mm256_and_si256(b, d));
}
__attribute__((target("avx2"))) inline __m256i Avx2PlusH(__m256i t, __m256i b, __m256i c,
                                                         __m256i d) {
  return _mm256_add_epi32(t, _mm256_xor_si256(_mm256_xor_si256(b, c), d));
}
__attribute__((target("avx2"))) inline __m256i Avx2PlusI(__m256i t, __m256i b, __m256i c,
                                                         __m256i d) {
  const __m256i notD = _mm256_xor_si256(d, _mm256_set1_epi32(-1));
  return _mm256_add_epi32(t, _mm256_xor_si256(c, _mm256_or_si256(b, notD)));
}

// Rows r[0..7] become the columns: r[i]'s lane l is what r[l]'s lane i was.
__attribute__((target("avx2"))) inline void Transpose(__m256i r[8]) {
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

// All eight lanes in the eight 32-bit lanes of AVX2 registers. A block's
// message words are transposed into `words`, word i of every lane in
// words[i]: eight loads of 32 bytes and 24 shuffles for each half block.
// (Gathering each word from the eight lanes instead took twice as long.)
__attribute__((target("avx2"))) void Avx2Blocks(LaneStates& state, const std::uint8_t* const* data,
                                                std::size_t blocks) {
  __m256i sa = Load(state[0]), sb = Load(state[1]), sc = Load(state[2]), sd = Load(state[3]);
  // The constants are read from the table, not built in registers again
  // each step: the compiler is kept from seeing into it.
  const std::uint32_t(*sines)[kLanes] = kSineLanes.of;
  __asm__("" : "+r"(sines));
  std::uint32_t words[16][kLanes];
  for (std::size_t n = 0; n < blocks; ++n) {
    for (int half = 0; half < 2; ++half) {
      __m256i r[8];
      for (unsigned l = 0; l < kLanes; ++l) r[l] = Load(data[l] + 64 * n + 32 * half);
      Transpose(r);
      for (int i = 0; i < 8; ++i)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(words[8 * half + i]), r[i]);
    }
    __m256i a = sa, b = sb, c = sc, d = sd;
    // The empty asm makes the sum of a, the word and the constant first:
    // left to itself the compiler adds the round function to a first and
    // the word and constant after it, an add more on the chain of dependent
    // steps (a tenth slower).
#define KESTRANE_MD5_AVX2_STEP(f, a, b, c, d, k, w, r)                       \
  a = _mm256_add_epi32(a, _mm256_add_epi32(Load(words[w]), Load(sines[k]))); \
  __asm__("" : "+x"(a));                                                     \
  a = Avx2Plus##f(a, b, c, d);                                               \
  a = _mm256_add_epi32(b, _mm256_or_si256(_mm256_slli_epi32(a, r), _mm256_srli_epi32(a, 32 - r)));
    KESTRANE_MD5_STEPS(KESTRANE_MD5_AVX2_STEP)
#undef KESTRANE_MD5_AVX2_STEP
    sa = _mm256_add_epi32(sa, a);
    sb = _mm256_add_epi32(sb, b);
    sc = _mm256_add_epi32(sc, c);
    sd = _mm256_add_epi32(sd, d);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state[0]), sa);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state[1]), sb);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state[2]), sc);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state[3]), sd);
}

#endif

#undef KESTRANE_MD5_STEPS
#undef KESTRANE_MD5_FOUR

}  // namespace

bool Md5Lanes::KernelAvailable(Kernel kernel) {
  switch (kernel) {
    case Kernel::Portable:
      return true;
#ifdef KESTRANE_PAR2_X86
    case Kernel::Avx2:
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

Md5Lanes::Kernel Md5Lanes::Best() {
  static const Kernel best = KernelAvailable(Kernel::Avx2) ? Kernel::Avx2 : Kernel::Portable;
  return best;
}

Md5Lanes::Md5Lanes(Kernel kernel) : kernel_(KernelAvailable(kernel) ? kernel : Kernel::Portable) {
  for (unsigned l = 0; l < kLanes; ++l) Restart(l);
}

void Md5Lanes::Blocks(const std::uint8_t* const data[kLanes], std::size_t blocks) {
  // The kernels take every lane; an idle one reads an active lane's bytes
  // and gets its own state back afterwards.
  const std::uint8_t* any = nullptr;
  for (unsigned l = 0; l < kLanes && !any; ++l) any = data[l];
  if (!any || blocks == 0) return;
  const std::uint8_t* lanes[kLanes];
  for (unsigned l = 0; l < kLanes; ++l) lanes[l] = data[l] ? data[l] : any;
  LaneStates before;
  std::memcpy(before, state_, sizeof before);
  switch (kernel_) {
#ifdef KESTRANE_PAR2_X86
    case Kernel::Avx2:
      Avx2Blocks(state_, lanes, blocks);
      break;
#endif
    default:
      for (unsigned first = 0; first < kLanes; first += kGroup) {
        bool active = false;
        for (unsigned j = 0; j < kGroup; ++j) active = active || data[first + j];
        if (active) PortableBlocks(state_, first, lanes + first, blocks);
      }
      break;
  }
  for (unsigned l = 0; l < kLanes; ++l) {
    if (data[l]) {
      length_[l] += 64 * std::uint64_t{blocks};
    } else {
      for (int k = 0; k < 4; ++k) state_[k][l] = before[k][l];
    }
  }
}

PortableMd5 Md5Lanes::Lane(unsigned l) const {
  PortableMd5 md5;
  for (int k = 0; k < 4; ++k) md5.state_[k] = state_[k][l];
  md5.length_ = length_[l];
  return md5;
}

void Md5Lanes::Restart(unsigned l) {
  for (int k = 0; k < 4; ++k) state_[k][l] = kStart[k];
  length_[l] = 0;
}

}  // namespace kestrane::par2
