// The text a window field receives for a launch argument, on real files in a
// temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "LaunchArgument.h"
#include "LinkBuilder.h"
#include "ShellLink.h"

namespace kestrane {
namespace {

namespace fs = std::filesystem;
using test::BuildLink;
using test::LinkFields;
using Bytes = std::vector<unsigned char>;

// Opening for output truncates, so an existing file is replaced whole. The bytes go out in binary
// mode, because a link's contents must reach the disk unchanged.
void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}
void WriteFile(const fs::path& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A temporary folder, removed with everything in it at the end of the test,
// and made the current directory for the test's time.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestrane-launch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Only remembered here: SetUp does not change the current directory. A test that needs to
    // stand inside the folder changes to it itself, and TearDown undoes that.
    previous_ = fs::current_path();
  }
  void TearDown() override {
    // Leaves the folder before it is removed; otherwise the process would stay in a directory that
    // no longer exists and relative paths in later tests would fail.
    fs::current_path(previous_);
    std::error_code error;
    // The error code overload is used so that a failed removal does not throw out of TearDown.
    fs::remove_all(root_, error);
  }
  std::string At(const std::string& relative) const { return root_.string() + "/" + relative; }

  fs::path root_;
  fs::path previous_;
};

// ---------------------------------------------------------------------------
// The table: '@' in an argument or a result stands for the temporary folder.

struct ArgumentRow {
  // Shown by PrintTo when a row fails; it takes no part in the comparison.
  const char* what;
  std::string argument;
  std::optional<std::string> expected;  // nullopt: the field keeps its text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ArgumentRow. Without it a failing row would not be reported by its name.
void PrintTo(const ArgumentRow& row, std::ostream* os) { *os << row.what; }

std::string Expand(const std::string& text, const std::string& root) {
  std::string out;
  for (char c : text) out += c == '@' ? root : std::string(1, c);
  return out;
}

// Takes WithParamInterface and not TestWithParam, because TempFolder already derives from
// testing::Test and a second copy of that base would be ambiguous.
class LaunchArgument : public TempFolder, public ::testing::WithParamInterface<ArgumentRow> {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    // The mixed case of "Sub" and "Report2024.txt" matters: rows ask for them in another case and
    // expect the spelling on disk back.
    fs::create_directories(At("data/Sub"));
    WriteFile(At("data/photo.jpg"), "jpeg");
    WriteFile(At("data/Report2024.txt"), "report");
    WriteFile(At("data/notes.txt"), "notes");
    // One character but three bytes in UTF-8, so the row with "?.txt" passes only if a question
    // mark stands for a character and not for a byte.
    WriteFile(At("data/表.txt"), "kanji");
    // The same bytes go under three names. Where rows for these files differ in result, the cause
    // is therefore the file's name and not its contents.
    const Bytes toPhoto = BuildLink({.relativePath = ".\\photo.jpg"});
    WriteFile(At("data/Link.lnk"), toPhoto);
    WriteFile(At("data/Good.LNK"), toPhoto);
    WriteFile(At("data/.LNK"), toPhoto);
    // A well-formed link with no target on disk, as opposed to Text.LNK below, which is no link at
    // all. Both must give nullopt.
    WriteFile(At("data/Missing.LNK"), BuildLink({.relativePath = ".\\nothing.bin"}));
    WriteFile(At("data/Text.LNK"), "not a shortcut\r\n");
    fs::create_directories(At("data/Folder.LNK"));
    // The rows with bare names depend on this directory: "PHOTO.JPG" has a match here in another
    // case and must still come back unchanged, while "Good.LNK" must be found and read.
    fs::current_path(At("data"));
  }
};

TEST_P(LaunchArgument, GivesTheFieldText) {
  const ArgumentRow& row = GetParam();
  const std::string root = root_.string();
  std::optional<std::string> expected;
  // A missing expectation stays nullopt and is not turned into an empty string. The two differ:
  // the empty argument gives "", which is a text for the field, while an unusable shortcut gives
  // no text at all.
  if (row.expected) expected = Expand(*row.expected, root);
  EXPECT_EQ(TakeLaunchArgumentText(Expand(row.argument, root)), expected);
}

// The rows fall into two routes. A name that ends in exactly ".LNK" gives its target or nullopt,
// even with a wildcard in it; other arguments give a text in each case, either with the last
// component replaced by the name on disk or just as they came in.
INSTANTIATE_TEST_SUITE_P(
    launch, LaunchArgument,
    ::testing::Values(
        ArgumentRow{"exact_name", "@/data/photo.jpg", "@/data/photo.jpg"},
        ArgumentRow{"name_in_other_case_takes_the_folder_s_name", "@/data/PHOTO.JPG",
                    "@/data/photo.jpg"},
        ArgumentRow{"pattern_with_one_match", "@/data/*.jpg", "@/data/photo.jpg"},
        // Byte order of the names: 'R' comes before 'n' and before 表.
        ArgumentRow{"pattern_with_several_matches_takes_the_first", "@/data/*.txt",
                    "@/data/Report2024.txt"},
        ArgumentRow{"question_marks_and_case", "@/data/report????.TXT", "@/data/Report2024.txt"},
        ArgumentRow{"question_mark_is_one_character", "@/data/?.txt", "@/data/表.txt"},
        ArgumentRow{"directory", "@/data/sub", "@/data/Sub"},
        ArgumentRow{"only_the_last_component_changes", "@/data/../data/PHOTO.jpg",
                    "@/data/../data/photo.jpg"},
        ArgumentRow{"name_that_names_nothing", "@/data/nothing.bin", "@/data/nothing.bin"},
        ArgumentRow{"pattern_that_matches_nothing", "@/data/*.zip", "@/data/*.zip"},
        ArgumentRow{"folder_that_does_not_exist", "@/nowhere/photo.jpg", "@/nowhere/photo.jpg"},
        ArgumentRow{"trailing_separator", "@/data/", "@/data/"}, ArgumentRow{"empty", "", ""},
        // The current directory holds photo.jpg: a bare name stays as it is.
        ArgumentRow{"bare_name_that_exists", "PHOTO.JPG", "PHOTO.JPG"},
        ArgumentRow{"bare_pattern", "*.jpg", "*.jpg"},
        ArgumentRow{"only_separator_is_the_first_character", "/*", "/*"},
        ArgumentRow{"only_separator_is_the_first_character_exists_in_other_case", "/TMP", "/TMP"},
        ArgumentRow{"lower_case_lnk_takes_the_plain_route", "@/data/link.lnk", "@/data/Link.lnk"},
        ArgumentRow{"mixed_case_lnk_takes_the_plain_route", "@/data/Link.Lnk", "@/data/Link.lnk"},
        ArgumentRow{"LNK_whose_target_exists", "@/data/Good.LNK", "@/data/photo.jpg"},
        ArgumentRow{"bare_LNK_resolves_from_the_current_folder", "Good.LNK", "photo.jpg"},
        ArgumentRow{"four_characters_LNK", ".LNK", "photo.jpg"},
        ArgumentRow{"three_characters_are_no_shortcut", "LNK", "LNK"},
        ArgumentRow{"LNK_whose_target_is_missing", "@/data/Missing.LNK", std::nullopt},
        ArgumentRow{"LNK_that_is_not_a_shortcut", "@/data/Text.LNK", std::nullopt},
        ArgumentRow{"LNK_that_is_a_folder", "@/data/Folder.LNK", std::nullopt},
        ArgumentRow{"LNK_that_does_not_exist", "@/data/Absent.LNK", std::nullopt},
        ArgumentRow{"LNK_pattern_is_not_searched", "@/data/G*.LNK", std::nullopt}));

// The last four characters must be ".LNK", dot included. Four characters are therefore the
// shortest name that passes, and a trailing space or one lower-case letter is enough to fail.
TEST(launch_IsShortcutName, WantsExactlyUpperCaseLnk) {
  EXPECT_TRUE(IsShortcutName(".LNK"));
  EXPECT_TRUE(IsShortcutName("C:/x/Y.LNK"));
  EXPECT_FALSE(IsShortcutName("LNK"));
  EXPECT_FALSE(IsShortcutName(""));
  EXPECT_FALSE(IsShortcutName("y.lnk"));
  EXPECT_FALSE(IsShortcutName("y.LNk"));
  EXPECT_FALSE(IsShortcutName("y.LNK "));
  EXPECT_FALSE(IsShortcutName("yLNK"));
}

// ---------------------------------------------------------------------------
// The shortcut route in detail.

using launch_Shortcut = TempFolder;

TEST_F(launch_Shortcut, FileIsUnchangedAfterResolving) {
  fs::create_directories(At("d"));
  WriteFile(At("d/target.bin"), "x");
  const fs::path lnk = At("d/To.LNK");
  WriteFile(lnk, BuildLink({.relativePath = "target.bin", .workingDir = "C:\\"}));
  // Moves the time a day back, so that a write during resolving would show as a clearly newer time
  // and could not hide within the clock's resolution.
  fs::last_write_time(lnk, fs::last_write_time(lnk) - std::chrono::hours(24));
  const Bytes before = ReadFile(lnk);
  // Has to be read after the shift above, since the shifted time is the one that must survive.
  const auto timeBefore = fs::last_write_time(lnk);
  // Takes the write permission away, so that for an ordinary user a resolver that opened the link
  // for writing would fail here.
  fs::permissions(lnk, fs::perms::owner_read | fs::perms::group_read);

  // The target is looked up beside the link, in "d"; the working directory stored in the link has
  // no part in the result.
  EXPECT_EQ(ResolveShortcut(lnk.string()), At("d/target.bin"));
  EXPECT_EQ(ReadFile(lnk), before);
  EXPECT_EQ(fs::last_write_time(lnk), timeBefore);
}

TEST_F(launch_Shortcut, LocalPathIsTakenAsGivenWhenItExists) {
  WriteFile(At("target.txt"), "x");
  WriteFile(At("other.txt"), "x");
  WriteFile(At("Abs.LNK"), BuildLink({.localBasePath = At("target.txt")}));
  // The link has no relative path, so this result can only come from the local path.
  EXPECT_EQ(ResolveShortcut(At("Abs.LNK")), At("target.txt"));

  // Base and suffix together.
  WriteFile(At("Split.LNK"),
            BuildLink({.localBasePath = root_.string() + "/", .commonPathSuffix = "target.txt"}));
  // The suffix is appended directly: the base brings its own final slash, and none is added.
  EXPECT_EQ(ResolveShortcut(At("Split.LNK")), At("target.txt"));

  // Both routes name an entry: the local path wins.
  WriteFile(At("Both.LNK"),
            BuildLink({.localBasePath = At("target.txt"), .relativePath = "other.txt"}));
  EXPECT_EQ(ResolveShortcut(At("Both.LNK")), At("target.txt"));

  // The local path names nothing here: the relative path is taken.
  WriteFile(At("Moved.LNK"),
            BuildLink({.localBasePath = "C:\\test\\other.txt", .relativePath = ".\\other.txt"}));
  EXPECT_EQ(ResolveShortcut(At("Moved.LNK")), At("other.txt"));

  // A link that says its LinkInfo is to be ignored.
  WriteFile(At("Ignored.LNK"),
            BuildLink({.extraFlags = kForceNoLinkInfo, .localBasePath = At("target.txt")}));
  // The target exists, so nullopt here shows that the flag was obeyed. With a relative path in the
  // link there would be a second route to try.
  EXPECT_EQ(ResolveShortcut(At("Ignored.LNK")), std::nullopt);
}

TEST_F(launch_Shortcut, RelativeLocalPathIsNotTaken) {
  // Makes "target.txt" exist as seen from the current directory. The nullopt below then means that
  // a relative local path is refused, not that the file was not found.
  fs::current_path(root_);
  WriteFile(At("target.txt"), "x");
  WriteFile(At("Rel.LNK"), BuildLink({.localBasePath = "target.txt"}));
  EXPECT_EQ(ResolveShortcut(At("Rel.LNK")), std::nullopt);
}

// 表 is 0x95 0x5C in code page 932; a reader that cut the path at every 0x5C
// byte would look for a folder named 0x95.
TEST_F(launch_Shortcut, CodePage932PathsWithBackslashTrailBytes) {
  fs::create_directories(At("表"));
  fs::create_directories(At("links"));
  WriteFile(At("表/a.txt"), "x");
  // The bytes are "..", a separator, 0x95 0x5C, a separator and "a.txt". Only the first and last
  // 0x5C separate components; the middle one belongs to the character.
  WriteFile(At("links/Rel.LNK"), BuildLink({.relativePath = "..\\\x95\x5C\\a.txt"}));
  EXPECT_EQ(ResolveShortcut(At("links/Rel.LNK")), At("表/a.txt"));

  // The same character in the local path, whose base and suffix must be converted from the code
  // page before they can match the UTF-8 name on disk.
  WriteFile(At("links/Abs.LNK"), BuildLink({.localBasePath = root_.string() + "/\x95\x5C/",
                                            .commonPathSuffix = "a.txt"}));
  EXPECT_EQ(ResolveShortcut(At("links/Abs.LNK")), At("表/a.txt"));
}

TEST_F(launch_Shortcut, UnicodeRelativePath) {
  fs::create_directories(At("データ"));
  fs::create_directories(At("links"));
  WriteFile(At("データ/表.txt"), "x");
  // With `unicode` set the path is stored as UTF-16, so this covers the route that needs no code
  // page.
  WriteFile(At("links/U.LNK"), BuildLink({.unicode = true, .relativePath = "..\\データ\\表.txt"}));
  EXPECT_EQ(ResolveShortcut(At("links/U.LNK")), At("データ/表.txt"));
}

TEST_F(launch_Shortcut, RelativePathFoldsOnlyWhereItNamesTheSameEntry) {
  fs::create_directories(At("real/deep"));
  fs::create_directories(At("links"));
  WriteFile(At("real/x.txt"), "x");
  // links/hop is a symbolic link to real/deep: hop/.. is real, not links.
  fs::create_directory_symlink(At("real/deep"), At("links/hop"));
  // Folding "hop/.." as text would leave links/x.txt, which does not exist. Through the symbolic
  // link the path reaches real/x.txt, so the expected result keeps "hop/.." in it.
  WriteFile(At("links/Hop.LNK"), BuildLink({.relativePath = "hop\\..\\x.txt"}));
  EXPECT_EQ(ResolveShortcut(At("links/Hop.LNK")), At("links/hop/../x.txt"));
}

// Real Windows shortcuts, copied where their relative paths find a target.
TEST_F(launch_Shortcut, RealShortcutsResolveThroughTheirRelativePaths) {
  // A macro that the build has to define as a string literal, the folder of the sample files.
  const std::string data = KESTRANE_LAUNCH_DATA;
  fs::create_directories(At("test"));
  WriteFile(At("test/a.txt"), "x");
  // The link's relative path is ".\a.txt", so the copy has to lie in the same folder as a.txt.
  fs::copy_file(data + "/microsoft_example.LNK", At("test/a.LNK"));
  EXPECT_EQ(TakeLaunchArgumentText(At("test/a.LNK")), At("test/a.txt"));

  // Here the target is a folder, which a shortcut may name as well as a file. The stored path
  // climbs one level from Desktop and goes down into AppData.
  fs::create_directories(At("Users/Jonathan/AppData/Roaming/.minecraft"));
  fs::create_directories(At("Users/Jonathan/Desktop"));
  fs::copy_file(data + "/sample.LNK", At("Users/Jonathan/Desktop/mc.LNK"));
  EXPECT_EQ(TakeLaunchArgumentText(At("Users/Jonathan/Desktop/mc.LNK")),
            At("Users/Jonathan/AppData/Roaming/.minecraft"));

  // "..\.." from Users/TEMP/Desktop: the folder Users.
  fs::create_directories(At("Users/TEMP/Desktop"));
  fs::copy_file(data + "/sample2.LNK", At("Users/TEMP/Desktop/up.LNK"));
  // The two steps up are folded away, so the result is the plain folder name without a trailing
  // slash or "..".
  EXPECT_EQ(TakeLaunchArgumentText(At("Users/TEMP/Desktop/up.LNK")), At("Users"));

  // Only an IDList, which is not followed.
  fs::copy_file(data + "/unknown_target.LNK", At("test/u.LNK"));
  EXPECT_EQ(TakeLaunchArgumentText(At("test/u.LNK")), std::nullopt);
}

// ---------------------------------------------------------------------------
// Length: nothing is cut short.

using launch_LongArgument = TempFolder;

TEST_F(launch_LongArgument, IsTakenWhole) {
  // Three components of 200 characters and two slashes make 602 characters before the root is
  // added, while each component stays below the usual limit of 255 bytes.
  const std::string part(200, 'd');
  const std::string folder = At(part + "/" + part + "/" + part);
  fs::create_directories(folder);
  // 244 characters, so the name itself is still valid and only the whole path is long.
  const std::string longName = std::string(240, 'n') + ".txt";
  WriteFile(folder + "/" + longName, "x");
  WriteFile(folder + "/Long.LNK", BuildLink({.relativePath = longName}));

  ASSERT_GT(folder.size(), 600u);
  // Asks in upper case, so the long name must be found by searching the folder and not by opening
  // it as given.
  EXPECT_EQ(TakeLaunchArgumentText(folder + "/" + std::string(240, 'N') + ".TXT"),
            folder + "/" + longName);
  EXPECT_EQ(TakeLaunchArgumentText(folder + "/*.txt"), folder + "/" + longName);
  EXPECT_EQ(TakeLaunchArgumentText(folder + "/Long.LNK"), folder + "/" + longName);
  // 300 characters are more than a file name may usually have, so looking it up can fail with an
  // error other than "not found". The text must come back whole all the same.
  const std::string missing = folder + "/" + std::string(300, 'm');
  EXPECT_EQ(TakeLaunchArgumentText(missing), missing);
}

}  // namespace
}  // namespace kestrane
