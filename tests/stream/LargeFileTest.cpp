// A file past 4 GiB split by count and joined back: piece sizes from the
// 64-bit size, offsets past 2^31 and 2^32, and progress over the whole size.
// The source is sparse, so that it costs little to make; the pieces and the
// joined file take real space.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Engine.h"
#include "FileSystem.h"
#include "StreamSupport.h"
#include "Texts.h"

namespace kestrane {
namespace {

using test::FileSize;
using test::HashWholeFile;
using test::RecordingMessages;
using test::RecordingProgress;
using test::ScratchDir;
using test::ShownMessage;

constexpr std::uint64_t kSeed = 11;
constexpr int kCount = 3;
// Leaves a remainder of 2 by 3.
constexpr std::uint64_t kSize = (std::uint64_t{1} << 32) + (1 << 20) + 3;
constexpr std::uint64_t kQuotient = kSize / kCount;
constexpr std::uint64_t kRemainder = kSize % kCount;
static_assert(kRemainder == 2);

// Makes a sparse file of kSize bytes with pattern bytes around the piece
// boundaries, 2^31, 2^32 and the end. False when the file system can't hold
// a file this large.
bool MakeSparseSource(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool sized = ::ftruncate(fd, static_cast<off_t>(kSize)) == 0;
  ::close(fd);
  if (!sized) return false;
  const std::uint64_t firstEnd = kQuotient + kRemainder;
  const std::uint64_t around[] = {0, firstEnd - 1000, firstEnd + kQuotient - 1000,
                                  (std::uint64_t{1} << 31) - 1000, (std::uint64_t{1} << 32) - 1000};
  for (std::uint64_t at : around) test::WritePatternAt(path, kSeed, at, 64 << 10);
  test::WritePatternAt(path, kSeed, kSize - 5000, 5000);
  return true;
}

class LargeFileTest : public ::testing::TestWithParam<bool> {};

TEST_P(LargeFileTest, SplitsByCountAndJoinsBack) {
  const bool kernelCopy = GetParam();
  ScratchDir scratch;
  // The pieces and the joined file are written out in full.
  const std::uint64_t needed = 2 * kSize + (std::uint64_t{64} << 20);
  const std::uint64_t free = test::FreeBytes(scratch.Path());
  // Too little room is the machine's fault, said as such, not a failure
  // of the program's to puzzle over; nor is it a reason to pass.
  if (free < needed)
    FAIL() << "needs " << ((needed + (1 << 30) - 1) >> 30) << " GiB free in " << scratch.Path()
           << ", has " << (free >> 20) << " MiB";
  const std::string source = scratch / "disk.img";
  if (!MakeSparseSource(source))
    GTEST_SKIP() << "the file system of " << scratch.Path() << " can't hold a file of " << kSize
                 << " bytes";
  ASSERT_EQ(FileSize(source), static_cast<std::int64_t>(kSize));
  const std::uint64_t sourceHash = HashWholeFile(source);

  PosixFileSystem files;
  files.SetKernelCopy(kernelCopy);
  {
    RecordingMessages messages;
    RecordingProgress progress;
    PieceSetEngine engine(files, messages);
    engine.SetProgress(&progress);
    SplitRequest request;
    request.source = source;
    request.count = kCount;
    ASSERT_EQ(engine.Split(request), 1) << ::testing::PrintToString(messages.shown);
    EXPECT_EQ(messages.shown,
              (std::vector<ShownMessage>{{MessageKind::Notice, Format(text::kSplitDone, "02")}}));
    EXPECT_EQ(progress.total, kSize);
    EXPECT_EQ(progress.last, kSize);
    EXPECT_FALSE(progress.backwards);
  }
  EXPECT_EQ(FileSize(scratch / "disk.D00"), static_cast<std::int64_t>(kQuotient + kRemainder));
  EXPECT_EQ(FileSize(scratch / "disk.D01"), static_cast<std::int64_t>(kQuotient));
  EXPECT_EQ(FileSize(scratch / "disk.D02"), static_cast<std::int64_t>(kQuotient));
  EXPECT_FALSE(test::FileExists(scratch / "disk.D03"));
  EXPECT_EQ(test::ReadFile(scratch / "disk.ext"), "img03");

  // The join writes disk.img again.
  ASSERT_EQ(::unlink(source.c_str()), 0);
  {
    RecordingMessages messages;
    RecordingProgress progress;
    PieceSetEngine engine(files, messages);
    engine.SetProgress(&progress);
    JoinRequest request;
    request.firstPiece = scratch / "disk.D00";
    ASSERT_EQ(engine.Join(request), 1) << ::testing::PrintToString(messages.shown);
    EXPECT_EQ(messages.shown,
              (std::vector<ShownMessage>{{MessageKind::Notice, Format(text::kJoinDone, source)}}));
    EXPECT_EQ(progress.total, kSize);
    EXPECT_EQ(progress.last, kSize);
    EXPECT_FALSE(progress.backwards);
  }
  ASSERT_EQ(FileSize(source), static_cast<std::int64_t>(kSize));
  EXPECT_EQ(HashWholeFile(source), sourceHash) << "the joined file differs from the source";
}

INSTANTIATE_TEST_SUITE_P(Routes, LargeFileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "KernelCopy" : "ReadWrite");
                         });

}  // namespace
}  // namespace kestrane
