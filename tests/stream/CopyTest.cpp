// PosixFileSystem::Copy: the bytes it moves, where it puts them and what it
// reports, for buffers of every size against lengths on either side of them,
// through the kernel copy and through the read/write path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "StreamSupport.h"

namespace kestrane {
namespace {

using test::FileSize;
using test::PatternBytes;
using test::ReadFile;
using test::ScratchDir;
using test::WritePatternFile;

// The call succeeded; otherwise the failure names the reason it gave.
::testing::AssertionResult Succeeded(const std::error_code& error) {
  if (!error) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "failed with " << error.value() << " (" << error.message() << ")";
}

constexpr std::size_t kDefault = PosixFileSystem::kDefaultBufferSize;
constexpr std::uint64_t kSeed = 7;

enum class Route { Kernel, Buffer, AcrossFileSystems };

// Where the range starts in the source, and how many bytes the output holds
// already (the copy appends at its position): the kernel copies pages only
// when both offsets sit alike within a page.
struct Offsets {
  std::uint64_t in;
  std::size_t out;
};
constexpr Offsets kAtStart{0, 0};
constexpr Offsets kPagesLineUp{4096 + 4, 4};
constexpr Offsets kPagesDiffer{4096 + 3, 4};

struct CopyCase {
  std::size_t buffer;
  Route route;
  Offsets at;
  std::uint64_t length;
};

std::string RouteName(Route route) {
  switch (route) {
    case Route::Kernel:
      return "Kernel";
    case Route::Buffer:
      return "Buffer";
    case Route::AcrossFileSystems:
      return "AcrossFileSystems";
  }
  return "";
}

std::vector<CopyCase> CopyCases() {
  std::vector<CopyCase> cases;
  for (std::size_t b : {std::size_t{1}, std::size_t{2}, std::size_t{4096}, kDefault}) {
    const std::set<std::uint64_t> lengths{0, 1, b - 1, b, b + 1, 3 * b + 1};
    for (std::uint64_t length : lengths)
      for (Route route : {Route::Kernel, Route::Buffer})
        for (Offsets at : {kAtStart, kPagesLineUp, kPagesDiffer})
          cases.push_back({b, route, at, length});
  }
  // Longer than one kernel copy call moves.
  for (Route route : {Route::Kernel, Route::Buffer})
    for (Offsets at : {kPagesLineUp, kPagesDiffer})
      cases.push_back({kDefault, route, at, (std::uint64_t{128} << 20) + 5});
  // The kernel refuses a copy between different file systems.
  for (std::size_t b : {std::size_t{4096}, kDefault})
    for (std::uint64_t length : {std::uint64_t{b - 1}, std::uint64_t{3 * b + 1}})
      cases.push_back({b, Route::AcrossFileSystems, kPagesLineUp, length});
  return cases;
}

// A folder for the source on a file system other than the one of `scratch`,
// or "" when the machine has none to offer.
std::string OtherFileSystemDir(const ScratchDir& scratch) {
  struct stat here {
  }, shm{};
  if (::stat(scratch.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0) return "";
  if (here.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0) return "";
  return "/dev/shm";
}

void PrintTo(const CopyCase& c, std::ostream* out) {
  *out << RouteName(c.route) << ", buffer " << c.buffer << ", from " << c.at.in << " to after "
       << c.at.out << ", length " << c.length;
}

class CopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyTest, MovesTheRangeToTheOutputPosition) {
  const CopyCase& c = GetParam();
  ScratchDir scratch;
  std::optional<ScratchDir> elsewhere;
  if (c.route == Route::AcrossFileSystems) {
    const std::string other = OtherFileSystemDir(scratch);
    if (other.empty()) GTEST_SKIP() << "no second file system (/dev/shm) to copy from";
    elsewhere.emplace(other);
  }
  const std::string source = (elsewhere ? *elsewhere : scratch) / "source.bin";
  const std::string output = scratch / "output.bin";
  // Bytes after the range too: the copy must stop at the length, not at the end.
  WritePatternFile(source, kSeed, c.at.in + c.length + 3);
  const std::string head = PatternBytes(kSeed + 1, 0, c.at.out);

  PosixFileSystem files;
  files.SetBufferSize(c.buffer);
  files.SetKernelCopy(c.route != Route::Buffer);
  Folder sourceFolder, folder;
  ASSERT_TRUE(Succeeded(files.OpenFolder((elsewhere ? *elsewhere : scratch).Path(), sourceFolder)));
  ASSERT_TRUE(Succeeded(files.OpenFolder(scratch.Path(), folder)));
  File in, out;
  std::string temporary;
  ASSERT_TRUE(Succeeded(files.OpenRead(sourceFolder, "source.bin", in)));
  ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, "output.bin", out, temporary)));
  ASSERT_TRUE(Succeeded(files.WriteAll(out, head.data(), head.size())));

  std::vector<std::uint64_t> reports;
  const CopyResult result = files.Copy(in, c.at.in, out, c.length, [&](std::uint64_t done) {
    reports.push_back(done);
    return true;
  });
  EXPECT_TRUE(Succeeded(in.Close()));
  EXPECT_TRUE(Succeeded(out.Close()));
  ASSERT_TRUE(Succeeded(files.Rename(folder, temporary, "output.bin")));

  EXPECT_EQ(result.status, CopyStatus::Ok);
  ASSERT_EQ(FileSize(output), static_cast<std::int64_t>(head.size() + c.length));
  const std::string content = ReadFile(output);
  EXPECT_TRUE(content.substr(0, head.size()) == head);
  EXPECT_TRUE(content.substr(head.size()) ==
              PatternBytes(kSeed, c.at.in, static_cast<std::size_t>(c.length)))
      << "the copied bytes differ from the source's range";

  if (c.length > 0) {
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), c.length);
  }
  std::uint64_t before = 0;
  for (std::uint64_t done : reports) {
    EXPECT_GT(done, before) << "progress must move forward";
    // Through the buffer, no read moves more than the buffer holds.
    if (c.route == Route::Buffer) {
      EXPECT_LE(done - before, c.buffer);
    }
    before = done;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, CopyTest, ::testing::ValuesIn(CopyCases()),
                         [](const ::testing::TestParamInfo<CopyCase>& info) {
                           const CopyCase& c = info.param;
                           return RouteName(c.route) + "_buffer" + std::to_string(c.buffer) +
                                  "_from" + std::to_string(c.at.in) + "_after" +
                                  std::to_string(c.at.out) + "_length" + std::to_string(c.length);
                         });

// A failed transfer names the side that failed, and the reason.
struct FailureCase {
  const char* name;
  bool kernel;
  bool sourceShort;     // the source ends one byte before the range does
  bool outputReadOnly;  // the output handle can't be written
  CopyStatus expected;
  int error;
};

class CopyFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CopyFailureTest, ReportsTheFailingSide) {
  const FailureCase& c = GetParam();
  ScratchDir scratch;
  const std::uint64_t length = 3 * 4096 + 1;
  WritePatternFile(scratch / "source.bin", kSeed, c.sourceShort ? length - 1 : length);
  test::WriteFile(scratch / "output.bin", "");
  std::string temporary;

  PosixFileSystem files;
  files.SetBufferSize(4096);
  files.SetKernelCopy(c.kernel);
  Folder folder;
  ASSERT_TRUE(Succeeded(files.OpenFolder(scratch.Path(), folder)));
  File in, out;
  ASSERT_TRUE(Succeeded(files.OpenRead(folder, "source.bin", in)));
  // A file opened for reading can't be written through.
  ASSERT_TRUE(Succeeded(c.outputReadOnly
                            ? files.OpenRead(folder, "output.bin", out)
                            : files.CreateTemporary(folder, "output.bin", out, temporary)));
  const CopyResult result = files.Copy(in, 0, out, length, {});
  EXPECT_EQ(result.status, c.expected);
  EXPECT_EQ(result.error.value(), c.error) << result.error.message();
  in.Close();
  out.Close();
  if (c.sourceShort) {
    // Everything the source had arrived before the copy gave up.
    EXPECT_TRUE(ReadFile(scratch / temporary) ==
                PatternBytes(kSeed, 0, static_cast<std::size_t>(length - 1)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CopyFailureTest,
    ::testing::Values(
        // A source that ends early has changed under the copy: EIO.
        FailureCase{"KernelSourceEndsEarly", true, true, false, CopyStatus::ReadFailed, EIO},
        FailureCase{"BufferSourceEndsEarly", false, true, false, CopyStatus::ReadFailed, EIO},
        FailureCase{"KernelOutputNotWritable", true, false, true, CopyStatus::WriteFailed, EBADF},
        FailureCase{"BufferOutputNotWritable", false, false, true, CopyStatus::WriteFailed, EBADF}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane
