// The launch argument on Windows: the long-name step through FindFirstFileA
// and shortcuts resolved by the shell's link object.
#include <windows.h>
// windows.h first: the shell headers build on it.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <sstream>

#include "Cli.h"
#include "LaunchArgument.h"
#include "PieceSet.h"
#include "Win32FileSystem.h"
#include "WindowsTestSupport.h"

namespace kestrane {
namespace {

// Puts real files, folders and shell links into the fixture's folder and checks which text a
// launch argument turns into. A plain path gets the stored spelling of its last component, a bare
// name stays as typed, and a path ending in upper-case .LNK gives the link's target or nullopt.
// MakeShortcut writes links through COM. RunCli's resolve command is held to the same results:
// status 0 with the target printed, or 1 with nothing on standard output.
class Win32LaunchTest : public test::WindowsFolderTest {
 protected:
  // Writes a shortcut to `target` with the shell's own link object.
  void MakeShortcut(const std::string& path, const std::string& target) {
    ::CoInitialize(nullptr);
    IShellLinkA* link = nullptr;
    ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IShellLinkA, reinterpret_cast<void**>(&link))));
    link->SetPath(target.c_str());
    IPersistFile* persist = nullptr;
    ASSERT_TRUE(
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))));
    // IPersistFile takes a wide path even when the link itself was filled through the ANSI
    // interface.
    wchar_t wide[MAX_PATH] = {};
    ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    EXPECT_TRUE(SUCCEEDED(persist->Save(wide, TRUE)));
    // Each of the two interface pointers holds its own reference, and both must go before COM is
    // shut down.
    persist->Release();
    link->Release();
    ::CoUninitialize();
  }
};

TEST_F(Win32LaunchTest, APlainArgumentGetsTheLongFormOfItsLastComponent) {
  WriteFile(Path("BigFile2.zip"), "z");
  ASSERT_TRUE(::CreateDirectoryA(Path("Long Folder").c_str(), nullptr));
  struct Case {
    std::string argument, field;
  };
  // Only the part after the last separator changes: a forward slash before it is kept, and the
  // wildcard big*.zip becomes the file it matches, BigFile2.zip. A missing file and a lone
  // backslash, which has no last component, come back as given.
  const std::vector<Case> cases{
      {Path("bigfile2.ZIP"), Path("BigFile2.zip")},
      {dir_ + "/BIGFILE2.zip", dir_ + "/BigFile2.zip"},
      {Path("big*.zip"), Path("BigFile2.zip")},
      {Path("long folder"), Path("Long Folder")},
      {Path("missing.zip"), Path("missing.zip")},
      {"\\", "\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(TakeLaunchArgumentText(c.argument), c.field);

  char shortName[MAX_PATH + 1] = {};
  // A volume can have short names switched off; the call then returns the long path and there is
  // nothing to check.
  if (::GetShortPathNameA(Path("BigFile2.zip").c_str(), shortName, sizeof shortName) > 0 &&
      std::string(shortName) != Path("BigFile2.zip")) {
    // Just the last component is compared, since folders before it may still be in their short
    // form.
    const std::string text = *TakeLaunchArgumentText(shortName);
    EXPECT_EQ(text.substr(LastSeparator(text) + 1), "BigFile2.zip") << shortName;
  }
}

TEST_F(Win32LaunchTest, ABareNameLandsUnchangedEvenWhenItExists) {
  ASSERT_TRUE(::SetCurrentDirectoryA(dir_.c_str()));
  WriteFile(Path("Report.txt"), "r");
  // Report.txt is found under this name when case is ignored, yet the typed case stays, unlike
  // that of a full path.
  EXPECT_EQ(TakeLaunchArgumentText("report.TXT"), "report.TXT");
  // Windows won't remove a directory that is the process's current one, so the test moves out of
  // its folder before teardown.
  char temp[MAX_PATH + 1] = {};
  ::GetTempPathA(sizeof temp, temp);
  ::SetCurrentDirectoryA(temp);
}

TEST_F(Win32LaunchTest, AShortcutResolvesToItsTargetAndIsLeftAsItWas) {
  const std::string target = Path("Target File.doc");
  WriteFile(target, "t");
  const std::string shortcut = Path("Target.LNK");
  MakeShortcut(shortcut, target);
  const std::string before = ReadFile(shortcut);
  // A failed assertion inside MakeShortcut ends that helper, not this test; without this check the
  // later comparisons could match empty with empty.
  ASSERT_FALSE(before.empty());

  EXPECT_EQ(TakeLaunchArgumentText(shortcut), target);
  // The shell is able to rewrite a link file while resolving it, so the bytes are compared after
  // each way of resolving.
  EXPECT_EQ(ReadFile(shortcut), before);
  // The window's way: the shell resolves it for a window of ours (here a
  // message-only one: the tests run without a display), which its dialogs
  // would belong to.
  HWND owner = ::CreateWindowExA(0, "STATIC", "owner", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                                 ::GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(TakeLaunchArgumentText(shortcut, owner), target);
  ::DestroyWindow(owner);
  EXPECT_EQ(ReadFile(shortcut), before);

  std::istringstream in;
  std::ostringstream out, err;
  Win32FileSystem files;
  EXPECT_EQ(RunCli({"resolve", shortcut}, {in, out, err, false}, files), 0) << err.str();
  EXPECT_EQ(out.str(), target + "\n");
}

TEST_F(Win32LaunchTest, AShortcutToNothingHereLeavesTheField) {
  // The target gone, and a target the ANSI code page can't spell (its
  // best-fit look-alike beside it): no text, and resolve fails.
  WriteFile(Path("gone.doc"), "g");
  MakeShortcut(Path("Gone.LNK"), Path("gone.doc"));
  ASSERT_TRUE(::DeleteFileA(Path("gone.doc").c_str()));

  WriteFile(Path("cafe.doc"), "not this one");
  std::wstring wideDir(dir_.begin(), dir_.end());  // the test folder's path is ASCII
  // Code page 1252 has the é but not the 表, and 932 has the 表 but not the é, so neither spells the
  // whole name.
  const std::wstring lossy = wideDir + L"\\caf\u00e9\u8868\u03a9.doc";
  HANDLE file = ::CreateFileW(lossy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ::CloseHandle(file);
  ::CoInitialize(nullptr);
  // The wide interface takes the name as it is; IShellLinkA would need it in the ANSI code page
  // first.
  IShellLinkW* link = nullptr;
  ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IShellLinkW, reinterpret_cast<void**>(&link))));
  link->SetPath(lossy.c_str());
  IPersistFile* persist = nullptr;
  ASSERT_TRUE(
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))));
  EXPECT_TRUE(SUCCEEDED(persist->Save((wideDir + L"\\Lossy.LNK").c_str(), TRUE)));
  persist->Release();
  link->Release();
  ::CoUninitialize();

  // Gone.LNK was written while its target existed, and Lossy.LNK points to a file that is still
  // there.
  for (const std::string& shortcut : {Path("Gone.LNK"), Path("Lossy.LNK")}) {
    EXPECT_EQ(TakeLaunchArgumentText(shortcut), std::nullopt) << shortcut;
    std::istringstream in;
    std::ostringstream out, err;
    Win32FileSystem files;
    EXPECT_EQ(RunCli({"resolve", shortcut}, {in, out, err, false}, files), 1) << shortcut;
    EXPECT_EQ(out.str(), "") << shortcut;
  }
  ::DeleteFileW(lossy.c_str());
}

TEST_F(Win32LaunchTest, OnlyUpperCaseLnkIsAShortcut) {
  WriteFile(Path("t.doc"), "t");
  const std::string lower = Path("Link.lnk");
  MakeShortcut(lower, Path("t.doc"));
  // The target exists, so a result of t.doc would mean the lower-case extension had been followed.
  EXPECT_EQ(TakeLaunchArgumentText(Path("link.lnk")), lower) << "the shortcut's own long path";
}

TEST_F(Win32LaunchTest, WhatIsNoShortcutLeavesTheField) {
  // The file is there with the right extension, so it is the content that must make it fail.
  WriteFile(Path("junk.LNK"), "not a shell link at all");
  EXPECT_EQ(TakeLaunchArgumentText(Path("junk.LNK")), std::nullopt);
  EXPECT_EQ(TakeLaunchArgumentText(Path("missing.LNK")), std::nullopt);
  // 300 letters and the extension pass MAX_PATH, which is 260, before the folder is added.
  EXPECT_EQ(TakeLaunchArgumentText(Path(std::string(300, 'x') + ".LNK")), std::nullopt)
      << "longer than the wide path buffer";

  std::istringstream in;
  std::ostringstream out, err;
  Win32FileSystem files;
  EXPECT_EQ(RunCli({"resolve", Path("junk.LNK")}, {in, out, err, false}, files), 1);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace kestrane
