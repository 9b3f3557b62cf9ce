// Md5Lanes, each kernel this processor runs: every lane's digest against
// the library's MD5 of that lane's bytes, however the lanes are driven.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "Hashes.h"

namespace kestrane::par2 {
namespace {

constexpr unsigned kLanes = Md5Lanes::kLanes;
using Pointers = std::array<const std::uint8_t*, kLanes>;

std::string Hex(const Md5Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (auto b : digest) text += std::string{kHex[b >> 4], kHex[b & 15]};
  return text;
}

// Lane l's digest once it has also taken `tail` (in two pieces).
Md5Digest Finish(const Md5Lanes& lanes, unsigned l, const std::uint8_t* tail, std::size_t size) {
  PortableMd5 md5 = lanes.Lane(l);
  md5.Update(tail, size / 2);
  md5.Update(tail + size / 2, size - size / 2);
  return md5.Final();
}

const std::vector<std::uint8_t>& RandomBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(1 << 17);
    std::mt19937 random(11);
    for (auto& x : b) x = static_cast<std::uint8_t>(random());
    return b;
  }();
  return bytes;
}

class Md5LanesTest : public testing::TestWithParam<Md5Lanes::Kernel> {
 protected:
  void SetUp() override {
    if (!Md5Lanes::KernelAvailable(GetParam())) GTEST_SKIP() << "not on this processor";
  }
};

INSTANTIATE_TEST_SUITE_P(Kernels, Md5LanesTest,
                         testing::Values(Md5Lanes::Kernel::Portable, Md5Lanes::Kernel::Avx2),
                         [](const testing::TestParamInfo<Md5Lanes::Kernel>& info) {
                           return info.param == Md5Lanes::Kernel::Avx2 ? "Avx2" : "Portable";
                         });

TEST_P(Md5LanesTest, GivesRfc1321sDigestsWithAnIdleLaneEmpty) {
  const std::string texts[kLanes - 1] = {
      "",
      "a",
      "abc",
      "message digest",
      "abcdefghijklmnopqrstuvwxyz",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
      "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
  };
  const char* digests[kLanes] = {
      "d41d8cd98f00b204e9800998ecf8427e", "0cc175b9c0f1b6a831c399e269772661",
      "900150983cd24fb0d6963f7d28e17f72", "f96b697d7cb7938d525a2f31aaf161d0",
      "c3fcd3d76192e4007dfb496cca67e13b", "d174ab98d277d9f5a5611c2c9f419d9f",
      "57edf4a22be3c955ac49da2e2107b67a", "d41d8cd98f00b204e9800998ecf8427e",
  };
  Md5Lanes lanes(GetParam());
  Pointers data{};  // only the 80 bytes have a whole block; lane 7 never takes any
  data[6] = reinterpret_cast<const std::uint8_t*>(texts[6].data());
  lanes.Blocks(data.data(), 1);
  for (unsigned l = 0; l < kLanes; ++l) {
    const std::string rest = l < 6 ? texts[l] : l == 6 ? texts[6].substr(64) : "";
    EXPECT_EQ(
        Hex(Finish(lanes, l, reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size())),
        digests[l])
        << "lane " << l;
  }
}

// Eight messages of their own lengths, a few blocks a call: a lane that has
// no whole block left, or sits a call out, is idle while the others go on.
// Each lane's digest so far is looked at along the way, and each ends with
// its tail through Lane().
TEST_P(Md5LanesTest, EachLaneGivesItsOwnMessagesDigest) {
  struct Row {
    std::size_t step;  // blocks a call at most
    std::array<std::size_t, kLanes> length;
  };
  std::vector<Row> rows{
      {1, {0, 1, 63, 64, 65, 127, 128, 1000}},
      {3, {200, 64 * 7 + 5, 0, 64 * 20, 3000, 5, 64 * 9 + 63, 100}},
      {100, {64 * 300, 64 * 300 + 1, 64 * 299 + 63, 17, 64 * 250, 20000, 64 * 301, 64 * 300}},
      {2, {0, 0, 0, 0, 0, 0, 0, 64 * 9 + 1}},
  };
  // Every tail of 0 to 63 bytes, after 0 to 6 blocks.
  for (std::size_t r = 0; r < 8; ++r) {
    Row row{r + 1, {}};
    for (std::size_t l = 0; l < kLanes; ++l) row.length[l] = 64 * ((3 * l + r) % 7) + 8 * r + l;
    rows.push_back(row);
  }
  const auto& bytes = RandomBytes();
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "row of step " << row.step << ", lane 0 of " << row.length[0] << " bytes");
    Pointers message;
    std::array<std::size_t, kLanes> taken{};
    for (unsigned l = 0; l < kLanes; ++l) message[l] = bytes.data() + 4099 * l + l;
    Md5Lanes lanes(GetParam());
    lanes.Blocks(message.data(), 0);
    for (unsigned call = 0;; ++call) {
      Pointers data{};
      std::size_t blocks = row.step;
      bool left = false;
      for (unsigned l = 0; l < kLanes; ++l) {
        const std::size_t remaining = (row.length[l] - taken[l]) / 64;
        left = left || remaining;
        if (remaining && (call + l) % 4 != 0) {
          data[l] = message[l] + taken[l];
          blocks = std::min(blocks, remaining);
        }
      }
      if (!left) break;
      lanes.Blocks(data.data(), blocks);
      for (unsigned l = 0; l < kLanes; ++l)
        if (data[l]) taken[l] += 64 * blocks;
      const unsigned look = call % kLanes;
      ASSERT_EQ(Finish(lanes, look, nullptr, 0), Md5::Of(message[look], taken[look]))
          << "lane " << look << " after call " << call;
    }
    for (unsigned l = 0; l < kLanes; ++l)
      EXPECT_EQ(Finish(lanes, l, message[l] + taken[l], row.length[l] - taken[l]),
                Md5::Of(message[l], row.length[l]))
          << "lane " << l << ", " << row.length[l] << " bytes";
  }
}

// As a file's MD5 and its slices' are taken: lanes 0 to 3 each take a file
// whole, lanes 4 to 7 the same bytes, restarted at every slice. The files'
// last slices are short or of a length of their own.
TEST_P(Md5LanesTest, ALaneRestartedEverySliceGivesEachSlicesDigest) {
  constexpr unsigned kFiles = kLanes / 2;
  const struct {
    std::size_t slice;
    std::array<std::size_t, kFiles> length;
  } rows[] = {
      {64, {0, 64, 640, 1000}},
      {128, {127, 128, 129, 5000}},
      {192, {192 * 10, 192 * 10 + 63, 1, 191}},
      {4096, {4096 * 3, 4096 * 3 + 1, 100, 20000}},
  };
  const auto& bytes = RandomBytes();
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "slices of " << row.slice);
    std::array<const std::uint8_t*, kFiles> file;
    for (unsigned f = 0; f < kFiles; ++f) file[f] = bytes.data() + 30011 * f + 3;
    Md5Lanes lanes(GetParam());
    for (std::size_t at = 0;; at += row.slice) {
      // The full slices together, then each file's short last slice alone.
      Pointers full{};
      std::vector<unsigned> started;
      for (unsigned f = 0; f < kFiles; ++f) {
        if (at >= row.length[f]) continue;
        started.push_back(f);
        if (row.length[f] - at >= row.slice) full[f] = full[f + kFiles] = file[f] + at;
      }
      if (started.empty()) break;
      lanes.Blocks(full.data(), row.slice / 64);
      for (unsigned f : started) {
        const std::size_t size = std::min(row.slice, row.length[f] - at);
        if (size < row.slice) {
          Pointers last{};
          last[f] = last[f + kFiles] = file[f] + at;
          lanes.Blocks(last.data(), size / 64);
        }
        const std::size_t whole = size / 64 * 64;
        EXPECT_EQ(Finish(lanes, f + kFiles, file[f] + at + whole, size - whole),
                  Md5::Of(file[f] + at, size))
            << "file " << f << ", slice at " << at;
        lanes.Restart(f + kFiles);
      }
    }
    for (unsigned f = 0; f < kFiles; ++f) {
      const std::size_t whole = row.length[f] / 64 * 64;
      EXPECT_EQ(Finish(lanes, f, file[f] + whole, row.length[f] - whole),
                Md5::Of(file[f], row.length[f]))
          << "file " << f;
      // A restarted lane that takes nothing more is the empty message's.
      EXPECT_EQ(Hex(lanes.Lane(f + kFiles).Final()), "d41d8cd98f00b204e9800998ecf8427e");
    }
  }
}

}  // namespace
}  // namespace kestrane::par2
