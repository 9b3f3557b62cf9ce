// GF(2^16) with PAR2's polynomial, the slice constants, the region kernels
// (every fast path against the portable one), MD5 and CRC-32.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "Galois.h"
#include "Hashes.h"
#include "Par2.h"

namespace kestrane::par2 {
namespace {

// Carry-less multiplication reduced by x^16 + x^12 + x^3 + x + 1, bit by bit.
std::uint16_t ReferenceMultiply(std::uint16_t a, std::uint16_t b) {
  // Shifts go up to 15 bits, so the unreduced product reaches bit 30 at most and fits in 32 bits.
  std::uint32_t product = 0;
  for (int i = 0; i < 16; ++i)
    if (b >> i & 1) product ^= std::uint32_t{a} << i;
  // Goes from the top bit down because clearing one bit can set lower ones that are still at 16 or
  // above. For 0x8000 × 2 the product is 0x10000; bit 16 is set, and XOR with 0x1100b leaves
  // 0x100b.
  for (int bit = 31; bit >= 16; --bit)
    if (product >> bit & 1) product ^= 0x1100bu << (bit - 16);
  return static_cast<std::uint16_t>(product);
}

// Checks Multiply against the bit-by-bit reference first, then uses it to check Divide and Power,
// so a failure in the first assertion explains those in the others.
TEST(Galois, MultiplyDivideAndPowerAgreeWithThePolynomial) {
  std::mt19937 random(24);
  // Zero, one, the top bit alone, the value x^16 reduces to, and the largest words are tried in
  // every pairing, along with 200 random values from a fixed seed.
  std::vector<std::uint16_t> values{0, 1, 2, 3, 0x8000, 0x100b, 0xfffe, 0xffff};
  for (int i = 0; i < 200; ++i) values.push_back(static_cast<std::uint16_t>(random()));
  for (std::uint16_t a : values)
    for (std::uint16_t b : values) {
      ASSERT_EQ(gf::Multiply(a, b), ReferenceMultiply(a, b)) << a << " × " << b;
      // Zero has no inverse, so it is left out as a divisor; as a dividend it is tried.
      if (b) {
        ASSERT_EQ(gf::Multiply(gf::Divide(a, b), b), a) << a << " / " << b;
      }
    }
  // The running product starts at 1, so 0 to the power 0 is expected to be 1 and higher powers of
  // 0 to be 0.
  for (std::uint16_t a : values) {
    std::uint16_t power = 1;
    for (std::uint32_t n = 0; n < 40; ++n) {
      ASSERT_EQ(gf::Power(a, n), power) << a << "^" << n;
      power = gf::Multiply(power, a);
    }
  }
  EXPECT_EQ(gf::Exp(16), 0x100b);  // x^16 = x^12 + x^3 + x + 1
  // The non-zero elements form a group of 65535, so the exponent comes round to 1 here.
  EXPECT_EQ(gf::Exp(65535), 1);
  EXPECT_EQ(gf::Log(gf::Exp(12345)), 12345u);
}

// There are 65535 non-zero words, so 65535 powers that are non-zero and do not repeat must hit
// each of them once. Logarithms to base 2 are therefore defined for every non-zero word.
TEST(Galois, TwoGeneratesTheWholeGroup) {
  std::vector<bool> seen(65536, false);
  for (std::uint32_t n = 0; n < 65535; ++n) {
    std::uint16_t v = gf::Exp(n);
    ASSERT_NE(v, 0);
    ASSERT_FALSE(seen[v]) << "2^" << n << " repeats";
    seen[v] = true;
  }
}

TEST(Galois, SliceConstantsArePowersOfTwoWithExponentsPrimeTo65535) {
  // The first exponents: 1 2 4 7 8 11 13 14 16 19 (3, 5, 17, 257 divide 65535).
  const std::vector<std::uint32_t> logs{1, 2, 4, 7, 8, 11, 13, 14, 16, 19};
  std::vector<std::uint16_t> constants = SliceConstants(logs.size());
  ASSERT_EQ(constants.size(), logs.size());
  for (std::size_t i = 0; i < logs.size(); ++i) EXPECT_EQ(constants[i], gf::Exp(logs[i]));
  // Asks for five more constants than exist, so the result must stop at the limit: φ(65535) = 2 ×
  // 4 × 16 × 256 = 32768. The set then shows that none occurs twice.
  std::vector<std::uint16_t> all = SliceConstants(kMostSlices + 5);
  EXPECT_EQ(all.size(), kMostSlices);  // φ(65535)
  EXPECT_EQ(std::set<std::uint16_t>(all.begin(), all.end()).size(), kMostSlices);
}

// Compares the whole destination buffer, not just the region, so a kernel that writes before or
// after its range fails too. The expected bytes come from ReferenceMultiply, which makes this the
// test that the scalar kernel itself rests on.
TEST(RegionKernel, EveryKernelGivesThePortableBytesAtAnyAlignment) {
  std::mt19937 random(7);
  const std::vector<std::uint16_t> factors{0, 1, 2, 0x8000, 0xffff, 0x1234, 0xabcd};
  // The lengths are even because the regions hold 16-bit words. Most lie on or one word to either
  // side of a multiple of 32 or 64, where a vector loop hands over to its tail.
  const std::vector<std::size_t> lengths{0, 2, 30, 32, 34, 62, 64, 66, 126, 128, 1000, 4096 + 34};
  std::vector<std::uint8_t> src(8192 + 128), base(src.size());
  for (auto& b : src) b = static_cast<std::uint8_t>(random());
  for (auto& b : base) b = static_cast<std::uint8_t>(random());
  for (Kernel kernel : {Kernel::Scalar, Kernel::Ssse3, Kernel::Avx2}) {
    // A kernel this machine can't run is skipped, so a pass says nothing about it.
    if (!KernelAvailable(kernel)) continue;
    SCOPED_TRACE(KernelName(kernel));
    for (std::uint16_t factor : factors)
      for (std::size_t length : lengths)
        for (std::size_t srcAt : {0, 1, 2, 15, 33, 63})
          for (std::size_t dstAt : {0, 3, 16, 31, 62}) {
            // The product is added by XOR into what is already there, so each case starts from the
            // same random bytes; factor 0 must leave them unchanged.
            std::vector<std::uint8_t> dst = base;
            MultiplyAdd(kernel, factor, src.data() + srcAt, dst.data() + dstAt, length);
            for (std::size_t i = 0; i < dst.size(); ++i) {
              std::uint8_t expected = base[i];
              if (i >= dstAt && i < dstAt + length) {
                // Words are counted from the start of the region, not from an even address. With
                // dstAt 3 and i = 6 the offset is 3 and w is 2, so the word is source bytes 2 and
                // 3, low byte first, and the odd offset takes the product's high byte.
                std::size_t w = (i - dstAt) & ~std::size_t{1};
                std::uint16_t word =
                    static_cast<std::uint16_t>(src[srcAt + w] | src[srcAt + w + 1] << 8);
                std::uint16_t product = ReferenceMultiply(factor, word);
                expected ^= static_cast<std::uint8_t>((i - dstAt) % 2 ? product >> 8 : product);
              }
              ASSERT_EQ(dst[i], expected) << "factor " << factor << ", " << length << " bytes from "
                                          << srcAt << " to " << dstAt << ", byte " << i;
            }
          }
  }
}

// The scalar kernel serves as the reference here, which is quick enough for regions of 1 MiB; the
// bit-by-bit check would be slow at this size.
TEST(RegionKernel, LargeRandomRegionsMatchAcrossKernels) {
  std::mt19937 random(11);
  std::vector<std::uint8_t> src(1 << 20), start(1 << 20);
  for (auto& b : src) b = static_cast<std::uint8_t>(random());
  for (auto& b : start) b = static_cast<std::uint8_t>(random());
  for (int round = 0; round < 8; ++round) {
    std::uint16_t factor = static_cast<std::uint16_t>(random());
    std::vector<std::uint8_t> scalar = start;
    MultiplyAdd(Kernel::Scalar, factor, src.data(), scalar.data(), src.size());
    for (Kernel kernel : {Kernel::Ssse3, Kernel::Avx2}) {
      if (!KernelAvailable(kernel)) continue;
      std::vector<std::uint8_t> fast = start;
      MultiplyAdd(kernel, factor, src.data(), fast.data(), src.size());
      ASSERT_EQ(fast, scalar) << KernelName(kernel) << ", factor " << factor;
    }
  }
}

TEST(RegionKernel, PreparedSourcesSummedIntoManyTargetsGiveThePortableBytes) {
  // What a coding run does: each source prepared once, added into every
  // target, the targets put back in words at the end. Lengths off the
  // kernel's runs leave zeros in the padding.
  std::mt19937 random(5);
  const std::vector<std::uint16_t> factors{0, 1, 2, 0x8000, 0xffff, 0x1234, 0xabcd};
  for (Kernel kernel : {Kernel::Scalar, Kernel::Ssse3, Kernel::Avx2}) {
    if (!KernelAvailable(kernel)) continue;
    SCOPED_TRACE(KernelName(kernel));
    const RegionCoder coder(kernel);
    for (std::size_t length : {2, 30, 62, 64, 66, 128, 1000, 8192 + 34}) {
      // Both sets of targets have the padded size, so the comparison at the end covers the padding
      // as well.
      const std::size_t padded = RegionCoder::PaddedSize(length);
      std::vector<std::vector<std::uint8_t>> targets(factors.size(),
                                                     std::vector<std::uint8_t>(padded, 0));
      std::vector<std::vector<std::uint8_t>> expected(factors.size(),
                                                      std::vector<std::uint8_t>(padded, 0));
      // The prepared form has a size of its own, which is why its buffer is not simply as long as
      // the source.
      std::vector<std::uint8_t> src(length), prepared(coder.PreparedSize(length));
      for (int source = 0; source < 3; ++source) {
        for (auto& b : src) b = static_cast<std::uint8_t>(random());
        coder.Prepare(src.data(), length, prepared.data());
        for (std::size_t r = 0; r < factors.size(); ++r) {
          // Each source gets another factor for the same target, so mixed-up sources show. The
          // cast wraps: 0xffff becomes 0 for the second source and 1 for the third.
          const auto factor = static_cast<std::uint16_t>(factors[r] + source);
          coder.MultiplyAdd(RegionCoder::FactorOf(factor), prepared.data(), targets[r].data(),
                            length);
          MultiplyAdd(Kernel::Scalar, factor, src.data(), expected[r].data(), length);
        }
      }
      for (std::size_t r = 0; r < factors.size(); ++r) {
        // Finish runs once per target, after the last source has been added; until then the target
        // need not hold plain words.
        coder.Finish(targets[r].data(), length);
        ASSERT_EQ(targets[r], expected[r]) << length << " bytes, target " << r;
      }
    }
  }
}

std::string Hex(const Md5Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (auto b : digest) text += std::string{kHex[b >> 4], kHex[b & 15]};
  return text;
}

TEST(Hashes, Md5OfRfc1321sSuite) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Each text goes through both the one-call MD5 and the portable one, so the two are held to the
  // published digests and not only to each other.
  for (const auto& [text, digest] : cases) {
    EXPECT_EQ(Hex(Md5::Of(text.data(), text.size())), digest) << '"' << text << '"';
    PortableMd5 portable;
    portable.Update(text.data(), text.size());
    EXPECT_EQ(Hex(portable.Final()), digest) << '"' << text << '"';
  }
}

TEST(Hashes, PortableMd5AndCrcMatchTheLibrariesInAnyPieces) {
  std::mt19937 random(3);
  std::vector<std::uint8_t> data(300000);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  // The steps around 64 make updates end just before, on and just after MD5's block boundary; the
  // large ones pass many blocks at once.
  for (std::size_t step : {1, 3, 55, 56, 63, 64, 65, 4096, 100001}) {
    Md5 library;
    PortableMd5 portable;
    std::uint32_t crc = 0, portableCrc = 0;
    Md5 copied;
    for (std::size_t at = 0; at < data.size(); at += step) {
      std::size_t n = std::min(step, data.size() - at);
      library.Update(data.data() + at, n);
      portable.Update(data.data() + at, n);
      crc = Crc32(crc, data.data() + at, n);
      portableCrc = PortableCrc32(portableCrc, data.data() + at, n);
      // True for exactly one piece, the one holding the middle byte. The copy is made after that
      // piece was added, so it already contains it.
      if (at <= data.size() / 2 && at + step > data.size() / 2) copied = library;
    }
    EXPECT_EQ(library.Final(), portable.Final()) << "step " << step;
    EXPECT_EQ(crc, portableCrc) << "step " << step;
    // Each call continues from the CRC returned by the last, beginning with 0, and must end where
    // a single call over all the data does.
    EXPECT_EQ(crc, PortableCrc32(0, data.data(), data.size()));
    // A copy taken part-way goes on from the same bytes.
    std::size_t half = (data.size() / 2 / step + 1) * step;
    // The offset is the end of the piece after which the copy was made: for step 100001 it is
    // (150000 / 100001 + 1) × 100001 = 200002. Starting elsewhere would repeat or skip bytes.
    if (half < data.size()) copied.Update(data.data() + half, data.size() - half);
    EXPECT_EQ(copied.Final(), Md5::Of(data.data(), data.size())) << "step " << step;
  }
  // This is the usual check value of CRC-32, which ties both versions to the standard.
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xcbf43926u);
  EXPECT_EQ(PortableCrc32(0, "123456789", 9), 0xcbf43926u);
}

// The MD5s in step: the first of every byte, the second of those since its
// last restart (at multiples of 64), in pieces of any size, each going on
// alone afterwards, against the library's MD5 of the same bytes.
TEST(Hashes, Md5PairGivesEachItsOwnBytesDigest) {
  std::mt19937 random(5);
  std::vector<std::uint8_t> data(200000);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  const struct {
    // In the rows, a restart interval of 0 means no restart, length 0 gives two empty digests, and
    // length 63 ends before the first restart at 64. Length 81931 leaves the second MD5 with 81931
    // − 10 × 8192 = 11 bytes.
    std::size_t step, restartEvery, length;
  } rows[] = {
      {1, 64, 1000},       {63, 128, 100000},   {64, 64, 4096}, {65, 4096, 200000},
      {4096, 8192, 81931}, {100001, 0, 200000}, {7, 640, 0},    {1000, 64, 63},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "step " << row.step << ", restart every " << row.restartEvery
                                    << ", " << row.length << " bytes");
    Md5Pair pair;
    std::size_t from = 0;  // where the second started
    for (std::size_t at = 0; at < row.length;) {
      std::size_t n = std::min(row.step, row.length - at);
      // Cuts the piece short so that the position lands exactly on each restart. With step 65 and
      // restarts every 4096, 63 pieces reach 4095 and the next is cut to 1 byte.
      if (row.restartEvery) n = std::min(n, row.restartEvery - at % row.restartEvery);
      pair.Update(data.data() + at, n);
      at += n;
      if (row.restartEvery && at % row.restartEvery == 0) {
        // The restart returns the digest of the bytes since the previous one; moving the start
        // along keeps the expected range in step with it.
        EXPECT_EQ(pair.RestartSecond(), Md5::Of(data.data() + from, at - from)) << at;
        from = at;
      }
    }
    EXPECT_EQ(pair.First().Final(), Md5::Of(data.data(), row.length));
    EXPECT_EQ(pair.Second().Final(), Md5::Of(data.data() + from, row.length - from));
    // Each goes on alone from where the pair stopped.
    PortableMd5 second = pair.Second();
    // The second MD5 is taken from the pair again after its digest was read above, so the result
    // is right only if reading that digest left the pair's own state alone.
    second.Update("tail", 4);
    std::vector<std::uint8_t> tail(data.begin() + static_cast<std::ptrdiff_t>(from),
                                   data.begin() + static_cast<std::ptrdiff_t>(row.length));
    tail.insert(tail.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(second.Final(), Md5::Of(tail.data(), tail.size()));
  }
}

}  // namespace
}  // namespace kestrane::par2
