// SHA-256's compression of whole 64-byte blocks with the processor's SHA
// instructions (x86-64's SHA extensions), for one message or for two at once.
// One message's rounds wait on each other; two messages' rounds interleaved
// keep the processor's SHA unit busy, so one thread hashes 1.5 to 1.6 times
// the bytes a second that it hashes of one message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrane {

// Whether this processor has the instructions; false where they were not
// built in (other processors than x86-64).
bool HasShaBlocks();

// Runs `blocks` blocks of `data` through the hash state `state` (the eight
// words, as FIPS 180-4 names them H0..H7). Only where HasShaBlocks().
void ShaBlocks(std::uint32_t state[8], const unsigned char* data, std::size_t blocks);
// The same for two messages, `blocks` blocks of each, in step.
void ShaBlocksBoth(std::uint32_t first[8], const unsigned char* firstData, std::uint32_t second[8],
                   const unsigned char* secondData, std::size_t blocks);

}  // namespace kestrane
