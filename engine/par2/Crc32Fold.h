// CRC-32 (zlib's: the reflected polynomial 0xEDB88320, starting from and
// finishing with all ones) by folding with carry-less multiplies, after
// Intel's white paper "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ Instruction". Four 128-bit lanes fold 64 bytes at a time with
// PCLMULQDQ, or four 256-bit lanes 128 bytes at a time with VPCLMULQDQ.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrane::par2 {

// The ways of folding; not every processor runs each.
enum class Crc32Folding {
  Pclmul,   // 4 x 128 bits, PCLMULQDQ and SSE4.1
  Vpclmul,  // 4 x 256 bits, VPCLMULQDQ and AVX2
};

// CRC-32 (zlib's) of `size` bytes going on from `crc`, folded with
// carry-less multiplies; any alignment, any size. Takes the widest folding
// this processor runs; where it runs none, gives the same value with
// PortableCrc32.
std::uint32_t FoldedCrc32(std::uint32_t crc, const void* data, std::size_t size);
// Whether this processor can run it.
bool FoldedCrc32Available();

// The same with one way of folding, which must be available.
std::uint32_t FoldedCrc32(Crc32Folding folding, std::uint32_t crc, const void* data,
                          std::size_t size);
bool FoldedCrc32Available(Crc32Folding folding);
const char* Crc32FoldingName(Crc32Folding folding);

}  // namespace kestrane::par2
