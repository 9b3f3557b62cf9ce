#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FileSystem.h"
#include "PosixFileSystem.h"
#include "TestSupport.h"

namespace kestrane {

// Internal linkage: other suites may print the state their own way.
[[maybe_unused]] static void PrintTo(LockState state, std::ostream* out) {
  static constexpr const char* kNames[] = {"Held", "Busy", "FolderReadOnly", "Failed"};
  *out << kNames[static_cast<int>(state)];
}

namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// The call succeeded; otherwise the failure names the reason it gave.
::testing::AssertionResult Succeeded(const std::error_code& error) {
  if (!error) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "failed with " << error.value() << " (" << error.message() << ")";
}

::testing::AssertionResult Failed(const std::error_code& error) {
  if (error) return ::testing::AssertionSuccess() << error.message();
  return ::testing::AssertionFailure() << "succeeded";
}

Folder OpenedFolder(FileSystem& files, const std::string& path) {
  Folder folder;
  EXPECT_TRUE(Succeeded(files.OpenFolder(path, folder))) << path;
  return folder;
}

// What a folder holds, entry by entry: a file's bytes, a link's target.
std::map<std::string, std::string> Contents(const ScratchDir& dir) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : dir.List()) {
    const std::filesystem::path path = dir / name;
    if (std::filesystem::is_symlink(path))
      contents[name] = "link to " + std::filesystem::read_symlink(path).string();
    else if (std::filesystem::is_regular_file(path))
      contents[name] = "file of " + ReadFile(path);
    else
      contents[name] = "other";
  }
  return contents;
}

TEST(PosixFileSystem, OpensShareNothing) {
  ScratchDir dir;
  WriteFile(dir / "f", "data");
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  File first, second, third;
  ASSERT_TRUE(Succeeded(files.OpenRead(folder, "f", first)));
  EXPECT_TRUE(Failed(files.OpenRead(folder, "f", second)));
  EXPECT_FALSE(second);
  ASSERT_TRUE(Succeeded(first.Close()));
  EXPECT_TRUE(Succeeded(first.Close())) << "a second close is harmless";
  EXPECT_TRUE(Succeeded(files.OpenRead(folder, "f", third)));
}

TEST(PosixFileSystem, FileClosesWhenItGoesAndMovesItsOwnership) {
  ScratchDir dir;
  WriteFile(dir / "f", "data");
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  {
    File held;
    files.OpenRead(folder, "f", held);
    File moved = std::move(held);
    EXPECT_FALSE(held.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    File other;
    EXPECT_TRUE(Failed(files.OpenRead(folder, "f", other)));
  }
  File again;
  EXPECT_TRUE(Succeeded(files.OpenRead(folder, "f", again)))
      << "the file was closed with its owner";
}

// Reading opens regular files only, at once, whatever sits at the name.
struct RefusedRead {
  const char* name;
  void (*make)(const std::string& path);
  int error;
};
void PrintTo(const RefusedRead& row, std::ostream* out) { *out << row.name; }

class OpenReadRefuses : public ::testing::TestWithParam<RefusedRead> {};

TEST_P(OpenReadRefuses, AnythingButARegularFileAtOnce) {
  ScratchDir dir;
  GetParam().make(dir / "x");
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  const auto start = std::chrono::steady_clock::now();
  File file;
  const std::error_code error = files.OpenRead(folder, "x", file);
  EXPECT_FALSE(file);
  EXPECT_EQ(error.value(), GetParam().error) << files.ErrorText(error);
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
  const Folder folder = OpenedFolder(files, dir.Path());
  std::string temp;
  File file;
  ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, "d.D00", file, temp)));
  // Beside its target: a name in the same folder.
  EXPECT_EQ(temp.find('/'), std::string::npos) << temp;
  EXPECT_EQ(TemporaryTarget(temp), "d.D00");
  struct stat st {};
  ASSERT_EQ(::stat((dir / temp).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  File reader;
  EXPECT_TRUE(Failed(files.OpenRead(folder, temp, reader)))
      << "held exclusively while it is written";
  EXPECT_EQ(ReadFile(dir / "d.D00"), "older");
  std::string second;
  File other;
  ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, "d.D00", other, second)));
  EXPECT_NE(temp, second);
}

// The hidden names are always the same one, so that an entry put there
// beforehand stands in the temporary's way.
class FixedSuffixFileSystem : public PosixFileSystem {
 protected:
  std::string HiddenSuffix() override { return "AAAAAA"; }
};

// Whatever already has the temporary's name is neither opened, written
// through, truncated nor replaced.
struct TakenName {
  const char* name;
  void (*make)(const ScratchDir& dir, const std::string& path);
};
void PrintTo(const TakenName& row, std::ostream* out) { *out << row.name; }

class TemporaryNameTaken : public ::testing::TestWithParam<TakenName> {};

TEST_P(TemporaryNameTaken, IsLeftAsItWas) {
  ScratchDir dir;
  const std::string entry = ".t.kestrane-AAAAAA";
  GetParam().make(dir, dir / entry);
  const auto before = Contents(dir);
  FixedSuffixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  File file;
  std::string temp;
  const std::error_code error = files.CreateTemporary(folder, "t", file, temp);
  EXPECT_EQ(error.value(), EEXIST) << files.ErrorText(error);
  EXPECT_FALSE(file);
  EXPECT_EQ(Contents(dir), before);

  // With the name free again, the same call takes it.
  std::filesystem::remove(dir / entry);
  ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, "t", file, temp)));
  EXPECT_EQ(temp, entry);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, TemporaryNameTaken,
    ::testing::Values(TakenName{"LinkToAFile",
                                [](const ScratchDir& dir, const std::string& path) {
                                  WriteFile(dir / "victim", "keep me");
                                  std::filesystem::create_symlink(dir / "victim", path);
                                }},
                      TakenName{"DanglingLink",
                                [](const ScratchDir& dir, const std::string& path) {
                                  std::filesystem::create_symlink(dir / "absent", path);
                                }},
                      TakenName{"PlainFile",
                                [](const ScratchDir&, const std::string& path) {
                                  WriteFile(path, "keep me");
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PosixFileSystem, RenameReplacesALinkInsteadOfWritingThroughIt) {
  ScratchDir dir;
  WriteFile(dir / "victim", "keep me");
  std::filesystem::create_symlink(dir / "victim", dir / "out");
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  std::string temp;
  File file;
  ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, "out", file, temp)));
  ASSERT_TRUE(Succeeded(files.WriteAll(file, "new", 3)));
  ASSERT_TRUE(Succeeded(file.Close()));
  ASSERT_TRUE(Succeeded(files.Rename(folder, temp, "out")));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "out"));
  EXPECT_EQ(ReadFile(dir / "out"), "new");
  EXPECT_EQ(ReadFile(dir / "victim"), "keep me");
}

TEST(PosixFileSystem, PermissionsAreMaskedByTheUmask) {
  ScratchDir dir;
  const mode_t old = ::umask(027);
  PosixFileSystem files;
  ::umask(old);
  const Folder folder = OpenedFolder(files, dir.Path());
  std::string temp;
  File file;
  ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, "p", file, temp)));
  ASSERT_TRUE(Succeeded(files.SetPermissions(file, 0666)));
  struct stat st {};
  ASSERT_EQ(::stat((dir / temp).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The architecture a seccomp filter of this build's system calls checks.
#if defined(__x86_64__)
#define KESTRANE_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define KESTRANE_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

#ifdef KESTRANE_AUDIT_ARCH
// SetPermissions in a child process whose fchmod fails with `error`, as a
// file system's driver answers it: the reason SetPermissions gave (0 for
// none), or -1 when the child could not be set up.
int SetPermissionsWhenFchmodFails(PosixFileSystem& files, const File& file, int error) {
  const pid_t child = ::fork();
  if (child == 0) {
    sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, KESTRANE_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & 0xFFFF)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(rules)), rules};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      ::_exit(255);
    ::_exit(files.SetPermissions(file, 0644).value() & 0x7F);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) == 255)
    return -1;
  return WEXITSTATUS(status);
}

// Where the file system holds no modes, its driver refuses the change
// (fusefat: ENOSYS; others EOPNOTSUPP, or EPERM although we own the file):
// the file keeps the modes the file system gives it, and that is no failure.
// Any other reason still is.
TEST(PosixFileSystem, PermissionsTheFileSystemRefusesAreNoFailure) {
  ScratchDir dir;
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  std::string temp;
  File file;
  ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, "p", file, temp)));
  struct Row {
    int fchmod;
    int result;
  } rows[] = {{ENOSYS, 0}, {EOPNOTSUPP, 0}, {EPERM, 0}, {EIO, EIO}, {EACCES, EACCES}};
  for (const Row& row : rows) {
    EXPECT_EQ(SetPermissionsWhenFchmodFails(files, file, row.fchmod), row.result)
        << "fchmod failing with " << std::strerror(row.fchmod);
  }
}
#endif

TEST(PosixFileSystem, ExistsCountsEveryKindOfEntryAndDeleteOnlyFiles) {
  ScratchDir dir;
  WriteFile(dir / "file", "x");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  EXPECT_TRUE(files.Exists(folder, "file"));
  EXPECT_TRUE(files.Exists(folder, "folder"));
  EXPECT_TRUE(files.Exists(folder, "dangling"));
  EXPECT_FALSE(files.Exists(folder, "nowhere"));

  EXPECT_TRUE(Failed(files.Delete(folder, "folder")));
  EXPECT_TRUE(std::filesystem::exists(dir / "folder"));
  EXPECT_TRUE(Succeeded(files.Delete(folder, "file")));
  EXPECT_TRUE(Failed(files.Delete(folder, "file")));
  EXPECT_TRUE(Succeeded(files.Delete(folder, "dangling")));
}

TEST(PosixFileSystem, ReadAtStopsAtTheEndOfTheFile) {
  ScratchDir dir;
  WriteFile(dir / "short", "abc");
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  File file;
  files.OpenRead(folder, "short", file);
  char buffer[8];
  std::size_t got = 99;
  ASSERT_TRUE(Succeeded(files.ReadAt(file, 1, buffer, sizeof buffer, got)));
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::string(buffer, got), "bc");
}

// Reads of a mapped file: the bytes asked for, in order, whatever the
// windows they are mapped in; nothing mapped where the file is too short.
struct MappedReadCase {
  const char* name;
  std::size_t fileSize;
  std::uint64_t offset, length;
  bool mapped;
};

class MappedReads : public ::testing::TestWithParam<MappedReadCase> {};

TEST_P(MappedReads, HandOverTheBytesAskedFor) {
  const MappedReadCase& c = GetParam();
  ScratchDir dir;
  std::string bytes(c.fileSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
  WriteFile(dir / "data", bytes);
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  File file;
  ASSERT_TRUE(Succeeded(files.OpenRead(folder, "data", file)));
  std::string handed;
  bool mapped = !c.mapped;
  ASSERT_TRUE(Succeeded(files.ReadMapped(
      file, c.offset, c.length,
      [&handed](const unsigned char* at, std::size_t n) {
        handed.append(reinterpret_cast<const char*>(at), n);
      },
      mapped)));
  EXPECT_EQ(mapped, c.mapped);
  if (c.mapped)
    EXPECT_TRUE(handed == bytes.substr(c.offset, c.length)) << handed.size() << " bytes handed";
  else
    EXPECT_TRUE(handed.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MappedReads,
                         ::testing::Values(MappedReadCase{"whole_small_file", 3, 0, 3, true},
                                           MappedReadCase{"nothing", 3, 3, 0, true},
                                           MappedReadCase{"unaligned_across_windows", 20u << 20,
                                                          4097, (20u << 20) - 5000, true},
                                           MappedReadCase{"to_the_last_byte", (8u << 20) + 1, 1,
                                                          8u << 20, true},
                                           MappedReadCase{"past_the_end", 4096, 10, 4096, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PosixFileSystem, AMappedFileThatShrinksIsAFailedRead) {
  ScratchDir dir;
  WriteFile(dir / "data", std::string(std::size_t{3} << 20, 'x'));
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  File file;
  ASSERT_TRUE(Succeeded(files.OpenRead(folder, "data", file)));
  const std::string path = dir / "data";
  int calls = 0;
  unsigned sum = 0;
  bool mapped = false;
  const std::error_code error = files.ReadMapped(
      file, 0, std::uint64_t{3} << 20,
      [&](const unsigned char* at, std::size_t n) {
        ++calls;
        // Cut the file short under its mapping, then touch its last byte.
        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
        sum += at[n - 1];
      },
      mapped);
  EXPECT_TRUE(mapped);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sum, 0u);
  EXPECT_TRUE(error == std::errc::io_error) << error.message();
  // The thread goes on as before: a mapping of another file still reads.
  WriteFile(dir / "other", "abc");
  File other;
  ASSERT_TRUE(Succeeded(files.OpenRead(folder, "other", other)));
  std::string handed;
  ASSERT_TRUE(Succeeded(files.ReadMapped(
      other, 0, 3,
      [&handed](const unsigned char* at, std::size_t n) {
        handed.append(reinterpret_cast<const char*>(at), n);
      },
      mapped)));
  EXPECT_EQ(handed, "abc");
}

// A copy through a tap: the tap sees exactly the bytes written, in order,
// whatever the chunks, and still when the source changes part-way, as the
// manifest of a split is made of what the tap saw. A source cut short
// part-way is a failed read, never a copy that succeeds.
enum class SourceChange { None, Rewritten, CutShort };
struct TappedCopyCase {
  const char* name;
  std::size_t fileSize;
  std::uint64_t offset, length;
  std::size_t chunk;      // the file services' copy chunk
  std::size_t tapBuffer;  // the size of the tap's buffer
  SourceChange change;    // done to the source after the first chunk the tap saw
};

class TappedCopies : public ::testing::TestWithParam<TappedCopyCase> {};

TEST_P(TappedCopies, TheTapSeesExactlyTheBytesWritten) {
  const TappedCopyCase& c = GetParam();
  ScratchDir dir;
  const std::string source = test::RandomBytes(c.fileSize, 7);
  WriteFile(dir / "source", source);
  PosixFileSystem files;
  files.SetBufferSize(c.chunk);
  const Folder folder = OpenedFolder(files, dir.Path());
  File in, out;
  ASSERT_TRUE(Succeeded(files.OpenRead(folder, "source", in)));
  std::string outName;
  ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, "target", out, outName)));

  struct Tap : CopyTap {
    std::vector<unsigned char> buffer;
    std::string seen;
    std::function<void()> afterFirst;
    unsigned char* Borrow(std::size_t& size) override {
      size = buffer.size();
      return buffer.data();
    }
    void Read(unsigned char* bytes, std::size_t length) override {
      seen.append(reinterpret_cast<const char*>(bytes), length);
      if (afterFirst) std::exchange(afterFirst, nullptr)();
    }
  } tap;
  tap.buffer.resize(c.tapBuffer);
  const std::string path = dir / "source";
  // Flipped in place: from the middle of the first chunk, which the tap has
  // seen but which may not be written yet, into the chunks after it. Cut
  // off: the source ends a little after the first chunk.
  const std::uint64_t first = std::min(c.chunk, c.tapBuffer);
  const std::uint64_t later = c.offset + first + 500;
  if (c.change == SourceChange::Rewritten) {
    tap.afterFirst = [&] {
      const std::uint64_t from = c.offset + first / 2;
      std::string flipped = source.substr(from, later + 1000 - from);
      for (char& byte : flipped) byte = static_cast<char>(~byte);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::pwrite(fd, flipped.data(), flipped.size(), static_cast<off_t>(from)),
                static_cast<ssize_t>(flipped.size()));
      ::close(fd);
    };
  } else if (c.change == SourceChange::CutShort) {
    tap.afterFirst = [&] { EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(later)), 0); };
  }

  const CopyResult result = files.Copy(in, c.offset, out, c.length, {}, &tap);
  ASSERT_TRUE(Succeeded(out.Close()));
  const std::string written = ReadFile(dir / outName);
  EXPECT_TRUE(tap.seen == written)
      << tap.seen.size() << " bytes seen, " << written.size() << " written";
  switch (c.change) {
    case SourceChange::None:
      EXPECT_EQ(result.status, CopyStatus::Ok);
      EXPECT_TRUE(written == source.substr(c.offset, c.length));
      break;
    case SourceChange::Rewritten:
      EXPECT_EQ(result.status, CopyStatus::Ok);
      // The first chunk as it was when the tap saw it, the rest as it is now.
      EXPECT_TRUE(written == source.substr(c.offset, first) +
                                 ReadFile(path).substr(c.offset + first, c.length - first));
      break;
    case SourceChange::CutShort:
      EXPECT_EQ(result.status, CopyStatus::ReadFailed);
      EXPECT_TRUE(result.error == std::errc::io_error) << result.error.message();
      EXPECT_EQ(written.size(), later - c.offset);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TappedCopies,
    ::testing::Values(TappedCopyCase{"one_chunk", 3000, 0, 3000, 1 << 20, 4096, SourceChange::None},
                      TappedCopyCase{"unaligned_in_chunks_of_the_tap", 50000, 4097, 40000, 4096,
                                     1000, SourceChange::None},
                      TappedCopyCase{"unaligned_in_chunks_of_the_copy", 50000, 4097, 40000, 1000,
                                     4096, SourceChange::None},
                      TappedCopyCase{"source_rewritten_part_way", 50000, 10, 30000, 4096, 1000,
                                     SourceChange::Rewritten},
                      TappedCopyCase{"source_cut_short_part_way", 50000, 10, 30000, 4096, 1000,
                                     SourceChange::CutShort}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PosixFileSystem, WritesToAFullDeviceFail) {
  PosixFileSystem files;
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  File file(files, fd);
  EXPECT_EQ(files.WriteAll(file, "x", 1).value(), ENOSPC);
}

// Writes that take a few bytes at a time, as a pipe or a signal can make them.
class ThreeByteWrites : public PosixFileSystem {
 public:
  int writes = 0;

 protected:
  ssize_t WriteSome(int fd, const void* buffer, std::size_t length) override {
    ++writes;
    return PosixFileSystem::WriteSome(fd, buffer, std::min<std::size_t>(length, 3));
  }
};

struct ShortWriteCase {
  const char* name;
  bool throughCopy;  // Copy's read/write path, else WriteAll
};
void PrintTo(const ShortWriteCase& row, std::ostream* out) { *out << row.name; }

class ShortWrites : public ::testing::TestWithParam<ShortWriteCase> {};

TEST_P(ShortWrites, GoOnUntilEveryByteIsWritten) {
  ScratchDir dir;
  const std::string bytes = test::RandomBytes(1000, 3);
  WriteFile(dir / "source", bytes);
  ThreeByteWrites files;
  files.SetKernelCopy(false);
  files.SetBufferSize(256);
  const Folder folder = OpenedFolder(files, dir.Path());
  File out;
  std::string temp;
  ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, "out", out, temp)));
  if (GetParam().throughCopy) {
    File in;
    ASSERT_TRUE(Succeeded(files.OpenRead(folder, "source", in)));
    const CopyResult result = files.Copy(in, 0, out, bytes.size(), {});
    EXPECT_EQ(result.status, CopyStatus::Ok);
    EXPECT_TRUE(Succeeded(result.error));
  } else {
    EXPECT_TRUE(Succeeded(files.WriteAll(out, bytes.data(), bytes.size())));
  }
  ASSERT_TRUE(Succeeded(out.Close()));
  EXPECT_TRUE(ReadFile(dir / temp) == bytes) << "the written bytes differ";
  EXPECT_GE(files.writes, 334) << "the writes did not go through WriteSome";
}

INSTANTIATE_TEST_SUITE_P(Paths, ShortWrites,
                         ::testing::Values(ShortWriteCase{"WriteAll", false},
                                           ShortWriteCase{"CopyThroughTheBuffer", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A close(2) that fails after closing the descriptor, as it does when data
// written did not reach the file.
class FailingClose : public PosixFileSystem {
 public:
  explicit FailingClose(int reason) : reason_(reason) {}

 protected:
  int CloseDescriptor(int fd) override {
    PosixFileSystem::CloseDescriptor(fd);
    errno = reason_;
    return -1;
  }

 private:
  int reason_;
};

struct CloseCase {
  const char* name;
  int reason;    // what close(2) says
  int expected;  // what Close says
};
void PrintTo(const CloseCase& row, std::ostream* out) { *out << row.name; }

class CloseFailure : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseFailure, IsReportedByTheHandle) {
  ScratchDir dir;
  FailingClose files(GetParam().reason);
  const Folder folder = OpenedFolder(files, dir.Path());
  File file;
  std::string temp;
  ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, "c", file, temp)));
  EXPECT_EQ(file.Close().value(), GetParam().expected);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(Succeeded(file.Close())) << "closed once";
}

INSTANTIATE_TEST_SUITE_P(Reasons, CloseFailure,
                         ::testing::Values(CloseCase{"DataLost", EIO, EIO},
                                           // Linux has closed the descriptor all the same.
                                           CloseCase{"Interrupted", EINTR, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PosixFileSystem, OneHolderOfALockAtATime) {
  ScratchDir dir;
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  File first, second, third;
  const LockResult held = files.AcquireLock(folder, ".lock", first);
  EXPECT_EQ(held.state, LockState::Held);
  ASSERT_TRUE(first);
  const LockResult busy = files.AcquireLock(folder, ".lock", second);
  EXPECT_FALSE(second);
  EXPECT_EQ(busy.state, LockState::Busy);
  files.ReleaseLock(folder, first, ".lock");
  EXPECT_FALSE(std::filesystem::exists(dir / ".lock")) << "the lock leaves nothing behind";
  EXPECT_EQ(files.AcquireLock(folder, ".lock", third).state, LockState::Held);
  EXPECT_TRUE(third);
}

// Runs taking and releasing one lock as fast as they can: a run that
// locked a lock file another had just released and removed must see it is
// no longer the one at the name, or two would hold the lock at once.
TEST(PosixFileSystem, NeverTwoHoldersOfALockWhileOthersTakeAndRelease) {
  ScratchDir dir;
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  constexpr unsigned kRuns = 6;
  constexpr int kRounds = 5000;
  std::atomic<int> holders{0}, most{0}, held{0};
  std::vector<std::thread> runs;
  for (unsigned r = 0; r < kRuns; ++r) {
    runs.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        File lock;
        if (files.AcquireLock(folder, ".lock", lock).state != LockState::Held) continue;
        const int now = ++holders;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++held;
        // Held a moment, so that a second holder would overlap.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        --holders;
        files.ReleaseLock(folder, lock, ".lock");
      }
    });
  }
  for (std::thread& run : runs) run.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_GT(held.load(), 0);
}

TEST(PosixFileSystem, LockRefusesALinkAtItsName) {
  ScratchDir dir;
  WriteFile(dir / "target", "x");
  std::filesystem::create_symlink(dir / "target", dir / ".lock");
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  File lock;
  EXPECT_EQ(files.AcquireLock(folder, ".lock", lock).state, LockState::Failed);
  EXPECT_FALSE(lock);
  EXPECT_EQ(ReadFile(dir / "target"), "x");
  // A FIFO there is the user's too, and is refused without blocking.
  ASSERT_EQ(::mkfifo((dir / ".fifo").c_str(), 0600), 0);
  const LockResult fifo = files.AcquireLock(folder, ".fifo", lock);
  EXPECT_FALSE(lock);
  EXPECT_EQ(fifo.state, LockState::Failed);
  EXPECT_EQ(fifo.error.value(), ENXIO);
  EXPECT_TRUE(std::filesystem::is_fifo(dir / ".fifo"));
}

// Runs `body` in a child process without root's rights: as nobody when the
// test runs as root, else as the user it runs as. The child's exit code; -1
// when it did not exit (a call that blocks ends with the alarm), kNoDrop
// when it could not give up root.
constexpr int kNoDrop = 200;
constexpr int kThrew = 201;

int RunUnprivileged(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::alarm(60);
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(kNoDrop);
    int code = kThrew;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Folders whose rights are the point: under /tmp, so that nobody can reach
// them, and in a folder anyone may enter.
class UnprivilegedFolder {
 public:
  UnprivilegedFolder() : scratch_("/tmp"), path_(scratch_ / "f") {
    std::filesystem::permissions(scratch_.Path(), std::filesystem::perms(0755));
    std::filesystem::create_directory(path_);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  void SetMode(mode_t mode) const { ASSERT_EQ(::chmod(path_.c_str(), mode), 0); }

 private:
  ScratchDir scratch_;
  std::string path_;
};

// How a lock goes for an unprivileged run, by the rights on the folder and
// on what the lock name holds.
struct LockCase {
  const char* name;
  mode_t folderMode;
  void (*make)(const UnprivilegedFolder& folder);  // before the folder's mode is set
  LockState state;
  int error;
};
void PrintTo(const LockCase& row, std::ostream* out) { *out << row.name; }

// A lock's outcome as an exit code: the state and the reason (below 50).
int LockCode(const LockResult& result) {
  return static_cast<int>(result.state) * 50 + std::min(result.error.value(), 49);
}

class LockRights : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockRights, DecideTheOutcome) {
  const LockCase& c = GetParam();
  UnprivilegedFolder folder;
  c.make(folder);
  folder.SetMode(c.folderMode);
  const int code = RunUnprivileged([&] {
    PosixFileSystem files;
    Folder in;
    if (files.OpenFolder(folder.Path(), in)) return kThrew;
    File lock;
    return LockCode(files.AcquireLock(in, ".lock", lock));
  });
  if (code == kNoDrop) GTEST_SKIP() << "cannot run as an unprivileged user";
  ASSERT_GE(code, 0) << "the lock did not return";
  ASSERT_LT(code, kNoDrop) << "the child could not open the folder";
  EXPECT_EQ(static_cast<LockState>(code / 50), c.state);
  EXPECT_EQ(code % 50, c.error) << std::system_category().message(code % 50);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LockRights,
    ::testing::Values(
        LockCase{"NobodyMayWriteTheFolder", 0555, [](const UnprivilegedFolder&) {},
                 LockState::FolderReadOnly, EACCES},
        // The lock file is there and open to all: it locks as anywhere.
        LockCase{"ReadOnlyFolderWithALockFile", 0555,
                 [](const UnprivilegedFolder& f) {
                   WriteFile(f / ".lock", "");
                   std::filesystem::permissions(f / ".lock", std::filesystem::perms(0666));
                 },
                 LockState::Held, 0},
        // Another's lock file we may not open, in a folder we may write.
        LockCase{"LockFileWithoutRights", 0777,
                 [](const UnprivilegedFolder& f) {
                   WriteFile(f / ".lock", "");
                   std::filesystem::permissions(f / ".lock", std::filesystem::perms(0));
                 },
                 LockState::Failed, EACCES},
        LockCase{
            "FolderAtTheName", 0777,
            [](const UnprivilegedFolder& f) { std::filesystem::create_directory(f / ".lock"); },
            LockState::Failed, EISDIR},
        LockCase{"WritableFolder", 0777, [](const UnprivilegedFolder&) {}, LockState::Held, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder one may enter and write but not list: its names still open and
// are still made; what needs the listing says why it can't.
TEST(PosixFileSystem, AFolderThatCantBeListedStillOpens) {
  UnprivilegedFolder folder;
  WriteFile(folder / "known", "abc");
  std::filesystem::permissions(folder / "known", std::filesystem::perms(0644));
  folder.SetMode(0333);
  // The child's answer: the number of the first step that went wrong, 0 when none did.
  const int step = RunUnprivileged([&] {
    PosixFileSystem files;
    Folder in;
    if (files.OpenFolder(folder.Path(), in)) return 1;
    File known;
    char buffer[8];
    std::size_t got = 0;
    if (files.OpenRead(in, "known", known) || files.ReadAt(known, 0, buffer, sizeof buffer, got) ||
        std::string(buffer, got) != "abc")
      return 2;
    File made;
    std::string temp;
    if (files.CreateTemporary(in, "made", made, temp) || made.Close() ||
        files.Rename(in, temp, "made"))
      return 3;
    std::vector<std::string> names;
    if (files.ListFolder(in, names).value() != EACCES) return 4;
    if (files.SyncFolder(in).value() != EACCES) return 5;
    return 0;
  });
  if (step == kNoDrop) GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_EQ(step, 0) << "1 open the folder, 2 read a file in it, 3 make one, 4 list it "
                        "(EACCES), 5 sync it (EACCES)";
  EXPECT_TRUE(std::filesystem::exists(folder / "made"));
}

// Every call is made in the folder that was opened, even after the folder
// was moved and a link to another put in its place.
TEST(PosixFileSystem, CallsStayInTheFolderOpened) {
  ScratchDir root;
  const std::string work = root / "work";
  const std::string moved = root / "moved";
  const std::string other = root / "other";
  std::filesystem::create_directory(work);
  std::filesystem::create_directory(other);
  WriteFile(work + "/old", "old");
  WriteFile(work + "/keep", "keep");
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, work);
  ASSERT_EQ(::rename(work.c_str(), moved.c_str()), 0);
  std::filesystem::create_directory_symlink(other, work);

  File file;
  std::string temp, aside;
  ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, "new", file, temp)));
  ASSERT_TRUE(Succeeded(files.WriteAll(file, "new", 3)));
  ASSERT_TRUE(Succeeded(file.Close()));
  EXPECT_TRUE(Succeeded(files.Rename(folder, temp, "new")));
  EXPECT_TRUE(Succeeded(files.Lookup(folder, "keep")));
  FileInfo info;
  EXPECT_TRUE(Succeeded(files.StatAt(folder, "new", info)));
  EXPECT_EQ(info.size, 3u);
  EXPECT_TRUE(Succeeded(files.KeepAside(folder, "keep", aside)));
  EXPECT_TRUE(Succeeded(files.Delete(folder, "old")));
  File lock;
  EXPECT_EQ(files.AcquireLock(folder, ".lock", lock).state, LockState::Held);
  std::vector<std::string> names;
  EXPECT_TRUE(Succeeded(files.ListFolder(folder, names)));
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected{".lock", aside, "keep", "new"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  files.ReleaseLock(folder, lock, ".lock");
  EXPECT_TRUE(Succeeded(files.SyncFolder(folder)));

  EXPECT_TRUE(std::filesystem::is_empty(other)) << "a call went through the link";
  EXPECT_EQ(ReadFile(moved + "/new"), "new");
  EXPECT_EQ(ReadFile(moved + "/" + aside), "keep");
  EXPECT_FALSE(std::filesystem::exists(moved + "/old"));
  EXPECT_FALSE(std::filesystem::exists(moved + "/.lock"));
}

TEST(PosixFileSystem, DeleteIfUnheldSparesAFileBeingWritten) {
  ScratchDir dir;
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  std::string held, stale;
  File writing, written;
  files.CreateTemporary(folder, "a", writing, held);
  files.CreateTemporary(folder, "b", written, stale);
  written.Close();
  EXPECT_TRUE(Failed(files.DeleteIfUnheld(folder, held)));
  EXPECT_TRUE(std::filesystem::exists(dir / held));
  EXPECT_TRUE(Succeeded(files.DeleteIfUnheld(folder, stale)));
  EXPECT_FALSE(std::filesystem::exists(dir / stale));
}

// What sits at a temporary's name when an earlier run's leftovers are
// cleared: only a plain file nobody holds goes.
struct LeftoverCase {
  const char* name;
  // Makes the entry `path`; a descriptor to keep open meanwhile, or -1.
  int (*make)(const ScratchDir& dir, const std::string& path);
  int error;  // 0: deleted
};
void PrintTo(const LeftoverCase& row, std::ostream* out) { *out << row.name; }

class DeleteIfUnheldLeaves : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(DeleteIfUnheldLeaves, WhatIsHeldOrNotAPlainFile) {
  const LeftoverCase& c = GetParam();
  ScratchDir dir;
  const std::string entry = ".a.kestrane-abcdef";
  const int holder = c.make(dir, dir / entry);
  const auto before = Contents(dir);
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  const std::error_code error = files.DeleteIfUnheld(folder, entry);
  if (holder >= 0) ::close(holder);
  EXPECT_EQ(error.value(), c.error) << files.ErrorText(error);
  if (c.error == 0) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / entry)));
  } else {
    EXPECT_EQ(Contents(dir), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, DeleteIfUnheldLeaves,
    ::testing::Values(LeftoverCase{"HeldByAnotherOpen",
                                   [](const ScratchDir&, const std::string& path) {
                                     WriteFile(path, "being written");
                                     const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                                     EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
                                     return fd;
                                   },
                                   EWOULDBLOCK},
                      LeftoverCase{"OpenButNotHeld",
                                   [](const ScratchDir&, const std::string& path) {
                                     WriteFile(path, "left over");
                                     return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                                   },
                                   0},
                      LeftoverCase{"Link",
                                   [](const ScratchDir& dir, const std::string& path) {
                                     WriteFile(dir / "victim", "keep me");
                                     std::filesystem::create_symlink(dir / "victim", path);
                                     return -1;
                                   },
                                   ELOOP},
                      LeftoverCase{"Fifo",
                                   [](const ScratchDir&, const std::string& path) {
                                     EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                                     return -1;
                                   },
                                   ENXIO},
                      LeftoverCase{"Folder",
                                   [](const ScratchDir&, const std::string& path) {
                                     std::filesystem::create_directory(path);
                                     return -1;
                                   },
                                   EISDIR}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads from several threads at once, each on a duplicate of its own file,
// as the engine hashes: every call's reason is its own, whichever call of
// another thread failed or succeeded in between.
TEST(PosixFileSystem, EveryCallKeepsItsOwnReason) {
  ScratchDir dir;
  WriteFile(dir / "good", "good bytes");
  WriteFile(dir / "bad", "bad bytes");
  test::FaultyFileSystem files;
  files.failReadAt = "bad";
  files.failError = EDOM;
  const Folder folder = OpenedFolder(files, dir.Path());
  File good, bad;
  ASSERT_TRUE(Succeeded(files.OpenRead(folder, "good", good)));
  ASSERT_TRUE(Succeeded(files.OpenRead(folder, "bad", bad)));
  // Open for writing only: reads fail with the system's own reason.
  const int writeOnly = ::open((dir / "w").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(writeOnly, 0);
  File unreadable(files, writeOnly);

  struct Reader {
    const File* file;
    int error;
    std::string bytes;
    int wrong = 0;
  };
  std::vector<Reader> readers{{&good, 0, "good bytes"}, {&bad, EDOM, ""}, {&unreadable, EBADF, ""}};
  std::vector<std::thread> threads;
  for (Reader& reader : readers) {
    threads.emplace_back([&files, &reader] {
      for (int round = 0; round < 2000; ++round) {
        char buffer[16];
        std::size_t got = 0;
        const std::error_code error = files.ReadAt(*reader.file, 0, buffer, sizeof buffer, got);
        if (error.value() != reader.error || std::string(buffer, got) != reader.bytes)
          ++reader.wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const Reader& reader : readers)
    EXPECT_EQ(reader.wrong, 0) << "reads expecting " << reader.error << " got another outcome";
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

// Names for the tables below.
std::string Times(const std::string& text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// Whether `text` is well-formed UTF-8, decoded here on its own (not with
// Utf8CharacterEnd, which the names were cut with).
bool WellFormedUtf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80       ? 1
                         : lead >> 5 == 6  ? 2
                         : lead >> 4 == 14 ? 3
                         : lead >> 3 == 30 ? 4
                                           : 0;
    if (length == 0 || at + length > text.size()) return false;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto c = static_cast<unsigned char>(text[at + i]);
      if (c >> 6 != 2) return false;
      code = code << 6 | (c & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    at += length;
  }
  return true;
}

// `name` with its middle character in ASCII letters of the same bytes: the
// same length, start and end, another name.
std::string OtherInTheMiddle(const std::string& name) {
  std::size_t at = 0;
  while (NameCharacterEnd(name, at) <= name.size() / 2) at = NameCharacterEnd(name, at);
  std::string other = name;
  const std::size_t end = NameCharacterEnd(name, at);
  other.replace(at, end - at, std::string(end - at, name[at] == 'Z' ? 'Y' : 'Z'));
  return other;
}

// A temporary, a second name and a name to move aside to, for a target of
// every length the folder takes, are made, fit, differ, and are known for
// the target's and for no other's; the temporary then takes the target's
// place.
TEST(PosixFileSystem, HiddenNamesOfEveryLengthFitAndAreKnown) {
  ScratchDir dir;
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  const std::size_t room = files.NameRoom(folder);
  ASSERT_GE(room, 64u);
  ASSERT_LE(room, kNameRoom);
  // ".NAME" + ".kestrane-XXXXXX"
  const std::size_t whole = room - 17;
  struct Row {
    const char* what;
    std::string target;
  } rows[] = {
      {"short", "d.D00"},
      {"the longest kept whole", Times("a", whole - 4) + ".D00"},
      {"one byte longer", Times("a", whole - 3) + ".D00"},
      {"at the limit", Times("a", room - 55) + "." + Times("e", 54)},
      {"three-byte characters at the limit", Times("あ", room / 3) + Times("x", room % 3)},
      {"three-byte characters one byte off",
       "x" + Times("あ", (room - 1) / 3) + Times("y", (room - 1) % 3)},
      {"two-byte characters", Times("é", room / 2) + Times("x", room % 2)},
      {"four-byte characters", Times("𝄞", room / 4 - 1) + Times("x", room % 4 + 4)},
      {"four-byte characters two bytes off",
       "xy" + Times("𝄞", (room - 2) / 4) + Times("z", (room - 2) % 4)},
      {"the end in multi-byte characters", Times("a", room - 3 * 20) + Times("え", 20)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(row.target.size()) + " bytes");
    ASSERT_LE(row.target.size(), room);
    ASSERT_TRUE(WellFormedUtf8(row.target));
    const std::string other = OtherInTheMiddle(row.target);
    ASSERT_NE(other, row.target);
    ASSERT_EQ(other.size(), row.target.size());
    auto known = [&](const std::string& hidden, const char* which) {
      SCOPED_TRACE(std::string(which) + " " + hidden);
      EXPECT_LE(hidden.size(), room);
      EXPECT_TRUE(WellFormedUtf8(hidden));
      EXPECT_EQ(hidden[0], '.');
      EXPECT_EQ(hidden.find('/'), std::string::npos);
      EXPECT_FALSE(TemporaryTarget(hidden).empty());
      EXPECT_TRUE(IsTemporaryOf(hidden, row.target));
      EXPECT_FALSE(IsTemporaryOf(hidden, other));
      EXPECT_FALSE(IsTemporaryOf(hidden, row.target + "x"));
      if (row.target.size() <= whole) {
        EXPECT_EQ(TemporaryTarget(hidden), row.target) << "kept whole where it fits";
      } else {
        const std::string stem = TemporaryTarget(hidden);
        EXPECT_LE(hidden.size(), row.target.size()) << "no longer than the file's own name";
        EXPECT_EQ(row.target.compare(0, 8, stem, 0, 8), 0) << "the start kept";
        EXPECT_EQ(row.target.compare(row.target.size() - 4, 4, stem, stem.size() - 4, 4), 0)
            << "the end kept";
      }
    };

    std::string temp, second;
    File file, secondFile;
    ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, row.target, file, temp)));
    known(temp, "temporary");
    ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, row.target, secondFile, second)));
    EXPECT_NE(second, temp);
    known(second, "second temporary");
    std::vector<std::string> names;
    ASSERT_TRUE(Succeeded(files.ListFolder(folder, names)));
    EXPECT_NE(std::find(names.begin(), names.end(), temp), names.end()) << "listed as made";

    ASSERT_TRUE(Succeeded(files.WriteAll(file, "new", 3)));
    ASSERT_TRUE(Succeeded(file.Close()));
    ASSERT_TRUE(Succeeded(files.Rename(folder, temp, row.target)));
    EXPECT_EQ(ReadFile(dir / row.target), "new");
    secondFile.Close();
    EXPECT_TRUE(Succeeded(files.Delete(folder, second)));

    std::string aside;
    ASSERT_TRUE(Succeeded(files.KeepAside(folder, row.target, aside)));
    known(aside, "second name");
    EXPECT_EQ(ReadFile(dir / aside), "new");
    EXPECT_TRUE(Succeeded(files.Delete(folder, aside)));
    const std::string fresh = files.FreshHiddenName(folder, row.target);
    known(fresh, "name to move aside to");
    if (room == kNameRoom) {
      EXPECT_EQ(files.FreshHiddenName(row.target).size(), fresh.size())
          << "the same where the folder takes kNameRoom bytes";
    }
    ASSERT_TRUE(Succeeded(files.MoveAside(folder, row.target, fresh)));
    EXPECT_EQ(ReadFile(dir / fresh), "new");
    EXPECT_TRUE(Succeeded(files.Delete(folder, fresh)));
    EXPECT_TRUE(dir.List().empty());
  }
}

// A name the folder can't take gets no temporary: the file could never be
// put in place. Nothing is created.
TEST(PosixFileSystem, NoTemporaryForANameTooLongForTheFolder) {
  ScratchDir dir;
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  const std::size_t room = files.NameRoom(folder);
  EXPECT_TRUE(Succeeded(files.NameFits(folder, Times("a", room))));
  EXPECT_TRUE(Succeeded(files.NameFits(folder, Times("あ", room / 3))));
  for (const std::string& target : {Times("a", room + 1), Times("a", 300) + ".D00"}) {
    SCOPED_TRACE(std::to_string(target.size()) + " bytes");
    EXPECT_EQ(files.NameFits(folder, target).value(), ENAMETOOLONG);
    File file;
    std::string temp = "unchanged";
    const std::error_code error = files.CreateTemporary(folder, target, file, temp);
    EXPECT_EQ(error.value(), ENAMETOOLONG) << files.ErrorText(error);
    EXPECT_FALSE(file);
    EXPECT_TRUE(dir.List().empty());
  }
}

// The hidden names of a set's own (its lock and journal): the same for the
// same name, within the room however small, whole characters at both ends,
// and different for names that differ only in the middle.
TEST(HiddenName, ShortensTheMiddleOfANameToFit) {
  const std::string lock = ".kestrane.lock";
  EXPECT_EQ(HiddenName("d", lock), ".d.kestrane.lock");
  EXPECT_EQ(HiddenName(Times("a", 240), lock), "." + Times("a", 240) + lock);
  EXPECT_EQ(HiddenName("name", lock, 19), ".name.kestrane.lock") << "just fits";
  EXPECT_EQ(HiddenName("a longer name", lock, 1 + lock.size() + 8), "")
      << "no room for the checksum";
  const std::vector<std::string> names{Times("a", 251), Times("あ", 84),
                                       "x" + Times("あ", 83) + "y.D00", Times("𝄞", 62) + ".bat",
                                       Times("é", 125) + "." + Times("え", 9),
                                       // Bytes that start no whole character are kept as they are.
                                       std::string(200, '\x80') + "\xE3\x81" + Times("b", 60)};
  for (const std::string& name : names) {
    for (std::size_t room = 1 + lock.size() + 9; room <= kNameRoom; ++room) {
      SCOPED_TRACE(std::to_string(name.size()) + " bytes in " + std::to_string(room));
      const std::string hidden = HiddenName(name, lock, room);
      ASSERT_FALSE(hidden.empty());
      EXPECT_LE(hidden.size(), room);
      EXPECT_LE(hidden.size(), name.size());
      EXPECT_EQ(hidden, HiddenName(name, lock, room));
      EXPECT_EQ(hidden.compare(hidden.size() - lock.size(), lock.size(), lock), 0);
      if (WellFormedUtf8(name)) {
        EXPECT_TRUE(WellFormedUtf8(hidden));
      }
      EXPECT_NE(hidden, HiddenName(OtherInTheMiddle(name), lock, room));
      // What is kept is the name's own start and end.
      const std::string stem = hidden.substr(1, hidden.size() - 1 - lock.size());
      const std::size_t sign = stem.find('~');
      ASSERT_NE(sign, std::string::npos);
      EXPECT_EQ(name.compare(0, sign, stem, 0, sign), 0);
      const std::size_t end = stem.size() - sign - 9;
      EXPECT_EQ(name.compare(name.size() - end, end, stem, sign + 9, end), 0);
    }
  }
}

// A temporary of a set's PAR2 file is known by the set's base and a test of
// PAR2 names, also where its name was shortened.
TEST(PosixFileSystem, TemporariesAreKnownByAPrefixAndATest) {
  ScratchDir dir;
  PosixFileSystem files;
  const Folder folder = OpenedFolder(files, dir.Path());
  const std::size_t room = files.NameRoom(folder);
  auto par2Of = [](const std::string& base) {
    return [base](const std::string& name) {
      return name == base + ".par2" || (name.size() > base.size() + 9 &&
                                        name.compare(0, base.size() + 4, base + ".vol") == 0 &&
                                        name.compare(name.size() - 5, 5, ".par2") == 0);
    };
  };
  for (const std::string& base :
       {std::string("d"), Times("b", room - 30), Times("あ", (room - 30) / 3)}) {
    for (const std::string& target :
         {base + ".par2", base + ".vol00+01.par2", base + ".vol1234+5678.par2"}) {
      SCOPED_TRACE(std::to_string(target.size()) + " bytes, " + target.substr(base.size()));
      if (target.size() > room) continue;
      File file;
      std::string temp;
      ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, target, file, temp)));
      EXPECT_TRUE(IsTemporaryOf(temp, base, par2Of(base)));
      const std::string another = OtherInTheMiddle(base);
      EXPECT_FALSE(IsTemporaryOf(temp, another, par2Of(another))) << "another set's";
      EXPECT_FALSE(IsTemporaryOf(temp, base, [](const std::string&) { return false; }));
      EXPECT_FALSE(IsTemporaryOf(target, base, par2Of(base))) << "the file itself";
      file.Close();
      EXPECT_TRUE(Succeeded(files.Delete(folder, temp)));
    }
  }
}

TEST(Utf8CharacterEnd, StepsOverWholeCharactersOnly) {
  struct Row {
    const char* what;
    std::string text;
    std::size_t at, end;
  } rows[] = {
      {"ASCII", "ab", 0, 1},
      {"two bytes", "\xC3\xA9x", 0, 2},
      {"three bytes", "x\xE3\x81\x82", 1, 4},
      {"four bytes", "\xF0\x9D\x84\x9Ex", 0, 4},
      {"at the end", "ab", 2, 2},
      {"past the end", "ab", 5, 2},
      {"a continuation byte alone", "\x81\x82", 0, 1},
      {"cut short by the end", "\xE3\x81", 0, 1},
      {"cut short by another character",
       "\xE3\x81"
       "a",
       0, 1},
      {"an overlong form", "\xC0\x80", 0, 1},
      {"an overlong three bytes", "\xE0\x80\x80", 0, 1},
      {"a surrogate", "\xED\xA0\x80", 0, 1},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 1},
      {"no lead byte", "\xFF", 0, 1},
  };
  for (const Row& row : rows) EXPECT_EQ(Utf8CharacterEnd(row.text, row.at), row.end) << row.what;
}

}  // namespace
}  // namespace kestrane
