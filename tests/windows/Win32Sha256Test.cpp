// SHA-256 on CNG: the well-known digests, however the bytes are handed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Sha256.h"

namespace kestrane {
namespace {

// Hashes messages with known SHA-256 digests, feeding each one to a new Sha256 in several chunk
// sizes. The digest must not depend on how Update's calls divide the bytes.
struct DigestCase {
  const char* what;
  std::string bytes;
  const char* digest;
};

class Win32Sha256Test : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Win32Sha256Test, GivesTheDigestWholeOrInParts) {
  const DigestCase& c = GetParam();
  // One more than the length passes everything in one call, 1 goes byte by byte, and 63 keeps long
  // input out of step with the 64-byte block: the million bytes end in a chunk of one. Empty input
  // makes no Update call.
  for (std::size_t part : {c.bytes.size() + 1, std::size_t{1}, std::size_t{63}}) {
    SCOPED_TRACE(part);
    Sha256 hash;
    ASSERT_TRUE(hash.Ok());
    for (std::size_t at = 0; at < c.bytes.size(); at += part)
      hash.Update(c.bytes.data() + at, std::min(part, c.bytes.size() - at));
    EXPECT_EQ(hash.HexDigest(), c.digest);
  }
}

// `what` becomes the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Digests, Win32Sha256Test,
    ::testing::Values(
        DigestCase{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"abc", "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{"million_a", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kestrane
