// The hashing beside the copy: digests of bytes handed over in any order of
// chunks and pieces, the processors it counts, and splits whose pieces are
// written two at a time.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Cores.h"
#include "Engine.h"
#include "PieceHasher.h"
#include "PieceSet.h"
#include "Sha256.h"
#include "TestSupport.h"
#include "Texts.h"

namespace kestrane {
namespace {

using test::ReadFile;
using test::RecordingMessages;
using test::ScratchDir;
using test::WriteFile;

std::string DigestOf(const std::string& bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.HexDigest();
}

// Hands `bytes` to a tap as a copy does, `chunk` bytes at a time.
void CopyThrough(CopyTap& tap, const std::string& bytes, std::size_t from, std::size_t length,
                 std::size_t chunk) {
  for (std::size_t at = from; at < from + length;) {
    std::size_t size = 0;
    unsigned char* buffer = tap.Borrow(size);
    ASSERT_NE(buffer, nullptr);
    const std::size_t n = std::min({size, chunk, from + length - at});
    std::memcpy(buffer, bytes.data() + at, n);
    tap.Read(buffer, n);
    tap.Return(buffer);
    at += n;
  }
}

struct StreamRow {
  const char* what;
  unsigned workers;
  std::vector<std::size_t> pieces;  // sizes
  std::size_t chunk;
  std::size_t slice;  // bytes of one piece before the next piece's turn; 0: whole pieces
};

TEST(PieceHasherStreams, DigestsAreThoseOfTheBytesInTheirOrder) {
  const std::size_t mib = std::size_t{1} << 20;
  const StreamRow rows[] = {
      {"one piece, one worker", 1, {100000}, 4096, 0},
      {"empty pieces among others", 2, {0, 5000, 0, 1}, 1000, 0},
      {"chunks of one byte", 3, {700, 300}, 1, 0},
      {"two pieces in turn", 4, {3 * mib + 17, 3 * mib - 5}, 128 << 10, 1 << 20},
      // More bytes in flight than the taps have buffers: the copy waits for
      // the one worker, which must not wait for the copy.
      {"one worker behind three pieces in turn", 1, {9 * mib, 7 * mib, 11 * mib}, mib, 3 * mib},
      {"more workers than pieces", 16, {mib + 1, 2}, 65536, 0},
  };
  unsigned seed = 40;
  for (const StreamRow& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> pieces;
    for (std::size_t size : row.pieces) pieces.push_back(test::RandomBytes(size, seed++));
    PosixFileSystem files;
    PieceHasher hasher(files, row.workers);
    ASSERT_TRUE(hasher.Ok());
    if (row.slice == 0) {
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        CopyThrough(hasher.Stream(i), pieces[i], 0, pieces[i].size(), row.chunk);
        hasher.EndStream(i);
      }
    } else {
      std::vector<std::size_t> done(pieces.size(), 0);
      for (bool more = true; more;) {
        more = false;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
          if (done[i] == pieces[i].size()) continue;
          const std::size_t n = std::min(row.slice, pieces[i].size() - done[i]);
          CopyThrough(hasher.Stream(i), pieces[i], done[i], n, row.chunk);
          done[i] += n;
          if (done[i] == pieces[i].size()) hasher.EndStream(i);
          more = more || done[i] < pieces[i].size();
        }
      }
    }
    std::vector<PieceHasher::Result> results = hasher.Finish();
    ASSERT_EQ(results.size(), pieces.size());
    for (const PieceHasher::Result& result : results) {
      EXPECT_FALSE(result.error) << result.index;
      EXPECT_EQ(result.digest, DigestOf(pieces[result.index])) << "piece " << result.index;
    }
  }
}

TEST(PieceHasherStreams, FinishEndsAStreamWhoseCopyStopped) {
  const std::string bytes = test::RandomBytes(50000, 7);
  PosixFileSystem files;
  PieceHasher hasher(files, 2);
  CopyThrough(hasher.Stream(0), bytes, 0, 20000, 4096);
  // No EndStream: the copy failed part-way. Finish must not wait for more.
  const std::vector<PieceHasher::Result> results = hasher.Finish();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].digest, DigestOf(bytes.substr(0, 20000)));
}

TEST(Cores, QuotaLines) {
  struct Row {
    const char* line;
    unsigned cores;
  };
  for (const Row& r : {Row{"max 100000", 0}, Row{"200000 100000", 2}, Row{"150000 100000", 2},
                       Row{"50000 100000", 1}, Row{"100000", 0}, Row{"", 0}, Row{"-1 100000", 0},
                       Row{"12x 100000", 0}, Row{"100000 0", 0}, Row{"0 100000", 0},
                       Row{"99999999999999999999999 1", 0}}) {
    EXPECT_EQ(CoresOfQuota(r.line), r.cores) << '"' << r.line << '"';
  }
}

// The processors counted are those the process may run on, as taskset or a
// container's limits give them, not the machine's.
TEST(Cores, FollowTheAffinityMask) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  ASSERT_FALSE(cpus.empty());
  EXPECT_LE(UsableCores(), cpus.size());
  // A thread of its own, so that the test's own mask stays as it was.
  std::thread([&] {
    for (std::size_t count : {std::size_t{1}, std::size_t{2}}) {
      if (count > cpus.size()) continue;
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &some);
      ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
      EXPECT_GE(UsableCores(), 1u);
      EXPECT_LE(UsableCores(), count);
      if (count == 1) {
        EXPECT_EQ(UsableCores(), 1u);
      }
    }
  }).join();
}

// With a manifest a split writes two pieces at once, a slice of each in
// turn: pieces larger than a slice must still hold exactly their bytes.
TEST(SplitWithManifest, PiecesWrittenTwoAtATimeHoldTheirBytes) {
  const std::size_t mib = std::size_t{1} << 20;
  for (int count : {2, 3, 5}) {
    SCOPED_TRACE(std::to_string(count) + " pieces");
    ScratchDir dir;
    const std::string source = test::RandomBytes(21 * mib + 12345, 90 + count);
    WriteFile(dir / "d.bin", source);
    PosixFileSystem files;
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    SplitRequest split;
    split.source = dir / "d.bin";
    split.count = count;
    ASSERT_EQ(engine.Split(split), 1);
    const PathTriple triple = SplitPath(dir / "d.bin");
    std::string joined;
    for (int i = 0; i < count; ++i) joined += ReadFile(triple.PieceName(i));
    EXPECT_TRUE(joined == source) << "the pieces are not the source";
    const std::string command =
        "cd '" + dir.Path() + "' && sha256sum --quiet --strict -c d.sha256 >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "sha256sum -c refused the manifest";
  }
}

TEST(SplitWithManifest, AFailureWhileTwoPiecesAreOpenLeavesOnlyTheSource) {
  ScratchDir dir;
  const std::string source = test::RandomBytes(18 << 20, 5);
  WriteFile(dir / "d.bin", source);
  for (const char* failing : {"d.D01", "d.D02"}) {
    SCOPED_TRACE(failing);
    test::FaultyFileSystem files;
    files.failWrite = failing;
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    SplitRequest split;
    split.source = dir / "d.bin";
    split.count = 3;
    EXPECT_EQ(engine.Split(split), 0);
    EXPECT_EQ(messages.shown, (std::vector<test::Shown>{{MessageKind::Error, text::kCannotWrite}}));
    EXPECT_EQ(dir.List(), std::vector<std::string>{"d.bin"});
    EXPECT_TRUE(ReadFile(dir / "d.bin") == source);
  }
}

}  // namespace
}  // namespace kestrane
