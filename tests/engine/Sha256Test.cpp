// SHA-256, on the processor's instructions and on the platform's own
// implementation: the well-known digests, however the bytes are handed
// over, and two streams hashed in step.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "Sha256.h"

namespace kestrane {
namespace {

using Using = Sha256::Using;

struct DigestCase {
  const char* what;
  std::string bytes;
  const char* digest;
};

class Sha256Digests : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Sha256Digests, WholeOrInParts) {
  const DigestCase& c = GetParam();
  for (const Using use : {Using::Best, Using::Platform}) {
    for (std::size_t part :
         {c.bytes.size() + 1, std::size_t{1}, std::size_t{63}, std::size_t{65}}) {
      SCOPED_TRACE(testing::Message()
                   << "platform " << (use == Using::Platform) << " part " << part);
      Sha256 hash(use);
      ASSERT_TRUE(hash.Ok());
      for (std::size_t at = 0; at < c.bytes.size(); at += part)
        hash.Update(c.bytes.data() + at, std::min(part, c.bytes.size() - at));
      EXPECT_EQ(hash.HexDigest(), c.digest);
    }
  }
}

// FIPS 180-2's examples, and the lengths around the padding's edges (55
// bytes fit the length in their block, 56 need one more).
INSTANTIATE_TEST_SUITE_P(
    Known, Sha256Digests,
    ::testing::Values(
        DigestCase{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"abc", "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{"a55", std::string(55, 'a'),
                   "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        DigestCase{"a56", std::string(56, 'a'),
                   "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        DigestCase{"a64", std::string(64, 'a'),
                   "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        DigestCase{"million_a", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return std::string(info.param.what); });

std::string Bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
  return bytes;
}

std::string PlatformDigest(const std::string& bytes) {
  Sha256 hash(Using::Platform);
  hash.Update(bytes.data(), bytes.size());
  return hash.HexDigest();
}

// Two streams of any lengths, in chunks that start on blocks or in the
// middle of one, one stream ending long before the other: each digest is
// its own stream's, whichever implementation each hash runs on.
TEST(Sha256, TwoStreamsInStepGiveEachItsOwnDigest) {
  struct Row {
    std::size_t aSize, bSize;
    std::size_t aChunk, bChunk;  // bytes of each per UpdateBoth
  };
  const Row rows[] = {
      {0, 0, 1, 1},         {1, 200, 1, 200},
      {64, 64, 64, 64},     {4096, 4096, 4096, 4096},
      {5000, 130, 100, 37}, {1000, 1000, 64, 1},
      {777, 778, 63, 65},   {1 << 20, 1 << 20, 256 << 10, 256 << 10},
      {300000, 7, 4096, 7}, {65, 129, 65, 129},
  };
  const std::pair<Using, Using> uses[] = {
      {Using::Best, Using::Best}, {Using::Best, Using::Platform}, {Using::Platform, Using::Best}};
  for (const Row& row : rows) {
    const std::string a = Bytes(row.aSize, 1), b = Bytes(row.bSize, 2);
    for (const auto& [firstUse, secondUse] : uses) {
      SCOPED_TRACE(testing::Message()
                   << row.aSize << "/" << row.bSize << " in " << row.aChunk << "/" << row.bChunk
                   << " platform " << (firstUse == Using::Platform)
                   << (secondUse == Using::Platform));
      Sha256 first(firstUse), second(secondUse);
      std::size_t aAt = 0, bAt = 0;
      while (aAt < a.size() || bAt < b.size()) {
        const std::size_t aTake = std::min(row.aChunk, a.size() - aAt);
        const std::size_t bTake = std::min(row.bChunk, b.size() - bAt);
        Sha256::UpdateBoth(first, a.data() + aAt, aTake, second, b.data() + bAt, bTake);
        aAt += aTake;
        bAt += bTake;
      }
      EXPECT_EQ(first.HexDigest(), PlatformDigest(a));
      EXPECT_EQ(second.HexDigest(), PlatformDigest(b));
    }
  }
}

}  // namespace
}  // namespace kestrane
