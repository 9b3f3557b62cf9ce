/*
 * Multiplies and adds 16-bit words in GF(2^16), singly through exponent and logarithm tables and
 * over whole regions through a kernel chosen at run time. The region kernels split a word into
 * nibbles or bytes, look up each part's product and XOR the parts, since multiplication by a fixed
 * factor is linear. RegionCoder splits that work: Prepare runs once for a source, MultiplyAdd once
 * for each source and target, and Finish once for each target after its last MultiplyAdd, all with
 * the same kernel. Matrix inversion and multiplication are built from the same region operation,
 * on little-endian words.
 */
#include "Galois.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define KESTRANE_PAR2_X86 1
#include <immintrin.h>
#endif

namespace kestrane::par2 {

namespace {

// Bit 16 is part of the constant, so one XOR both clears the carry of a shift and folds it back
// in: 0x8000 << 1 = 0x10000, and 0x10000 ^ 0x1100b = 0x100b.
constexpr std::uint32_t kPolynomial = 0x1100b;
constexpr std::uint32_t kOrder = 65535;  // of the multiplicative group

// The powers of 2 run through all 65535 nonzero words before they repeat. They are stored twice
// over, so that the sum of two logarithms, at most 65534 + 65534 = 131068, is an index into exp
// without a modulo.
struct Tables {
  std::uint16_t exp[2 * kOrder];
  std::uint16_t log[65536];
  Tables() {
    std::uint32_t x = 1;
    for (std::uint32_t n = 0; n < kOrder; ++n) {
      exp[n] = exp[n + kOrder] = static_cast<std::uint16_t>(x);
      log[x] = static_cast<std::uint16_t>(n);
      x <<= 1;
      // Keeps x below 0x10000, which the index into log needs on the next turn.
      if (x & 0x10000) x ^= kPolynomial;
    }
    // Zero is no power of 2, so the loop never fills this entry. The filler equals log[1], so
    // callers have to deal with a zero operand before they look it up.
    log[0] = 0;
  }
};

// Built on the first call; the language makes the initialisation of a local static happen once
// even when several threads arrive together.
const Tables& Gf() {
  static const Tables tables;
  return tables;
}

// factor × (n << 4p) for the four nibble places p of a word, split into the
// low and the high byte of the product: what a shuffle looks up.
struct NibbleTables {
  alignas(32) std::uint8_t low[4][16];
  alignas(32) std::uint8_t high[4][16];
  explicit NibbleTables(std::uint16_t factor) {
    // The product is linear in the word: factor × x^k for each bit k, by
    // shifting, and each entry the sum of those of its nibble's bits.
    std::uint16_t bit[16];
    // Held in 32 bits so that the bit shifted out of the word can still be seen and reduced.
    std::uint32_t v = factor;
    for (int k = 0; k < 16; ++k) {
      bit[k] = static_cast<std::uint16_t>(v);
      v <<= 1;
      if (v & 0x10000) v ^= kPolynomial;
    }
    for (int p = 0; p < 4; ++p) {
      std::uint16_t entry[16] = {0};
      for (int n = 1; n < 16; ++n) {
        // Clearing the lowest set bit gives a smaller index whose entry is already made, so each
        // entry costs one XOR. For n = 6 (0110), lowest is 1 and entry[6] = entry[4] ^ bit[4p +
        // 1].
        const int lowest = std::countr_zero(static_cast<unsigned>(n));
        entry[n] = static_cast<std::uint16_t>(entry[n & (n - 1)] ^ bit[4 * p + lowest]);
      }
      for (int n = 0; n < 16; ++n) {
        low[p][n] = static_cast<std::uint8_t>(entry[n]);
        high[p][n] = static_cast<std::uint8_t>(entry[n] >> 8);
      }
    }
  }
  // The product of one word, as the XOR of its four nibbles' products. For w = 0x1234 the lookups
  // are n = 4, 3, 2, 1 at places p = 0, 1, 2, 3.
  std::uint16_t Word(std::uint16_t w) const {
    std::uint16_t r = 0;
    for (int p = 0; p < 4; ++p) {
      int n = (w >> (4 * p)) & 15;
      r ^= static_cast<std::uint16_t>(low[p][n] | high[p][n] << 8);
    }
    return r;
  }
};

// Finishes the words that are too few for a vector, with the tables the vector loop used. The
// bound i + 1 < bytes leaves an odd last byte of dst as it was, and does nothing for an empty
// rest.
void NibbleTail(const NibbleTables& t, const std::uint8_t* src, std::uint8_t* dst,
                std::size_t bytes) {
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    std::uint16_t r = t.Word(static_cast<std::uint16_t>(src[i] | src[i + 1] << 8));
    dst[i] ^= static_cast<std::uint8_t>(r);
    dst[i + 1] ^= static_cast<std::uint8_t>(r >> 8);
  }
}

// The case of factor 1, where the product is the source itself. XOR doesn't mix bytes, so eight
// can go at once in either byte order, and memcpy allows any alignment.
void XorRegion(const std::uint8_t* src, std::uint8_t* dst, std::size_t bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t a, b;
    std::memcpy(&a, src + i, 8);
    std::memcpy(&b, dst + i, 8);
    b ^= a;
    std::memcpy(dst + i, &b, 8);
  }
  for (; i < bytes; ++i) dst[i] ^= src[i];
}

// A word is its low byte plus its high byte shifted by 8, so its product is the XOR of two
// lookups. Making the tables takes 512 multiplications whatever the length, which pays off over
// long regions.
void ScalarMultiplyAdd(std::uint16_t factor, const std::uint8_t* src, std::uint8_t* dst,
                       std::size_t bytes) {
  // Products of the low byte and of the high byte of a word.
  std::uint16_t low[256], high[256];
  for (int n = 0; n < 256; ++n) {
    low[n] = gf::Multiply(factor, static_cast<std::uint16_t>(n));
    high[n] = gf::Multiply(factor, static_cast<std::uint16_t>(n << 8));
  }
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    std::uint16_t r = low[src[i]] ^ high[src[i + 1]];
    dst[i] ^= static_cast<std::uint8_t>(r);
    dst[i + 1] ^= static_cast<std::uint8_t>(r >> 8);
  }
}

#ifdef KESTRANE_PAR2_X86

// 16 words at a time: the low bytes and the high bytes of two vectors of
// eight words are packed apart, each nibble looks up its share of the
// product's low and high byte, and the bytes are interleaved back.
__attribute__((target("ssse3"))) void Ssse3MultiplyAdd(std::uint16_t factor,
                                                       const std::uint8_t* src, std::uint8_t* dst,
                                                       std::size_t bytes) {
  const NibbleTables t(factor);
  __m128i lo[4], hi[4];
  for (int p = 0; p < 4; ++p) {
    // An aligned load, which relies on the alignas of NibbleTables; each row of 16 bytes starts on
    // a 16-byte boundary.
    lo[p] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.low[p]));
    hi[p] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.high[p]));
  }
  const __m128i mask8 = _mm_set1_epi16(0x00ff);
  const __m128i mask4 = _mm_set1_epi8(0x0f);
  std::size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    // The pack saturates signed 16-bit values to 0..255 instead of cutting them. The mask here and
    // the logical shift below keep each value within that range, so the bytes come through
    // unchanged.
    __m128i l = _mm_packus_epi16(_mm_and_si128(a, mask8), _mm_and_si128(b, mask8));
    __m128i h = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    __m128i n0 = _mm_and_si128(l, mask4);
    // There is no shift of single bytes: the 16-bit shift brings in bits of the neighbouring byte,
    // and the mask removes them. It also keeps bit 7 of each index clear, which would make the
    // shuffle give 0.
    __m128i n1 = _mm_and_si128(_mm_srli_epi16(l, 4), mask4);
    __m128i n2 = _mm_and_si128(h, mask4);
    __m128i n3 = _mm_and_si128(_mm_srli_epi16(h, 4), mask4);
    __m128i rl =
        _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(lo[0], n0), _mm_shuffle_epi8(lo[1], n1)),
                      _mm_xor_si128(_mm_shuffle_epi8(lo[2], n2), _mm_shuffle_epi8(lo[3], n3)));
    __m128i rh =
        _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(hi[0], n0), _mm_shuffle_epi8(hi[1], n1)),
                      _mm_xor_si128(_mm_shuffle_epi8(hi[2], n2), _mm_shuffle_epi8(hi[3], n3)));
    __m128i* da = reinterpret_cast<__m128i*>(dst + i);
    __m128i* db = reinterpret_cast<__m128i*>(dst + i + 16);
    // Interleaving puts each low byte before its high byte, which makes little-endian words again:
    // the lower half belongs to the words of a, the upper half to those of b.
    _mm_storeu_si128(da, _mm_xor_si128(_mm_loadu_si128(da), _mm_unpacklo_epi8(rl, rh)));
    _mm_storeu_si128(db, _mm_xor_si128(_mm_loadu_si128(db), _mm_unpackhi_epi8(rl, rh)));
  }
  // At most 31 bytes are left here.
  NibbleTail(t, src + i, dst + i, bytes - i);
}

// The same, 32 words at a time. Packing and unpacking work within each
// 128-bit lane, so the words come back where they were.
__attribute__((target("avx2"))) void Avx2MultiplyAdd(std::uint16_t factor, const std::uint8_t* src,
                                                     std::uint8_t* dst, std::size_t bytes) {
  const NibbleTables t(factor);
  __m256i lo[4], hi[4];
  for (int p = 0; p < 4; ++p) {
    // The 256-bit shuffle looks up within each 128-bit lane, so both lanes need their own copy of
    // the 16 entries.
    lo[p] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.low[p])));
    hi[p] =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.high[p])));
  }
  const __m256i mask8 = _mm256_set1_epi16(0x00ff);
  const __m256i mask4 = _mm256_set1_epi8(0x0f);
  std::size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
    // Leaves the quarters in the order a's words 0-7, b's 0-7, a's 8-15, b's 8-15. The unpacking
    // at the end of the loop takes the lower half of each lane for a and the upper half for b,
    // which undoes this without a permute.
    __m256i l = _mm256_packus_epi16(_mm256_and_si256(a, mask8), _mm256_and_si256(b, mask8));
    __m256i h = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    __m256i n0 = _mm256_and_si256(l, mask4);
    __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(l, 4), mask4);
    __m256i n2 = _mm256_and_si256(h, mask4);
    __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(h, 4), mask4);
    __m256i rl = _mm256_xor_si256(
        _mm256_xor_si256(_mm256_shuffle_epi8(lo[0], n0), _mm256_shuffle_epi8(lo[1], n1)),
        _mm256_xor_si256(_mm256_shuffle_epi8(lo[2], n2), _mm256_shuffle_epi8(lo[3], n3)));
    __m256i rh = _mm256_xor_si256(
        _mm256_xor_si256(_mm256_shuffle_epi8(hi[0], n0), _mm256_shuffle_epi8(hi[1], n1)),
        _mm256_xor_si256(_mm256_shuffle_epi8(hi[2], n2), _mm256_shuffle_epi8(hi[3], n3)));
    __m256i* da = reinterpret_cast<__m256i*>(dst + i);
    __m256i* db = reinterpret_cast<__m256i*>(dst + i + 32);
    _mm256_storeu_si256(da, _mm256_xor_si256(_mm256_loadu_si256(da), _mm256_unpacklo_epi8(rl, rh)));
    _mm256_storeu_si256(db, _mm256_xor_si256(_mm256_loadu_si256(db), _mm256_unpackhi_epi8(rl, rh)));
  }
  // At most 63 bytes are left here.
  NibbleTail(t, src + i, dst + i, bytes - i);
}

// A prepared region: for each run of 32 words, the nibbles of their low
// bytes (bits 0-3, then 4-7) and of their high bytes (8-11, 12-15), 32
// bytes each, in the order the packing leaves them. A target's run is its
// low bytes and then its high bytes in that same order.
__attribute__((target("avx2"))) void Avx2Prepare(const std::uint8_t* src, std::size_t bytes,
                                                 std::uint8_t* prepared) {
  const __m256i mask8 = _mm256_set1_epi16(0x00ff);
  const __m256i mask4 = _mm256_set1_epi8(0x0f);
  alignas(32) std::uint8_t last[64];
  // A prepared byte holds a single nibble, so 64 bytes of source become 128 prepared ones.
  for (std::size_t i = 0; i < bytes; i += 64, prepared += 128) {
    const std::uint8_t* from = src + i;
    // A short last run goes through a zeroed buffer, so that the loads don't read past the end of
    // src. The zeros multiply to zeros and leave the padding of a target unchanged.
    if (bytes - i < 64) {
      std::memset(last, 0, sizeof last);
      std::memcpy(last, from, bytes - i);
      from = last;
    }
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    __m256i l = _mm256_packus_epi16(_mm256_and_si256(a, mask8), _mm256_and_si256(b, mask8));
    __m256i h = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    auto out = reinterpret_cast<__m256i*>(prepared);
    _mm256_storeu_si256(out, _mm256_and_si256(l, mask4));
    _mm256_storeu_si256(out + 1, _mm256_and_si256(_mm256_srli_epi16(l, 4), mask4));
    _mm256_storeu_si256(out + 2, _mm256_and_si256(h, mask4));
    _mm256_storeu_si256(out + 3, _mm256_and_si256(_mm256_srli_epi16(h, 4), mask4));
  }
}

// The lookups of Avx2MultiplyAdd without the packing before and the unpacking after them. It works
// in whole runs: for bytes = 100 it reads 256 prepared bytes and updates 128 of the target, so
// both must have their padded size.
__attribute__((target("avx2"))) void Avx2MultiplyAddPrepared(const RegionCoder::Factor& factor,
                                                             const std::uint8_t* prepared,
                                                             std::uint8_t* target,
                                                             std::size_t bytes) {
  __m256i lo[4], hi[4];
  for (int p = 0; p < 4; ++p) {
    lo[p] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(factor.low[p])));
    hi[p] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(factor.high[p])));
  }
  for (std::size_t i = 0; i < bytes; i += 64, prepared += 128) {
    auto in = reinterpret_cast<const __m256i*>(prepared);
    __m256i n0 = _mm256_loadu_si256(in), n1 = _mm256_loadu_si256(in + 1);
    __m256i n2 = _mm256_loadu_si256(in + 2), n3 = _mm256_loadu_si256(in + 3);
    __m256i rl = _mm256_xor_si256(
        _mm256_xor_si256(_mm256_shuffle_epi8(lo[0], n0), _mm256_shuffle_epi8(lo[1], n1)),
        _mm256_xor_si256(_mm256_shuffle_epi8(lo[2], n2), _mm256_shuffle_epi8(lo[3], n3)));
    __m256i rh = _mm256_xor_si256(
        _mm256_xor_si256(_mm256_shuffle_epi8(hi[0], n0), _mm256_shuffle_epi8(hi[1], n1)),
        _mm256_xor_si256(_mm256_shuffle_epi8(hi[2], n2), _mm256_shuffle_epi8(hi[3], n3)));
    auto out = reinterpret_cast<__m256i*>(target + i);
    // Addition is XOR byte by byte, so it holds in any fixed order of bytes. That lets many
    // sources be summed into the target before it is interleaved once.
    _mm256_storeu_si256(out, _mm256_xor_si256(_mm256_loadu_si256(out), rl));
    _mm256_storeu_si256(out + 1, _mm256_xor_si256(_mm256_loadu_si256(out + 1), rh));
  }
}

// Interleaves each run's 32 low and 32 high bytes into words. It must run once for a target, after
// the last addition: a second pass would shuffle finished words, and a later MultiplyAdd would add
// bytes in the wrong order. `bytes` must be a multiple of 64, as Finish passes it.
__attribute__((target("avx2"))) void Avx2Finish(std::uint8_t* target, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; i += 64) {
    auto at = reinterpret_cast<__m256i*>(target + i);
    __m256i rl = _mm256_loadu_si256(at), rh = _mm256_loadu_si256(at + 1);
    _mm256_storeu_si256(at, _mm256_unpacklo_epi8(rl, rh));
    _mm256_storeu_si256(at + 1, _mm256_unpackhi_epi8(rl, rh));
  }
}

#endif

}  // namespace

// Fills the tables whatever the kernel will be. The value is kept beside them because MultiplyAdd
// tests it for zero, and the kernels other than AVX2 work from it alone.
RegionCoder::Factor RegionCoder::FactorOf(std::uint16_t value) {
  const NibbleTables tables(value);
  Factor factor;
  std::memcpy(factor.low, tables.low, sizeof factor.low);
  std::memcpy(factor.high, tables.high, sizeof factor.high);
  factor.value = value;
  return factor;
}

// For 100 bytes the padded size is 128, and AVX2 takes 256, a byte for each nibble.
std::size_t RegionCoder::PreparedSize(std::size_t bytes) const {
  return kernel_ == Kernel::Avx2 ? 2 * PaddedSize(bytes) : PaddedSize(bytes);
}

void RegionCoder::Prepare(const std::uint8_t* src, std::size_t bytes,
                          std::uint8_t* prepared) const {
#ifdef KESTRANE_PAR2_X86
  if (kernel_ == Kernel::Avx2) return Avx2Prepare(src, bytes, prepared);
#endif
  std::memcpy(prepared, src, bytes);
  // Fills up the last run; when bytes is a multiple of 64 the length here is 0.
  std::memset(prepared + bytes, 0, PaddedSize(bytes) - bytes);
}

void RegionCoder::MultiplyAdd(const Factor& factor, const std::uint8_t* prepared,
                              std::uint8_t* target, std::size_t bytes) const {
  // A zero factor adds nothing, so the target can stay untouched.
  if (factor.value == 0 || bytes == 0) return;
#ifdef KESTRANE_PAR2_X86
  if (kernel_ == Kernel::Avx2) return Avx2MultiplyAddPrepared(factor, prepared, target, bytes);
#endif
  // The qualified name is needed because the member of the same name hides the free function. For
  // these kernels the prepared region is a plain copy in words, and the mask drops an odd last
  // byte.
  par2::MultiplyAdd(kernel_, factor.value, prepared, target, bytes & ~std::size_t{1});
}

// Only the AVX2 kernel keeps targets in an order of its own; for the others the target already
// holds words.
void RegionCoder::Finish(std::uint8_t* target, std::size_t bytes) const {
#ifdef KESTRANE_PAR2_X86
  if (kernel_ == Kernel::Avx2) return Avx2Finish(target, PaddedSize(bytes));
#endif
  (void)target;
  (void)bytes;
}

namespace gf {

// Adds logarithms: 2 × 0x8000 has the logarithms 1 and 15, and exp[16] is 0x100b. Zero has no
// logarithm and is answered first.
std::uint16_t Multiply(std::uint16_t a, std::uint16_t b) {
  if (a == 0 || b == 0) return 0;
  const Tables& t = Gf();
  return t.exp[t.log[a] + t.log[b]];
}

std::uint16_t Divide(std::uint16_t a, std::uint16_t b) {
  if (a == 0) return 0;
  const Tables& t = Gf();
  // Adding kOrder keeps the index from going below zero: 1 / 2 reads exp[0 + 65535 - 1]. The
  // largest index, 65534 + 65535 - 0 = 131069, is the last entry of the doubled table.
  return t.exp[t.log[a] + kOrder - t.log[b]];
}

// The order of the tests makes 0^0 equal to 1.
std::uint16_t Power(std::uint16_t base, std::uint32_t exponent) {
  if (exponent == 0) return 1;
  if (base == 0) return 0;
  const Tables& t = Gf();
  // The product needs 64 bits, since a logarithm up to 65534 times a 32-bit exponent can overflow
  // 32. The modulo is sound because base^65535 is 1 for every nonzero base.
  return t.exp[static_cast<std::uint64_t>(t.log[base]) * exponent % kOrder];
}

std::uint16_t Exp(std::uint32_t exponent) { return Gf().exp[exponent % kOrder]; }

std::uint32_t Log(std::uint16_t a) { return Gf().log[a]; }

}  // namespace gf

// Where the x86 kernels aren't compiled in, their cases are absent too and both fall to the
// default, so BestKernel comes out as Scalar.
bool KernelAvailable(Kernel kernel) {
  switch (kernel) {
    case Kernel::Scalar:
      return true;
#ifdef KESTRANE_PAR2_X86
    case Kernel::Ssse3:
      return __builtin_cpu_supports("ssse3");
    case Kernel::Avx2:
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

// The processor is asked once, on the first call, and the answer kept.
Kernel BestKernel() {
  static const Kernel best = KernelAvailable(Kernel::Avx2)    ? Kernel::Avx2
                             : KernelAvailable(Kernel::Ssse3) ? Kernel::Ssse3
                                                              : Kernel::Scalar;
  return best;
}

const char* KernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::Avx2:
      return "avx2";
    case Kernel::Ssse3:
      return "ssse3";
    default:
      return "scalar";
  }
}

// Chooses the routine but doesn't test the processor: a caller that names a kernel must know from
// KernelAvailable that it runs here.
void MultiplyAdd(Kernel kernel, std::uint16_t factor, const std::uint8_t* src, std::uint8_t* dst,
                 std::size_t bytes) {
  if (factor == 0 || bytes == 0) return;
  // XorRegion would take an odd last byte too; the mask keeps this shortcut in step with the
  // kernels, which leave that byte alone.
  if (factor == 1) return XorRegion(src, dst, bytes & ~std::size_t{1});
  switch (kernel) {
#ifdef KESTRANE_PAR2_X86
    case Kernel::Avx2:
      return Avx2MultiplyAdd(factor, src, dst, bytes);
    case Kernel::Ssse3:
      return Ssse3MultiplyAdd(factor, src, dst, bytes);
#endif
    default:
      return ScalarMultiplyAdd(factor, src, dst, bytes);
  }
}

void MultiplyAdd(std::uint16_t factor, const std::uint8_t* src, std::uint8_t* dst,
                 std::size_t bytes) {
  MultiplyAdd(BestKernel(), factor, src, dst, bytes);
}

namespace {

// MultiplyAdd reads words as little-endian bytes: words in memory are put
// so, and back, by the same swap (none on a little-endian processor).
void SwapToLittle(std::uint16_t* words, std::size_t count) {
  if constexpr (std::endian::native != std::endian::little)
    for (std::size_t i = 0; i < count; ++i)
      words[i] = static_cast<std::uint16_t>(words[i] << 8 | words[i] >> 8);
}

std::uint8_t* BytesOf(std::uint16_t* words) { return reinterpret_cast<std::uint8_t*>(words); }

// A null pointer means that the work can't be stopped. Relaxed order is enough, as the flag is
// read only for its own value.
bool Stopped(const std::atomic<bool>* stop) {
  return stop && stop->load(std::memory_order_relaxed);
}

}  // namespace

namespace gf {

// Turns the left half of each row into the identity, which turns the right half into the inverse.
// For the 1 × 1 matrix {2} the row (2, 1) is scaled by 1/2 = 0x8805 to (1, 0x8805). `inverse` is
// written only on success, so a false return leaves it as it was.
bool Invert(const std::vector<std::uint16_t>& matrix, std::size_t n,
            std::vector<std::uint16_t>& inverse, const std::atomic<bool>* stop) {
  // Each row is the matrix's row and then the inverse's, in little-endian
  // words, so that one MultiplyAdd takes a row operation to both halves.
  const std::size_t width = 2 * n;
  std::vector<std::uint16_t> rows(n * width, 0);
  for (std::size_t i = 0; i < n; ++i) {
    std::copy_n(matrix.begin() + static_cast<std::ptrdiff_t>(i * n), n,
                rows.begin() + static_cast<std::ptrdiff_t>(i * width));
    rows[i * width + n + i] = 1;
  }
  SwapToLittle(rows.data(), rows.size());
  auto row = [&](std::size_t r) { return rows.data() + r * width; };
  // Reads an element as a number in either byte order, since the rows are kept as little-endian
  // bytes during the elimination.
  auto at = [&](std::size_t r, std::size_t c) {
    const std::uint8_t* p = BytesOf(row(r) + c);
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
  };
  std::vector<std::uint16_t> scaled(width);
  for (std::size_t col = 0; col < n; ++col) {
    if (Stopped(stop)) return false;
    // The arithmetic is exact, so the first nonzero element serves as pivot and there is no need
    // to look for the largest. If no row from col down has one, the matrix has no inverse.
    std::size_t pivot = col;
    while (pivot < n && at(pivot, col) == 0) ++pivot;
    if (pivot == n) return false;
    if (pivot != col) std::swap_ranges(row(pivot), row(pivot) + width, row(col));
    // The pivot row's words before `col` are zeros by now: each operation
    // below starts at `col`.
    const std::size_t from = col, words = width - col;
    const std::uint16_t scale = Divide(1, at(col, col));
    if (scale != 1) {
      // MultiplyAdd adds to its target, so the product goes into a zeroed row and is copied back.
      // Run in place it would give (scale + 1) times the row.
      std::fill(scaled.begin(), scaled.end(), std::uint16_t{0});
      MultiplyAdd(scale, BytesOf(row(col) + from), BytesOf(scaled.data()), 2 * words);
      std::copy_n(scaled.begin(), words, row(col) + from);
    }
    for (std::size_t r = 0; r < n; ++r) {
      // Clears the column above the pivot as well as below it, so no back substitution follows.
      // The pivot is 1 and subtraction is XOR, so adding f times the pivot row leaves f ^ f = 0
      // here; the pivot row itself is skipped.
      const std::uint16_t f = r == col ? 0 : at(r, col);
      if (f) MultiplyAdd(f, BytesOf(row(col) + from), BytesOf(row(r) + from), 2 * words);
    }
  }
  SwapToLittle(rows.data(), rows.size());
  inverse.assign(n * n, 0);
  for (std::size_t i = 0; i < n; ++i)
    std::copy_n(row(i) + n, n, inverse.begin() + static_cast<std::ptrdiff_t>(i * n));
  return true;
}

bool MultiplyMatrices(const std::vector<std::uint16_t>& a, std::size_t rows, std::size_t inner,
                      const std::function<void(std::size_t r, std::uint16_t* row)>& rowOfB,
                      std::size_t columns, std::uint16_t* out, std::size_t stride,
                      const std::atomic<bool>* stop) {
  // The sums below accumulate into out, so it has to start from zero; with inner = 0 these zeros
  // are the result.
  for (std::size_t j = 0; j < rows; ++j) std::fill_n(out + j * stride, columns, std::uint16_t{0});
  // Row r of b goes into every row of the product at once: b's rows are
  // made one at a time.
  std::vector<std::uint16_t> b(columns);
  for (std::size_t r = 0; r < inner; ++r) {
    // Stopping here leaves out with partial sums, still in little-endian words; the caller must
    // not use them.
    if (Stopped(stop)) return false;
    // The buffer still holds the previous row, in little-endian words, so rowOfB has to write all
    // of its columns and not add to what it finds.
    rowOfB(r, b.data());
    SwapToLittle(b.data(), columns);
    for (std::size_t j = 0; j < rows; ++j)
      MultiplyAdd(a[j * inner + r], BytesOf(b.data()), BytesOf(out + j * stride), 2 * columns);
  }
  for (std::size_t j = 0; j < rows; ++j) SwapToLittle(out + j * stride, columns);
  return true;
}

}  // namespace gf

}  // namespace kestrane::par2
