// Prints the speed of each region multiply-accumulate kernel this processor
// runs, on regions that stay in the cache and on regions that don't.
//
//   kestrane-par2-kernels [MiB]     (default 64: the large regions' size)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "Galois.h"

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
  return 0;
}
