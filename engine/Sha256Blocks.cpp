/*
 * Advances SHA-256 states over whole 64-byte blocks with x86-64's SHA instructions, for one
 * message or two in step. ShaBlocks and ShaBlocksBoth only wrap their pointers in arrays for
 * Blocks, which loads the states into registers, runs the blocks and stores the states at the end.
 * Padding and the message length are left to the caller. Blocks is built for instructions the
 * processor may lack, so HasShaBlocks must have returned true before either is called. Builds for
 * other processors get stubs.
 */
#include "Sha256Blocks.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#include <immintrin.h>
#define KESTRANE_SHA_BLOCKS 1
#endif

namespace kestrane {

#ifdef KESTRANE_SHA_BLOCKS
namespace {

// Aligned because the rounds fetch four constants at a time with _mm_load_si128, which faults off
// a 16-byte boundary.
alignas(16) constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The instructions keep the state as two halves, ABEF and CDGH; Load and
// Store turn the eight words into those halves and back. Each group of four
// rounds takes four words of the message schedule: the first four groups
// the block's own (big-endian) words, each later group its words from the
// four groups before it (W[i] from W[i-16], W[i-15], W[i-7] and W[i-2]).
// `Messages` streams run in step, each through every group of a block before
// the next group, so that each one's rounds fill the others' waits.
template <int Messages>
__attribute__((target("sha,sse4.1,ssse3"))) void Blocks(std::uint32_t* const state[Messages],
                                                        const unsigned char* const data[Messages],
                                                        std::size_t blocks) {
  // Reverses the bytes within each 32-bit word, since the message is big-endian and the lanes are
  // little-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i abef[Messages], cdgh[Messages];
  for (int m = 0; m < Messages; ++m) {
    const __m128i dcba =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state[m])), 0xB1);
    const __m128i efgh =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state[m] + 4)), 0x1B);
    // From the lowest lane up this gives f, e, b, a, and the blend below gives h, g, d, c, the
    // order sha256rnds2 expects.
    abef[m] = _mm_alignr_epi8(dcba, efgh, 8);
    cdgh[m] = _mm_blend_epi16(efgh, dcba, 0xF0);
  }
  for (std::size_t block = 0; block < blocks; ++block) {
    __m128i words[Messages][4], abefBefore[Messages], cdghBefore[Messages];
    for (int m = 0; m < Messages; ++m) {
      abefBefore[m] = abef[m];
      cdghBefore[m] = cdgh[m];
    }
#pragma GCC unroll 16
    for (int group = 0; group < 16; ++group) {
      const __m128i constants =
          _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group));
#pragma GCC unroll 2
      for (int m = 0; m < Messages; ++m) {
        __m128i* w = words[m];
        __m128i next;
        if (group < 4) {
          next = _mm_shuffle_epi8(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[m] + 64 * block + 16 * group)),
              byteSwap);
        } else {
          // `w` is a ring of the last four groups. For group 4, w[0] holds W0..W3 and `last` is
          // W12..W15; the alignr picks W9..W12, the W[i-7] terms, and the result replaces w[0],
          // the oldest.
          const __m128i last = w[(group + 3) & 3];
          next = _mm_sha256msg2_epu32(
              _mm_add_epi32(_mm_sha256msg1_epu32(w[group & 3], w[(group + 1) & 3]),
                            _mm_alignr_epi8(last, w[(group + 2) & 3], 4)),
              last);
        }
        w[group & 3] = next;
        const __m128i summed = _mm_add_epi32(next, constants);
        // Two rounds use the low two sums and return the new ABEF; the old ABEF then serves as
        // CDGH. So the halves swap roles here and swap back on the next line, which takes the high
        // two sums.
        cdgh[m] = _mm_sha256rnds2_epu32(cdgh[m], abef[m], summed);
        abef[m] = _mm_sha256rnds2_epu32(abef[m], cdgh[m], _mm_shuffle_epi32(summed, 0x0E));
      }
    }
    // SHA-256 adds the state from before the block to the result of its 64 rounds.
    for (int m = 0; m < Messages; ++m) {
      abef[m] = _mm_add_epi32(abef[m], abefBefore[m]);
      cdgh[m] = _mm_add_epi32(cdgh[m], cdghBefore[m]);
    }
  }
  for (int m = 0; m < Messages; ++m) {
    const __m128i feba = _mm_shuffle_epi32(abef[m], 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh[m], 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state[m]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state[m] + 4), _mm_alignr_epi8(dchg, feba, 8));
  }
}

bool ProcessorHasSha() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  // Read before the next query, which overwrites ecx.
  const bool ssse3 = (ecx & bit_SSSE3) != 0, sse41 = (ecx & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return ssse3 && sse41 && (ebx & bit_SHA) != 0;
}

}  // namespace

bool HasShaBlocks() {
  // The processor is queried on the first call only; later calls reuse the answer.
  static const bool has = ProcessorHasSha();
  return has;
}

void ShaBlocks(std::uint32_t state[8], const unsigned char* data, std::size_t blocks) {
  std::uint32_t* const states[1] = {state};
  const unsigned char* const datas[1] = {data};
  Blocks<1>(states, datas, blocks);
}

// The two states must be separate arrays: both are loaded at the start and stored at the end, so a
// shared one would keep only the second result.
void ShaBlocksBoth(std::uint32_t first[8], const unsigned char* firstData, std::uint32_t second[8],
                   const unsigned char* secondData, std::size_t blocks) {
  std::uint32_t* const states[2] = {first, second};
  const unsigned char* const datas[2] = {firstData, secondData};
  Blocks<2>(states, datas, blocks);
}

#else

bool HasShaBlocks() { return false; }
// Leaves the state untouched, so a caller that ignored HasShaBlocks would get no hashing and no
// error.
void ShaBlocks(std::uint32_t*, const unsigned char*, std::size_t) {}
void ShaBlocksBoth(std::uint32_t*, const unsigned char*, std::uint32_t*, const unsigned char*,
                   std::size_t) {}

#endif

}  // namespace kestrane
