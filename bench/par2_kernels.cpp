// Prints the speed of each region multiply-accumulate kernel this processor
// runs, on regions that stay in the cache and on regions that don't, the
// speed of each CRC-32 on the same buffers, and of each MD5 in the cache.
//
//   kestrane-par2-kernels [MiB]     (default 64: the large regions' size)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "Crc32Fold.h"
#include "Galois.h"
#include "Hashes.h"

using namespace kestrane::par2;

int main(int argc, char** argv) {
  const std::size_t large = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64) << 20;
  std::mt19937 random(1);
  std::vector<std::uint8_t> src(large), dst(large);
  for (auto& b : src) b = static_cast<std::uint8_t>(random());
  std::printf("%-8s %14s %14s %14s\n", "kernel", "64 KiB GB/s", "large GB/s", "xor GB/s");
  for (Kernel kernel : {Kernel::Scalar, Kernel::Ssse3, Kernel::Avx2}) {
    if (!KernelAvailable(kernel)) continue;
    auto rate = [&](std::size_t region, std::uint16_t factor) {
      std::size_t rounds = std::max<std::size_t>(1, (std::size_t{2} << 30) / region / 4);
      if (kernel == Kernel::Scalar) rounds = std::max<std::size_t>(1, rounds / 8);
      auto start = std::chrono::steady_clock::now();
      for (std::size_t r = 0; r < rounds; ++r)
        MultiplyAdd(kernel, factor, src.data(), dst.data(), region);
      double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return static_cast<double>(region) * static_cast<double>(rounds) / seconds / 1e9;
    };
    std::printf("%-8s %14.2f %14.2f %14.2f\n", KernelName(kernel), rate(64 << 10, 0x1234),
                rate(large, 0x1234), rate(large, 1));
  }
  std::printf("best: %s\n", KernelName(BestKernel()));

  // CRC-32: the table sliced by 8, Crc32 (the folded one) and
  // each folding.
  auto crcRate = [&](auto crc32, std::size_t buffer) {
    std::size_t rounds = std::max<std::size_t>(1, (std::size_t{4} << 30) / buffer);
    std::uint32_t crc = 0;  // each call waits on the one before
    auto start = std::chrono::steady_clock::now();
    for (std::size_t r = 0; r < rounds; ++r) crc = crc32(crc, src.data(), buffer);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(buffer) * static_cast<double>(rounds) / seconds / 1e9;
  };
  auto crcLine = [&](const char* name, auto crc32) {
    std::printf("%-8s %14.2f %14.2f\n", name, crcRate(crc32, 64 << 10), crcRate(crc32, large));
  };
  std::printf("%-8s %14s %14s\n", "crc-32", "64 KiB GB/s", "large GB/s");
  crcLine("portable", PortableCrc32);
  crcLine("Crc32", Crc32);
  for (Crc32Folding folding : {Crc32Folding::Pclmul, Crc32Folding::Vpclmul})
    if (FoldedCrc32Available(folding))
      crcLine(Crc32FoldingName(folding),
              [folding](std::uint32_t crc, const void* data, std::size_t size) {
                return FoldedCrc32(folding, crc, data, size);
              });

  // MD5 over 64 KiB that stay in the cache, in bytes hashed a second: one
  // message with PortableMd5, Md5Pair's two MD5s of the same bytes (each
  // byte counted twice), and Md5Lanes' eight lanes of 8 KiB each with each
  // kernel this processor runs.
  {
    const std::size_t size = 64 << 10, rounds = 8192;
    auto md5Rate = [&](auto hash, double hashed) {
      auto start = std::chrono::steady_clock::now();
      for (std::size_t r = 0; r < rounds; ++r) hash();
      double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return hashed * static_cast<double>(size) * static_cast<double>(rounds) / seconds / 1e9;
    };
    std::printf("%-18s %14s\n", "md5", "64 KiB GB/s");
    PortableMd5 portable;
    std::printf("%-18s %14.2f\n", "PortableMd5",
                md5Rate([&] { portable.Update(src.data(), size); }, 1));
    Md5Pair pair;
    std::printf("%-18s %14.2f\n", "Md5Pair", md5Rate([&] { pair.Update(src.data(), size); }, 2));
    const std::uint8_t* lane[Md5Lanes::kLanes];
    for (unsigned l = 0; l < Md5Lanes::kLanes; ++l)
      lane[l] = src.data() + l * (size / Md5Lanes::kLanes);
    for (Md5Lanes::Kernel kernel : {Md5Lanes::Kernel::Portable, Md5Lanes::Kernel::Avx2}) {
      if (!Md5Lanes::KernelAvailable(kernel)) continue;
      Md5Lanes lanes(kernel);
      std::printf("%-18s %14.2f\n",
                  kernel == Md5Lanes::Kernel::Avx2 ? "Md5Lanes avx2" : "Md5Lanes portable",
                  md5Rate([&] { lanes.Blocks(lane, size / Md5Lanes::kLanes / 64); }, 1));
    }
  }
  return 0;
}
