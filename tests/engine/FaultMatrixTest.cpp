// Whatever stops a split or a join, the folder is as it was: every stage of
// the operation against every kind of fault, each asserting the message and
// every file's bytes afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Engine.h"
#include "JoinBatch.h"
#include "TestSupport.h"
#include "Texts.h"

namespace kestrane {
namespace {

using test::FaultyFileSystem;
using test::ReadFile;
using test::RecordingMessages;
using test::ScratchDir;
using test::Shown;
using test::WriteFile;
using Names = std::vector<std::string>;

std::map<std::string, std::string> Snapshot(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink())
      files[name] = "-> " + std::filesystem::read_symlink(entry).string();
    else if (entry.is_regular_file())
      files[name] = ReadFile(entry.path().string());
    else
      files[name] = "(not a file)";
  }
  return files;
}

// Stops the operation as soon as it has begun moving bytes.
class CancelAtBegin : public ProgressSink {
 public:
  void Begin(std::uint64_t) override { cancelled_ = true; }
  void Advance(std::uint64_t) override {}
  void End() override {}
  bool Cancelled() override { return cancelled_; }

 private:
  bool cancelled_ = false;
};

// Asks to stop once every byte has been moved, after the copy's own last
// look: only a check before the files are put in place can still see it.
class CancelAfterTheLastByte : public ProgressSink {
 public:
  void Begin(std::uint64_t total) override { total_ = total; }
  void Advance(std::uint64_t done) override { reachedEnd_ = reachedEnd_ || done == total_; }
  void End() override {}
  bool Cancelled() override { return reachedEnd_ && looks_++ > 0; }

 private:
  std::uint64_t total_ = 0;
  bool reachedEnd_ = false;
  int looks_ = 0;
};

enum class Operation { Split, Join };
enum class Stop { No, AtBegin, AfterTheLastByte };

struct FaultRow {
  const char* name;
  Operation operation;
  // Arms the fault: on the file services, or on the folder.
  std::function<void(FaultyFileSystem&, const ScratchDir&)> arm;
  // The one message expected, "%s" standing for the folder; empty: none.
  std::string message;
  Stop stop = Stop::No;
  // The system's reason the message must carry; -1: not checked.
  int reason = -1;
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

auto FailOpen(const char* name) {
  return [name](FaultyFileSystem& f, const ScratchDir&) { f.failOpen = name; };
}
auto FailWrite(const char* name, int error) {
  return [name, error](FaultyFileSystem& f, const ScratchDir&) {
    f.failWrite = name;
    f.failError = error;
    f.bytesBeforeFailure = 100;
  };
}
auto FailRead(const char* name) {
  return [name](FaultyFileSystem& f, const ScratchDir&) {
    f.failRead = name;
    f.bytesBeforeFailure = 100;
  };
}
auto FailClose(const char* name) {
  return [name](FaultyFileSystem& f, const ScratchDir&) { f.failClose = name; };
}
auto FailRename(const char* name) {
  return [name](FaultyFileSystem& f, const ScratchDir&) { f.failRename = name; };
}
auto FailReadAt(const char* name) {
  return [name](FaultyFileSystem& f, const ScratchDir&) { f.failReadAt = name; };
}
auto FailSetPermissions(const char* name) {
  return [name](FaultyFileSystem& f, const ScratchDir&) { f.failSetPermissions = name; };
}
auto FailCloseBelow(const char* name) {
  return [name](FaultyFileSystem& f, const ScratchDir&) { f.failCloseBelow = name; };
}
auto Nothing() {
  return [](FaultyFileSystem&, const ScratchDir&) {};
}
auto Fifo(const char* name) {
  return [name](FaultyFileSystem&, const ScratchDir& dir) {
    std::filesystem::remove(dir / name);
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
  };
}

const std::string kOpenError = "がオープンできません。";
const std::string kReadError = "が読み込みできません。";
const std::string kNotAFile =
    "は通常のファイルではないため分割できません。パイプなどの内容は - （標準入力）で分割できます。";
const std::string kInUse =
    "は、別に実行中の分割か結合が使っています。終わってからやり直してください。";

std::vector<FaultRow> Rows() {
  const auto S = Operation::Split;
  const auto J = Operation::Join;
  return {
      // The split: batch file, info file, each piece, the rename into place.
      {"SplitBatchCannotBeCreated", S, FailOpen("d.bat"), "%s/d.bat" + kOpenError},
      {"SplitBatchDiskFull", S, FailWrite("d.bat", ENOSPC), text::kCannotWriteBatch},
      {"SplitBatchCloseFails", S, FailClose("d.bat"), text::kCannotWriteBatch},
      {"SplitInfoCannotBeCreated", S, FailOpen("d.ext"), "%s/d.ext" + kOpenError},
      {"SplitInfoDiskFull", S, FailWrite("d.ext", ENOSPC), text::kCannotWrite},
      {"SplitInfoWriteError", S, FailWrite("d.ext", EIO), text::kCannotWrite},
      {"SplitFirstPieceCannotBeCreated", S, FailOpen("d.D00"), "%s/d.D00" + kOpenError},
      {"SplitFirstPieceDiskFull", S, FailWrite("d.D00", ENOSPC), text::kCannotWrite},
      {"SplitMiddlePieceWriteError", S, FailWrite("d.D01", EIO), text::kCannotWrite},
      {"SplitLastPieceDiskFull", S, FailWrite("d.D02", ENOSPC), text::kCannotWrite},
      {"SplitLastPieceCloseFails", S, FailClose("d.D02"), text::kCannotWrite},
      {"SplitSourceReadError", S, FailRead("d.txt"), text::kCannotRead},
      {"SplitFirstPieceRenameFails", S, FailRename("d.D00"), text::kCannotWrite},
      {"SplitLastPieceRenameFails", S, FailRename("d.D02"), text::kCannotWrite, Stop::No, EIO},
      {"SplitBatchRenameFails", S, FailRename("d.bat"), text::kCannotWrite},
      {"SplitInfoRenameFails", S, FailRename("d.ext"), text::kCannotWrite},
      {"SplitCancelled", S, Nothing(), "", Stop::AtBegin},
      {"SplitCancelledAfterTheLastByte", S, Nothing(), "", Stop::AfterTheLastByte},
      // The manifest, and the hashing of each piece as written that feeds it.
      {"SplitManifestCannotBeCreated", S, FailOpen("d.sha256"), "%s/d.sha256" + kOpenError},
      {"SplitManifestDiskFull", S, FailWrite("d.sha256", ENOSPC), text::kCannotWrite, Stop::No,
       ENOSPC},
      {"SplitManifestCloseFails", S, FailClose("d.sha256"), text::kCannotWrite},
      {"SplitManifestRenameFails", S, FailRename("d.sha256"), text::kCannotWrite},
      {"SplitSourceReadFails", S, FailReadAt("d.txt"), text::kCannotRead, Stop::No, EIO},
      // Failures the system reports below the file services' own checks.
      {"SplitPieceCloseFailsInTheSystem", S, FailCloseBelow("d.D01"), text::kCannotWrite, Stop::No,
       EIO},
      {"SplitPiecePermissionsFail", S, FailSetPermissions("d.D01"), text::kCannotWrite},
      {"SplitSourceIsAFifo", S, Fifo("d.txt"), "%s/d.txt" + kNotAFile},
      // The join: each piece, the joined file, its rename, the deletion.
      {"JoinFirstPieceReadError", J, FailRead("d.D00"), "%s/d.D00" + kReadError},
      {"JoinLastPieceReadError", J, FailRead("d.D02"), "%s/d.D02" + kReadError},
      {"JoinDiskFull", J, FailWrite("d.txt", ENOSPC), text::kCannotWrite},
      {"JoinWriteError", J, FailWrite("d.txt", EIO), text::kCannotWrite},
      {"JoinJoinedCannotBeCreated", J, FailOpen("d.txt"), "%s/d.txtファイルが作成できません。"},
      {"JoinJoinedCloseFails", J, FailClose("d.txt"), text::kCannotWrite},
      {"JoinRenameFails", J, FailRename("d.txt"), "%s/d.txtファイルが作成できません。", Stop::No,
       EIO},
      {"JoinInfoCannotBeOpened", J, FailOpen("d.ext"), "%s/d.ext" + kOpenError},
      {"JoinMiddlePieceCannotBeOpened", J, FailOpen("d.D01"), "%s/d.D01" + kOpenError},
      {"JoinCancelled", J, Nothing(), "", Stop::AtBegin},
      {"JoinCancelledAfterTheLastByte", J, Nothing(), "", Stop::AfterTheLastByte},
      {"JoinManifestCannotBeOpened", J, FailOpen("d.sha256"), "%s/d.sha256" + kOpenError},
      {"JoinPieceHashReadFails", J, FailReadAt("d.D01"), "%s/d.D01" + kReadError, Stop::No, EIO},
      {"JoinJoinedCloseFailsInTheSystem", J, FailCloseBelow("d.txt"), text::kCannotWrite, Stop::No,
       EIO},
      {"JoinJoinedPermissionsFail", J, FailSetPermissions("d.txt"), text::kCannotWrite},
      {"JoinPieceIsAFifo", J, Fifo("d.D01"), "%s/d.D01" + kOpenError},
      {"JoinInfoIsAFifo", J, Fifo("d.ext"), "%s/d.ext" + kOpenError},
      {"JoinInfoTooLong", J,
       [](FaultyFileSystem&, const ScratchDir& dir) {
         WriteFile(dir / "d.ext", std::string(kMaxInfoSize - 1, 'x') + "03");
       },
       "%s/d.extの内容が正しくありません。"},
      // Another run holds the set, or something of the user's sits at its
      // lock's name.
      {"SplitWhileAnotherRunHoldsTheSet", S, Nothing(), "%s/d.bat" + kInUse},
      {"JoinWhileAnotherRunHoldsTheSet", J, Nothing(), "%s/d.ext" + kInUse},
      {"SplitLockNameIsAFifo", S, Fifo(".d.kestrane.lock"), "%s/.d.kestrane.lock" + kOpenError,
       Stop::No, ENXIO},
      {"JoinLockNameIsAFifo", J, Fifo(".d.kestrane.lock"), "%s/.d.kestrane.lock" + kOpenError,
       Stop::No, ENXIO},
      {"SplitJournalNameIsAFifo", S, Fifo(".d.kestrane.journal"),
       "%s/.d.kestrane.journal" + kOpenError, Stop::No, ENXIO},
      {"JoinJournalNameIsAFifo", J, Fifo(".d.kestrane.journal"),
       "%s/.d.kestrane.journal" + kOpenError, Stop::No, ENXIO},
  };
}

class FaultMatrixTest : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultMatrixTest, LeavesEveryFileAsItWas) {
  const FaultRow& row = GetParam();
  ScratchDir dir;
  PosixFileSystem plain;
  const std::string source = test::RandomBytes(30000, 4);
  if (row.operation == Operation::Split) {
    WriteFile(dir / "d.txt", source);
    // An older set the failed split must not touch.
    for (const char* name : {"d.D00", "d.D01", "d.D02"}) WriteFile(dir / name, name);
    WriteFile(dir / "d.ext", "txt03");
    WriteFile(dir / "d.bat", *BuildJoinBatch("d", "txt", 3));
  } else {
    ASSERT_TRUE(test::MakeSet(dir / "d.txt", source, 3));
    WriteFile(dir / "d.txt", "an older joined file");
  }
  FaultyFileSystem files;
  files.SetBufferSize(1000);
  row.arm(files, dir);
  const auto before = Snapshot(dir);
  Folder folder;
  ASSERT_FALSE(plain.OpenFolder(dir.Path(), folder));
  File otherRun;
  if (std::string(row.name).find("AnotherRun") != std::string::npos) {
    ASSERT_EQ(plain.AcquireLock(folder, ".d.kestrane.lock", otherRun).state, LockState::Held);
  }

  RecordingMessages messages;
  PieceSetEngine engine(files, messages);
  CancelAtBegin cancelAtBegin;
  CancelAfterTheLastByte cancelAtEnd;
  if (row.stop == Stop::AtBegin) engine.SetProgress(&cancelAtBegin);
  if (row.stop == Stop::AfterTheLastByte) engine.SetProgress(&cancelAtEnd);
  int result = 0;
  if (row.operation == Operation::Split) {
    SplitRequest split;
    split.source = dir / "d.txt";
    split.count = 3;
    result = engine.Split(split);
  } else {
    JoinRequest join;
    join.firstPiece = dir / "d.D00";
    join.deleteSet = true;
    result = engine.Join(join);
  }
  if (otherRun) plain.ReleaseLock(folder, otherRun, ".d.kestrane.lock");

  EXPECT_EQ(result, 0);
  std::vector<Shown> expected;
  if (!row.message.empty()) {
    std::string text = row.message;
    if (text.rfind("%s", 0) == 0) text = dir.Path() + text.substr(2);
    expected.push_back({MessageKind::Error, text});
  }
  EXPECT_EQ(messages.shown, expected);
  if (row.reason >= 0 && !messages.full.empty()) {
    EXPECT_EQ(messages.full[0].systemError, row.reason) << messages.full[0].errorText;
  }
  const auto after = Snapshot(dir);
  std::vector<std::string> namesBefore, namesAfter;
  for (const auto& [name, bytes] : before) namesBefore.push_back(name);
  for (const auto& [name, bytes] : after) namesAfter.push_back(name);
  EXPECT_EQ(namesAfter, namesBefore);
  for (const auto& [name, bytes] : before) {
    const auto it = after.find(name);
    if (it != after.end()) {
      EXPECT_TRUE(it->second == bytes) << name << " changed";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stages, FaultMatrixTest, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// What sits at a name that is written is replaced, never written through,
// and never blocks: links to files elsewhere and FIFOs stay as they were.
struct NameRow {
  const char* name;
  Operation operation;
  const char* at;  // the name of the set or the joined file
  bool link;       // a link to `outside`; otherwise a FIFO
  // False where the name is not the set's to take: a batch file of
  // someone else's stays, link and all.
  bool replaced = true;
};

// Opens both ends of a FIFO if the test has not stopped it within a minute.
class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::string fifo) {
    if (fifo.empty()) return;
    thread_ = std::thread([this, fifo] {
      std::unique_lock<std::mutex> hold(mutex_);
      if (changed_.wait_for(hold, std::chrono::minutes(1), [this] { return stopped_; })) return;
      fired_ = true;
      const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) {
        [[maybe_unused]] const ssize_t wrote = ::write(fd, "x", 1);
        ::close(fd);
      }
    });
  }
  ~FifoWatchdog() { Stop(); }
  // True when it had to open the FIFO.
  bool Stop() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  bool fired_ = false;
  std::thread thread_;
};

class OccupiedNameTest : public ::testing::TestWithParam<NameRow> {};

TEST_P(OccupiedNameTest, IsReplacedNotWrittenThrough) {
  const NameRow& row = GetParam();
  ScratchDir dir, elsewhere;
  const std::string source = test::RandomBytes(3000, 8);
  WriteFile(dir / "d.txt", source);
  WriteFile(elsewhere / "outside", "not yours");
  PosixFileSystem files;
  RecordingMessages messages;
  PieceSetEngine engine(files, messages);
  SplitRequest split;
  split.source = dir / "d.txt";
  split.count = 3;
  if (row.operation == Operation::Join) {
    ASSERT_EQ(engine.Split(split), 1);
    std::filesystem::remove(dir / "d.txt");
  }
  if (row.link)
    std::filesystem::create_symlink(elsewhere / "outside", dir / row.at);
  else
    ASSERT_EQ(::mkfifo((dir / row.at).c_str(), 0600), 0);
  // A run that opens the FIFO hangs there; a watchdog opens its other end
  // after a while, so that such a run fails instead of hanging the tests.
  FifoWatchdog watchdog(row.link ? std::string() : dir / row.at);

  if (row.operation == Operation::Split) {
    ASSERT_EQ(engine.Split(split), 1) << ::testing::PrintToString(messages.shown);
    EXPECT_EQ(ReadFile(dir / "d.D00") + ReadFile(dir / "d.D01") + ReadFile(dir / "d.D02"), source);
  } else {
    JoinRequest join;
    join.firstPiece = dir / "d.D00";
    ASSERT_EQ(engine.Join(join), 1) << ::testing::PrintToString(messages.shown);
    EXPECT_EQ(ReadFile(dir / "d.txt"), source);
  }
  EXPECT_FALSE(watchdog.Stop()) << "the run blocked on the FIFO";
  EXPECT_EQ(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / row.at)),
            row.replaced);
  EXPECT_EQ(ReadFile(elsewhere / "outside"), "not yours");
}

INSTANTIATE_TEST_SUITE_P(
    Names, OccupiedNameTest,
    ::testing::Values(NameRow{"SplitPieceLinksOutside", Operation::Split, "d.D01", true},
                      NameRow{"SplitInfoLinksOutside", Operation::Split, "d.ext", true},
                      NameRow{"SplitBatchLinksOutside", Operation::Split, "d.bat", true, false},
                      NameRow{"SplitPieceIsAFifo", Operation::Split, "d.D02", false},
                      NameRow{"JoinedNameLinksOutside", Operation::Join, "d.txt", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Something other than a file at the joined name is the user's: the join
// refuses at once and leaves it.
TEST(JoinNames, AFifoOrFolderAtTheJoinedNameIsRefusedAtOnce) {
  for (const bool fifo : {true, false}) {
    ScratchDir dir;
    ASSERT_TRUE(test::MakeSet(dir / "d.txt", "abcdef", 2));
    PosixFileSystem files;
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    std::filesystem::remove(dir / "d.txt");
    if (fifo)
      ASSERT_EQ(::mkfifo((dir / "d.txt").c_str(), 0600), 0);
    else
      std::filesystem::create_directory(dir / "d.txt");
    JoinRequest join;
    join.firstPiece = dir / "d.D00";
    join.deleteSet = true;
    EXPECT_EQ(engine.Join(join), 0);
    EXPECT_EQ(
        messages.shown,
        (std::vector<Shown>{{MessageKind::Error, dir / "d.txt" + "ファイルが作成できません。"}}));
    EXPECT_EQ(dir.List(),
              (std::vector<std::string>{"d.D00", "d.D01", "d.bat", "d.ext", "d.sha256", "d.txt"}));
    EXPECT_EQ(fifo, std::filesystem::is_fifo(dir / "d.txt"));
  }
}

TEST(SplitNames, APieceLinkedToAnotherPieceGetsItsOwnBytes) {
  ScratchDir dir;
  const std::string source = test::RandomBytes(3000, 9);
  WriteFile(dir / "d.txt", source);
  WriteFile(dir / "d.D00", "older");
  std::filesystem::create_symlink("d.D00", dir / "d.D01");
  PosixFileSystem files;
  RecordingMessages messages;
  PieceSetEngine engine(files, messages);
  SplitRequest split;
  split.source = dir / "d.txt";
  ASSERT_EQ(engine.Split(split), 1);
  EXPECT_EQ(ReadFile(dir / "d.D00"), source.substr(0, 1500));
  EXPECT_EQ(ReadFile(dir / "d.D01"), source.substr(1500));
}

TEST(SplitNames, ASetNameThatIsTheSourceItselfIsRefused) {
  ScratchDir dir;
  WriteFile(dir / "d.txt", "abcdef");
  std::filesystem::create_hard_link(dir / "d.txt", dir / "d.D01");
  PosixFileSystem files;
  RecordingMessages messages;
  PieceSetEngine engine(files, messages);
  SplitRequest split;
  split.source = dir / "d.txt";
  EXPECT_EQ(engine.Split(split), 0);
  // The message names the set's file it is another name of.
  EXPECT_EQ(messages.shown,
            (std::vector<Shown>{{MessageKind::Error,
                                 Format(text::kSourceIsSetFile, dir / "d.txt", dir / "d.D01")}}));
  EXPECT_EQ(ReadFile(dir / "d.D01"), "abcdef");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"d.D01", "d.txt"}));
}

// A set whose names the folder can't hold is refused before anything is
// written: a base of 250 bytes fits as NAME.txt and NAME.D00, not as
// NAME.sha256. Two bytes shorter, every name fits, and the set joins.
TEST(SplitNames, ASetTheFolderCantNameIsRefusedFirst) {
  for (const std::size_t base : {std::size_t{250}, std::size_t{248}}) {
    SCOPED_TRACE(base);
    ScratchDir dir;
    const std::string name = std::string(base, 'n') + ".txt";
    const std::string bytes = test::RandomBytes(5000, 25);
    WriteFile(dir / name, bytes);
    PosixFileSystem files;
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    SplitRequest split;
    split.source = dir / name;
    if (base == 250) {
      EXPECT_EQ(engine.Split(split), 0);
      ASSERT_EQ(messages.full.size(), 1u);
      EXPECT_EQ(messages.full[0].text,
                Format(text::kCannotCreateJoined, dir / (std::string(base, 'n') + ".sha256")));
      EXPECT_EQ(messages.full[0].systemError, ENAMETOOLONG);
      EXPECT_EQ(dir.List(), Names{name});
      continue;
    }
    ASSERT_EQ(engine.Split(split), 1) << ::testing::PrintToString(messages.shown);
    std::filesystem::remove(dir / name);
    JoinRequest join;
    join.firstPiece = dir / (std::string(base, 'n') + ".D00");
    join.deleteSet = true;
    ASSERT_EQ(engine.Join(join), 1) << ::testing::PrintToString(messages.shown);
    EXPECT_EQ(ReadFile(dir / name), bytes);
    EXPECT_EQ(dir.List(), Names{name});
  }
}

// The source's modification time goes to every piece and back to the
// joined file, to the nanosecond, before 1970 too (1969-12-31 23:59:58.5
// UTC is -2 s + 0.5 s).
TEST(Times, KeptThroughASplitAndAJoinBefore1970Too) {
  const struct timespec kTimes[] = {{-2, 500000000}, {1700000000, 123456789}};
  for (const struct timespec& when : kTimes) {
    SCOPED_TRACE(when.tv_sec);
    ScratchDir dir;
    WriteFile(dir / "t.txt", "abcdefgh");
    const struct timespec both[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "t.txt").c_str(), both, 0), 0);
    PosixFileSystem files;
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    SplitRequest split;
    split.source = dir / "t.txt";
    ASSERT_EQ(engine.Split(split), 1);
    auto timeOf = [&](const std::string& name) {
      struct stat st {};
      EXPECT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
      return std::pair<long long, long>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    const std::pair<long long, long> expected(when.tv_sec, when.tv_nsec);
    for (const char* piece : {"t.D00", "t.D01"}) EXPECT_EQ(timeOf(piece), expected) << piece;
    std::filesystem::remove(dir / "t.txt");
    JoinRequest join;
    join.firstPiece = dir / "t.D00";
    ASSERT_EQ(engine.Join(join), 1);
    EXPECT_EQ(timeOf("t.txt"), expected);
  }
}

// Splits a file of `mode` and joins it back: the permission bits of each
// file of the set and of the joined file.
std::map<std::string, mode_t> ModesAfterARoundTrip(mode_t mode) {
  ScratchDir dir;
  WriteFile(dir / "p.txt", "secret!");
  EXPECT_EQ(::chmod((dir / "p.txt").c_str(), mode), 0);
  PosixFileSystem files;
  RecordingMessages messages;
  PieceSetEngine engine(files, messages);
  SplitRequest split;
  split.source = dir / "p.txt";
  EXPECT_EQ(engine.Split(split), 1);
  std::filesystem::rename(dir / "p.txt", dir / "original");
  JoinRequest join;
  join.firstPiece = dir / "p.D00";
  EXPECT_EQ(engine.Join(join), 1);
  std::map<std::string, mode_t> modes;
  for (const char* name : {"p.D00", "p.D01", "p.ext", "p.bat", "p.sha256", "p.txt"}) {
    struct stat st {};
    EXPECT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
    modes[name] = st.st_mode & 07777;
  }
  return modes;
}

// The set's files get the source's permissions, the joined file D00's.
TEST(Permissions, NeverWiderThanTheSource) {
  for (const auto& [name, mode] : ModesAfterARoundTrip(0600)) EXPECT_EQ(mode & 0777, 0600u) << name;
}

// Every file of the set takes the source's permission bits, less the
// user's file-creation mask, whatever mode the temporaries were made with.
TEST(Permissions, TheSourcesLessTheMask) {
  struct Row {
    mode_t source, expected;
  } rows[] = {{0640, 0640}, {0604, 0604}, {0666, 0644}, {0444, 0444}, {0755, 0755}};
  const mode_t oldMask = ::umask(022);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    for (const auto& [name, mode] : ModesAfterARoundTrip(row.source))
      EXPECT_EQ(mode, row.expected) << name;
  }
  ::umask(oldMask);
}

// A set copied off a medium that ignores letter case joins as on one.
TEST(LetterCase, ASetInOtherCaseJoins) {
  struct Row {
    const char* first;
    std::vector<std::string> pieces;
    const char* info;
    const char* joined;
  } rows[] = {{"data.d00", {"data.d00", "data.d01", "data.d02"}, "data.ext", "data.lzh"},
              {"data.d00", {"data.d00", "data.d01", "data.d02"}, "DATA.EXT", "data.lzh"},
              {"DATA.D00", {"DATA.D00", "data.d01", "Data.D02"}, "DATA.EXT", "DATA.lzh"}};
  for (const Row& row : rows) {
    ScratchDir dir;
    std::string joined;
    for (std::size_t i = 0; i < row.pieces.size(); ++i) {
      WriteFile(dir / row.pieces[i], std::string(i + 1, static_cast<char>('a' + i)));
      joined += std::string(i + 1, static_cast<char>('a' + i));
    }
    WriteFile(dir / row.info, "lzh03");
    WriteFile(dir / "elsewhere.lzh", "untouched");
    PosixFileSystem files;
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    JoinRequest join;
    join.firstPiece = dir / row.first;
    join.deleteSet = true;
    ASSERT_EQ(engine.Join(join), 1) << row.info << ::testing::PrintToString(messages.shown);
    EXPECT_EQ(ReadFile(dir / row.joined), joined);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{row.joined, "elsewhere.lzh"}));
  }
}

// A set made elsewhere whose batch file x.bat differs from the joined x.BAT
// only in case: on a folder that tells case apart they are two files, and
// join -d removes the batch file with the rest of the set.
TEST(LetterCase, ABatchFileInOtherCaseThanTheJoinedFileGoesWithTheSet) {
  ScratchDir dir;
  WriteFile(dir / "x.D00", "aaa");
  WriteFile(dir / "x.D01", "bb");
  WriteFile(dir / "x.ext", "BAT02");
  WriteFile(dir / "x.bat", *BuildJoinBatch("x", "BAT", 2));
  PosixFileSystem files;
  Folder folder;
  ASSERT_FALSE(files.OpenFolder(dir.Path(), folder));
  bool ignoresCase = true;
  ASSERT_FALSE(files.NamesIgnoreCase(folder, ignoresCase));
  if (ignoresCase) GTEST_SKIP() << "the scratch folder ignores letter case";
  RecordingMessages messages;
  PieceSetEngine engine(files, messages);
  JoinRequest join;
  join.firstPiece = dir / "x.D00";
  join.deleteSet = true;
  ASSERT_EQ(engine.Join(join), 1) << ::testing::PrintToString(messages.shown);
  EXPECT_EQ(ReadFile(dir / "x.BAT"), "aaabb");
  EXPECT_EQ(dir.List(), Names{"x.BAT"});
}

// Pieces on a medium nobody can write join into a folder elsewhere.
TEST(ReadOnlySet, JoinsIntoAnotherFolderWithoutALock) {
  ScratchDir pieces, out;
  ASSERT_TRUE(test::MakeSet(pieces / "r.txt", "abcdef", 2));
  RecordingMessages messages;
  FaultyFileSystem files;
  files.readOnlyLocks = true;
  PieceSetEngine engine(files, messages);
  JoinRequest join;
  join.firstPiece = pieces / "r.D00";
  join.outputDir = out.Path();
  ASSERT_EQ(engine.Join(join), 1) << ::testing::PrintToString(messages.shown);
  EXPECT_EQ(ReadFile(out / "r.txt"), "abcdef");
  EXPECT_EQ(out.List(), std::vector<std::string>{"r.txt"});
}

// A folder renamed and replaced by a link to another folder part-way through
// a run: the run goes on in the folder it started in, and the other folder
// is never touched, whether the run completes, fails or deletes its set.
class SwapFolderOnFirstProgress : public ProgressSink {
 public:
  SwapFolderOnFirstProgress(std::string folder, std::string movedTo, std::string other)
      : folder_(std::move(folder)), movedTo_(std::move(movedTo)), other_(std::move(other)) {}
  void Begin(std::uint64_t) override {}
  void Advance(std::uint64_t) override {
    if (swapped_) return;
    swapped_ = true;
    std::filesystem::rename(folder_, movedTo_);
    std::filesystem::create_directory_symlink(other_, folder_);
  }
  void End() override {}

 private:
  std::string folder_, movedTo_, other_;
  bool swapped_ = false;
};

TEST(HeldFolder, ARunStaysInTheFolderItStartedIn) {
  struct Row {
    const char* name;
    Operation operation;
    const char* failWrite;  // "" for none
    const char* failRead;
    int result;
    std::vector<std::string> movedAfter;  // what the folder the run started in holds
  } rows[] = {
      {"split",
       Operation::Split,
       "",
       "",
       1,
       {"d.D00", "d.D01", "d.D02", "d.bat", "d.ext", "d.sha256", "d.txt"}},
      {"failed split", Operation::Split, "d.D02", "", 0, {"d.txt"}},
      {"join, set deleted", Operation::Join, "", "", 1, {"d.txt"}},
      {"failed join",
       Operation::Join,
       "",
       "d.D02",
       0,
       {"d.D00", "d.D01", "d.D02", "d.bat", "d.ext", "d.sha256"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir root;
    const std::string folder = root / "set", moved = root / "moved", other = root / "other";
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory(other);
    const std::string bytes = test::RandomBytes(30000, 12);
    if (row.operation == Operation::Split) {
      WriteFile(folder + "/d.txt", bytes);
      WriteFile(other + "/d.txt", "another file");
    } else {
      ASSERT_TRUE(test::MakeSet(folder + "/d.txt", bytes, 3));
      ASSERT_TRUE(test::MakeSet(other + "/d.txt", "another set", 3));
      std::filesystem::remove(folder + "/d.txt");
      std::filesystem::remove(other + "/d.txt");
    }
    std::map<std::string, std::string> otherBefore;
    for (const auto& entry : std::filesystem::directory_iterator(other))
      otherBefore[entry.path().filename().string()] = ReadFile(entry.path().string());

    FaultyFileSystem files;
    files.SetBufferSize(1000);
    files.SetKernelCopy(false);  // progress after every thousand bytes
    files.failWrite = row.failWrite;
    files.failRead = row.failRead;
    files.bytesBeforeFailure = 2000;
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    SwapFolderOnFirstProgress swap(folder, moved, other);
    engine.SetProgress(&swap);
    int result = 0;
    if (row.operation == Operation::Split) {
      SplitRequest split;
      split.source = folder + "/d.txt";
      split.count = 3;
      result = engine.Split(split);
    } else {
      JoinRequest join;
      join.firstPiece = folder + "/d.D00";
      join.deleteSet = true;
      result = engine.Join(join);
    }
    EXPECT_EQ(result, row.result) << ::testing::PrintToString(messages.shown);
    ASSERT_TRUE(std::filesystem::is_symlink(folder))
        << "the folder was swapped" << ::testing::PrintToString(messages.shown);
    std::vector<std::string> movedAfter;
    for (const auto& entry : std::filesystem::directory_iterator(moved))
      movedAfter.push_back(entry.path().filename().string());
    std::sort(movedAfter.begin(), movedAfter.end());
    EXPECT_EQ(movedAfter, row.movedAfter);
    if (row.operation == Operation::Join && row.result == 1) {
      EXPECT_EQ(ReadFile(moved + "/d.txt"), bytes);
    }
    std::map<std::string, std::string> otherAfter;
    for (const auto& entry : std::filesystem::directory_iterator(other))
      otherAfter[entry.path().filename().string()] = ReadFile(entry.path().string());
    EXPECT_EQ(otherAfter, otherBefore);
  }
}

// Temporaries a run left behind are removed when the set is next written;
// one that another run still holds open, and hidden files of other names,
// stay.
TEST(StaleTemporaries, OnlyTheUnheldOnesOfTheSetGo) {
  ScratchDir dir;
  WriteFile(dir / "d.txt", "abcdef");
  PosixFileSystem other;
  Folder folder;
  ASSERT_FALSE(other.OpenFolder(dir.Path(), folder));
  File held, stale;
  std::string heldName, staleName;
  ASSERT_FALSE(other.CreateTemporary(folder, "d.D00", held, heldName));
  ASSERT_FALSE(other.CreateTemporary(folder, "d.ext", stale, staleName));
  ASSERT_FALSE(stale.Close());
  WriteFile(dir / ".e.txt.kestrane-abcdef", "of another set");
  PosixFileSystem files;
  RecordingMessages messages;
  PieceSetEngine engine(files, messages);
  SplitRequest split;
  split.source = dir / "d.txt";
  ASSERT_EQ(engine.Split(split), 1) << ::testing::PrintToString(messages.shown);
  EXPECT_TRUE(std::filesystem::exists(dir / heldName)) << "held by another run";
  EXPECT_FALSE(std::filesystem::exists(dir / staleName));
  EXPECT_EQ(ReadFile(dir / ".e.txt.kestrane-abcdef"), "of another set");
}

// The message carries the reason of the call that failed, not of the
// clean-up after it: here the rename of the last piece fails with EIO and
// every delete of the roll-back fails with EPERM.
TEST(Reasons, AreThoseOfTheCallThatFailed) {
  for (const Operation operation : {Operation::Split, Operation::Join}) {
    ScratchDir dir;
    FaultyFileSystem files;
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    int result = 0;
    if (operation == Operation::Split) {
      WriteFile(dir / "d.txt", "abcdef");
      files.failRename = "d.D02";
      files.failError = EIO;
      files.failDeletes = EPERM;
      SplitRequest split;
      split.source = dir / "d.txt";
      split.count = 3;
      result = engine.Split(split);
    } else {
      ASSERT_TRUE(test::MakeSet(dir / "d.txt", "abcdef", 3));
      files.failRename = "d.txt";
      files.failError = EIO;
      files.failDeletes = EPERM;
      JoinRequest join;
      join.firstPiece = dir / "d.D00";
      result = engine.Join(join);
    }
    EXPECT_EQ(result, 0);
    ASSERT_EQ(messages.full.size(), 1u);
    EXPECT_EQ(messages.full[0].systemError, EIO) << messages.full[0].errorText;
  }
}

// A commit killed at any of its renames and moves, with or without second
// names for the files it replaces: the next run on the set finds the journal and
// leaves either the whole older set or the whole new one, nothing mixed and
// nothing hidden behind.
TEST(KilledCommit, TheNextRunLeavesOneWholeSet) {
  const std::string older = test::RandomBytes(3000, 21), newer = test::RandomBytes(2000, 22);
  const Names olderNames{"d.D00", "d.D01", "d.D02", "d.bat", "d.ext", "d.sha256", "d.txt"};
  const Names newerNames{"d.D00", "d.D01", "d.bat", "d.ext", "d.sha256", "d.txt"};
  for (const bool links : {true, false}) {
    bool sawOlder = false, sawNewer = false;
    for (int kill = 1; kill <= 16; ++kill) {
      SCOPED_TRACE((links ? "links, killed at rename " : "no links, killed at rename ") +
                   std::to_string(kill));
      ScratchDir dir;
      ASSERT_TRUE(test::MakeSet(dir / "d.txt", older, 3));
      WriteFile(dir / "d.txt", newer);
      const pid_t child = ::fork();
      if (child == 0) {
        FaultyFileSystem files;
        files.noLinks = !links;
        files.killAtRename = kill;
        RecordingMessages messages;
        PieceSetEngine engine(files, messages);
        SplitRequest split;
        split.source = dir / "d.txt";
        ::_exit(engine.Split(split) == 1 ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_NE(WEXITSTATUS(status), 1) << "the split failed on its own";

      PosixFileSystem files;
      RecordingMessages messages;
      PieceSetEngine engine(files, messages);
      std::vector<PieceSetEngine::PieceCheck> checks;
      EXPECT_EQ(engine.Verify(dir / "d.D00", checks), 1)
          << ::testing::PrintToString(messages.shown);
      const Names after = dir.List();
      EXPECT_TRUE(after == olderNames || after == newerNames) << ::testing::PrintToString(after);
      std::filesystem::rename(dir / "d.txt", dir / "source");
      JoinRequest join;
      join.firstPiece = dir / "d.D00";
      ASSERT_EQ(engine.Join(join), 1) << ::testing::PrintToString(messages.shown);
      const std::string joined = ReadFile(dir / "d.txt");
      EXPECT_TRUE(joined == older || joined == newer);
      (joined == older ? sawOlder : sawNewer) = true;
    }
    EXPECT_TRUE(sawOlder && sawNewer) << "kills both before and after the commit stood";
  }
}

// A split killed once its commit stands, at the first delete of what it
// kept aside, before the journal goes: the journal says the commit was
// done, and the next run keeps the new set, though the older had more
// pieces.
TEST(KilledCommit, AfterItStoodTheNextRunKeepsTheNewSet) {
  const std::string older = test::RandomBytes(3000, 26), newer = test::RandomBytes(2000, 27);
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "links" : "no links");
    ScratchDir dir;
    ASSERT_TRUE(test::MakeSet(dir / "d.txt", older, 3));
    WriteFile(dir / "d.txt", newer);
    const pid_t child = ::fork();
    if (child == 0) {
      FaultyFileSystem files;
      files.noLinks = !links;
      RecordingMessages messages;
      PieceSetEngine engine(files, messages);
      // Every delete before the commit's is of a temporary: the kill comes
      // at the first one after the journal's last rename.
      files.killAtDelete = 0;
      files.onRename = [&files](const std::string& name) {
        if (name == ".d.kestrane.journal" && files.renamesOfJournal++ == 1) files.killAtDelete = 1;
      };
      SplitRequest split;
      split.source = dir / "d.txt";
      split.count = 2;
      ::_exit(engine.Split(split) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 137) << "not killed after the commit stood";
    PosixFileSystem files;
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    std::vector<PieceSetEngine::PieceCheck> checks;
    EXPECT_EQ(engine.Verify(dir / "d.D00", checks), 1) << ::testing::PrintToString(messages.shown);
    EXPECT_EQ(dir.List(), (Names{"d.D00", "d.D01", "d.bat", "d.ext", "d.sha256", "d.txt"}));
    std::filesystem::rename(dir / "d.txt", dir / "source");
    JoinRequest join;
    join.firstPiece = dir / "d.D00";
    ASSERT_EQ(engine.Join(join), 1) << ::testing::PrintToString(messages.shown);
    EXPECT_EQ(ReadFile(dir / "d.txt"), newer);
  }
}

// join -d killed at any of its moves or deletes, with or without second
// names: the joined file is whole, and the next run on the set finds the
// set whole (it joins again) or gone, never part of it. A set file that
// can't be moved aside keeps every file of the set, and the message says
// that the join itself was done.
TEST(DeletedSet, GoesWholeOrNotAtAll) {
  const std::string bytes = test::RandomBytes(3000, 23);
  const Names setNames{"d.D00", "d.D01", "d.D02", "d.bat", "d.ext", "d.sha256"};
  struct Row {
    const char* name;
    int killAtRename, killAtDelete;
  };
  std::vector<Row> rows;
  for (int k = 1; k <= 9; ++k) rows.push_back({"killed at rename or move", k, 0});
  for (int k = 1; k <= 7; ++k) rows.push_back({"killed at delete", 0, k});
  for (const bool links : {true, false}) {
    bool sawWhole = false, sawGone = false;
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " " +
                   std::to_string(row.killAtRename + row.killAtDelete) +
                   (links ? ", links" : ", no links"));
      ScratchDir dir;
      ASSERT_TRUE(test::MakeSet(dir / "d.txt", bytes, 3));
      std::filesystem::remove(dir / "d.txt");
      const pid_t child = ::fork();
      if (child == 0) {
        FaultyFileSystem files;
        files.noLinks = !links;
        files.killAtRename = row.killAtRename;
        files.killAtDelete = row.killAtDelete;
        RecordingMessages messages;
        PieceSetEngine engine(files, messages);
        JoinRequest join;
        join.firstPiece = dir / "d.D00";
        join.deleteSet = true;
        ::_exit(engine.Join(join) == 1 ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_NE(WEXITSTATUS(status), 1) << "the join failed on its own";

      PosixFileSystem files;
      RecordingMessages messages;
      PieceSetEngine engine(files, messages);
      std::vector<PieceSetEngine::PieceCheck> checks;
      const int verified = engine.Verify(dir / "d.D00", checks);
      Names after = dir.List();
      after.erase(std::remove(after.begin(), after.end(), "d.txt"), after.end());
      if (after.empty()) {
        EXPECT_EQ(ReadFile(dir / "d.txt"), bytes);
        sawGone = true;
        continue;
      }
      EXPECT_EQ(verified, 1) << ::testing::PrintToString(messages.shown);
      EXPECT_EQ(after, setNames);
      std::filesystem::remove(dir / "d.txt");
      JoinRequest join;
      join.firstPiece = dir / "d.D00";
      ASSERT_EQ(engine.Join(join), 1) << ::testing::PrintToString(messages.shown);
      EXPECT_EQ(ReadFile(dir / "d.txt"), bytes);
      sawWhole = true;
    }
    EXPECT_TRUE(sawWhole && sawGone) << "kills both before and after the set's removal stood";
  }

  // A journal that can't be written (a read-only folder) stops the first
  // move: the set's first file is named.
  for (const char* stuck : {"d.D00", "d.D01", "d.sha256", "d.ext", ".d.kestrane.journal"}) {
    SCOPED_TRACE(stuck);
    ScratchDir dir;
    ASSERT_TRUE(test::MakeSet(dir / "d.txt", bytes, 3));
    std::filesystem::remove(dir / "d.txt");
    FaultyFileSystem files;
    const bool journal = std::string(stuck) == ".d.kestrane.journal";
    (journal ? files.failOpen : files.failMoveAside) = stuck;
    if (journal) stuck = "d.ext";
    files.failError = EPERM;
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    JoinRequest join;
    join.firstPiece = dir / "d.D00";
    join.deleteSet = true;
    EXPECT_EQ(engine.Join(join), 0);
    Names after = dir.List();
    EXPECT_EQ(ReadFile(dir / "d.txt"), bytes);
    after.erase(std::remove(after.begin(), after.end(), "d.txt"), after.end());
    EXPECT_EQ(after, setNames);
    ASSERT_FALSE(messages.full.empty());
    EXPECT_EQ(messages.full.back().text, Format(text::kJoinedSetKept, dir / "d.txt", dir / stuck));
    EXPECT_EQ(messages.full.back().systemError, EPERM);
  }
}

// A join that can't go on names the file at fault and why, not a sound
// piece or a file of the right name; so does verify, where the fault is the
// manifest's or the info file's.
TEST(JoinMessages, NameTheFileAtFault) {
  const std::string bytes = test::RandomBytes(3000, 24);
  struct Row {
    const char* what;
    std::function<void(const ScratchDir&)> harm;
    std::function<std::string(const ScratchDir&)> message;
    bool verifies = true;  // verify says the same
  } rows[] = {
      {"an empty manifest", [](const ScratchDir& d) { WriteFile(d / "d.sha256", ""); },
       [](const ScratchDir& d) { return Format(text::kBadInfoFile, d / "d.sha256"); }},
      {"a manifest cut short",
       [](const ScratchDir& d) {
         const std::string m = ReadFile(d / "d.sha256");
         WriteFile(d / "d.sha256", m.substr(0, m.find('\n') + 1));
       },
       [](const ScratchDir& d) {
         return Format(text::kManifestLacksPiece, d / "d.sha256", d / "d.D01");
       }},
      {"a manifest without a middle piece's line",
       [](const ScratchDir& d) {
         const std::string m = ReadFile(d / "d.sha256");
         const std::size_t line = m.find('\n') + 1;
         WriteFile(d / "d.sha256", m.substr(0, line) + m.substr(m.find('\n', line) + 1));
       },
       [](const ScratchDir& d) {
         return Format(text::kManifestLacksPiece, d / "d.sha256", d / "d.D01");
       }},
      {"an info file counting fewer pieces than the manifest lists",
       [](const ScratchDir& d) { WriteFile(d / "d.ext", "txt02"); },
       [](const ScratchDir& d) {
         return Format(text::kCountDisagrees, d / "d.ext", d / "d.sha256");
       }},
      {"an info file counting more pieces than the manifest lists",
       [](const ScratchDir& d) { WriteFile(d / "d.ext", "txt04"); },
       [](const ScratchDir& d) {
         return Format(text::kCountDisagrees, d / "d.ext", d / "d.sha256");
       }},
      {"a joined name linked to a piece",
       [](const ScratchDir& d) { std::filesystem::create_hard_link(d / "d.D01", d / "d.txt"); },
       [](const ScratchDir& d) { return Format(text::kJoinedIsSetFile, d / "d.txt", d / "d.D01"); },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    ASSERT_TRUE(test::MakeSet(dir / "d.txt", bytes, 3));
    std::filesystem::remove(dir / "d.txt");
    row.harm(dir);
    const auto before = Snapshot(dir);
    PosixFileSystem files;
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    JoinRequest join;
    join.firstPiece = dir / "d.D00";
    join.deleteSet = true;
    EXPECT_EQ(engine.Join(join), 0);
    EXPECT_EQ(messages.shown, (std::vector<Shown>{{MessageKind::Error, row.message(dir)}}));
    EXPECT_EQ(Snapshot(dir), before);
    if (!row.verifies) continue;
    messages.shown.clear();
    std::vector<PieceSetEngine::PieceCheck> checks;
    EXPECT_EQ(engine.Verify(dir / "d.D00", checks), 0);
    EXPECT_EQ(messages.shown, (std::vector<Shown>{{MessageKind::Error, row.message(dir)}}));
  }
}

// Files that change part-way through their copy: a source changed while
// it is split makes no set; a join checks the bytes it wrote, by the
// manifest or, without one, by each piece's size and time.
// Flips the bytes of [from, to) of a file in place, as an editor saving into
// the file does; the file is never shorter meanwhile.
void FlipInPlace(const std::string& path, std::size_t from, std::size_t to) {
  std::string bytes = ReadFile(path);
  for (std::size_t i = from; i < to; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data() + from, to - from, static_cast<off_t>(from)),
            static_cast<ssize_t>(to - from));
  ::close(fd);
}

TEST(ChangingFiles, AreNoticedBySplitAndJoin) {
  const std::string bytes = test::RandomBytes(30000, 31);
  {
    SCOPED_TRACE("the source changes while it is split");
    ScratchDir dir;
    WriteFile(dir / "d.txt", bytes);
    FaultyFileSystem files;
    files.SetBufferSize(1000);
    files.changeWhileRead = "d.txt";
    files.change = [&] { FlipInPlace(dir / "d.txt", 25000, 25100); };
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    SplitRequest split;
    split.source = dir / "d.txt";
    split.count = 3;
    EXPECT_EQ(engine.Split(split), 0);
    EXPECT_FALSE(files.change) << "the source did not change part-way";
    EXPECT_EQ(
        messages.shown,
        (std::vector<Shown>{{MessageKind::Error, Format(text::kSourceChanged, dir / "d.txt")}}));
    EXPECT_EQ(dir.List(), Names{"d.txt"});
  }
  // A piece rewritten while the set is joined: by the manifest, its bytes
  // differ; without one, its time shows it changed.
  const struct {
    const char* what;
    bool manifest;
    const char* piece;
    const char* message;
  } joins[] = {
      {"with the manifest", true, "d.D02", text::kPieceDamaged},
      {"without a manifest", false, "d.D01", text::kPieceChanged},
  };
  for (const auto& row : joins) {
    SCOPED_TRACE(std::string("a piece is rewritten while the set is joined, ") + row.what);
    ScratchDir dir;
    ASSERT_TRUE(test::MakeSet(dir / "d.txt", bytes, 3));
    if (!row.manifest) std::filesystem::remove(dir / "d.sha256");
    WriteFile(dir / "d.txt", "an older joined file");
    FaultyFileSystem files;
    files.SetBufferSize(1000);
    files.changeWhileRead = row.piece;
    files.change = [&] { FlipInPlace(dir / row.piece, 9000, 9001); };
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    JoinRequest join;
    join.firstPiece = dir / "d.D00";
    join.deleteSet = true;
    EXPECT_EQ(engine.Join(join), 0);
    EXPECT_FALSE(files.change) << "the piece did not change part-way";
    EXPECT_EQ(messages.shown,
              (std::vector<Shown>{{MessageKind::Error, Format(row.message, dir / row.piece)}}));
    EXPECT_EQ(ReadFile(dir / "d.txt"), "an older joined file");
    EXPECT_TRUE(std::filesystem::exists(dir / row.piece));
  }
}

// Every set a split writes joins back: a name whose info file the join
// would refuse is refused by the split.
TEST(SplitNames, AnExtensionTheJoinWouldRefuseIsRefusedFirst) {
  for (const char* name : {"a.b\\c", "tab.x\ty", "cr.x\ry"}) {
    ScratchDir dir;
    WriteFile(dir / name, "abcdef");
    PosixFileSystem files;
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    SplitRequest split;
    split.source = dir / name;
    EXPECT_EQ(engine.Split(split), 0) << name;
    EXPECT_EQ(
        messages.shown,
        (std::vector<Shown>{{MessageKind::Error,
                             dir / name + "は拡張子に使えない文字を含むため分割できません。"}}));
    EXPECT_EQ(dir.List(), Names{name});
  }
}

TEST(InfoFile, AHugeOneIsRefusedUnread) {
  ScratchDir dir;
  WriteFile(dir / "h.D00", "abc");
  WriteFile(dir / "h.ext", "");
  std::filesystem::resize_file(dir / "h.ext", std::uint64_t{3} << 30);  // sparse
  PosixFileSystem files;
  RecordingMessages messages;
  PieceSetEngine engine(files, messages);
  JoinRequest join;
  join.firstPiece = dir / "h.D00";
  EXPECT_EQ(engine.Join(join), 0);
  EXPECT_EQ(
      messages.shown,
      (std::vector<Shown>{{MessageKind::Error, dir / "h.ext" + "の内容が正しくありません。"}}));
}

}  // namespace
}  // namespace kestrane
