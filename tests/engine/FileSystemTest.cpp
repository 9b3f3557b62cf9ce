#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "FileSystem.h"
#include "TestSupport.h"

namespace kestrane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr auto kRead = FileAccess::Read;
constexpr auto kWrite = FileAccess::Write;
constexpr auto kExisting = FileDisposition::OpenExisting;
constexpr auto kCreate = FileDisposition::CreateAlways;

TEST(PosixFileSystem, OpensShareNothing) {
  TempDir dir;
  WriteFile(dir / "f", "data");
  PosixFileSystem files;
  const FileHandle first = files.Open(dir / "f", kRead, kExisting);
  ASSERT_NE(first, kInvalidHandle);
  EXPECT_EQ(files.Open(dir / "f", kRead, kExisting), kInvalidHandle);
  EXPECT_EQ(files.Open(dir / "f", kWrite, kCreate), kInvalidHandle);
  EXPECT_EQ(ReadFile(dir / "f"), "data") << "a refused create must not empty the file";
  ASSERT_TRUE(files.Close(first));
  const FileHandle again = files.Open(dir / "f", kRead, kExisting);
  EXPECT_NE(again, kInvalidHandle);
  files.Close(again);
}

TEST(PosixFileSystem, CreateAlwaysEmptiesAndOpenExistingNeedsAFile) {
  TempDir dir;
  WriteFile(dir / "old", "old content");
  std::filesystem::create_directory(dir / "folder");
  PosixFileSystem files;

  FileHandle h = files.Open(dir / "old", kWrite, kCreate);
  ASSERT_NE(h, kInvalidHandle);
  std::uint64_t size = 99;
  EXPECT_TRUE(files.Size(h, size));
  EXPECT_EQ(size, 0u);
  ASSERT_TRUE(files.WriteAll(h, "new", 3));
  ASSERT_TRUE(files.Close(h));
  EXPECT_EQ(ReadFile(dir / "old"), "new");

  EXPECT_EQ(files.Open(dir / "missing", kRead, kExisting), kInvalidHandle);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_EQ(files.Open(dir / "folder", kRead, kExisting), kInvalidHandle);
  EXPECT_EQ(files.Open(dir / "folder", kWrite, kCreate), kInvalidHandle);
}

TEST(PosixFileSystem, ExistsCountsEveryKindOfEntryAndDeleteOnlyFiles) {
  TempDir dir;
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
}

TEST(PosixFileSystem, ReadAllFailsWhenTheFileEndsEarly) {
  TempDir dir;
  WriteFile(dir / "short", "abc");
  PosixFileSystem files;
  const FileHandle h = files.Open(dir / "short", kRead, kExisting);
  char buffer[8];
  EXPECT_FALSE(files.ReadAll(h, buffer, sizeof buffer));
  files.Close(h);
}

TEST(PosixFileSystem, WritesToAFullDeviceFail) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  PosixFileSystem files;
  const FileHandle h = files.Open("/dev/full", kWrite, kExisting);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_FALSE(files.WriteAll(h, "x", 1));
  files.Close(h);
}

}  // namespace
}  // namespace kestrane
