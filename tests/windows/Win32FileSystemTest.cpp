// The Win32 file services: folders held open, exclusive opens, temporaries,
// putting files in place, locks, and the path and code-page rules of Windows
// builds.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <vector>

#include "CodePage.h"
#include "PieceSet.h"
#include "Win32FileSystem.h"
#include "WindowsTestSupport.h"

namespace kestrane {
namespace {

using test::JapaneseCodePage;
using test::kOk;
using test::Pattern;
using test::Win32Error;

// Holds the test's folder open through the services under test. The tests mix calls on `files_`
// with plain Win32 calls, which play the part of another program.
class Win32FileSystemTest : public test::WindowsFolderTest {
 protected:
  void SetUp() override {
    // The base fixture's set-up runs first, since the folder opened next is the one it provides.
    WindowsFolderTest::SetUp();
    ASSERT_EQ(files_.OpenFolder(dir_, folder_), kOk) << dir_;
  }
  // The folder can't be removed while it is held.
  void TearDown() override {
    folder_.Close();
    WindowsFolderTest::TearDown();
  }

  // A handle of another opener, with the given share mode.
  HANDLE OpenElsewhere(const std::string& path, DWORD share = 0) {
    // The default share mode 0 shuts out every other opener. The result is INVALID_HANDLE_VALUE on
    // failure, and closing a good handle is up to the caller.
    return ::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  Win32FileSystem files_;
  Folder folder_;  // dir_, held for the test
};

TEST_F(Win32FileSystemTest, OpenReadTakesOnlyRegularFilesAndHoldsThemExclusively) {
  const std::string path = Path("source.bin");
  WriteFile(path, "abc");
  ASSERT_TRUE(::CreateDirectoryA(Path("sub").c_str(), nullptr));

  File file;
  EXPECT_EQ(files_.OpenRead(folder_, "missing.bin", file), Win32Error(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(files_.OpenRead(folder_, "sub", file), kOk) << "a folder";
  EXPECT_EQ(files_.OpenRead(folder_, "NUL", file), Win32Error(ERROR_NOT_SUPPORTED)) << "a device";
  // One File went through three failed opens, and none of them may leave it holding a handle.
  EXPECT_FALSE(file);

  {
    File first;
    ASSERT_EQ(files_.OpenRead(folder_, "source.bin", first), kOk);
    ASSERT_TRUE(first);
    File second;
    EXPECT_EQ(files_.OpenRead(folder_, "source.bin", second), Win32Error(ERROR_SHARING_VIOLATION))
        << "a second exclusive open";
    EXPECT_FALSE(second);
    HANDLE other = OpenElsewhere(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "share mode 0 keeps every other opener out";
    // Reached just when the expectation above failed. Without the close, the stray handle would
    // make the later opens fail too and hide the real cause.
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
  }
  {
    File again;
    EXPECT_EQ(files_.OpenRead(folder_, "source.bin", again), kOk) << "free again once closed";
    // A failed open leaves the File it was given closed, not holding the file.
    EXPECT_NE(files_.OpenRead(folder_, "missing.bin", again), kOk);
    EXPECT_FALSE(again);
  }

  HANDLE other = OpenElsewhere(path, FILE_SHARE_READ);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << "the failed open let go of the file";
  // The other handle shares reading, but an exclusive open allows no reader beside it, so the
  // order of the two opens makes no difference.
  EXPECT_NE(files_.OpenRead(folder_, "source.bin", file), kOk) << "held by another opener";
  ::CloseHandle(other);
}

TEST_F(Win32FileSystemTest, OpenFolderTakesFoldersByAnyOfTheirPaths) {
  WriteFile(Path("a"), "a");
  // The empty path and "." are relative to the current folder, so the test moves into its own
  // folder and goes back at the end. Windows keeps a process's current folder in use, and the
  // fixture couldn't remove it otherwise.
  char current[MAX_PATH + 1] = {};
  ASSERT_GT(::GetCurrentDirectoryA(sizeof current, current), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryA(dir_.c_str()));
  struct Case {
    std::string path;
    std::error_code error;
  };
  // The failures are told apart: a file where a folder is wanted, a last part that is missing, and
  // a missing folder further up the path.
  const std::vector<Case> cases{
      {dir_, kOk},
      {dir_ + "\\", kOk},
      {dir_ + "/", kOk},
      {"", kOk},  // the current folder
      {".", kOk},
      {Path("a"), Win32Error(ERROR_DIRECTORY)},
      {Path("missing"), Win32Error(ERROR_FILE_NOT_FOUND)},
      {Path("missing\\sub"), Win32Error(ERROR_PATH_NOT_FOUND)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.path + "\"");
    Folder folder;
    EXPECT_EQ(files_.OpenFolder(c.path, folder), c.error);
    EXPECT_EQ(folder.IsOpen(), !c.error);
    if (c.error) continue;
    // The path is kept as it was given, with its trailing separator or empty, and not made
    // absolute.
    EXPECT_EQ(folder.Path(), c.path);
    EXPECT_EQ(files_.Lookup(folder, "a"), kOk) << "names are in the folder opened";
  }

  // "C:" alone is the folder the drive was last in; as the folder part of
  // "C:\\NAME", it is the drive's root, both the folder held and the one
  // its names are in.
  const std::string drive = dir_.substr(0, 2);
  ASSERT_EQ(drive[1], ':') << dir_;
  Folder root;
  ASSERT_EQ(files_.OpenFolder(drive, root), kOk);
  // The current folder on this drive is the test's own and it does hold "a", so finding the name
  // would mean that the bare drive was taken as the current folder.
  EXPECT_NE(files_.Lookup(root, "a"), kOk) << "not the current folder of " << drive;
  // CreateFileA opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE byRoot =
      ::CreateFileA((drive + "\\").c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(byRoot, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION held{}, expected{};
  EXPECT_TRUE(::GetFileInformationByHandle(reinterpret_cast<HANDLE>(root.Native()), &held));
  EXPECT_TRUE(::GetFileInformationByHandle(byRoot, &expected));
  ::CloseHandle(byRoot);
  // Both handles are on the same volume, where equal file indexes mean the same folder. This
  // checks the handle itself, beyond the path that names are joined to.
  EXPECT_EQ(held.nFileIndexLow, expected.nFileIndexLow);
  EXPECT_EQ(held.nFileIndexHigh, expected.nFileIndexHigh);
  ASSERT_TRUE(::SetCurrentDirectoryA(current));
}

// A held folder can't be renamed or removed by anyone, while files inside it can still be made,
// renamed and deleted, both by other programs and through the Folder.
TEST_F(Win32FileSystemTest, AHeldFolderStaysWhereItIsAndItsFilesChangeFreely) {
  const std::string path = Path("set");
  const std::string moved = Path("moved");
  ASSERT_TRUE(::CreateDirectoryA(path.c_str(), nullptr));
  Folder held, again;
  ASSERT_EQ(files_.OpenFolder(path, held), kOk);
  ASSERT_EQ(files_.OpenFolder(path, again), kOk) << "a second run may hold it too";

  EXPECT_FALSE(::MoveFileExA(path.c_str(), moved.c_str(), 0)) << "renamed while held";
  EXPECT_FALSE(::RemoveDirectoryA(path.c_str())) << "deleted while held";
  EXPECT_NE(::GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);

  // Another program's files come and go in it.
  WriteFile(path + "\\other", "other");
  EXPECT_TRUE(::MoveFileExA((path + "\\other").c_str(), (path + "\\renamed").c_str(), 0));
  EXPECT_TRUE(::DeleteFileA((path + "\\renamed").c_str()));

  // And so do ours, through the folder.
  File file;
  std::string temporary;
  // The order in which a file is put in place: write under a temporary name, close it, then
  // rename. The temporary is open exclusively, so the close has to come before the rename.
  ASSERT_EQ(files_.CreateTemporary(held, "report.D00", file, temporary), kOk);
  ASSERT_EQ(files_.WriteAll(file, "piece", 5), kOk);
  ASSERT_EQ(file.Close(), kOk);
  EXPECT_EQ(files_.Rename(held, temporary, "report.D00"), kOk);
  EXPECT_EQ(ReadFile(path + "\\report.D00"), "piece");
  std::string aside;
  // KeepAside gives the file a second name by a hard link and leaves the first one alone. That is
  // why both names exist afterwards and each needs its own delete before the folder is empty.
  EXPECT_EQ(files_.KeepAside(held, "report.D00", aside), kOk);
  EXPECT_EQ(files_.Delete(held, aside), kOk);
  EXPECT_EQ(files_.Delete(held, "report.D00"), kOk);
  std::vector<std::string> names;
  EXPECT_EQ(files_.ListFolder(held, names), kOk);
  EXPECT_TRUE(names.empty());

  held.Close();
  // Two handles were opened on the folder, and closing one of them isn't enough to let it move.
  EXPECT_FALSE(::MoveFileExA(path.c_str(), moved.c_str(), 0)) << "the other handle holds it still";
  again.Close();
  EXPECT_TRUE(::MoveFileExA(path.c_str(), moved.c_str(), 0)) << "free once nobody holds it";
  EXPECT_TRUE(::RemoveDirectoryA(moved.c_str()));
}

struct EntryPathCase {
  const char* what;
  const char* folder;
  const char* path;  // of the entry "a"
  bool needs932;
};

class PathInTest : public ::testing::TestWithParam<EntryPathCase> {};

// Checks how a folder's path and an entry's name are joined: a separator is added unless the path
// is empty or already ends in one.
TEST_P(PathInTest, JoinsTheFoldersPathAndTheName) {
  const EntryPathCase& c = GetParam();
  if (c.needs932 && !JapaneseCodePage()) GTEST_SKIP() << "needs ANSI code page 932";
  Win32FileSystem files;
  // PathIn works on the path's text, so a Folder without a handle will do and none of these paths
  // has to exist.
  const Folder folder(files, kNoHandle, c.folder);
  EXPECT_EQ(Win32FileSystem::PathIn(folder, "a"), c.path);
}

// A bare drive also gets a backslash. "C:a" would mean a file in the drive's current folder,
// whereas OpenFolder takes "C:" as the root, and the two have to agree.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathInTest,
    ::testing::Values(EntryPathCase{"current", "", "a", false},
                      EntryPathCase{"folder", "C:\\data", "C:\\data\\a", false},
                      EntryPathCase{"ends in backslash", "C:\\data\\", "C:\\data\\a", false},
                      EntryPathCase{"ends in slash", "C:/data/", "C:/data/a", false},
                      EntryPathCase{"drive", "C:", "C:\\a", false},
                      EntryPathCase{"root", "/", "/a", false},
                      EntryPathCase{"share", "\\\\host\\share", "\\\\host\\share\\a", false},
                      // 表 is 95 5C: its second byte is no separator.
                      EntryPathCase{"ends in double-byte", "C:\\\x95\x5c", "C:\\\x95\x5c\\a",
                                    true}),
    [](const auto& info) {
      // GoogleTest takes only letters, digits and underscores in the name of a parameterized test.
      std::string name = info.param.what;
      std::replace(name.begin(), name.end(), ' ', '_');
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST_F(Win32FileSystemTest, TemporariesAreHiddenNewAndNamedAfterTheirTarget) {
  struct Case {
    std::string folder, target;
  };
  // The second folder path ends in a slash, which must not find its way into the temporary's name.
  for (const Case& c : {Case{dir_, "report.D00"}, Case{dir_ + "/", "report.D01"}}) {
    SCOPED_TRACE(c.folder);
    Folder folder;
    ASSERT_EQ(files_.OpenFolder(c.folder, folder), kOk);
    std::string first, second;
    File a, b;
    ASSERT_EQ(files_.CreateTemporary(folder, c.target, a, first), kOk);
    // Asked for the same target while the first temporary is still open, so the names have to
    // differ.
    ASSERT_EQ(files_.CreateTemporary(folder, c.target, b, second), kOk);
    ASSERT_TRUE(a && b);
    EXPECT_NE(first, second);
    EXPECT_EQ(LastSeparator(first), std::string::npos) << "an entry name in the folder";
    // The target can be read back from the temporary's name, which is how a leftover is recognised
    // as belonging to report.D00.
    EXPECT_EQ(TemporaryTarget(first), c.target);
    EXPECT_TRUE(Hidden(Path(first))) << "in the target's folder";
    File probe;
    EXPECT_NE(files_.OpenRead(folder, first, probe), kOk) << "held while open";
    EXPECT_EQ(files_.WriteAll(a, "piece", 5), kOk);
    EXPECT_EQ(files_.Sync(a), kOk);
    EXPECT_EQ(a.Close(), kOk);
    EXPECT_EQ(ReadFile(Path(first)), "piece");
  }
  // A create that fails for any reason but a taken name fails at once, with
  // its reason.
  std::string name = "left over";
  File file;
  // Windows allows no "<" in a file name, so another suffix wouldn't help. The name starts out
  // filled to show that a failure clears it.
  EXPECT_EQ(files_.CreateTemporary(folder_, "a<b", file, name), Win32Error(ERROR_INVALID_NAME));
  EXPECT_FALSE(file);
  EXPECT_EQ(name, "");
}

// Hidden names come from a list of suffixes, so that a test can make one
// taken.
class ChosenSuffixes : public Win32FileSystem {
 public:
  std::vector<std::string> suffixes;
  std::size_t next = 0;

 protected:
  // Past the end of the list the last suffix is given again, so a list of one makes every further
  // try collide. `next` counts the tries.
  std::string HiddenSuffix() override { return suffixes[std::min(next++, suffixes.size() - 1)]; }
};

struct HiddenNameCase {
  const char* what;
  // Claims a hidden name for "report.D00", as CreateTemporary or KeepAside.
  std::error_code (*claim)(Win32FileSystem& files, const Folder& folder, std::string& name);
};

// Runs the same checks on CreateTemporary and KeepAside, which must pick hidden names by the same
// rules.
class HiddenNameTest : public Win32FileSystemTest,
                       public ::testing::WithParamInterface<HiddenNameCase> {};

TEST_P(HiddenNameTest, ATakenNameIsPassedOverForTheNext) {
  // KeepAside needs this file to link to; CreateTemporary would do without it.
  WriteFile(Path("report.D00"), "piece");
  ChosenSuffixes files;
  // The first claim uses up the first aaaaaa. The second claim draws the other aaaaaa, finds it
  // taken and goes on to bbbbbb, which makes three tries in all.
  files.suffixes = {"aaaaaa", "aaaaaa", "bbbbbb"};
  std::string first, second;
  ASSERT_EQ(GetParam().claim(files, folder_, first), kOk);
  EXPECT_EQ(first, ".report.D00.kestrane-aaaaaa");
  ASSERT_EQ(GetParam().claim(files, folder_, second), kOk);
  EXPECT_EQ(second, ".report.D00.kestrane-bbbbbb") << "aaaaaa is taken";
  EXPECT_EQ(files.next, 3u);

  // Now each try gives a name that exists. The claim must stop after a limited number of tries,
  // more than one, and report ERROR_FILE_EXISTS for both functions, although the hard link's own
  // error is a different one.
  files.suffixes = {"aaaaaa"};
  files.next = 0;
  std::string third;
  EXPECT_EQ(GetParam().claim(files, folder_, third), Win32Error(ERROR_FILE_EXISTS))
      << "every name tried is taken";
  EXPECT_GT(files.next, 1u);
  EXPECT_EQ(third, "");
}

INSTANTIATE_TEST_SUITE_P(
    Claims, HiddenNameTest,
    ::testing::Values(
        HiddenNameCase{"CreateTemporary",  // CREATE_NEW finds ERROR_FILE_EXISTS
                       [](Win32FileSystem& files, const Folder& folder, std::string& name) {
                         // The handle closes when the lambda returns, but the file stays on disk,
                         // so its name is still taken for the next claim.
                         File file;
                         return files.CreateTemporary(folder, "report.D00", file, name);
                       }},
        HiddenNameCase{"KeepAside",  // CreateHardLinkA finds ERROR_ALREADY_EXISTS
                       [](Win32FileSystem& files, const Folder& folder, std::string& name) {
                         return files.KeepAside(folder, "report.D00", name);
                       }}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Win32FileSystemTest, RenamePutsATemporaryInPlaceVisibleAndReplacing) {
  const std::string target = Path("report.ext");
  WriteFile(target, "old");
  std::string temporary;
  File file;
  ASSERT_EQ(files_.CreateTemporary(folder_, "report.ext", file, temporary), kOk);
  ASSERT_EQ(files_.WriteAll(file, "doc03", 5), kOk);
  ASSERT_EQ(file.Close(), kOk);

  ASSERT_EQ(files_.Rename(folder_, temporary, "report.ext"), kOk);
  EXPECT_EQ(ReadFile(target), "doc03");
  // The temporary was hidden, and the file must not stay so once it has its final name.
  EXPECT_FALSE(Hidden(target));
  EXPECT_FALSE(files_.Exists(folder_, temporary));

  // Opened with share mode 0, so the rename can't replace the target. It has to fail and leave the
  // old contents as they were.
  HANDLE held = OpenElsewhere(target);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  WriteFile(Path("other"), "new");
  EXPECT_NE(files_.Rename(folder_, "other", "report.ext"), kOk) << "the target is held elsewhere";
  ::CloseHandle(held);
  EXPECT_EQ(ReadFile(target), "doc03");
}

TEST_F(Win32FileSystemTest, ReadWriteAndCopyMoveExactlyTheBytesAsked) {
  const std::string bytes = Pattern(100000);
  WriteFile(Path("in"), bytes);
  File in;
  ASSERT_EQ(files_.OpenRead(folder_, "in", in), kOk);

  std::string part(300, '\0');
  std::size_t got = 0;
  // 300 bytes are asked for at 99900 in a file of 100000, so 100 come back, and that is a success.
  // Starting past the end is one too, with 0 bytes.
  ASSERT_EQ(files_.ReadAt(in, 99900, part.data(), part.size(), got), kOk);
  EXPECT_EQ(got, 100u) << "fewer only at the end";
  EXPECT_EQ(part.substr(0, got), bytes.substr(99900));
  ASSERT_EQ(files_.ReadAt(in, 200000, part.data(), part.size(), got), kOk);
  EXPECT_EQ(got, 0u);

  struct CopyCase {
    std::size_t buffer;
    std::uint64_t offset, length;
  };
  // The first case has a buffer that doesn't divide the length: 1000 bytes are 142 buffers of 7
  // and a rest of 6. The second copies the whole file, and the last ends exactly at the file's
  // end, 50000 + 50000.
  for (const CopyCase& c : {CopyCase{7, 13, 1000}, CopyCase{4096, 0, 100000},
                            CopyCase{Win32FileSystem::kDefaultBufferSize, 50000, 50000}}) {
    SCOPED_TRACE(c.buffer);
    files_.SetBufferSize(c.buffer);
    std::string name;
    File out;
    ASSERT_EQ(files_.CreateTemporary(folder_, "out", out, name), kOk);
    // Written first to show that Copy goes on from the output's write position and doesn't start
    // at its beginning.
    ASSERT_EQ(files_.WriteAll(out, "head", 4), kOk);
    std::vector<std::uint64_t> seen;
    auto progress = [&](std::uint64_t done) {
      seen.push_back(done);
      return true;
    };
    const CopyResult copied = files_.Copy(in, c.offset, out, c.length, progress);
    EXPECT_EQ(copied.status, CopyStatus::Ok);
    EXPECT_EQ(copied.error, kOk);
    ASSERT_EQ(out.Close(), kOk);
    EXPECT_EQ(ReadFile(Path(name)), "head" + bytes.substr(c.offset, c.length));
    ASSERT_FALSE(seen.empty());
    // Progress reports the running total, so the values may not fall and the last one is the full
    // length.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), c.length);
  }

  // With 10-byte buffers, 1000 bytes would take many rounds. The callback returns true twice and
  // false on its third call, which must end the copy without a fourth.
  files_.SetBufferSize(10);
  std::string name;
  File out;
  ASSERT_EQ(files_.CreateTemporary(folder_, "out", out, name), kOk);
  int calls = 0;
  EXPECT_EQ(files_.Copy(in, 0, out, 1000, [&](std::uint64_t) { return ++calls < 3; }).status,
            CopyStatus::Cancelled);
  EXPECT_EQ(calls, 3);
  // 99990 + 20 goes 10 bytes past the end. Copy treats that as a failure, unlike ReadAt, which
  // reports a short count.
  const CopyResult shortRead = files_.Copy(in, 99990, out, 20, {});
  EXPECT_EQ(shortRead.status, CopyStatus::ReadFailed) << "the source ends before the run does";
  EXPECT_EQ(shortRead.error, Win32Error(ERROR_HANDLE_EOF));
}

// The read covers offsets 1 and 2. If it moved the write position to 3, the next write would give
// "abcghf" instead of adding "gh" at the end.
TEST_F(Win32FileSystemTest, ReadAtLeavesTheWritePositionAlone) {
  std::string name;
  File file;
  ASSERT_EQ(files_.CreateTemporary(folder_, "x", file, name), kOk);
  ASSERT_EQ(files_.WriteAll(file, "abcdef", 6), kOk);
  char two[2];
  std::size_t got = 0;
  ASSERT_EQ(files_.ReadAt(file, 1, two, 2, got), kOk);
  EXPECT_EQ(std::string(two, got), "bc");
  ASSERT_EQ(files_.WriteAll(file, "gh", 2), kOk);
  ASSERT_EQ(file.Close(), kOk);
  EXPECT_EQ(ReadFile(Path(name)), "abcdefgh");
}

TEST_F(Win32FileSystemTest, StatGivesSizeKindAndIdentity) {
  WriteFile(Path("a"), "12345");
  WriteFile(Path("b"), "1");
  ASSERT_TRUE(::CreateDirectoryA(Path("sub").c_str(), nullptr));
  FileInfo byName, byHandle, other, folder;
  ASSERT_EQ(files_.StatAt(folder_, "a", byName), kOk);
  File a;
  ASSERT_EQ(files_.OpenRead(folder_, "a", a), kOk);
  ASSERT_EQ(files_.Stat(a, byHandle), kOk);
  ASSERT_EQ(files_.StatAt(folder_, "b", other), kOk);
  ASSERT_EQ(files_.StatAt(folder_, "sub", folder), kOk);

  EXPECT_TRUE(byName.regular);
  EXPECT_EQ(byName.size, 5u);
  // The identity belongs to the file and not to the way it was reached, so it can tell whether two
  // paths lead to the same file.
  EXPECT_EQ(byName.id, byHandle.id) << "the same file by name and by handle, even while held";
  EXPECT_NE(byName.id, other.id);
  EXPECT_FALSE(folder.regular);
  EXPECT_TRUE(folder.folder);
  EXPECT_EQ(files_.StatAt(folder_, "missing", other), Win32Error(ERROR_FILE_NOT_FOUND));
  FileInfo device;
  // A device can be described without an error, it just isn't regular. OpenRead turns the same
  // name down.
  ASSERT_EQ(files_.StatAt(folder_, "NUL", device), kOk);
  EXPECT_FALSE(device.regular);
}

TEST_F(Win32FileSystemTest, DeleteAndDeleteIfUnheldLeaveHeldFilesAndFolders) {
  WriteFile(Path("piece"), "x");
  ASSERT_TRUE(::CreateDirectoryA(Path("folder").c_str(), nullptr));
  EXPECT_EQ(files_.Delete(folder_, "missing"), Win32Error(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(files_.Delete(folder_, "folder"), kOk);
  EXPECT_TRUE(files_.Exists(folder_, "folder"));

  {
    // The File holds the piece exclusively until the block ends; then the same call goes through.
    File held;
    ASSERT_EQ(files_.OpenRead(folder_, "piece", held), kOk);
    EXPECT_EQ(files_.DeleteIfUnheld(folder_, "piece"), Win32Error(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(files_.Exists(folder_, "piece"));
  }
  EXPECT_EQ(files_.DeleteIfUnheld(folder_, "piece"), kOk);
  EXPECT_FALSE(files_.Exists(folder_, "piece"));
  WriteFile(Path("piece"), "x");
  EXPECT_EQ(files_.Delete(folder_, "piece"), kOk);
}

// Names are matched literally, and the listing leaves out nothing, not even hidden temporaries or
// folders.
TEST_F(Win32FileSystemTest, LookupAndListFolderSeeEveryEntryButNoPattern) {
  WriteFile(Path("a.D00"), "");
  WriteFile(Path("B.ext"), "");
  std::string temporary;
  File hidden;
  ASSERT_EQ(files_.CreateTemporary(folder_, "a.D01", hidden, temporary), kOk);
  ASSERT_TRUE(::CreateDirectoryA(Path("sub").c_str(), nullptr));

  EXPECT_EQ(files_.Lookup(folder_, "a.D00"), kOk);
  EXPECT_EQ(files_.Lookup(folder_, "sub"), kOk);
  EXPECT_EQ(files_.Lookup(folder_, "B.ext"), kOk);
  EXPECT_EQ(files_.Lookup(folder_, "c.D00"), Win32Error(ERROR_FILE_NOT_FOUND));
  // a.D00 exists and would match this pattern and the next, so a lookup that took wildcards would
  // wrongly succeed.
  EXPECT_EQ(files_.Lookup(folder_, "*.D00"), Win32Error(ERROR_INVALID_NAME))
      << "a pattern names no entry";
  EXPECT_FALSE(files_.Exists(folder_, "a.D0?"));

  for (const std::string& path : {dir_, dir_ + "\\", dir_ + "/"}) {
    SCOPED_TRACE(path);
    Folder folder;
    ASSERT_EQ(files_.OpenFolder(path, folder), kOk);
    std::vector<std::string> names;
    ASSERT_EQ(files_.ListFolder(folder, names), kOk);
    std::sort(names.begin(), names.end());
    // The "." and ".." that Windows lists in a folder are not among the entries. Both lists are
    // sorted, because the temporary's place depends on its random part and the listing's order
    // isn't fixed.
    std::vector<std::string> expected{"B.ext", "a.D00", "sub", temporary};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
  }
}

// The lock is a hidden file held open, and whoever has the handle has the lock. No process id or
// contents are involved.
TEST_F(Win32FileSystemTest, ALockIsHeldOnceAndGoesAwayWithItsHolder) {
  const std::string name = ".report.kestrane.lock";
  File lock;
  LockResult result = files_.AcquireLock(folder_, name, lock);
  ASSERT_EQ(result.state, LockState::Held);
  EXPECT_EQ(result.error, kOk);
  EXPECT_TRUE(lock);
  EXPECT_TRUE(Hidden(Path(name)));

  // A second file system object with its own folder handle stands for another run. Sharing is
  // checked for each open, so one process is enough to show the conflict.
  Win32FileSystem second;
  Folder secondFolder;
  ASSERT_EQ(second.OpenFolder(dir_, secondFolder), kOk);
  File secondLock;
  result = second.AcquireLock(secondFolder, name, secondLock);
  EXPECT_EQ(result.state, LockState::Busy);
  EXPECT_EQ(result.error, Win32Error(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(secondLock);

  files_.ReleaseLock(folder_, lock, name);
  EXPECT_FALSE(lock);
  // Releasing closes the handle and the file disappears with it, so the name is free for the
  // second holder right away.
  EXPECT_FALSE(files_.Exists(folder_, name)) << "the lock file goes with its handle";
  EXPECT_EQ(second.AcquireLock(secondFolder, name, secondLock).state, LockState::Held);
  second.ReleaseLock(secondFolder, secondLock, name);

  // The backslash leads into a folder that doesn't exist. That must come out as a failure and not
  // as a busy lock, which a caller might wait for.
  result = files_.AcquireLock(folder_, "missing\\.x.kestrane.lock", lock);
  EXPECT_EQ(result.state, LockState::Failed) << "a folder that is not there is no other holder";
  EXPECT_EQ(result.error, Win32Error(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(lock);
}

// Opening a folder as the lock file gives ERROR_ACCESS_DENIED, the same code as a folder that
// refuses new files. The state must still be Failed, since this folder does take files.
TEST_F(Win32FileSystemTest, AFolderAtTheLockNameIsNoLockAndNoReadOnlyFolder) {
  const std::string name = ".report.kestrane.lock";
  ASSERT_TRUE(::CreateDirectoryA(Path(name).c_str(), nullptr));
  File lock;
  const LockResult result = files_.AcquireLock(folder_, name, lock);
  EXPECT_EQ(result.state, LockState::Failed);
  EXPECT_EQ(result.error, Win32Error(ERROR_ACCESS_DENIED)) << "said as the open gives it";
  EXPECT_FALSE(lock);
  FileInfo info;
  EXPECT_EQ(files_.StatAt(folder_, name, info), kOk);
  EXPECT_TRUE(info.folder) << "left as it was";
}

// The lock file's open fails with a chosen reason, and the folder may refuse
// a new file, as a CD or a folder without the right to write does.
class FailingLockOpen : public Win32FileSystem {
 public:
  DWORD lockError = NO_ERROR;
  bool folderTakesFiles = true;

 protected:
  // Picks out two opens and passes the rest on. The lock's open is known by
  // FILE_FLAG_DELETE_ON_CLOSE, and the check whether the folder takes files by asking for
  // FILE_ADD_FILE alone. Other opens, such as the folder's own, reach the real file system.
  std::error_code OpenPath(const std::string& path, std::uint32_t access, std::uint32_t share,
                           std::uint32_t disposition, std::uint32_t flags,
                           NativeHandle& handle) override {
    // Set first, so that the made-up failures leave the caller without a handle.
    handle = kNoHandle;
    if (flags & FILE_FLAG_DELETE_ON_CLOSE) return Win32Error(lockError);
    if (access == FILE_ADD_FILE && !folderTakesFiles) return Win32Error(ERROR_ACCESS_DENIED);
    return Win32FileSystem::OpenPath(path, access, share, disposition, flags, handle);
  }
};

// The code the lock's open fails with, whether the folder takes new files, and the state
// AcquireLock has to conclude from the two.
struct LockCase {
  const char* what;
  DWORD error;
  bool folderTakesFiles;
  LockState state;
};

class LockStateTest : public Win32FileSystemTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockStateTest, TheReasonAndTheFolderDecide) {
  const LockCase& c = GetParam();
  FailingLockOpen files;
  files.lockError = c.error;
  files.folderTakesFiles = c.folderTakesFiles;
  Folder folder;
  ASSERT_EQ(files.OpenFolder(dir_, folder), kOk);
  File lock;
  const LockResult result = files.AcquireLock(folder, ".report.kestrane.lock", lock);
  EXPECT_EQ(result.state, c.state);
  // The folder check helps to choose the state, but the error handed back is still the one from
  // the lock's open.
  EXPECT_EQ(result.error, Win32Error(c.error)) << "the open's own reason";
  EXPECT_FALSE(lock);
}

// ERROR_ACCESS_DENIED appears twice because it is ambiguous: with a folder that refuses files it
// means FolderReadOnly, otherwise Failed. In the last row the folder refuses files too, but a lack
// of memory says nothing about the folder, so the state stays Failed.
INSTANTIATE_TEST_SUITE_P(
    Reasons, LockStateTest,
    ::testing::Values(
        LockCase{"held_by_another_run", ERROR_SHARING_VIOLATION, true, LockState::Busy},
        LockCase{"locked_by_another_run", ERROR_LOCK_VIOLATION, true, LockState::Busy},
        LockCase{"write_protected_medium", ERROR_WRITE_PROTECT, true, LockState::FolderReadOnly},
        LockCase{"folder_refuses_new_files", ERROR_ACCESS_DENIED, false, LockState::FolderReadOnly},
        LockCase{"denied_in_a_folder_that_takes_files", ERROR_ACCESS_DENIED, true,
                 LockState::Failed},
        LockCase{"no_memory", ERROR_NOT_ENOUGH_MEMORY, false, LockState::Failed}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Win32FileSystemTest, ErrorTextNamesTheReason) {
  const std::string text = files_.ErrorText(Win32Error(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(text, files_.ErrorText(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(text.empty());
  // Windows ends its own message texts with a line break, which would split the line the text is
  // put into.
  EXPECT_NE(text.back(), '\n');
  // With MB_ERR_INVALID_CHARS the call returns 0 for text that isn't valid UTF-8. No output buffer
  // is given, so it just counts.
  EXPECT_GT(::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                  static_cast<int>(text.size()), nullptr, 0),
            0)
      << "the program's text is UTF-8: " << text;
}

// Path rules of Windows builds.

struct SeparatorCase {
  const char* what;
  const char* path;
  std::size_t at;  // npos: none
  bool needs932;
};

class LastSeparatorTest : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(LastSeparatorTest, FindsTheLastWholeSeparator) {
  const SeparatorCase& c = GetParam();
  if (c.needs932 && !JapaneseCodePage()) GTEST_SKIP() << "needs ANSI code page 932";
  EXPECT_EQ(LastSeparator(c.path), c.at);
}

// In "second byte 5C" the bytes at offsets 4 and 6 look like backslashes but belong to double-byte
// characters, so the answer is 2. A plain search from the end would stop at 6. In the last row the
// real separator follows such a byte directly.
INSTANTIATE_TEST_SUITE_P(
    Paths, LastSeparatorTest,
    ::testing::Values(SeparatorCase{"backslash", "C:\\data\\report.doc", 7, false},
                      SeparatorCase{"slash", "C:\\data/report.doc", 7, false},
                      SeparatorCase{"none", "report.doc", std::string::npos, false},
                      SeparatorCase{"root", "\\report.doc", 0, false},
                      SeparatorCase{"ends in one", "C:\\data\\", 7, false},
                      // 表 is 95 5C and ソ is 83 5C in code page 932.
                      SeparatorCase{"second byte 5C", "C:\\\x95\x5c\x83\x5c.txt", 2, true},
                      SeparatorCase{"after double-byte folder", "\x95\x5c\\x", 2, true}),
    [](const auto& info) {
      std::string name = info.param.what;
      std::replace(name.begin(), name.end(), ' ', '_');
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// A path and the parts it must split into. `dir` leaves out the separator after it, so it can't
// always be opened as it is; `folder` is the form that can.
struct WindowsPathCase {
  const char* what;
  const char* path;
  const char* dir;
  const char* base;
  const char* ext;
  const char* firstPiece;  // the name every message shows
  const char* folder;      // what the file services open
  bool needs932;
};

class WindowsSplitPathTest : public ::testing::TestWithParam<WindowsPathCase> {};

TEST_P(WindowsSplitPathTest, SplitsAtEitherSeparatorAndJoinsWithTheOneUsed) {
  const WindowsPathCase& c = GetParam();
  if (c.needs932 && !JapaneseCodePage()) GTEST_SKIP() << "needs ANSI code page 932";
  const PathTriple t = SplitPath(c.path);
  // Every row has a separator or a drive, so each one counts as having a folder part, even where
  // `dir` is empty.
  EXPECT_TRUE(t.hasDir);
  EXPECT_EQ(t.dir, c.dir);
  EXPECT_EQ(t.base, c.base);
  EXPECT_EQ(t.ext, c.ext);
  EXPECT_EQ(t.PieceName(0), c.firstPiece);
  EXPECT_EQ(t.Folder(), c.folder);
}

// "C:\\report.doc" and "C:report.doc" have the same `dir`, "C:", but different folders: the root,
// opened as "C:", and the drive's current folder, opened as "C:.". Likewise "\\report.doc" has an
// empty `dir` but opens "\\". In "dot in folder" the dot comes before the last separator and
// starts no extension.
INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsSplitPathTest,
    ::testing::Values(
        WindowsPathCase{"plain", "C:\\data\\report.doc", "C:\\data", "report", "doc",
                        "C:\\data\\report.D00", "C:\\data", false},
        WindowsPathCase{"drive root", "C:\\report.doc", "C:", "report", "doc", "C:\\report.D00",
                        "C:", false},
        WindowsPathCase{"root of the current drive", "\\report.doc", "", "report", "doc",
                        "\\report.D00", "\\", false},
        WindowsPathCase{"drive relative", "C:report.doc", "C:", "report", "doc", "C:report.D00",
                        "C:.", false},
        WindowsPathCase{"drive relative, lower case", "d:a.b.c", "d:", "a.b", "c", "d:a.b.D00",
                        "d:.", false},
        WindowsPathCase{"long path", "\\\\?\\Z:\\data\\r.doc", "\\\\?\\Z:\\data", "r", "doc",
                        "\\\\?\\Z:\\data\\r.D00", "\\\\?\\Z:\\data", false},
        WindowsPathCase{"network share", "\\\\server\\share\\r.doc", "\\\\server\\share", "r",
                        "doc", "\\\\server\\share\\r.D00", "\\\\server\\share", false},
        WindowsPathCase{"slashes", "C:/data/r.doc", "C:/data", "r", "doc", "C:/data/r.D00",
                        "C:/data", false},
        WindowsPathCase{"mixed, the last one joins", "C:/data\\sub/a.tar.gz", "C:/data\\sub",
                        "a.tar", "gz", "C:/data\\sub/a.tar.D00", "C:/data\\sub", false},
        WindowsPathCase{"dot in folder", "C:\\backup.old\\notes", "C:\\backup.old", "notes", "",
                        "C:\\backup.old\\notes.D00", "C:\\backup.old", false},
        WindowsPathCase{"ends in separator", "C:\\data\\", "C:\\data", "", "", "C:\\data\\.D00",
                        "C:\\data", false},
        WindowsPathCase{"double-byte name", "C:\\\x95\x5c\\\x83\x5c\x8e\x91.txt", "C:\\\x95\x5c",
                        "\x83\x5c\x8e\x91", "txt", "C:\\\x95\x5c\\\x83\x5c\x8e\x91.D00",
                        "C:\\\x95\x5c", true}),
    [](const auto& info) {
      std::string name = info.param.what;
      // These labels have commas as well as spaces, so anything but a letter or digit is replaced.
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(Win32CodePageTest, ConvertsOnWindowsTablesExactly) {
  EXPECT_EQ(ToCodePage932("表ソ.txt"), std::optional<std::string>("\x95\x5c\x83\x5c.txt"));
  EXPECT_EQ(FromCodePage932("\x95\x5c\x83\x5c"), std::optional<std::string>("表ソ"));
  EXPECT_EQ(ToCodePage932("caf\xc3\xa9"), std::nullopt) << "é has no code page 932 form";
  EXPECT_EQ(ToCodePage932("\xff"), std::nullopt) << "not UTF-8";
  EXPECT_EQ(FromCodePage932("\x81"), std::nullopt) << "a lead byte alone";
  // An empty text converts to an empty text, which is not the same as nullopt, the sign of a
  // failed conversion.
  EXPECT_EQ(ToCodePage932(""), std::optional<std::string>(""));
}

TEST(Win32CodePageTest, NamesComeFromTheAnsiCodePage) {
  // Plain ASCII reads the same in the ANSI code pages used here, so this is checked before the
  // test may be skipped.
  EXPECT_EQ(NameToUtf8("report.doc"), std::optional<std::string>("report.doc"));
  if (!JapaneseCodePage()) GTEST_SKIP() << "needs ANSI code page 932";
  EXPECT_EQ(NameToUtf8("\x95\x5c\x83\x5c.txt"), std::optional<std::string>("表ソ.txt"));
  EXPECT_EQ(NameToUtf8("\x81"), std::nullopt);
}

TEST(Win32CodePageTest, WideNamesTakeTheirExactFormOrNone) {
  // In each code page, a character it lacks has no form: a look-alike
  // ("café" as "cafe", "Ωmega" as "Omega") would name another file.
  struct Case {
    // The ANSI code page the row applies to, or 0 for a row that holds under any of them.
    unsigned codePage;
    std::wstring wide;
    std::optional<std::string> ansi;
  };
  const std::vector<Case> cases{
      {932, L"report.doc", "report.doc"},
      {932, L"\u8868\u30bd.txt", "\x95\x5c\x83\x5c.txt"},  // 表ソ
      {932, L"\u03a9mega.txt", "\x83\xb6mega.txt"},        // Ω is in 932
      {932, L"caf\u00e9.txt", std::nullopt},               // é is not
      {932, L"\uff5e", "\x81\x60"},                        // ～
      {932, L"\u301c", std::nullopt},                      // 〜, shown as ～ by best fit
      {1252, L"caf\u00e9.txt", "caf\xe9.txt"},
      {1252, L"\u03a9mega.txt", std::nullopt},
      {1252, L"\u8868.txt", std::nullopt},
      {0, L"", ""},
      {0, std::wstring{L'a', wchar_t{0xd800}, L'b'}, std::nullopt},  // half a surrogate pair
  };
  for (const Case& c : cases) {
    // WideToAnsi uses the system's own code page, so a single run can check just the rows for that
    // page and those marked 0.
    if (c.codePage != 0 && c.codePage != ::GetACP()) continue;
    EXPECT_EQ(WideToAnsi(c.wide), c.ansi)
        << "code page " << c.codePage << ", case " << (&c - cases.data());
  }
  // UTF-8 has a form for every whole character, whatever the code page. Half a surrogate pair is
  // not a character and gives none.
  EXPECT_EQ(WideToUtf8(L"caf\u00e9"), std::optional<std::string>("caf\xc3\xa9"));
  EXPECT_EQ(WideToUtf8(std::wstring{wchar_t{0xdc00}}), std::nullopt);
}

}  // namespace
}  // namespace kestrane
