// Arithmetic in GF(2^16) with PAR2's generator polynomial
// x^16 + x^12 + x^3 + x + 1, and the region multiply-accumulate that
// Reed–Solomon coding spends its time in.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace kestrane::par2
