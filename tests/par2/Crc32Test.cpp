// The folded CRC-32 against the table one: every way of folding this
// processor runs, at every length that takes a different path through the
// folding, from every alignment, going on from any CRC.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Crc32Fold.h"
#include "Hashes.h"

namespace kestrane::par2 {
namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// The choice of FoldedCrc32 itself, then each way of folding.
struct Way {
  const char* name;
  std::uint32_t (*crc)(std::uint32_t, const void*, std::size_t);
  bool (*available)();
};

void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

template <Crc32Folding F>
std::uint32_t With(std::uint32_t crc, const void* data, std::size_t size) {
  return FoldedCrc32(F, crc, data, size);
}
template <Crc32Folding F>
bool Runs() {
  return FoldedCrc32Available(F);
}

const Way kWays[] = {
    {"best", [](std::uint32_t c, const void* d, std::size_t n) { return FoldedCrc32(c, d, n); },
     [] { return true; }},
    {"pclmul", With<Crc32Folding::Pclmul>, Runs<Crc32Folding::Pclmul>},
    {"vpclmul", With<Crc32Folding::Vpclmul>, Runs<Crc32Folding::Vpclmul>},
};

class FoldedCrc32Test : public testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " does not run here";
  }
  std::uint32_t Crc(std::uint32_t crc, const void* data, std::size_t size) const {
    return GetParam().crc(crc, data, size);
  }
};

INSTANTIATE_TEST_SUITE_P(Ways, FoldedCrc32Test, testing::ValuesIn(kWays),
                         [](const testing::TestParamInfo<Way>& info) { return info.param.name; });

TEST_P(FoldedCrc32Test, KnownValues) {
  EXPECT_EQ(Crc(0, "123456789", 9), 0xcbf43926u);
  EXPECT_EQ(Crc(Crc(0, "1234", 4), "56789", 5), 0xcbf43926u);
  EXPECT_EQ(Crc(0, nullptr, 0), 0u);
  EXPECT_EQ(Crc(0x12345678, nullptr, 0), 0x12345678u);
}

// Every length to 640 (each tail after 16-byte steps, each count of 16- and
// 32-byte steps after the wide folds, below and above where they start),
// and a few long ones. The bytes after the end are random too, so a read
// past it shows.
TEST_P(FoldedCrc32Test, MatchesTheTableAtAnyLengthAlignmentAndStart) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 640; ++n) lengths.push_back(n);
  for (std::size_t n : {4095, 4096, (1 << 20) + 7}) lengths.push_back(n);
  const auto data = RandomBytes((1 << 20) + 64, 5);
  for (std::size_t n : lengths)
    for (std::size_t offset = 0; offset < 16; ++offset)
      for (std::uint32_t start : {0u, 0xffffffffu, 0x9e3779b9u}) {
        const std::uint8_t* p = data.data() + offset;
        ASSERT_EQ(Crc(start, p, n), PortableCrc32(start, p, n))
            << "length " << n << ", offset " << offset << ", from " << start;
      }
}

// Pieces of random sizes, many of them small and some empty, chained.
TEST_P(FoldedCrc32Test, GoesOnAcrossAnySplit) {
  const auto data = RandomBytes(20000, 6);
  const std::uint32_t whole = PortableCrc32(0, data.data(), data.size());
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < data.size();) {
      std::size_t n = random() % 4 == 0 ? random() % 3000 : random() % 70;
      n = std::min(n, data.size() - at);
      crc = Crc(crc, data.data() + at, n);
      at += n;
    }
    ASSERT_EQ(crc, whole) << "round " << round;
  }
}

}  // namespace
}  // namespace kestrane::par2
