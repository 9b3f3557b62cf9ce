// Arithmetic in GF(2^16) with PAR2's generator polynomial
// x^16 + x^12 + x^3 + x + 1, and the region multiply-accumulate that
// Reed–Solomon coding spends its time in.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kestrane::par2 {

namespace gf {
std::uint16_t Multiply(std::uint16_t a, std::uint16_t b);
// a / b; b must not be 0.
std::uint16_t Divide(std::uint16_t a, std::uint16_t b);
std::uint16_t Power(std::uint16_t base, std::uint32_t exponent);
// 2^exponent, for exponents from 0 up (taken modulo 65535).
std::uint16_t Exp(std::uint32_t exponent);
// The exponent n < 65535 with 2^n = a; a must not be 0.
std::uint32_t Log(std::uint16_t a);
}  // namespace gf

// How a region multiply runs: a portable loop over tables, or 4-bit split
// tables in SSSE3 or AVX2 shuffles. All give the same bytes.
enum class Kernel { Scalar, Ssse3, Avx2 };
// Whether this processor runs `kernel`.
bool KernelAvailable(Kernel kernel);
// The fastest kernel this processor runs.
Kernel BestKernel();
const char* KernelName(Kernel kernel);

// dst ^= factor × src over `bytes` bytes (an even count), read as 16-bit
// little-endian words, as PAR2 reads its slices. Any alignment.
void MultiplyAdd(Kernel kernel, std::uint16_t factor, const std::uint8_t* src, std::uint8_t* dst,
                 std::size_t bytes);
void MultiplyAdd(std::uint16_t factor, const std::uint8_t* src, std::uint8_t* dst,
                 std::size_t bytes);

// A source region multiplied into many targets: the work a region takes
// for every target, once. On AVX2 a region's words are laid apart into
// their four nibbles (Prepare), so each target costs half a MultiplyAdd,
// and the targets are kept in the kernel's own order of bytes until Finish
// puts them back in words. The other kernels keep words throughout.
class RegionCoder {
 public:
  // The shuffles' tables of one factor, made once for many regions.
  struct Factor {
    alignas(32) std::uint8_t low[4][16];
    alignas(32) std::uint8_t high[4][16];
    std::uint16_t value = 0;
  };
  static Factor FactorOf(std::uint16_t value);

  explicit RegionCoder(Kernel kernel = BestKernel()) : kernel_(kernel) {}
  // Regions go in runs of this many bytes: a region's prepared form and a
  // target's bytes take PaddedSize(bytes), the run after the last byte
  // filled with zeros.
  static constexpr std::size_t kRun = 64;
  static std::size_t PaddedSize(std::size_t bytes) { return (bytes + kRun - 1) / kRun * kRun; }
  // The bytes of prepared memory a region of `bytes` takes.
  std::size_t PreparedSize(std::size_t bytes) const;
  // `bytes` of `src` (an even count), into `prepared`.
  void Prepare(const std::uint8_t* src, std::size_t bytes, std::uint8_t* prepared) const;
  // target ^= factor × the prepared region of `bytes`; `target` in the
  // kernel's order, PaddedSize(bytes) long.
  void MultiplyAdd(const Factor& factor, const std::uint8_t* prepared, std::uint8_t* target,
                   std::size_t bytes) const;
  // PaddedSize(bytes) of a target from the kernel's order back to words, in
  // place; nothing to do for zeros.
  void Finish(std::uint8_t* target, std::size_t bytes) const;

 private:
  Kernel kernel_;
};

// Matrices over GF(2^16), row by row, worked on a whole row at a time with
// MultiplyAdd: a repair that solves for a thousand lost slices takes some
// 10^9 products, which one at a time would take minutes.
namespace gf {
// The inverse of the n × n `matrix`, by Gauss–Jordan elimination; false
// when it has none, or when `stop` was set part-way.
bool Invert(const std::vector<std::uint16_t>& matrix, std::size_t n,
            std::vector<std::uint16_t>& inverse, const std::atomic<bool>* stop = nullptr);
// out = a × b for a of `rows` × `inner` and b of `inner` × `columns`, where
// row r of b is made by `rowOfB(r, row)` (into `columns` words), once each,
// so that b is never held whole. Row j of the product goes to
// out + j × `stride` (stride ≥ columns), the words between left alone;
// false when `stop` was set part-way.
bool MultiplyMatrices(const std::vector<std::uint16_t>& a, std::size_t rows, std::size_t inner,
                      const std::function<void(std::size_t r, std::uint16_t* row)>& rowOfB,
                      std::size_t columns, std::uint16_t* out, std::size_t stride,
                      const std::atomic<bool>* stop = nullptr);
}  // namespace gf

}  // namespace kestrane::par2
