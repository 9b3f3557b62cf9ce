/*
 * Computes SHA-256 either with its own block function or through the platform's implementation,
 * chosen once in the constructor. On its own path, whole blocks are hashed straight from the
 * caller's bytes and a remainder under 64 bytes waits in tail_ for the next Update. A failure on
 * the platform path sticks and ends in an empty digest. HexDigest pads through Update and so
 * changes state_: call it once, after the last bytes.
 */
#include "Sha256.h"

#include <algorithm>
#include <cstring>

#include "Sha256Blocks.h"

namespace kestrane {
namespace {

constexpr std::uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr std::size_t kBlock = 64;

std::string Hex(const unsigned char (&digest)[32]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (const unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

}  // namespace

Sha256::Sha256(Using use) {
  if (use == Using::Best && HasShaBlocks()) {
    own_ = true;
    std::memcpy(state_, kInitialState, sizeof state_);
    return;
  }
  platform_.reset(OpenPlatform());
  failed_ = !platform_;
}

Sha256::~Sha256() = default;

bool Sha256::Ok() const { return !failed_; }

void Sha256::FillTail(const unsigned char*& data, std::size_t& size) {
  if (tailLength_ == 0) return;
  // With 40 bytes kept and 100 coming in, 24 complete the block and the caller is left with 76.
  const std::size_t take = std::min(size, kBlock - tailLength_);
  std::memcpy(tail_ + tailLength_, data, take);
  tailLength_ += take;
  data += take;
  size -= take;
  if (tailLength_ == kBlock) {
    ShaBlocks(state_, tail_, 1);
    tailLength_ = 0;
  }
}

void Sha256::KeepTail(const unsigned char* data, std::size_t size) {
  std::memcpy(tail_ + tailLength_, data, size);
  tailLength_ += size;
}

void Sha256::Update(const void* data, std::size_t size) {
  // Also keeps a null platform_ from being used below.
  if (failed_) return;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (!own_) {
    // A hash that missed bytes has no digest to give.
    failed_ = !UpdatePlatform(*platform_, bytes, size);
    return;
  }
  length_ += size;
  FillTail(bytes, size);
  // With bytes left over, the tail is empty, since a tail still part full has used up the input.
  // KeepTail relies on this: it checks no bounds.
  if (size == 0) return;
  ShaBlocks(state_, bytes, size / kBlock);
  KeepTail(bytes + size / kBlock * kBlock, size % kBlock);
}

void Sha256::UpdateBoth(Sha256& first, const void* a, std::size_t aSize, Sha256& second,
                        const void* b, std::size_t bSize) {
  if (!first.own_ || !second.own_) {
    first.Update(a, aSize);
    second.Update(b, bSize);
    return;
  }
  const auto* aBytes = static_cast<const unsigned char*>(a);
  const auto* bBytes = static_cast<const unsigned char*>(b);
  const std::size_t aAll = aSize, bAll = bSize;
  first.FillTail(aBytes, aSize);
  second.FillTail(bBytes, bSize);
  // A partial block left in one means its bytes ran out: the other's go on
  // alone below.
  std::size_t both = 0;
  if (first.tailLength_ == 0 && second.tailLength_ == 0) {
    both = std::min(aSize, bSize) / kBlock;
    ShaBlocksBoth(first.state_, aBytes, second.state_, bBytes, both);
  }
  // Counts what FillTail took and the blocks hashed in step; Update counts the rest. With 40 kept
  // and 100 new in first, none kept and 200 new in second, both is 1: first counts 24 + 64 here
  // and 12 in Update.
  first.length_ += aAll - aSize + both * kBlock;
  second.length_ += bAll - bSize + both * kBlock;
  first.Update(aBytes + both * kBlock, aSize - both * kBlock);
  second.Update(bBytes + both * kBlock, bSize - both * kBlock);
}

std::string Sha256::HexDigest() {
  if (failed_) return {};
  unsigned char digest[32];
  if (!own_) {
    failed_ = !FinishPlatform(*platform_, digest);
    return failed_ ? std::string() : Hex(digest);
  }
  // FIPS 180-4, 5.1.1: a one bit, zeros up to 8 bytes short of a block, and
  // the message's length in bits, big-endian.
  const std::uint64_t bits = length_ * 8;
  unsigned char padding[2 * kBlock] = {0x80};
  // Includes the 0x80 byte. A tail of 12 gives 44, and 12 + 44 + 8 fills one block; a tail of 60
  // has no room for the length, gives 60 and fills two.
  const std::size_t zeros = (tailLength_ < 56 ? 56 : 120) - tailLength_;
  for (int i = 0; i < 8; ++i) padding[zeros + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  const std::uint64_t length = length_;
  Update(padding, zeros + 8);
  // Update counted the padding as if it were message.
  length_ = length;
  // Each word goes out high byte first, whatever the processor's byte order: 0x6a09e667 gives 6a
  // 09 e6 67.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
  return Hex(digest);
}

}  // namespace kestrane
