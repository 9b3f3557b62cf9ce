// The Win32 file services: exclusive opens, temporaries, putting files in
// place, locks, and the path and code-page rules of Windows builds.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "CodePage.h"
#include "PieceSet.h"
#include "Win32FileSystem.h"
#include "WindowsTestSupport.h"

namespace kestrane {
namespace {

using test::JapaneseCodePage;
using test::Pattern;

class Win32FileSystemTest : public test::WindowsFolderTest {
 protected:
  // A handle of another opener, with the given share mode.
  HANDLE OpenElsewhere(const std::string& path, DWORD share = 0) {
    return ::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  Win32FileSystem files_;
};

TEST_F(Win32FileSystemTest, OpenReadTakesOnlyRegularFilesAndHoldsThemExclusively) {
  const std::string path = Path("source.bin");
  WriteFile(path, "abc");

  EXPECT_FALSE(files_.OpenRead(Path("missing.bin")));
  EXPECT_EQ(files_.LastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(files_.OpenRead(dir_)) << "a folder";
  EXPECT_FALSE(files_.OpenRead("NUL")) << "a device";
  EXPECT_EQ(files_.LastError(), ERROR_NOT_SUPPORTED);

  {
    File first = files_.OpenRead(path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(files_.OpenRead(path)) << "a second exclusive open";
    EXPECT_EQ(files_.LastError(), ERROR_SHARING_VIOLATION);
    HANDLE other = OpenElsewhere(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "share mode 0 keeps every other opener out";
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
  }
  EXPECT_TRUE(files_.OpenRead(path)) << "free again once closed";

  HANDLE other = OpenElsewhere(path, FILE_SHARE_READ);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(files_.OpenRead(path)) << "held by another opener";
  ::CloseHandle(other);
}

TEST_F(Win32FileSystemTest, TemporariesAreHiddenNewAndNamedAfterTheirTarget) {
  for (const std::string& target : {Path("report.D00"), dir_ + "/report.D01"}) {
    SCOPED_TRACE(target);
    std::string first, second;
    File a = files_.CreateTemporary(target, first);
    File b = files_.CreateTemporary(target, second);
    ASSERT_TRUE(a && b);
    EXPECT_NE(first, second);
    const std::size_t at = LastSeparator(first);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(first.substr(0, at), dir_) << "in the target's folder";
    EXPECT_EQ(TemporaryTarget(first.substr(at + 1)), target.substr(target.size() - 10));
    EXPECT_TRUE(Hidden(first));
    EXPECT_FALSE(files_.OpenRead(first)) << "held while open";
    EXPECT_TRUE(files_.WriteAll(a, "piece", 5));
    EXPECT_TRUE(files_.Sync(a));
    EXPECT_TRUE(a.Close());
    EXPECT_EQ(ReadFile(first), "piece");
  }
  std::string name;
  EXPECT_FALSE(files_.CreateTemporary(Path("no such folder\\x.D00"), name));
  EXPECT_EQ(files_.LastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Win32FileSystemTest, RenamePutsATemporaryInPlaceVisibleAndReplacing) {
  const std::string target = Path("report.ext");
  WriteFile(target, "old");
  std::string temporary;
  File file = files_.CreateTemporary(target, temporary);
  ASSERT_TRUE(file);
  ASSERT_TRUE(files_.WriteAll(file, "doc03", 5));
  ASSERT_TRUE(file.Close());

  ASSERT_TRUE(files_.Rename(temporary, target));
  EXPECT_EQ(ReadFile(target), "doc03");
  EXPECT_FALSE(Hidden(target));
  EXPECT_FALSE(files_.Exists(temporary));

  HANDLE held = OpenElsewhere(target);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  WriteFile(Path("other"), "new");
  EXPECT_FALSE(files_.Rename(Path("other"), target)) << "the target is held elsewhere";
  ::CloseHandle(held);
  EXPECT_EQ(ReadFile(target), "doc03");
}

TEST_F(Win32FileSystemTest, ReadWriteAndCopyMoveExactlyTheBytesAsked) {
  const std::string bytes = Pattern(100000);
  WriteFile(Path("in"), bytes);
  File in = files_.OpenRead(Path("in"));
  ASSERT_TRUE(in);

  std::string part(300, '\0');
  std::size_t got = 0;
  ASSERT_TRUE(files_.ReadAt(in, 99900, part.data(), part.size(), got));
  EXPECT_EQ(got, 100u) << "fewer only at the end";
  EXPECT_EQ(part.substr(0, got), bytes.substr(99900));
  ASSERT_TRUE(files_.ReadAt(in, 200000, part.data(), part.size(), got));
  EXPECT_EQ(got, 0u);

  struct CopyCase {
    std::size_t buffer;
    std::uint64_t offset, length;
  };
  for (const CopyCase& c : {CopyCase{7, 13, 1000}, CopyCase{4096, 0, 100000},
                            CopyCase{Win32FileSystem::kDefaultBufferSize, 50000, 50000}}) {
    SCOPED_TRACE(c.buffer);
    files_.SetBufferSize(c.buffer);
    std::string name;
    File out = files_.CreateTemporary(Path("out"), name);
    ASSERT_TRUE(out);
    ASSERT_TRUE(files_.WriteAll(out, "head", 4));
    std::vector<std::uint64_t> seen;
    auto progress = [&](std::uint64_t done) {
      seen.push_back(done);
      return true;
    };
    EXPECT_EQ(files_.Copy(in, c.offset, out, c.length, progress), CopyStatus::Ok);
    ASSERT_TRUE(out.Close());
    EXPECT_EQ(ReadFile(name), "head" + bytes.substr(c.offset, c.length));
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), c.length);
  }

  files_.SetBufferSize(10);
  std::string name;
  File out = files_.CreateTemporary(Path("out"), name);
  int calls = 0;
  EXPECT_EQ(files_.Copy(in, 0, out, 1000, [&](std::uint64_t) { return ++calls < 3; }),
            CopyStatus::Cancelled);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(files_.Copy(in, 99990, out, 20, {}), CopyStatus::ReadFailed)
      << "the source ends before the run does";
}

TEST_F(Win32FileSystemTest, ReadAtLeavesTheWritePositionAlone) {
  std::string name;
  File file = files_.CreateTemporary(Path("x"), name);
  ASSERT_TRUE(files_.WriteAll(file, "abcdef", 6));
  char two[2];
  std::size_t got = 0;
  ASSERT_TRUE(files_.ReadAt(file, 1, two, 2, got));
  EXPECT_EQ(std::string(two, got), "bc");
  ASSERT_TRUE(files_.WriteAll(file, "gh", 2));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadFile(name), "abcdefgh");
}

TEST_F(Win32FileSystemTest, StatGivesSizeKindAndIdentity) {
  WriteFile(Path("a"), "12345");
  WriteFile(Path("b"), "1");
  FileInfo byName, byHandle, other, folder;
  ASSERT_TRUE(files_.StatPath(Path("a"), byName));
  File a = files_.OpenRead(Path("a"));
  ASSERT_TRUE(files_.Stat(a, byHandle));
  ASSERT_TRUE(files_.StatPath(dir_ + "/b", other));
  ASSERT_TRUE(files_.StatPath(dir_, folder));

  EXPECT_TRUE(byName.regular);
  EXPECT_EQ(byName.size, 5u);
  EXPECT_EQ(byName.id, byHandle.id) << "the same file by name and by handle, even while held";
  EXPECT_NE(byName.id, other.id);
  EXPECT_FALSE(folder.regular);
  EXPECT_FALSE(files_.StatPath(Path("missing"), other));
  FileInfo device;
  ASSERT_TRUE(files_.StatPath("NUL", device));
  EXPECT_FALSE(device.regular);
}

TEST_F(Win32FileSystemTest, DeleteAndDeleteIfUnheldLeaveHeldFilesAndFolders) {
  WriteFile(Path("piece"), "x");
  ASSERT_TRUE(::CreateDirectoryA(Path("folder").c_str(), nullptr));
  EXPECT_FALSE(files_.Delete(Path("missing")));
  EXPECT_FALSE(files_.Delete(Path("folder")));
  EXPECT_TRUE(files_.Exists(Path("folder")));

  {
    File held = files_.OpenRead(Path("piece"));
    ASSERT_TRUE(held);
    EXPECT_FALSE(files_.DeleteIfUnheld(Path("piece")));
    EXPECT_EQ(files_.LastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(files_.Exists(Path("piece")));
  }
  EXPECT_TRUE(files_.DeleteIfUnheld(Path("piece")));
  EXPECT_FALSE(files_.Exists(Path("piece")));
  WriteFile(Path("piece"), "x");
  EXPECT_TRUE(files_.Delete(Path("piece")));
}

TEST_F(Win32FileSystemTest, ExistsAndListFolderSeeEveryEntryButNoPattern) {
  WriteFile(Path("a.D00"), "");
  WriteFile(Path("B.ext"), "");
  std::string temporary;
  File hidden = files_.CreateTemporary(Path("a.D01"), temporary);
  ASSERT_TRUE(::CreateDirectoryA(Path("sub").c_str(), nullptr));

  EXPECT_TRUE(files_.Exists(Path("a.D00")));
  EXPECT_TRUE(files_.Exists(Path("sub")));
  EXPECT_TRUE(files_.Exists(dir_ + "/B.ext"));
  EXPECT_FALSE(files_.Exists(Path("c.D00")));
  EXPECT_FALSE(files_.Exists(Path("*.D00"))) << "a pattern names no entry";
  EXPECT_FALSE(files_.Exists(Path("a.D0?")));

  for (const std::string& folder : {dir_, dir_ + "\\", dir_ + "/"}) {
    std::vector<std::string> names;
    ASSERT_TRUE(files_.ListFolder(folder, names)) << folder;
    std::sort(names.begin(), names.end());
    const std::string tempEntry = temporary.substr(LastSeparator(temporary) + 1);
    std::vector<std::string> expected{"B.ext", "a.D00", "sub", tempEntry};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << folder;
  }
  std::vector<std::string> names;
  EXPECT_FALSE(files_.ListFolder(Path("missing"), names));
}

TEST_F(Win32FileSystemTest, ALockIsHeldOnceAndGoesAwayWithItsHolder) {
  const std::string name = Path(".report.kestrane.lock");
  bool elsewhere = true;
  File lock = files_.AcquireLock(name, elsewhere);
  ASSERT_TRUE(lock);
  EXPECT_FALSE(elsewhere);
  EXPECT_TRUE(Hidden(name));

  Win32FileSystem second;
  EXPECT_FALSE(second.AcquireLock(name, elsewhere));
  EXPECT_TRUE(elsewhere);

  files_.ReleaseLock(lock, name);
  EXPECT_FALSE(files_.Exists(name)) << "the lock file goes with its handle";
  File again = second.AcquireLock(name, elsewhere);
  EXPECT_TRUE(again);
  second.ReleaseLock(again, name);

  EXPECT_FALSE(files_.AcquireLock(Path("missing\\.x.kestrane.lock"), elsewhere));
  EXPECT_FALSE(elsewhere) << "a folder that is not there is no other holder";
}

TEST_F(Win32FileSystemTest, ErrorTextNamesTheReason) {
  const std::string text = files_.ErrorText(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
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

struct WindowsPathCase {
  const char* what;
  const char* path;
  const char* dir;
  const char* base;
  const char* ext;
  bool needs932;
};

class WindowsSplitPathTest : public ::testing::TestWithParam<WindowsPathCase> {};

TEST_P(WindowsSplitPathTest, SplitsAtEitherSeparator) {
  const WindowsPathCase& c = GetParam();
  if (c.needs932 && !JapaneseCodePage()) GTEST_SKIP() << "needs ANSI code page 932";
  const PathTriple t = SplitPath(c.path);
  EXPECT_TRUE(t.hasDir);
  EXPECT_EQ(t.dir, c.dir);
  EXPECT_EQ(t.base, c.base);
  EXPECT_EQ(t.ext, c.ext);
  EXPECT_EQ(t.PieceName(0), std::string(c.dir) + "/" + c.base + ".D00");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsSplitPathTest,
    ::testing::Values(
        WindowsPathCase{"plain", "C:\\data\\report.doc", "C:\\data", "report", "doc", false},
        WindowsPathCase{"drive root", "C:\\report.doc", "C:", "report", "doc", false},
        WindowsPathCase{"mixed", "C:/data\\sub/a.tar.gz", "C:/data\\sub", "a.tar", "gz", false},
        WindowsPathCase{"dot in folder", "C:\\backup.old\\notes", "C:\\backup.old", "notes", "",
                        false},
        WindowsPathCase{"ends in separator", "C:\\data\\", "C:\\data", "", "", false},
        WindowsPathCase{"double-byte name", "C:\\\x95\x5c\\\x83\x5c\x8e\x91.txt", "C:\\\x95\x5c",
                        "\x83\x5c\x8e\x91", "txt", true}),
    [](const auto& info) {
      std::string name = info.param.what;
      std::replace(name.begin(), name.end(), ' ', '_');
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(Win32CodePageTest, ConvertsOnWindowsTablesExactly) {
  EXPECT_EQ(ToCodePage932("表ソ.txt"), std::optional<std::string>("\x95\x5c\x83\x5c.txt"));
  EXPECT_EQ(FromCodePage932("\x95\x5c\x83\x5c"), std::optional<std::string>("表ソ"));
  EXPECT_EQ(ToCodePage932("caf\xc3\xa9"), std::nullopt) << "é has no code page 932 form";
  EXPECT_EQ(ToCodePage932("\xff"), std::nullopt) << "not UTF-8";
  EXPECT_EQ(FromCodePage932("\x81"), std::nullopt) << "a lead byte alone";
  EXPECT_EQ(ToCodePage932(""), std::optional<std::string>(""));
}

TEST(Win32CodePageTest, NamesComeFromTheAnsiCodePage) {
  EXPECT_EQ(NameToUtf8("report.doc"), std::optional<std::string>("report.doc"));
  if (!JapaneseCodePage()) GTEST_SKIP() << "needs ANSI code page 932";
  EXPECT_EQ(NameToUtf8("\x95\x5c\x83\x5c.txt"), std::optional<std::string>("表ソ.txt"));
  EXPECT_EQ(NameToUtf8("\x81"), std::nullopt);
}

}  // namespace
}  // namespace kestrane
