// Pieces copied side by side, each hashed from the bytes it writes; pieces
// read side by side into one file; pieces hashed for a check; the processors
// counted for them; splits whose pieces are written side by side.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Cores.h"
#include "Engine.h"
#include "HashedReads.h"
#include "PieceCopies.h"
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

// The thread counts whatever shares work out by them runs at in these
// tests, whatever the machine has: shares that no count divides evenly
// (3, 5, 7, 13), and more threads than pieces of work (13, 16).
constexpr unsigned kThreadCounts[] = {1, 2, 3, 5, 7, 8, 13, 16};

struct CopiesRow {
  const char* what;
  std::vector<std::size_t> pieces;  // sizes
  std::size_t buffer;               // the file services' chunk
  unsigned together;                // workers
  unsigned piecesEach = 1;          // pieces a worker copies at once
};

// What a run of PieceCopies left: each piece's bytes as written and its
// digest.
struct CopiedPieces {
  std::vector<std::string> written, digests;
  std::uint64_t copied = 0;  // as Copied() counted them
};

// What a run over `source`, cut into `pieces`, must leave.
CopiedPieces CopiedRight(const std::string& source, const std::vector<std::size_t>& pieces) {
  CopiedPieces right;
  std::size_t at = 0;
  for (std::size_t size : pieces) {
    const std::string bytes = source.substr(at, size);
    right.written.push_back(bytes);
    right.digests.push_back(DigestOf(bytes));
    at += size;
  }
  right.copied = source.size();
  return right;
}

void ExpectSameCopies(const CopiedPieces& got, const CopiedPieces& want) {
  ASSERT_EQ(got.written.size(), want.written.size());
  EXPECT_EQ(got.copied, want.copied);
  for (std::size_t i = 0; i < want.written.size(); ++i) {
    EXPECT_TRUE(got.written[i] == want.written[i]) << "piece " << i;
    EXPECT_EQ(got.digests[i], want.digests[i]) << "piece " << i;
  }
}

// Copies `source`, cut into `row.pieces` in turn, as `row` says, keeping as
// many queued as the workers copy at once and one more.
void CopyPieces(const CopiesRow& row, const std::string& source, CopiedPieces& copied) {
  ScratchDir dir;
  WriteFile(dir / "source", source);
  PosixFileSystem files;
  files.SetBufferSize(row.buffer);
  Folder folder;
  ASSERT_FALSE(files.OpenFolder(dir.Path(), folder));
  File in;
  ASSERT_FALSE(files.OpenRead(folder, "source", in));
  const std::size_t count = row.pieces.size();
  std::vector<File> outs(count);
  std::vector<std::string> names(outs.size());
  for (std::size_t i = 0; i < outs.size(); ++i)
    ASSERT_FALSE(files.CreateTemporary(folder, "out" + std::to_string(i), outs[i], names[i]));
  copied = CopiedPieces();
  copied.digests.resize(count);
  {
    PieceCopies copies(files, row.together, row.piecesEach);
    ASSERT_TRUE(copies.Ok());
    EXPECT_EQ(copies.Lanes(), row.together * row.piecesEach);
    std::size_t next = 0;
    std::uint64_t offset = 0;
    while (next < count || copies.Active() > 0) {
      while (next < count && copies.Active() < copies.Lanes() + 1) {
        PieceCopies::Piece piece;
        piece.index = next;
        piece.in = &in;
        piece.inOffset = offset;
        piece.out = &outs[next];
        piece.length = row.pieces[next];
        ASSERT_TRUE(copies.Start(piece));
        offset += row.pieces[next++];
      }
      for (const PieceCopies::Done& done : copies.Wait(std::chrono::milliseconds(20))) {
        EXPECT_EQ(done.result.status, CopyStatus::Ok) << done.index;
        copied.digests[done.index] = done.digest;
      }
    }
    copied.copied = copies.Copied();
  }
  for (std::size_t i = 0; i < count; ++i) copied.written.push_back(ReadFile(dir / names[i]));
}

// Pieces copied side by side, each hashed from the buffer it writes from:
// every byte lands where it belongs, and each digest is its piece's.
TEST(PieceCopies, EachPieceLandsWithItsOwnDigest) {
  const std::size_t mib = std::size_t{1} << 20;
  const CopiesRow rows[] = {
      {"pieces larger than a chunk", {3 * mib + 17, 3 * mib - 5, 100}, 128 << 10, 4},
      {"more pieces than workers, some empty", {2 * mib + 1, 5, 3 * mib, 0, 77}, 65536, 3},
      {"one at a time", {1000, 2000, 3000}, 999, 1},
      {"chunks of one byte", {300, 200}, 1, 2},
      {"empty pieces only", {0, 0}, 4096, 2},
      {"larger than a chunk, two workers", {3 * mib + 17, 3 * mib - 5, 100}, 128 << 10, 2},
      // One worker takes a second piece whenever one is queued: their chunks
      // are hashed in step, whole blocks or not, and one piece ends long
      // before the other.
      {"two at once, uneven, some empty", {3 * mib + 17, 5, 0, 2 * mib, 77, mib}, 128 << 10, 1, 2},
      {"two at once, chunks of one byte", {300, 200, 100}, 1, 1, 2},
      {"two at once, both larger than a chunk", {3 * mib + 17, 3 * mib - 5, 100}, 128 << 10, 1, 2},
      {"two at once on three workers", {2 * mib + 1, 5, 3 * mib, 0, 77, mib, 999}, 65536, 3, 2},
  };
  unsigned seed = 40;
  for (const CopiesRow& row : rows) {
    SCOPED_TRACE(row.what);
    std::string source;
    for (std::size_t size : row.pieces) source += test::RandomBytes(size, seed++);
    CopiedPieces copied;
    CopyPieces(row, source, copied);
    ExpectSameCopies(copied, CopiedRight(source, row.pieces));
  }
}

// On any number of workers, one or two pieces each, the pieces and their
// digests are those of one worker: pieces whose lengths no count divides,
// more of them than most counts and fewer than some.
TEST(PieceCopies, TheSameBytesAndDigestsOnAnyNumberOfWorkers) {
  const std::size_t kib = 1024;
  struct Pieces {
    const char* what;
    std::vector<std::size_t> sizes;
    std::size_t buffer;  // the file services' chunk
  };
  const Pieces sets[] = {
      {"19 pieces",
       {4099, 1, 0, 64 * kib + 1, 1028, 1030, 300 * kib + 3, 7, 4100, 0, 129 * kib, 13, 999,
        2 * kib + 1, 5, 77, 64 * kib - 1, 33, 1},
       4099},
      {"3 pieces", {kib * kib + 1, 5, 0}, 65535},
  };
  unsigned seed = 140;
  for (const Pieces& set : sets) {
    std::string source;
    for (std::size_t size : set.sizes) source += test::RandomBytes(size, seed++);
    for (const unsigned piecesEach : {1u, 2u}) {
      CopiedPieces one;
      for (const unsigned workers : kThreadCounts) {
        SCOPED_TRACE(testing::Message()
                     << set.what << ", " << workers << " workers, " << piecesEach << " each");
        const CopiesRow row{set.what, set.sizes, set.buffer, workers, piecesEach};
        CopiedPieces copied;
        CopyPieces(row, source, copied);
        if (workers == 1) {
          ExpectSameCopies(copied, CopiedRight(source, set.sizes));
          one = copied;
        } else {
          ExpectSameCopies(copied, one);
        }
      }
    }
  }
}

TEST(PieceCopies, AFailureIsItsCopysAndAStopEndsThoseQueued) {
  ScratchDir dir;
  const std::string source = test::RandomBytes(3 << 20, 3);
  WriteFile(dir / "source", source);
  test::FaultyFileSystem files;
  files.failWrite = "bad";
  // Part of the bad piece goes through its worker's buffer before the write
  // fails: none of it may count in the next piece that worker copies.
  files.bytesBeforeFailure = 100000;
  Folder folder;
  ASSERT_FALSE(files.OpenFolder(dir.Path(), folder));
  File in;
  ASSERT_FALSE(files.OpenRead(folder, "source", in));
  File bad, good;
  std::string badName, goodName;
  ASSERT_FALSE(files.CreateTemporary(folder, "bad", bad, badName));
  ASSERT_FALSE(files.CreateTemporary(folder, "good", good, goodName));
  auto run = [&](bool stopFirst, unsigned workers, unsigned piecesEach) {
    PieceCopies copies(files, workers, piecesEach);
    if (stopFirst) copies.Stop();
    PieceCopies::Piece piece;
    piece.in = &in;
    piece.length = source.size();
    for (std::size_t i : {0, 1}) {
      piece.index = i;
      piece.out = i == 0 ? &bad : &good;
      EXPECT_TRUE(copies.Start(piece));
    }
    std::vector<PieceCopies::Done> ended;
    while (copies.Active() > 0) {
      for (PieceCopies::Done& done : copies.Wait(std::chrono::milliseconds(20)))
        ended.push_back(std::move(done));
    }
    std::sort(ended.begin(), ended.end(),
              [](const auto& a, const auto& b) { return a.index < b.index; });
    return ended;
  };
  // Apart, both on one worker in step, one after the other on one, or on
  // more workers than pieces.
  for (const auto& [workers, piecesEach] :
       {std::pair{2u, 1u}, std::pair{1u, 2u}, std::pair{1u, 1u}, std::pair{16u, 2u}}) {
    SCOPED_TRACE(testing::Message() << workers << " workers, " << piecesEach << " each");
    {
      SCOPED_TRACE("a write fails");
      const auto ended = run(false, workers, piecesEach);
      ASSERT_EQ(ended.size(), 2u);
      EXPECT_EQ(ended[0].result.status, CopyStatus::WriteFailed);
      EXPECT_EQ(ended[0].result.error.value(), EIO);
      EXPECT_TRUE(ended[0].digest.empty());
      EXPECT_EQ(ended[1].result.status, CopyStatus::Ok);
      EXPECT_EQ(ended[1].digest, DigestOf(source));
    }
    {
      SCOPED_TRACE("stopped before they ran");
      const auto ended = run(true, workers, piecesEach);
      ASSERT_EQ(ended.size(), 2u);
      for (const PieceCopies::Done& done : ended) {
        EXPECT_EQ(done.result.status, CopyStatus::Cancelled) << done.index;
        EXPECT_TRUE(done.digest.empty());
      }
    }
  }
}

struct JoinedReadsRow {
  const char* what;
  std::vector<std::size_t> pieces;  // sizes
  bool byWorkers;                   // each worker writes its own chunks
  std::string failWrite;            // the file whose writes fail
  unsigned workers = 3;
  unsigned piecesEach = 1;  // pieces a worker that writes its own chunks reads at once
  std::size_t chunk = 0;    // the file services' (0: theirs)
};

// What a run of HashedReads left: the pieces' bytes, the one file's, and
// each piece's result.
struct JoinedPieces {
  std::vector<std::string> pieces;
  std::string joined;
  std::vector<HashedReads::Done> ended;  // by index
  bool writeFailed = false;              // a write of the calling thread's
  std::uint64_t byWorkers = 0;           // as WrittenByWorkers() counted them
};

// Reads the pieces of `row` (random bytes) into one file as `row` says, all
// queued at once, writing in order those the workers hand over.
void JoinPieces(const JoinedReadsRow& row, JoinedPieces& joined) {
  ScratchDir dir;
  test::FaultyFileSystem files;
  files.failWrite = row.failWrite;
  if (row.chunk) files.SetBufferSize(row.chunk);
  Folder folder;
  ASSERT_FALSE(files.OpenFolder(dir.Path(), folder));
  joined = JoinedPieces();
  std::string whole;
  std::vector<File> in(row.pieces.size());
  for (std::size_t i = 0; i < row.pieces.size(); ++i) {
    joined.pieces.push_back(test::RandomBytes(row.pieces[i], static_cast<unsigned>(i + 1)));
    whole += joined.pieces.back();
    WriteFile(dir / ("p" + std::to_string(i)), joined.pieces.back());
    ASSERT_FALSE(files.OpenRead(folder, "p" + std::to_string(i), in[i]));
  }
  File out;
  std::string outName;
  ASSERT_FALSE(files.CreateTemporary(folder, "joined", out, outName));
  HashedReads reads(files, row.workers, 2, row.piecesEach);
  ASSERT_TRUE(reads.Ok());
  EXPECT_EQ(reads.Workers(), row.workers);
  std::uint64_t place = 0;
  for (std::size_t i = 0; i < row.pieces.size(); ++i) {
    ASSERT_TRUE(reads.Start(i, in[i], row.pieces[i], row.byWorkers ? &out : nullptr, place));
    place += row.pieces[i];
  }
  // In order, every chunk is handed over, whether or not its write fails:
  // the loop takes them all, or it could end before the failing write is
  // ever tried.
  std::uint64_t handedOver = 0;
  const std::uint64_t toHand = row.byWorkers ? 0 : whole.size();
  while (joined.ended.size() < row.pieces.size() || handedOver < toHand) {
    HashedReads::Chunk chunk;
    if (reads.Next(chunk, std::chrono::milliseconds(20))) {
      EXPECT_FALSE(row.byWorkers) << "a chunk its worker writes was handed over";
      if (files.WriteAll(out, chunk.bytes, chunk.length)) joined.writeFailed = true;
      handedOver += chunk.length;
      reads.Written(chunk);
    }
    for (HashedReads::Done& done : reads.TakeDone()) joined.ended.push_back(std::move(done));
  }
  std::sort(joined.ended.begin(), joined.ended.end(),
            [](const auto& a, const auto& b) { return a.index < b.index; });
  joined.byWorkers = reads.WrittenByWorkers();
  joined.joined = ReadFile(dir / outName);
}

// Every piece read whole into its place, with its own digest.
void ExpectJoinedRight(const JoinedPieces& joined, bool byWorkers) {
  ASSERT_EQ(joined.ended.size(), joined.pieces.size());
  std::string whole;
  for (std::size_t i = 0; i < joined.ended.size(); ++i) {
    EXPECT_EQ(joined.ended[i].index, i);
    EXPECT_EQ(joined.ended[i].result.status, CopyStatus::Ok) << i;
    EXPECT_EQ(joined.ended[i].digest, DigestOf(joined.pieces[i])) << i;
    whole += joined.pieces[i];
  }
  EXPECT_EQ(joined.byWorkers, byWorkers ? whole.size() : 0u);
  EXPECT_TRUE(joined.joined == whole);
}

// Pieces read and hashed side by side into one file, written in order by the
// calling thread or at their places by the workers that read them: every
// byte lands where it belongs, each digest is its piece's, and a failed
// write is the piece's that made it.
TEST(HashedReads, PiecesLandInOneFileFromTheCallerOrFromTheirWorkers) {
  const JoinedReadsRow rows[] = {
      {"in order", {3 << 20, 1, 0, (1 << 20) + 7, 5}, false, ""},
      {"by the workers", {3 << 20, 1, 0, (1 << 20) + 7, 5}, true, ""},
      {"by the workers, many small", std::vector<std::size_t>(40, 4099), true, ""},
      {"in order, the write fails", {1 << 20, 1 << 20}, false, "joined"},
      {"by the workers, the write fails", {1 << 20, 1 << 20}, true, "joined"},
      // One worker reading two pieces in step whenever two are queued.
      {"two at once", {3 << 20, 1, 0, (1 << 20) + 7, 5, 2 << 20}, true, "", 1, 2},
      {"two at once, many small", std::vector<std::size_t>(40, 4099), true, "", 1, 2},
      {"two at once, the write fails", {1 << 20, 1 << 20}, true, "joined", 1, 2},
      {"two at once on three workers",
       {3 << 20, 1, 0, (1 << 20) + 7, 5, 2 << 20, 77},
       true,
       "",
       3,
       2},
      {"in order, on workers that could read two", {3 << 20, 1, 0, 5}, false, "", 2, 2},
  };
  for (const JoinedReadsRow& row : rows) {
    SCOPED_TRACE(row.what);
    JoinedPieces joined;
    JoinPieces(row, joined);
    if (row.failWrite.empty()) {
      ExpectJoinedRight(joined, row.byWorkers);
    } else if (row.byWorkers) {
      ASSERT_EQ(joined.ended.size(), row.pieces.size());
      for (const HashedReads::Done& done : joined.ended) {
        EXPECT_EQ(done.result.status, CopyStatus::WriteFailed) << done.index;
        EXPECT_EQ(done.result.error.value(), EIO);
        EXPECT_TRUE(done.digest.empty());
      }
      EXPECT_EQ(joined.byWorkers, 0u);
    } else {
      EXPECT_TRUE(joined.writeFailed);
    }
  }
}

// On any number of workers, reading one or two pieces each, handing their
// chunks over or writing them, the one file and the digests are those of
// one worker: pieces whose lengths no count divides, in chunks that don't
// divide them either, more pieces than most counts and fewer than some.
TEST(HashedReads, TheSameFileAndDigestsOnAnyNumberOfWorkers) {
  struct Pieces {
    const char* what;
    std::vector<std::size_t> sizes;
    std::size_t chunk;
  };
  const Pieces sets[] = {
      {"23 pieces",
       {4099, 1, 0,  65537, 1028, 1030, 300001,        7,     4100, 0, 129 * 1024, 13, 999,
        2049, 5, 77, 65535, 33,   1,    (1 << 20) + 7, 12345, 3,    0},
       8191},
      {"3 pieces", {(2 << 20) + 3, 0, 5}, 0},
  };
  for (const Pieces& set : sets) {
    for (const bool byWorkers : {false, true}) {
      for (const unsigned piecesEach : {1u, 2u}) {
        JoinedPieces one;
        for (const unsigned workers : kThreadCounts) {
          SCOPED_TRACE(testing::Message()
                       << set.what << ", " << workers << " workers, " << piecesEach << " each"
                       << (byWorkers ? ", written by them" : ", handed over"));
          const JoinedReadsRow row{set.what, set.sizes,  byWorkers, "",
                                   workers,  piecesEach, set.chunk};
          JoinedPieces joined;
          JoinPieces(row, joined);
          ExpectJoinedRight(joined, byWorkers);
          if (workers == 1) {
            one = std::move(joined);
            continue;
          }
          EXPECT_TRUE(joined.joined == one.joined);
          ASSERT_EQ(joined.ended.size(), one.ended.size());
          for (std::size_t i = 0; i < one.ended.size(); ++i)
            EXPECT_EQ(joined.ended[i].digest, one.ended[i].digest) << i;
        }
      }
    }
  }
}

// A stop ends a piece its worker writes part-way, not at its end.
TEST(HashedReads, AStopEndsAPieceItsWorkerWritesPartWay) {
  ScratchDir dir;
  const std::string piece = test::RandomBytes(16 << 20, 9);
  WriteFile(dir / "piece", piece);
  test::FaultyFileSystem files;
  Folder folder;
  ASSERT_FALSE(files.OpenFolder(dir.Path(), folder));
  File in, out;
  std::string outName;
  ASSERT_FALSE(files.OpenRead(folder, "piece", in));
  ASSERT_FALSE(files.CreateTemporary(folder, "joined", out, outName));
  HashedReads reads(files, 1, 2);
  ASSERT_TRUE(reads.Ok());
  files.changeWhileRead = "piece";
  files.change = [&] { reads.Stop(); };
  ASSERT_TRUE(reads.Start(0, in, piece.size(), &out, 0));
  std::vector<HashedReads::Done> ended;
  while (ended.empty()) {
    HashedReads::Chunk chunk;
    EXPECT_FALSE(reads.Next(chunk, std::chrono::milliseconds(20)));
    ended = reads.TakeDone();
  }
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].result.status, CopyStatus::Cancelled);
  EXPECT_TRUE(ended[0].digest.empty());
  EXPECT_LT(reads.WrittenByWorkers(), piece.size() / 2);
}

// Queues every piece at once, `lengths[i]` bytes of `opened[i]` from
// `offsets[i]`, so that workers find a second piece beside their first, and
// gives the results back by index.
std::vector<PieceHasher::Result> HashPieces(FileSystem& files, std::vector<File>& opened,
                                            const std::vector<std::uint64_t>& offsets,
                                            const std::vector<std::uint64_t>& lengths,
                                            unsigned workers) {
  PieceHasher hasher(files, workers);
  EXPECT_TRUE(hasher.Ok());
  if (!hasher.Ok()) return {};
  for (std::size_t i = 0; i < opened.size(); ++i)
    hasher.Add(i, std::move(opened[i]), offsets[i], lengths[i]);
  std::vector<PieceHasher::Result> results = hasher.Finish();
  std::sort(results.begin(), results.end(),
            [](const auto& a, const auto& b) { return a.index < b.index; });
  return results;
}

// Pieces hashed for a check, one at a time or two in step on one worker,
// from the file system's mappings or read: each gets its own digest, or its
// own failure, whichever of two hashed together failed.
TEST(PieceHasher, EachPieceGetsItsOwnDigestOrItsOwnFailure) {
  const std::size_t mib = std::size_t{1} << 20;
  struct Row {
    const char* what;
    std::vector<std::size_t> sizes;
    unsigned workers;
    int failing = -1;    // the piece whose reads fail
    int shortened = -1;  // the piece that is shorter than its length says
  };
  const Row rows[] = {
      {"one worker, two at a time", {4 * mib + 3, 0, 1, 9 * mib, 5000, 4 * mib, 77}, 1},
      {"three workers", {4 * mib + 3, 0, 1, 9 * mib, 5000, 4 * mib, 77}, 3},
      {"one worker, a read fails", {3 * mib, 3 * mib + 1, 5}, 1, 1},
      // The first piece ends two runs in, the third takes its place beside
      // the second, and fails.
      {"one worker, the first of two fails", {8 * mib, 20 * mib, 3 * mib, 5}, 1, 2},
      {"one worker, a piece ends early", {3 * mib, 2 * mib, 100}, 1, -1, 0},
      {"one worker, the second of two ends early", {3 * mib, 5 * mib, 100}, 1, -1, 1},
  };
  unsigned seed = 70;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    test::FaultyFileSystem files;
    if (row.failing >= 0) files.failReadAt = "p" + std::to_string(row.failing);
    Folder folder;
    ASSERT_FALSE(files.OpenFolder(dir.Path(), folder));
    std::vector<std::string> bytes;
    std::vector<File> opened(row.sizes.size());
    std::vector<std::uint64_t> lengths;
    for (std::size_t i = 0; i < row.sizes.size(); ++i) {
      bytes.push_back(test::RandomBytes(row.sizes[i], seed++));
      const std::string name = "p" + std::to_string(i);
      WriteFile(dir / name, bytes.back());
      ASSERT_FALSE(files.OpenRead(folder, name, opened[i]));
      lengths.push_back(row.sizes[i] + (static_cast<int>(i) == row.shortened ? 10 : 0));
    }
    const std::vector<PieceHasher::Result> results = HashPieces(
        files, opened, std::vector<std::uint64_t>(row.sizes.size(), 0), lengths, row.workers);
    ASSERT_EQ(results.size(), row.sizes.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      const bool fails = static_cast<int>(i) == row.failing || static_cast<int>(i) == row.shortened;
      if (fails) {
        EXPECT_TRUE(results[i].error) << i;
        EXPECT_TRUE(results[i].digest.empty()) << i;
      } else {
        EXPECT_FALSE(results[i].error) << i << " " << results[i].error.message();
        EXPECT_EQ(results[i].digest, DigestOf(bytes[i])) << i;
      }
    }
  }
}

// On any number of workers, those that hash from the file system's
// mappings (up to 8) and those that read, the digests are those of one
// worker: pieces at offsets into their files, of lengths that neither a
// count, a buffer nor a mapped run divides, more of them than most counts
// and fewer than some.
TEST(PieceHasher, TheSameDigestsOnAnyNumberOfWorkers) {
  const std::size_t kib = 1024, mib = kib * kib;
  const std::vector<std::vector<std::size_t>> sets = {
      {4 * mib + 3, 0, 1, 256 * kib + 1, 5000, 77, mib - 1, 3, 4099, 2 * mib + 5, 1028, 1030, 13, 0,
       300001, 65537, 9, 4100, 1},
      {5 * mib + 7, 0, 3},
  };
  unsigned seed = 170;
  for (const std::vector<std::size_t>& sizes : sets) {
    ScratchDir dir;
    PosixFileSystem files;
    Folder folder;
    ASSERT_FALSE(files.OpenFolder(dir.Path(), folder));
    // Each piece between bytes of its file that are not its own.
    std::vector<std::string> bytes;
    std::vector<std::uint64_t> offsets, lengths;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      bytes.push_back(test::RandomBytes(sizes[i], seed++));
      offsets.push_back(i * 4099 % 5003);
      lengths.push_back(sizes[i]);
      WriteFile(
          dir / ("p" + std::to_string(i)),
          test::RandomBytes(static_cast<std::size_t>(offsets[i]), seed++) + bytes.back() + "tail");
    }
    std::vector<PieceHasher::Result> one;
    for (const unsigned workers : kThreadCounts) {
      SCOPED_TRACE(testing::Message() << sizes.size() << " pieces, " << workers << " workers");
      std::vector<File> opened(sizes.size());
      for (std::size_t i = 0; i < sizes.size(); ++i)
        ASSERT_FALSE(files.OpenRead(folder, "p" + std::to_string(i), opened[i]));
      const std::vector<PieceHasher::Result> results =
          HashPieces(files, opened, offsets, lengths, workers);
      ASSERT_EQ(results.size(), sizes.size());
      for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_FALSE(results[i].error) << i << " " << results[i].error.message();
        EXPECT_EQ(results[i].digest, workers == 1 ? DigestOf(bytes[i]) : one[i].digest) << i;
      }
      if (workers == 1) one = results;
    }
  }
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

// A test's count holds on every thread while it lasts, and the one before
// comes back after.
TEST(Cores, ATestsCountHoldsWhileItLasts) {
  const unsigned machine = UsableCores();
  {
    ScopedCoresForTest thirteen(13);
    EXPECT_EQ(UsableCores(), 13u);
    unsigned seen = 0;
    std::thread([&] { seen = UsableCores(); }).join();
    EXPECT_EQ(seen, 13u);
    {
      ScopedCoresForTest none(0);
      EXPECT_EQ(UsableCores(), 1u);
    }
    EXPECT_EQ(UsableCores(), 13u);
  }
  EXPECT_EQ(UsableCores(), machine);
}

// How pieces are shared out on any number of processors: all at once while
// they are few, two to a thread where they outnumber the processors; never
// more workers than pieces, never none. A split shares up to 16 at once on
// up to 16 workers, a join up to 8 at once, else on up to 4.
TEST(PieceCopies, ShareFewPiecesAllAtOnceAndManyTwoToAThread) {
  struct Row {
    unsigned cores;
    std::size_t count;
    unsigned atOnce, most;
    unsigned workers, piecesEach;
  };
  const Row rows[] = {
      {2, 1, 16, 16, 1, 1},
      {2, 2, 16, 16, 2, 1},
      {2, 5, 16, 16, 3, 2},
      {2, 16, 16, 16, 8, 2},
      {2, 90, 16, 16, 2, 2},
      {2, 5, 8, 4, 3, 2},
      {2, 98, 8, 4, 2, 2},
      {1, 2, 16, 16, 1, 2},
      {1, 5, 16, 16, 3, 2},
      {1, 90, 16, 16, 1, 2},
      {3, 5, 16, 16, 3, 2},
      {3, 90, 16, 16, 3, 2},
      {5, 4, 16, 16, 4, 1},
      {5, 7, 16, 16, 5, 2},
      {7, 16, 16, 16, 8, 2},
      {8, 9, 16, 16, 8, 2},
      {13, 16, 16, 16, 13, 2},
      {16, 16, 16, 16, 16, 1},
      {16, 17, 16, 16, 16, 2},
      {13, 90, 16, 16, 13, 2},
      {16, 8, 8, 4, 8, 1},
      {16, 9, 8, 4, 4, 2},
      {5, 7, 8, 4, 4, 2},
      {3, 7, 8, 4, 4, 2},
      {7, 5, 8, 4, 5, 1},
      {13, 98, 8, 4, 4, 2},
      // No pieces; no processors counted; no cap: one worker all the same.
      {16, 0, 16, 16, 1, 1},
      {0, 2, 16, 16, 1, 2},
      {8, 20, 16, 0, 1, 2},
      // Past the all-at-once limit but fewer than the processors.
      {16, 3, 2, 16, 3, 2},
  };
  for (const Row& row : rows) {
    const PieceCopies::Share share =
        PieceCopies::ForPieces(row.count, row.atOnce, row.most, row.cores);
    EXPECT_EQ(share.workers, row.workers) << row.cores << " cores, " << row.count << " pieces, "
                                          << row.atOnce << " at once, at most " << row.most;
    EXPECT_EQ(share.piecesEach, row.piecesEach)
        << row.cores << " cores, " << row.count << " pieces, " << row.atOnce << " at once, at most "
        << row.most;
  }
  for (const unsigned cores : kThreadCounts) {
    for (const auto& [atOnce, most] : {std::pair{16u, 16u}, std::pair{8u, 4u}}) {
      for (std::size_t count = 1; count <= 100; ++count) {
        const PieceCopies::Share share = PieceCopies::ForPieces(count, atOnce, most, cores);
        SCOPED_TRACE(testing::Message() << cores << " cores, " << count << " pieces, " << atOnce
                                        << " at once, at most " << most);
        EXPECT_GE(share.workers, 1u);
        EXPECT_LE(share.workers, count);
        EXPECT_TRUE(share.piecesEach == 1 || share.piecesEach == 2) << share.piecesEach;
        if (count <= atOnce)
          EXPECT_GE(share.workers * share.piecesEach, count) << "some wait for a worker";
        else
          EXPECT_LE(share.workers, std::min(cores, most));
      }
    }
  }
}

// With a manifest a split writes two pieces at once where they outnumber
// the processors, a slice of each in turn, and one each elsewhere, on any
// number of processors: pieces larger than a slice must still hold exactly
// their bytes.
TEST(SplitWithManifest, PiecesWrittenTwoAtATimeHoldTheirBytes) {
  const std::size_t mib = std::size_t{1} << 20;
  for (int count : {2, 3, 5}) {
    const std::string source = test::RandomBytes(21 * mib + 12345, 90 + count);
    for (const unsigned cores : kThreadCounts) {
      SCOPED_TRACE(testing::Message() << count << " pieces, " << cores << " processors");
      const ScopedCoresForTest as(cores);
      ScratchDir dir;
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
}

// A failed write ends the split with nothing of the set left, whether the
// piece failing is copied alone or in step with another, on any number of
// processors.
TEST(SplitWithManifest, AFailureWhileTwoPiecesAreOpenLeavesOnlyTheSource) {
  ScratchDir dir;
  const std::string source = test::RandomBytes(18 << 20, 5);
  WriteFile(dir / "d.bin", source);
  for (const unsigned cores : kThreadCounts) {
    const ScopedCoresForTest as(cores);
    for (const char* failing : {"d.D01", "d.D02"}) {
      SCOPED_TRACE(testing::Message() << failing << ", " << cores << " processors");
      test::FaultyFileSystem files;
      files.failWrite = failing;
      RecordingMessages messages;
      PieceSetEngine engine(files, messages);
      SplitRequest split;
      split.source = dir / "d.bin";
      split.count = 3;
      EXPECT_EQ(engine.Split(split), 0);
      EXPECT_EQ(messages.shown,
                (std::vector<test::Shown>{{MessageKind::Error, text::kCannotWrite}}));
      EXPECT_EQ(dir.List(), std::vector<std::string>{"d.bin"});
      EXPECT_TRUE(ReadFile(dir / "d.bin") == source);
    }
  }
}

// Whether Debian's par2 can be run.
bool HavePar2() { return std::system("command -v par2 >/dev/null 2>&1") == 0; }

// Every file of `dir` but `except`, by name.
std::map<std::string, std::string> FilesOf(const ScratchDir& dir, const std::string& except) {
  std::map<std::string, std::string> files;
  for (const std::string& name : dir.List())
    if (name != except) files[name] = ReadFile(dir / name);
  return files;
}

// A split with recovery files, with its manifest or without, takes its
// threads from the processors it counts: its pieces side by side, its
// recovery slices coded beside the copy or after it. On any number of
// processors it writes the very files it writes on one; the join that
// rebuilds a lost piece, the verify and Debian's par2 repair of it on as
// many work too: pieces in slices of a few bytes or in one slice each, and
// 19 pieces, more than a split or a join takes at once.
TEST(SplitWithRecovery, TheSameSetOnAnyNumberOfProcessors) {
  struct Row {
    const char* what;
    std::size_t bytes;
    int count, recovery;
    bool manifest;
    int slicesPerPiece = 0;  // the split's choice
  };
  const Row rows[] = {
      {"4 pieces, no manifest", 4099, 4, 2, false},
      {"4 pieces, the manifest", 4099, 4, 2, true},
      {"4 pieces of one slice, no manifest", 4099, 4, 2, false, 1},
      // One slice a piece, so that the coding stays quick under a sanitizer.
      {"19 pieces of one slice, no manifest", 19 * 4099 + 1030, 19, 3, false, 1},
      {"19 pieces of one slice, the manifest", 19 * 4099 + 1030, 19, 3, true, 1},
  };
  const bool par2 = HavePar2();
  unsigned seed = 200;
  for (const Row& row : rows) {
    const std::string source = test::RandomBytes(row.bytes, seed++);
    std::map<std::string, std::string> one;
    for (const unsigned cores : kThreadCounts) {
      SCOPED_TRACE(testing::Message() << row.what << ", " << cores << " processors");
      const ScopedCoresForTest as(cores);
      ScratchDir dir;
      WriteFile(dir / "plain.bin", source);
      PosixFileSystem files;
      RecordingMessages messages;
      PieceSetEngine engine(files, messages);
      SplitRequest split;
      split.source = dir / "plain.bin";
      split.count = row.count;
      split.recovery = row.recovery;
      split.writeManifest = row.manifest;
      split.slicesPerPiece = row.slicesPerPiece;
      ASSERT_EQ(engine.Split(split), 1) << testing::PrintToString(messages.shown);
      const std::map<std::string, std::string> set = FilesOf(dir, "plain.bin");
      if (cores == 1) {
        one = set;
      } else {
        ASSERT_EQ(set.size(), one.size());
        for (const auto& [name, bytes] : one)
          EXPECT_TRUE(set.count(name) && set.at(name) == bytes) << name << " differs";
      }
      const PathTriple triple = SplitPath(dir / "plain.bin");
      if (row.manifest) {
        std::vector<PieceSetEngine::PieceCheck> checks;
        EXPECT_EQ(engine.Verify(triple.PieceName(0), checks), 1)
            << testing::PrintToString(messages.shown);
        EXPECT_EQ(checks.size(), static_cast<std::size_t>(row.count));
      }
      // The first piece is the longest: in one slice, only it has bytes in
      // the slice's last run.
      std::filesystem::remove(dir / "plain.bin");
      std::filesystem::remove(triple.PieceName(0));
      JoinRequest join;
      join.firstPiece = triple.PieceName(2);
      join.anyPiece = true;
      ASSERT_EQ(engine.Join(join), 1) << testing::PrintToString(messages.shown);
      EXPECT_TRUE(ReadFile(dir / "plain.bin") == source) << "the join did not give the file back";
      if (!par2) continue;
      // Debian's par2 rebuilds as many pieces as there are recovery slices;
      // on one thread, as its threads wait for one another by spinning, for
      // seconds on a busy machine.
      for (int i = 0; i < row.recovery; ++i) std::filesystem::remove(triple.PieceName(i));
      const std::string command =
          "cd '" + dir.Path() + "' && par2 r -q -t1 plain.par2 >/dev/null 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << "par2 repair failed";
      for (int i = 0; i < row.recovery; ++i) {
        const std::string name = std::filesystem::path(triple.PieceName(i)).filename().string();
        EXPECT_TRUE(std::filesystem::exists(triple.PieceName(i)) &&
                    ReadFile(triple.PieceName(i)) == one[name])
            << name << " not rebuilt as split";
      }
    }
  }
  if (!par2) std::printf("par2 is not installed: its repairs were not tried\n");
}

}  // namespace
}  // namespace kestrane
