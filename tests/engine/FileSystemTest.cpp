#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "FileSystem.h"
#include "PosixFileSystem.h"
#include "TestSupport.h"

namespace kestrane {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

TEST(PosixFileSystem, OpensShareNothing) {
  ScratchDir dir;
  WriteFile(dir / "f", "data");
  PosixFileSystem files;
  File first = files.OpenRead(dir / "f");
  ASSERT_TRUE(first);
  EXPECT_FALSE(files.OpenRead(dir / "f"));
  ASSERT_TRUE(first.Close());
  EXPECT_TRUE(first.Close()) << "a second close is harmless";
  EXPECT_TRUE(files.OpenRead(dir / "f"));
}

TEST(PosixFileSystem, FileClosesWhenItGoesAndMovesItsOwnership) {
  ScratchDir dir;
  WriteFile(dir / "f", "data");
  PosixFileSystem files;
  {
    File held = files.OpenRead(dir / "f");
    File moved = std::move(held);
    EXPECT_FALSE(held.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    EXPECT_FALSE(files.OpenRead(dir / "f"));
  }
  EXPECT_TRUE(files.OpenRead(dir / "f")) << "the file was closed with its owner";
}

// Reading opens regular files only, at once, whatever sits at the name.
struct RefusedRead {
  const char* name;
  void (*make)(const std::string& path);
  int error;
};

class OpenReadRefuses : public ::testing::TestWithParam<RefusedRead> {};

TEST_P(OpenReadRefuses, AnythingButARegularFileAtOnce) {
  ScratchDir dir;
  const std::string path = dir / "x";
  GetParam().make(path);
  PosixFileSystem files;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(files.OpenRead(path));
  EXPECT_EQ(files.LastError(), GetParam().error) << files.ErrorText(files.LastError());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OpenReadRefuses,
    ::testing::Values(
        RefusedRead{"Missing", [](const std::string&) {}, ENOENT},
        RefusedRead{"Folder", [](const std::string& p) { std::filesystem::create_directory(p); },
                    EISDIR},
        RefusedRead{"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                    ENXIO},
        RefusedRead{"LinkToDevZero",
                    [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
                    ENXIO},
        RefusedRead{"LinkToFifo",
                    [](const std::string& p) {
                      ASSERT_EQ(::mkfifo((p + ".fifo").c_str(), 0600), 0);
                      std::filesystem::create_symlink(p + ".fifo", p);
                    },
                    ENXIO}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PosixFileSystem, TemporaryIsNewHiddenPrivateAndNamedForItsTarget) {
  ScratchDir dir;
  WriteFile(dir / "d.D00", "older");
  PosixFileSystem files;
  std::string temp;
  File file = files.CreateTemporary(dir / "d.D00", temp);
  ASSERT_TRUE(file);
  EXPECT_EQ(std::filesystem::path(temp).parent_path(), std::filesystem::path(dir.Path()));
  EXPECT_EQ(TemporaryTarget(std::filesystem::path(temp).filename().string()), "d.D00");
  struct stat st {};
  ASSERT_EQ(::stat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_FALSE(files.OpenRead(temp)) << "held exclusively while it is written";
  EXPECT_EQ(ReadFile(dir / "d.D00"), "older");
  std::string second;
  File other = files.CreateTemporary(dir / "d.D00", second);
  ASSERT_TRUE(other);
  EXPECT_NE(temp, second);
}

TEST(PosixFileSystem, RenameReplacesALinkInsteadOfWritingThroughIt) {
  ScratchDir dir;
  WriteFile(dir / "victim", "keep me");
  std::filesystem::create_symlink(dir / "victim", dir / "out");
  PosixFileSystem files;
  std::string temp;
  File file = files.CreateTemporary(dir / "out", temp);
  ASSERT_TRUE(files.WriteAll(file, "new", 3));
  ASSERT_TRUE(file.Close());
  ASSERT_TRUE(files.Rename(temp, dir / "out"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "out"));
  EXPECT_EQ(ReadFile(dir / "out"), "new");
  EXPECT_EQ(ReadFile(dir / "victim"), "keep me");
}

TEST(PosixFileSystem, PermissionsAreMaskedByTheUmask) {
  ScratchDir dir;
  const mode_t old = ::umask(027);
  PosixFileSystem files;
  ::umask(old);
  std::string temp;
  File file = files.CreateTemporary(dir / "p", temp);
  ASSERT_TRUE(files.SetPermissions(file, 0666));
  struct stat st {};
  ASSERT_EQ(::stat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(PosixFileSystem, ExistsCountsEveryKindOfEntryAndDeleteOnlyFiles) {
  ScratchDir dir;
  WriteFile(dir / "file", "x");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  PosixFileSystem files;
  EXPECT_TRUE(files.Exists(dir / "file"));
  EXPECT_TRUE(files.Exists(dir / "folder"));
  EXPECT_TRUE(files.Exists(dir / "dangling"));
  EXPECT_FALSE(files.Exists(dir / "nowhere"));

  EXPECT_FALSE(files.Delete(dir / "folder"));
  EXPECT_TRUE(std::filesystem::exists(dir / "folder"));
  EXPECT_TRUE(files.Delete(dir / "file"));
  EXPECT_FALSE(files.Delete(dir / "file"));
  EXPECT_TRUE(files.Delete(dir / "dangling"));
}

TEST(PosixFileSystem, ReadAtStopsAtTheEndOfTheFile) {
  ScratchDir dir;
  WriteFile(dir / "short", "abc");
  PosixFileSystem files;
  File file = files.OpenRead(dir / "short");
  char buffer[8];
  std::size_t got = 99;
  ASSERT_TRUE(files.ReadAt(file, 1, buffer, sizeof buffer, got));
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::string(buffer, got), "bc");
}

TEST(PosixFileSystem, WritesToAFullDeviceFail) {
  PosixFileSystem files;
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  File file(files, fd);
  EXPECT_FALSE(files.WriteAll(file, "x", 1));
  EXPECT_EQ(files.LastError(), ENOSPC);
}

TEST(PosixFileSystem, OneHolderOfALockAtATime) {
  ScratchDir dir;
  PosixFileSystem files;
  bool elsewhere = true;
  File first = files.AcquireLock(dir / ".lock", elsewhere);
  ASSERT_TRUE(first);
  EXPECT_FALSE(elsewhere);
  EXPECT_FALSE(files.AcquireLock(dir / ".lock", elsewhere));
  EXPECT_TRUE(elsewhere);
  files.ReleaseLock(first, dir / ".lock");
  EXPECT_FALSE(std::filesystem::exists(dir / ".lock")) << "the lock leaves nothing behind";
  EXPECT_TRUE(files.AcquireLock(dir / ".lock", elsewhere));
}

TEST(PosixFileSystem, LockRefusesALinkAtItsName) {
  ScratchDir dir;
  WriteFile(dir / "target", "x");
  std::filesystem::create_symlink(dir / "target", dir / ".lock");
  PosixFileSystem files;
  bool elsewhere = true;
  EXPECT_FALSE(files.AcquireLock(dir / ".lock", elsewhere));
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(ReadFile(dir / "target"), "x");
  // A FIFO there is the user's too, and is refused without blocking.
  ASSERT_EQ(::mkfifo((dir / ".fifo").c_str(), 0600), 0);
  EXPECT_FALSE(files.AcquireLock(dir / ".fifo", elsewhere));
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(files.LastError(), ENXIO);
  EXPECT_TRUE(std::filesystem::is_fifo(dir / ".fifo"));
}

TEST(PosixFileSystem, DeleteIfUnheldSparesAFileBeingWritten) {
  ScratchDir dir;
  PosixFileSystem files;
  std::string held, stale;
  File writing = files.CreateTemporary(dir / "a", held);
  files.CreateTemporary(dir / "b", stale).Close();
  EXPECT_FALSE(files.DeleteIfUnheld(held));
  EXPECT_TRUE(std::filesystem::exists(held));
  EXPECT_TRUE(files.DeleteIfUnheld(stale));
  EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST(TemporaryTarget, ReadsOnlyNamesOfTemporaries) {
  struct Row {
    const char* entry;
    const char* target;
  };
  for (const Row& r : {Row{".d.D00.kestrane-Ab3xYz", "d.D00"}, Row{".d.kestrane-123456", "d"},
                       Row{"..x.kestrane-abcdef", ".x"}, Row{"d.D00.kestrane-Ab3xYz", ""},
                       Row{".d.D00.kestrane-Ab3xY", ""}, Row{".d.kestrane.lock", ""},
                       Row{".kestrane-abcdef", ""}, Row{"", ""}}) {
    EXPECT_EQ(TemporaryTarget(r.entry), r.target) << r.entry;
  }
}

}  // namespace
}  // namespace kestrane
