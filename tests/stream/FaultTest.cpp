// A write or a read that fails part-way through a large piece: what the split
// and the join say, and what they leave on disk.
//
// Write failures come from the file-size limit (RLIMIT_FSIZE with SIGXFSZ
// ignored), read failures from a file that shrinks after its size was taken.
// Each run happens in a forked child, so that the limit ends with it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Engine.h"
#include "FileSystem.h"
#include "StreamSupport.h"
#include "Texts.h"

namespace kestrane {
namespace {

using test::FileExists;
using test::FileSize;
using test::HashFile;
using test::RecordingMessages;
using test::ScratchDir;
using test::ShownMessage;

constexpr std::uint64_t kSeed = 23;
constexpr int kCount = 3;
// Pieces larger than what one kernel copy call moves (64 MiB), so that a
// failure can fall after a first call has succeeded, and whole pages long, so
// that the kernel copies every piece.
constexpr std::uint64_t kPiece = std::uint64_t{72} << 20;
constexpr std::uint64_t kSize = kCount * kPiece;

std::uint64_t PieceStart(int piece) { return static_cast<std::uint64_t>(piece) * kPiece; }

enum class Fault {
  FileSizeLimit,  // writes past `into` bytes of the file fail
  Shrinks,        // the file read is cut to `into` bytes once its size is taken
};

// Makes one chosen file fail: opening `trigger` sets the file-size limit, or
// taking the size of `trigger` cuts it short.
class FaultyFileSystem : public PosixFileSystem {
 public:
  FaultyFileSystem(Fault fault, std::string trigger, std::uint64_t bytes)
      : fault_(fault), trigger_(std::move(trigger)), bytes_(bytes) {}

  std::error_code OpenRead(const Folder& in, const std::string& name, File& file,
                           FileInfo* info) override {
    const std::error_code error = PosixFileSystem::OpenRead(in, name, file, info);
    if (error || !IsTrigger(in, name)) return error;
    if (fault_ == Fault::FileSizeLimit) {
      LimitFileSize();
    } else if (info) {
      // The size was taken with the open.
      if (::truncate(trigger_.c_str(), static_cast<off_t>(bytes_)) != 0) std::abort();
    } else {
      std::lock_guard<std::mutex> hold(mutex_);
      opened_.insert(file.Native());
    }
    return error;
  }

  using PosixFileSystem::OpenRead;

  std::error_code CreateTemporary(const Folder& in, const std::string& target, File& file,
                                  std::string& tempName) override {
    const std::error_code error = PosixFileSystem::CreateTemporary(in, target, file, tempName);
    if (!error && fault_ == Fault::FileSizeLimit && IsTrigger(in, target)) LimitFileSize();
    return error;
  }

  std::error_code Stat(const File& file, FileInfo& info) override {
    const std::error_code error = PosixFileSystem::Stat(file, info);
    bool cut = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      cut = opened_.count(file.Native()) != 0;
    }
    if (!error && cut && ::truncate(trigger_.c_str(), static_cast<off_t>(bytes_)) != 0)
      std::abort();
    return error;
  }

 protected:
  std::error_code CloseHandle(NativeHandle handle) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      opened_.erase(handle);
    }
    return PosixFileSystem::CloseHandle(handle);
  }

 private:
  // `name` in `in` is the trigger's path, however the folder was named.
  bool IsTrigger(const Folder& in, const std::string& name) const {
    const std::filesystem::path trigger(trigger_);
    if (std::filesystem::path(name).filename() != trigger.filename()) return false;
    struct stat folder {
    }, wanted{};
    return ::fstat(static_cast<int>(in.Native()), &folder) == 0 &&
           ::stat(trigger.parent_path().c_str(), &wanted) == 0 && folder.st_dev == wanted.st_dev &&
           folder.st_ino == wanted.st_ino;
  }

  void LimitFileSize() {
    const rlimit limit{bytes_, bytes_};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
  }

  Fault fault_;
  std::string trigger_;
  std::uint64_t bytes_;
  std::mutex mutex_;
  std::set<NativeHandle> opened_;  // of the trigger, when it is cut short
};

struct FaultCase {
  const char* name;
  Fault fault;
  int piece;           // the piece during which the fault strikes
  std::uint64_t into;  // bytes of that piece that get through
  bool kernelCopy;
};

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

const char* ExpectedMessage(Fault fault) {
  return fault == Fault::FileSizeLimit ? text::kCannotWrite : text::kCannotRead;
}

// One source for every case: copying it is cheaper than writing the pattern.
class FaultTestBase : public ::testing::TestWithParam<FaultCase> {
 protected:
  static void SetUpTestSuite() {
    shared_ = std::make_unique<ScratchDir>();
    test::WritePatternFile(*shared_ / "source.img", kSeed, kSize);
  }
  static void TearDownTestSuite() { shared_.reset(); }

  // A copy of the source as `name` in this case's folder.
  std::string PlaceSource(const std::string& name) {
    const std::string path = scratch_ / name;
    std::filesystem::copy_file(*shared_ / "source.img", path);
    return path;
  }

  static std::unique_ptr<ScratchDir> shared_;
  ScratchDir scratch_;
};

std::unique_ptr<ScratchDir> FaultTestBase::shared_;

// Every file of the set that the split created is removed; a piece of an
// older, longer set stays, and so does the source unless it was cut.
class SplitFaultTest : public FaultTestBase {};

TEST_P(SplitFaultTest, RemovesTheSetAndSaysWhy) {
  const FaultCase& c = GetParam();
  const std::string source = PlaceSource("disk.img");
  const std::string older = scratch_ / "disk.D05";
  test::WriteFile(older, "older set");
  const std::string trigger =
      c.fault == Fault::FileSizeLimit ? scratch_ / ("disk.D0" + std::to_string(c.piece)) : source;
  const std::uint64_t bytes =
      c.fault == Fault::FileSizeLimit ? c.into : PieceStart(c.piece) + c.into;

  const test::ChildRun run = test::RunInChild([&](RecordingMessages& messages) {
    FaultyFileSystem files(c.fault, trigger, bytes);
    files.SetKernelCopy(c.kernelCopy);
    PieceSetEngine engine(files, messages);
    SplitRequest request;
    request.source = source;
    request.count = kCount;
    return engine.Split(request);
  });

  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.result, 0);
  // A source cut short while it is read has changed under the split.
  const std::string expected =
      c.fault == Fault::Shrinks ? Format(text::kSourceChanged, source) : ExpectedMessage(c.fault);
  EXPECT_EQ(run.shown, (std::vector<ShownMessage>{{MessageKind::Error, expected}}));
  for (const char* name :
       {"disk.bat", "disk.ext", "disk.sha256", "disk.D00", "disk.D01", "disk.D02"})
    EXPECT_FALSE(FileExists(scratch_ / name)) << name << " is left behind";
  EXPECT_EQ(test::ReadFile(older), "older set");
  EXPECT_EQ(scratch_.List(), (std::vector<std::string>{"disk.D05", "disk.img"}))
      << "temporaries are left behind";
  if (c.fault == Fault::FileSizeLimit) {
    ASSERT_EQ(FileSize(source), static_cast<std::int64_t>(kSize));
    EXPECT_EQ(HashFile(source, 0, kSize), HashFile(*shared_ / "source.img", 0, kSize));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SplitFaultTest,
    ::testing::Values(
        FaultCase{"WriteFailsEarlyInFirstPiece", Fault::FileSizeLimit, 0, (1 << 20) + 5, true},
        FaultCase{"WriteFailsLateInFirstPiece", Fault::FileSizeLimit, 0, (68 << 20) + 5, true},
        FaultCase{"WriteFailsInMiddlePiece", Fault::FileSizeLimit, 1, (68 << 20) + 5, true},
        FaultCase{"WriteFailsInLastPieceReadWrite", Fault::FileSizeLimit, 2, (68 << 20) + 5, false},
        FaultCase{"ReadFailsInFirstPiece", Fault::Shrinks, 0, (68 << 20) + 5, true},
        FaultCase{"ReadFailsInMiddlePiece", Fault::Shrinks, 1, (68 << 20) + 5, true},
        FaultCase{"ReadFailsInLastPieceReadWrite", Fault::Shrinks, 2, 4099, false}),
    CaseName);

// Nothing appears under the joined name and no temporary is left; nothing is
// deleted, although deleting the set was asked for; no completion notice.
class JoinFaultTest : public FaultTestBase {};

TEST_P(JoinFaultTest, LeavesNothingUnderTheJoinedName) {
  const FaultCase& c = GetParam();
  const std::string source = PlaceSource("disk.img");
  {
    PosixFileSystem files;
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    SplitRequest request;
    request.source = source;
    request.count = kCount;
    ASSERT_EQ(engine.Split(request), 1) << ::testing::PrintToString(messages.shown);
  }
  // The join writes disk.img again.
  std::filesystem::remove(source);
  const std::string piece = scratch_ / ("disk.D0" + std::to_string(c.piece));
  const std::uint64_t before = PieceStart(c.piece);
  const std::uint64_t bytes = c.fault == Fault::FileSizeLimit ? before + c.into : c.into;

  const test::ChildRun run = test::RunInChild([&](RecordingMessages& messages) {
    FaultyFileSystem files(c.fault, piece, bytes);
    files.SetKernelCopy(c.kernelCopy);
    PieceSetEngine engine(files, messages);
    JoinRequest request;
    request.firstPiece = scratch_ / "disk.D00";
    request.deleteSet = true;
    return engine.Join(request);
  });

  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.result, 0);
  // A piece cut short while it is read has changed under the join.
  const std::string expected =
      c.fault == Fault::Shrinks ? Format(text::kPieceChanged, piece) : ExpectedMessage(c.fault);
  EXPECT_EQ(run.shown, (std::vector<ShownMessage>{{MessageKind::Error, expected}}));
  for (const char* name : {"disk.bat", "disk.ext", "disk.D00", "disk.D01", "disk.D02"})
    EXPECT_TRUE(FileExists(scratch_ / name)) << name << " was deleted";
  EXPECT_FALSE(FileExists(source)) << "a failed join left a file under the joined name";
  EXPECT_EQ(scratch_.List(), (std::vector<std::string>{"disk.D00", "disk.D01", "disk.D02",
                                                       "disk.bat", "disk.ext", "disk.sha256"}));
  (void)before;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, JoinFaultTest,
    ::testing::Values(
        FaultCase{"WriteFailsInFirstPiece", Fault::FileSizeLimit, 0, (68 << 20) + 5, true},
        FaultCase{"WriteFailsInMiddlePiece", Fault::FileSizeLimit, 1, (68 << 20) + 5, true},
        FaultCase{"WriteFailsInLastPieceReadWrite", Fault::FileSizeLimit, 2, (1 << 20) + 5, false},
        FaultCase{"ReadFailsInMiddlePiece", Fault::Shrinks, 1, (68 << 20) + 5, true},
        FaultCase{"ReadFailsInLastPieceReadWrite", Fault::Shrinks, 2, 4099, false}),
    CaseName);

}  // namespace
}  // namespace kestrane
