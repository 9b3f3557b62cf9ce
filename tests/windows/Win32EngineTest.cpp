// kestrane-cli on the Win32 file services: whole splits and joins, and what
// a file held by another program does to them.
#include <windows.h>

#include <sstream>

#include "Cli.h"
#include "JoinBatch.h"
#include "Win32FileSystem.h"
#include "WindowsTestSupport.h"

namespace kestrane {
namespace {

using test::JapaneseCodePage;
using test::Pattern;

struct CliRun {
  int status;
  std::string out, err;
};

class Win32CliTest : public test::WindowsFolderTest {
 protected:
  // Runs the command line in this process on string streams. `answers` is what the program reads
  // as its standard input, so an empty string means the input ends at once.
  CliRun Cli(const std::vector<std::string>& args, const std::string& answers = {}) {
    std::istringstream in(answers);
    std::ostringstream out, err;
    CliStreams streams{in, out, err, false};
    const int status = RunCli(args, streams, files_);
    return {status, out.str(), err.str()};
  }

  // Sorted, so that comparisons don't depend on the order the file system lists names in. An error
  // code converts to true on failure, so a folder that can't be opened gives an empty list.
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    Folder folder;
    if (!files_.OpenFolder(dir_, folder)) files_.ListFolder(folder, names);
    std::sort(names.begin(), names.end());
    return names;
  }

  bool Exists(const std::string& name) {
    Folder folder;
    return !files_.OpenFolder(dir_, folder) && files_.Exists(folder, name);
  }

  Win32FileSystem files_;
};

// One split and join. `mode` is added to the split's arguments, `pieces` is how many files it must
// make, and `info` is what the .ext file must hold: the extension followed by the piece count in
// two digits, such as doc03.
struct RoundTrip {
  const char* what;
  const char* name;  // in the ANSI code page
  std::size_t size;
  std::vector<std::string> mode;
  int pieces;
  const char* info;
  bool needs932;
};

class Win32RoundTripTest : public Win32CliTest, public ::testing::WithParamInterface<RoundTrip> {};

// Splits a file, checks that the pieces put together equal the source, deletes the source and has
// the join make it again from the pieces.
TEST_P(Win32RoundTripTest, SplitsAndJoinsBack) {
  const RoundTrip& c = GetParam();
  if (c.needs932 && !JapaneseCodePage()) GTEST_SKIP() << "needs ANSI code page 932";
  const std::string name = c.name;
  const std::string source = Path(name);
  const std::string bytes = Pattern(c.size);
  WriteFile(source, bytes);
  // The base loses just its last extension: a.tar.gz gives a.tar. README has no dot and stays
  // whole, as would a name whose one dot comes first.
  const std::size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);

  std::vector<std::string> split{"split", source};
  split.insert(split.end(), c.mode.begin(), c.mode.end());
  const CliRun made = Cli(split);
  ASSERT_EQ(made.status, 0) << made.err;
  std::string joinedPieces;
  for (int i = 0; i < c.pieces; ++i) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".D%02d", i);
    joinedPieces += ReadFile(Path(base + suffix));
  }
  EXPECT_EQ(joinedPieces, bytes);
  EXPECT_FALSE(Exists(base + ".D" + std::to_string(c.pieces)));
  EXPECT_EQ(ReadFile(Path(base + ".ext")), c.info);
  EXPECT_FALSE(Hidden(Path(base + ".D00"))) << "put in place visible";
  const std::string batch = ReadFile(Path(base + ".bat"));
  // Names beyond plain ASCII are quoted in the batch file.
  const auto argument = [&](const std::string& n) { return c.needs932 ? "\"" + n + "\"" : n; };
  EXPECT_NE(batch.find("copy /b " + argument(base + ".D00") + " " + argument(name)),
            std::string::npos)
      << batch;

  // With the original gone, the bytes compared after the join can't be left over from before it.
  ASSERT_TRUE(::DeleteFileA(source.c_str()));
  // The folder and the name are joined with a forward slash here, which Windows builds take as a
  // separator too.
  const CliRun joined = Cli({"join", dir_ + "/" + base + ".D00"});
  ASSERT_EQ(joined.status, 0) << joined.err;
  EXPECT_EQ(ReadFile(source), bytes);
  // TemporaryTarget gives an empty string for a name that isn't a temporary's, so this passes when
  // neither a temporary nor a lock file is left.
  for (const std::string& entry : Entries())
    EXPECT_TRUE(TemporaryTarget(entry).empty() && entry.find(".lock") == std::string::npos)
        << "left behind: " << entry;
}

// In no_extension, 7001 bytes at 1000 each make seven full pieces and an eighth of one byte, and
// the info is a bare 08 because no extension precedes the count. In several_dots, 5 bytes don't
// divide evenly by two.
INSTANTIATE_TEST_SUITE_P(
    Sets, Win32RoundTripTest,
    ::testing::Values(
        RoundTrip{"by_count", "report.doc", 10000, {"--count", "3"}, 3, "doc03", false},
        RoundTrip{"by_size", "report.doc", 3000001, {"--size", "1.44MB"}, 3, "doc03", false},
        RoundTrip{"no_extension", "README", 7001, {"--size", "1000"}, 8, "08", false},
        RoundTrip{"several_dots", "a.tar.gz", 5, {"--count", "2"}, 2, "gz02", false},
        // 表ソ資料.txt: both 表 and ソ end in the backslash's byte.
        RoundTrip{"double_byte_name",
                  "\x95\x5c\x83\x5c\x8e\x91\x97\xbf.txt",
                  10000,
                  {"--count", "4"},
                  4,
                  "txt04",
                  true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Win32CliTest, ASourceHeldByAnotherProgramIsReportedAndNothingIsWritten) {
  const std::string source = Path("report.doc");
  WriteFile(source, Pattern(1000));
  // This handle lets others read, yet the split must still fail: it asks for the source with share
  // mode 0, which conflicts with a reader that is already there.
  HANDLE held = ::CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const CliRun run = Cli({"split", source});
  ::CloseHandle(held);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(source + "がオープンできません。"), std::string::npos) << run.err;
  // The exact list also rules out pieces, temporaries and a lock file.
  EXPECT_EQ(Entries(), std::vector<std::string>{"report.doc"});
}

// The old piece is open with share mode 0, so it can't be replaced. The split has to give up,
// leave the old bytes in place and clear away its own temporaries.
TEST_F(Win32CliTest, APieceHeldByAnotherProgramStopsTheSplitAndKeepsTheOldSet) {
  const std::string source = Path("report.doc");
  WriteFile(source, Pattern(1000));
  WriteFile(Path("report.D01"), "old piece");
  HANDLE held = ::CreateFileA(Path("report.D01").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const CliRun run = Cli({"split", source, "--count", "2"});
  ::CloseHandle(held);
  EXPECT_EQ(run.status, 1) << run.out;
  // Read after the handle is closed, because share mode 0 would have kept the test itself out as
  // well.
  EXPECT_EQ(ReadFile(Path("report.D01")), "old piece");
  for (const std::string& entry : Entries()) EXPECT_TRUE(TemporaryTarget(entry).empty()) << entry;
}

TEST(Win32JoinBatchTest, TakesNamesInTheAnsiCodePage) {
  if (!JapaneseCodePage()) {
    EXPECT_FALSE(BuildJoinBatch("caf\xe9", "txt", 2)) << "é (code page 1252) has no 932 form";
    GTEST_SKIP() << "the rest needs ANSI code page 932";
  }
  // 表 is 95 5C: the name is written whole, as the file system spells it.
  const auto batch = BuildJoinBatch("\x95\x5c", "txt", 2);
  // The lines below dereference the optional, so an empty one has to end the test here.
  ASSERT_TRUE(batch);
  EXPECT_NE(batch->find("copy /b \"\x95\x5c.D00\" \"\x95\x5c.txt\""), std::string::npos);
  EXPECT_FALSE(BuildJoinBatch("\x81", "txt", 2)) << "a lead byte alone";
}

TEST_F(Win32CliTest, MessagesNameTheFileInTheProgramsText) {
  if (!JapaneseCodePage()) GTEST_SKIP() << "needs ANSI code page 932";
  // 表.D00, in the ANSI code page on the command line, in UTF-8 in the message.
  const CliRun run = Cli({"join", Path("\x95\x5c.D00")});
  // No such piece was created, so the join fails on opening it and the message has to name it.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("表.D00ファイルがオープンできません。"), std::string::npos) << run.err;
}

TEST_F(Win32CliTest, ReadOnlySetFilesAreRefusedBeforeAnythingIsWritten) {
  // Windows won't delete a read-only file: a run that set one aside to
  // replace it could never clean up after itself. It names the file and
  // leaves the folder as it was.
  struct Row {
    const char* what;
    const char* readOnly;
    std::vector<std::string> args;  // the operand's folder comes first
    const char* message;
  } rows[] = {
      {"a piece under a re-split",
       "r.D01",
       {"split", "r.doc", "--count", "3"},
       "がオープンできません。"},
      {"a piece past the new count",
       "r.D02",
       {"split", "r.doc", "--count", "2"},
       "がオープンできません。"},
      {"the batch file", "r.bat", {"split", "r.doc", "--count", "3"}, "がオープンできません。"},
      {"the joined file", "r.doc", {"join", "r.D00"}, "ファイルが作成できません。"},
  };
  // Each round makes a full set of three pieces, marks one of its files read-only, and then runs
  // the command that would have to replace or remove that file.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFile(Path("r.doc"), Pattern(3000));
    ASSERT_EQ(Cli({"split", Path("r.doc"), "--count", "3"}).status, 0);
    ASSERT_TRUE(::SetFileAttributesA(Path(row.readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
    // Taken after the attribute is set and just before the run, so any temporary, lock file or
    // missing piece shows up as a difference in names.
    const std::vector<std::string> before = Entries();
    std::vector<std::string> args = row.args;
    // The rows hold bare names, since the test folder is known just at run time. The operand sits
    // at index 1, after the command.
    args[1] = Path(args[1]);
    const CliRun run = Cli(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(Path(row.readOnly) + row.message), std::string::npos) << run.err;
    EXPECT_EQ(Entries(), before);
    ::SetFileAttributesA(Path(row.readOnly).c_str(), FILE_ATTRIBUTE_NORMAL);
    // The attribute was reset first because DeleteFileA refuses a read-only file, and a leftover
    // would get in the way of the next row's split.
    for (const std::string& entry : Entries()) ::DeleteFileA(Path(entry).c_str());
  }
}

TEST_F(Win32CliTest, PiecesAndTheJoinedFileKeepTheOriginalsTime) {
  // Joins the two halves of the last write time into one number that can be compared. A file that
  // can't be read gives 0, written as 0ull so that both returns have the same type and the
  // lambda's return type can be deduced.
  auto written = [&](const std::string& name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(Path(name).c_str(), GetFileExInfoStandard, &data)) return 0ull;
    return (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
           data.ftLastWriteTime.dwLowDateTime;
  };
  WriteFile(Path("r.doc"), Pattern(3000));
  // FILE_WRITE_ATTRIBUTES is all that SetFileTime needs; the contents aren't opened for writing.
  HANDLE file = ::CreateFileA(Path("r.doc").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // FILETIME lists its low half first, so 0x01c9a000 is the high half.
  const FILETIME then{0x12345670, 0x01c9a000};  // 2009, in 100-nanosecond steps
  ASSERT_TRUE(::SetFileTime(file, nullptr, nullptr, &then));
  ::CloseHandle(file);
  // Read back from the file instead of taken from `then`, so that any rounding by the file system
  // is the same on both sides of the comparisons.
  const unsigned long long original = written("r.doc");
  ASSERT_EQ(Cli({"split", Path("r.doc"), "--count", "3"}).status, 0);
  for (const char* piece : {"r.D00", "r.D01", "r.D02"})
    EXPECT_EQ(written(piece), original) << piece;
  // The info file isn't a part of the original's contents and doesn't take over its time.
  EXPECT_NE(written("r.ext"), original);
  ASSERT_TRUE(::DeleteFileA(Path("r.doc").c_str()));
  ASSERT_EQ(Cli({"join", Path("r.D00")}).status, 0);
  EXPECT_EQ(written("r.doc"), original);
  // Removed again so that the second join makes a new file, whose time can't be the one the first
  // join set.
  ASSERT_TRUE(::DeleteFileA(Path("r.doc").c_str()));
  ASSERT_EQ(Cli({"join", Path("r.D00"), "--no-preserve-time"}).status, 0);
  EXPECT_NE(written("r.doc"), original);
}

// An r.ext that is already there makes `--ask` put its question, and the row's bytes are the
// answer. The exit status and the contents of r.ext then tell whether it was taken as yes.
TEST_F(Win32CliTest, AQuestionTakesTheYesOfTheSystemsLanguage) {
  // A Japanese Windows takes the Japanese yes, in the console's code page or
  // in UTF-8; any Windows takes y and yes.
  struct Row {
    // The raw bytes typed, and the exit status expected on a Japanese system and on any other: 0
    // when the answer counts as yes, 1 when the split is declined. The last row has no line at
    // all, and the end of the input counts as no.
    const char* input;
    int japanese, western;
  } rows[] = {
      {"y\r\n", 0, 0},
      {"yes\r\n", 0, 0},
      {"\x82\xcd\x82\xa2\r\n", 0, 1},          // はい
      {"\x83\x6e\x83\x43\r\n", 0, 1},          // ハイ
      {"\x82\x99\r\n", 0, 1},                  // ｙ
      {"\xe3\x81\xaf\xe3\x81\x84\n", 0, 1},    // はい in UTF-8
      {"\x82\xa2\x82\xa2\x82\xa6\r\n", 1, 1},  // いいえ
      {"n\r\n", 1, 1},
      {"\r\n", 1, 1},
      {"", 1, 1},
  };
  for (const Row& row : rows) {
    WriteFile(Path("r.doc"), "abcdef");
    WriteFile(Path("r.ext"), "old");
    const CliRun run = Cli({"split", Path("r.doc"), "--ask"}, row.input);
    const int expected = JapaneseCodePage() ? row.japanese : row.western;
    EXPECT_EQ(run.status, expected) << '"' << row.input << '"' << run.err;
    // After a yes, the file names the extension doc and two pieces; after a no, it still holds the
    // old text.
    EXPECT_EQ(ReadFile(Path("r.ext")), expected == 0 ? "doc02" : "old") << '"' << row.input << '"';
    // Everything but the source goes, so that the next row starts with just the r.doc and r.ext it
    // writes itself.
    for (const std::string& entry : Entries())
      if (entry != "r.doc") ::DeleteFileA(Path(entry).c_str());
  }
}

}  // namespace
}  // namespace kestrane
