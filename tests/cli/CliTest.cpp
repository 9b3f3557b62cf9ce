/*
 * Runs the command line inside the test process, feeding it argument lists and typed answers and
 * checking the exit status, both output texts and the files left on disk. RunWith joins these: it
 * wraps strings as streams, passes a real file system to RunCli and returns what came out as a
 * CliRun. Tests that touch files make a scratch folder, write a source there, run one or more
 * commands on it and then read the folder back. The statuses checked form a contract: 0 for done,
 * 1 for an operation that stopped, 2 for a command line that could not be understood. Many tests
 * loop over a table of rows, so a new case is usually a new row.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "Cli.h"
#include "FileSystem.h"
#include "PieceSet.h"
#include "TestSupport.h"

namespace kestrane {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

struct CliRun {
  int status;
  std::string out, err;
};

// The arguments start at the command word, without a program name, so an empty list stands for a
// bare call. The input text plays the user's typed answers; left empty, a question meets end of
// input at once. Files are really written, so paths should lie in a scratch folder.
CliRun RunWith(std::vector<std::string> args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  PosixFileSystem files;
  const int status = RunCli(args, CliStreams{in, out, err, false}, files);
  return {status, out.str(), err.str()};
}

TEST(Cli, SplitsWithTheWindowsDefaults) {
  ScratchDir dir;
  WriteFile(dir / "report.doc", "abcde");
  const CliRun run = RunWith({"split", dir / "report.doc"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "ファイルを分割しました。（拡張子D00～D01）\n");
  EXPECT_EQ(run.err, "");
  // The comparison depends on order: in byte order the capital D of the pieces sorts before the
  // small letters of the other files.
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"report.D00", "report.D01", "report.bat",
                                                  "report.doc", "report.ext", "report.sha256"}));
  // Five bytes do not halve evenly, and the first piece takes the extra one: "abc" here, which
  // leaves two bytes for D01.
  EXPECT_EQ(ReadFile(dir / "report.D00"), "abc");
}

TEST(Cli, OptionsReachTheEngine) {
  ScratchDir dir;
  WriteFile(dir / "notes", std::string(3000, 'n'));
  EXPECT_EQ(RunWith({"split", dir / "notes", "--count", "3", "--no-batch"}).status, 0);
  // The .ext file holds the original extension followed by the piece count in two digits. This
  // name has no extension, so only "03" remains; report.doc in two pieces would give "doc02".
  EXPECT_EQ(ReadFile(dir / "notes.ext"), "03");
  EXPECT_FALSE(std::filesystem::exists(dir / "notes.bat"));

  // This second split runs over the first one's files without --ask, so it must overwrite them
  // without a question.
  EXPECT_EQ(RunWith({"split", dir / "notes", "--size", "1KB", "--no-batch"}).status, 0);
  EXPECT_EQ(std::filesystem::file_size(dir / "notes.D00"), 1000u);
  // The full last piece shows that KB means 1000: 3000 bytes make three pieces of 1000, while a
  // unit of 1024 would leave 952 for D02.
  EXPECT_EQ(std::filesystem::file_size(dir / "notes.D02"), 1000u);

  const CliRun join = RunWith({"join", dir / "notes.D00", "--delete"});
  EXPECT_EQ(join.status, 0);
  // The / binds tighter than the +, so the path is built first and the text is then joined to it.
  EXPECT_EQ(join.out, "ファイルを結合しました。（" + dir / "notes" + "）\n");
  // With --delete a successful join removes the pieces and also the .ext and .sha256 files,
  // leaving the joined file alone.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"notes"});
}

// A modification time in nanoseconds, as stat gives it.
std::int64_t ModifiedOf(const std::string& path) {
  struct stat st {};
  // A failed stat gives -1, which matches none of the times set here, so a missing file fails
  // wherever a kept time is expected.
  if (::stat(path.c_str(), &st) != 0) return -1;
  return std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// Sets the modification time and leaves the access time as it is. The value must not be negative,
// since the remainder becomes the nanosecond field: 1234567890123456789 splits into 1234567890
// seconds and 123456789 nanoseconds. ASSERT_EQ needs a void function, and its failure leaves only
// this helper, not the calling test.
void SetModified(const std::string& path, std::int64_t at) {
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(at / 1000000000), at % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The pieces take the original's modification time and the joined file the
// first piece's, so that a file carried across in pieces keeps its time;
// the set's other files are as new as the split.
TEST(Cli, SplitAndJoinKeepTheOriginalsTime) {
  constexpr std::int64_t kThen = 1234567890123456789;  // 2009, to the nanosecond
  // Each row gives the extra options for the two commands and whether the time should survive each
  // step. The steps are judged apart: a split told not to keep the time still leaves pieces whose
  // own time the join passes on.
  struct Row {
    const char* what;
    std::vector<std::string> splitOptions, joinOptions;
    bool piecesKeep, joinedKeeps;
  } rows[] = {
      {"by default", {}, {}, true, true},
      {"the split told not to", {"--no-preserve-time"}, {}, false, true},
      {"the join told not to", {}, {"--no-preserve-time"}, true, false},
      {"numbered", {"--numbered", "-c", "3"}, {}, true, true},
      {"without a manifest", {"--no-checksum"}, {}, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    WriteFile(dir / "r.doc", test::RandomBytes(5000, 7));
    SetModified(dir / "r.doc", kThen);
    std::vector<std::string> split{"split", dir / "r.doc"};
    split.insert(split.end(), row.splitOptions.begin(), row.splitOptions.end());
    ASSERT_EQ(RunWith(split).status, 0);
    // Only the first option is looked at, so a row for a numbered set must put --numbered first.
    const bool numbered = !row.splitOptions.empty() && row.splitOptions[0] == "--numbered";
    // Numbered pieces append to the whole name and count from 001; the others replace the
    // extension and count from D00.
    const std::string first = numbered ? dir / "r.doc.001" : dir / "r.D00";
    for (const std::string& name : dir.List()) {
      // Whatever is not the source, .ext, .bat or manifest counts as a piece. The manifest is
      // matched by part of its name, so the test holds whatever stem it has.
      const bool piece = name != "r.doc" && name != "r.ext" && name != "r.bat" &&
                         name.find("sha256") == std::string::npos;
      if (name == "r.doc") continue;
      // Two truth values are compared, so this also checks the opposite: files that are not
      // pieces, or pieces told not to keep the time, must not carry kThen.
      EXPECT_EQ(ModifiedOf(dir / name) == kThen, piece && row.piecesKeep) << name;
    }
    // The joined file takes the first piece's time, whatever it is now.
    SetModified(first, kThen + 1000);
    // With the original gone, the content and time read below can only be the join's work.
    std::filesystem::remove(dir / "r.doc");
    std::vector<std::string> join{"join", first};
    join.insert(join.end(), row.joinOptions.begin(), row.joinOptions.end());
    ASSERT_EQ(RunWith(join).status, 0);
    EXPECT_EQ(ReadFile(dir / "r.doc"), test::RandomBytes(5000, 7));
    EXPECT_EQ(ModifiedOf(dir / "r.doc") == kThen + 1000, row.joinedKeeps);
  }
}

TEST(Cli, StoppedOperationsExitOne) {
  ScratchDir dir;
  WriteFile(dir / "small.txt", "abc");
  const CliRun bad = RunWith({"split", dir / "small.txt", "--count", "1"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("分割ファイル数が不正です。"), std::string::npos);

  // 3kib is 3072 bytes and the file has 3, so there is nothing to split. That stops with status 1
  // as an error does, and the message repeats the size as it was typed.
  const CliRun warned = RunWith({"split", dir / "small.txt", "--size", "3kib"});
  EXPECT_EQ(warned.status, 1);
  EXPECT_NE(warned.err.find(dir / "small.txt" + "ファイルは3kib以下なので分割されません。"),
            std::string::npos);
}

TEST(Cli, QuestionNamesTheFileAndNeedsAClearYes) {
  // Case and surrounding blanks, a carriage return included, do not matter, but only y or yes
  // agrees. An empty line, end of input and a Japanese yes all count as no.
  struct Row {
    const char* input;
    int status;
  } rows[] = {{"y\n", 0}, {"YES\n", 0},   {" yes \r\n", 0}, {"n\n", 1},   {"no\n", 1},
              {"", 1},    {"maybe\n", 1}, {"\n", 1},        {"はい\n", 1}};
  for (const Row& row : rows) {
    ScratchDir dir;
    WriteFile(dir / "r.doc", "abcdef");
    WriteFile(dir / "r.ext", "old");
    const CliRun run = RunWith({"split", dir / "r.doc", "--ask"}, row.input);
    EXPECT_EQ(run.status, row.status) << '"' << row.input << '"';
    // The question goes to the error stream, which keeps standard output free for results.
    EXPECT_NE(
        run.err.find("同名ファイルが存在します。上書きしますか？（" + dir / "r.ext" + "） [y/N] "),
        std::string::npos)
        << run.err;
    // Agreement replaces the old content with "doc02", the extension and the default count of two;
    // a refusal must leave "old" untouched.
    EXPECT_EQ(ReadFile(dir / "r.ext"), row.status == 0 ? "doc02" : "old");
  }
}

TEST(Cli, WrongCommandLinesExitTwo) {
  // The files named here are never created. Status 2 therefore also shows that the arguments are
  // judged before a file is opened, as a missing file would give 1. The rows cover missing or
  // extra files, values that do not parse, --count together with --size, and options that belong
  // to another command.
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"frobnicate"},
      {"split"},
      {"split", "a", "b"},
      {"split", "a", "--count"},
      {"split", "a", "--count", "2", "--size", "1.44MB"},
      {"split", "a", "--size", "lots"},
      {"split", "a", "--size", "0"},
      {"split", "a", "--size", "1.5.5MB"},
      {"split", "a", "--size", "99999999999999999999"},
      {"split", "a", "--bogus"},
      {"split", "a", "--count", "3x"},
      {"split", "a", "--count=abc"},
      {"split", "a", "-c", ""},
      {"split", "a", "--count", "-3"},
      {"split", "a", "-c3", "-s1K"},
      {"split", "-x", "a"},
      {"join", "a.D00", "-n"},
      {"join"},
      {"join", "a.D00", "--size", "1"},
      {"resolve"},
      {"verify"},
      {"verify", "a.D00", "b.D00"},
      {"verify", "--ask", "a.D00"},
      {"split", "a", "--recovery", "0"},
      {"split", "a", "-r", "abc"},
      {"split", "a", "-r", "101%"},
      {"split", "a", "-r", "%"},
      {"split", "a", "-r", "-1"},
      {"split", "a", "-r", "1000"},
      {"split", "a", "--recovery"},
      {"repair"},
      {"repair", "a.D00", "b.D00"},
      {"repair", "--delete", "a.D00"},
  };
  for (const auto& line : lines) {
    const CliRun run = RunWith(line);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(line);
    // One line saying what is wrong, then where to look.
    const std::string hint = "Try 'kestrane-cli --help' for more information.\n";
    // This must stop the test, not just record a failure: with a shorter text the subtraction
    // below would wrap around and substr would throw.
    ASSERT_GE(run.err.size(), hint.size()) << ::testing::PrintToString(line);
    EXPECT_EQ(run.err.substr(run.err.size() - hint.size()), hint);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // An unknown option is named as such, also after the file.
  for (const std::string command : {"split", "join", "resolve"})
    EXPECT_NE(RunWith({command, "a.D00", "--bogus"}).err.find("不明なオプション: --bogus"),
              std::string::npos)
        << command;
}

TEST(Cli, SizeLimits) {
  // A limit of 0 means the text was refused. A plain letter or KiB counts in 1024s and KB in
  // 1000s, in either case: 1440k is 1440 * 1024 = 1474560, while 720KB is 720000. A fraction needs
  // digits on both sides of the point and must come to at least one byte. The largest value is
  // 2^64 - 1; one more is refused, not wrapped.
  struct Row {
    const char* text;
    unsigned long long limit;
  } rows[] = {{"1.44MB", 1440000},
              {"1.44mb", 1440000},
              {"1.25MB", 1250000},
              {"720KB", 720000},
              {"640kb", 640000},
              {"4096", 4096},
              {"2KB", 2000},
              {"2KiB", 2048},
              {"3MB", 3000000},
              {"3MiB", 3145728},
              {"1GB", 1000000000},
              {"1GiB", 1073741824},
              {"", 0},
              {"KB", 0},
              {"1.5MB", 1500000},
              {"1.5G", 1610612736ULL},
              {"0.5K", 512},
              {"2.25kib", 2304},
              {"1.0000000001K", 0},  // more decimals than kept
              {"0.1", 0},            // no whole byte
              {"1.", 0},
              {".5M", 0},
              {"1.5.5M", 0},
              {"18446744073709551615", 18446744073709551615ULL},
              {"18446744073709551616", 0},
              {"17179869184G", 0},  // 2^64 bytes
              {"-1", 0},
              {"10TB", 0},
              {"100M", 104857600},
              {"1440k", 1474560},
              {"2g", 2147483648ULL},
              {"5b", 5},
              {"7kB", 7000},
              {"fat32", 4294967295ULL},
              {"FAT32", 4294967295ULL}};
  for (const Row& r : rows) EXPECT_EQ(ParseSizeLimit(r.text), r.limit) << r.text;
}

// The time left is what the rest of the bytes takes at the rate so far.
TEST(Cli, ProgressLineTimeLeft) {
  constexpr std::uint64_t kMiB = 1 << 20;
  // In the first row 25 MiB took 5 seconds, so the rate is 5 MiB/s and the other 75 MiB need 15
  // seconds. In the fourth, 999 MiB at 1 MiB/s is 999 seconds, shown as 16:39. With nothing done
  // there is no rate to divide by, so dashes stand in for the time. The percentage is padded to
  // three digits.
  struct Row {
    std::uint64_t done, total;
    double seconds;
    const char* line;
  } rows[] = {
      {25 * kMiB, 100 * kMiB, 5, "25.0 / 100.0 MiB   25%  5.0 MiB/s  残り 0:15 "},
      {50 * kMiB, 100 * kMiB, 10, "50.0 / 100.0 MiB   50%  5.0 MiB/s  残り 0:10 "},
      {90 * kMiB, 100 * kMiB, 90, "90.0 / 100.0 MiB   90%  1.0 MiB/s  残り 0:10 "},
      {1 * kMiB, 1000 * kMiB, 1, "1.0 / 1000.0 MiB    0%  1.0 MiB/s  残り 16:39 "},
      {100 * kMiB, 100 * kMiB, 4, "100.0 / 100.0 MiB  100%  25.0 MiB/s  残り 0:00 "},
      {0, 100 * kMiB, 0, "0.0 / 100.0 MiB    0%  0.0 MiB/s  残り --:-- "},
  };
  for (const Row& r : rows)
    EXPECT_EQ(ProgressText(r.done, r.total, r.seconds), r.line) << r.done << " of " << r.total;
}

TEST(Cli, HelpAndVersion) {
  const CliRun version = RunWith({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kestrane-cli 2.0.0\n");
  const CliRun help = RunWith({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--count", "--size", "--ask", "--no-batch", "--delete", "resolve"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  // Every command has its own help, also after other arguments.
  for (const std::vector<std::string>& line : std::vector<std::vector<std::string>>{
           {"split", "--help"}, {"split", "a", "-h"}, {"join", "--help"}, {"resolve", "--help"}}) {
    const CliRun run = RunWith(line);
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(line);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // without scanning the rest of the help.
    EXPECT_EQ(run.out.rfind("使い方: kestrane-cli " + line[0], 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// Options as GNU tools take them: both long forms, short forms, combined
// short flags, before or after the file.
TEST(Cli, OptionForms) {
  // The count stored in the .ext file reveals which value was understood. In a combined group, the
  // letter that takes a value ends it and the rest is the value: -ns1KB is -n and then -s with
  // 1KB.
  struct Row {
    std::vector<std::string> args;  // FILE stands for the file
    const char* info;
    bool batch;
  } rows[] = {
      {{"split", "FILE", "--count", "3"}, "bin03", true},
      {{"split", "FILE", "--count=4"}, "bin04", true},
      {{"split", "-c", "5", "FILE"}, "bin05", true},
      {{"split", "-c6", "FILE", "-n"}, "bin06", false},
      {{"split", "--no-batch", "--size=1K", "FILE"}, "bin03", false},
      {{"split", "-s", "1000", "-an", "FILE"}, "bin03", false},
      {{"split", "FILE", "-ns1KB"}, "bin03", false},
  };
  for (const Row& row : rows) {
    ScratchDir dir;
    // 2100 bytes give three pieces for both units used here: 1000, 1000 and 100, or 1024, 1024 and
    // 52. The size rows can therefore all expect "bin03".
    WriteFile(dir / "f.bin", std::string(2100, 'x'));
    std::vector<std::string> args = row.args;
    for (std::string& a : args)
      if (a == "FILE") a = dir / "f.bin";
    const CliRun run = RunWith(args, "y\n");
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(row.args) << run.err;
    EXPECT_EQ(ReadFile(dir / "f.ext"), row.info) << ::testing::PrintToString(row.args);
    EXPECT_EQ(std::filesystem::exists(dir / "f.bat"), row.batch)
        << ::testing::PrintToString(row.args);
  }
  ScratchDir dir;
  WriteFile(dir / "j.bin", "abcd");
  ASSERT_EQ(RunWith({"split", dir / "j.bin"}).status, 0);
  // Other content is put in the way so that reading "abcd" afterwards proves the join replaced the
  // file; the untouched original would have passed too.
  WriteFile(dir / "j.bin", "mine");
  EXPECT_EQ(RunWith({"join", "-ad", dir / "j.D00"}, "y\n").status, 0);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"j.bin"});
  EXPECT_EQ(ReadFile(dir / "j.bin"), "abcd");
}

// A count outside 2 to 99 is the engine's refusal, not a usage error.
TEST(Cli, CountOutOfRangeKeepsTheMessage) {
  // The last value is too large for 64 bits and must still get the engine's message, neither
  // wrapping into the valid range nor becoming a usage error. Text that is no plain number, such
  // as 3x or -3, exits 2 instead.
  for (const char* count : {"0", "1", "100", "99999999999999999999999"}) {
    ScratchDir dir;
    WriteFile(dir / "c.bin", "abc");
    const CliRun run = RunWith({"split", dir / "c.bin", "--count", count});
    EXPECT_EQ(run.status, 1) << count;
    EXPECT_EQ(run.err, "kestrane-cli: 分割ファイル数が不正です。\n") << count;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"c.bin"});
  }
}

// A failed system call's message ends with the system's reason.
TEST(Cli, ErrorsGiveTheReason) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "folder");
  WriteFile(dir / "secret", "x");
  std::filesystem::permissions(dir / "secret", std::filesystem::perms::none);
  // Root may read files whatever their permission bits say, so the refusal expected below would
  // not happen for it.
  const bool root = ::geteuid() == 0;
  struct Row {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {{"split", dir / "nothere.bin"},
       dir / "nothere.binがオープンできません。（No such file or directory）"},
      {{"split", dir / "folder"}, dir / "folderがオープンできません。（Is a directory）"},
      {{"join", dir / "nothere.D00"},
       dir / "nothere.D00ファイルがオープンできません。（No such file or directory）"},
  };
  for (const Row& row : rows) {
    const CliRun run = RunWith(row.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kestrane-cli: " + row.message + "\n");
  }
  if (!root) {
    const CliRun run = RunWith({"split", dir / "secret"});
    EXPECT_EQ(run.err,
              "kestrane-cli: " + dir / "secretがオープンできません。（Permission denied）\n");
  }
}

// A name without a code page 932 form costs the batch file only, by count
// and by size, and joins back.
TEST(Cli, NamesNoBatchFileCanHoldSplitWithoutIt) {
  const std::string note =
      "（ファイル名をコードページ932で表せないため、結合用バッチファイルは作成していません。）\n";
  // Each name has something code page 932 lacks: Korean letters, an accented e, the wave dash, an
  // emoji, and last a byte that is not valid UTF-8.
  for (const char* name :
       {"한국어.txt", "café.txt", "資料〜2023.pdf", "emoji😀.bin", "bad\xff.bin"}) {
    // Both modes cut 2500 bytes into three pieces, by size as 1000, 1000 and 500, so one expected
    // message serves both.
    for (const std::vector<std::string>& mode :
         std::vector<std::vector<std::string>>{{"--count", "3"}, {"--size", "1000"}}) {
      ScratchDir dir;
      const std::string bytes = test::RandomBytes(2500, 5);
      WriteFile(dir / name, bytes);
      std::vector<std::string> args = {"split", dir / name};
      args.insert(args.end(), mode.begin(), mode.end());
      const CliRun split = RunWith(args);
      EXPECT_EQ(split.status, 0) << name << split.err;
      EXPECT_EQ(split.out, "ファイルを分割しました。（拡張子D00～D02）\n" + note) << name;
      // The library's own name splitting gives the batch and piece names, so the test need not
      // work them out for such unusual names.
      const PathTriple triple = SplitPath(dir / name);
      EXPECT_FALSE(std::filesystem::exists(triple.BatchName())) << name;
      std::filesystem::remove(dir / name);
      EXPECT_EQ(RunWith({"join", "--delete", triple.PieceName(0)}).status, 0) << name;
      EXPECT_EQ(ReadFile(dir / name), bytes) << name;
      EXPECT_EQ(dir.List(), std::vector<std::string>{name}) << name;
    }
  }
}

// With recovery files, verify, repair and join rebuild what is lost, and
// say which; with too few they exit 1 and change nothing.
TEST(Cli, RecoveryFilesRebuildLostPieces) {
  // The sets below have one recovery file, which can replace one lost piece; two lost pieces are
  // beyond it. A verify that finds a piece missing but rebuilds it still exits 0, although its
  // line for that piece says FAILED.
  struct Row {
    const char* command;
    std::vector<const char*> lost;
    int status;
    std::string out;  // with DIR for the folder
  };
  const Row rows[] = {
      {"verify",
       {"v.D01"},
       0,
       "v.D00: OK\nv.D01: FAILED open or read\nv.D02: "
       "OK\n（DIR/v.D01を回復ファイルから修復しました。）\n"},
      {"repair", {"v.D02"}, 0, "分割ファイルを修復しました。（DIR/v.D02）\n"},
      {"repair", {}, 0, "修復の必要はありません。すべての分割ファイルが正常です。\n"},
      {"join",
       {"v.D00"},
       0,
       "ファイルを結合しました。（DIR/v.bin）\n（DIR/v.D00を回復ファイルから修復しました。）\n"},
      {"repair", {"v.D00", "v.D02"}, 1, ""},
      {"join", {"v.D00", "v.D02"}, 1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " with " + std::to_string(row.lost.size()) + " lost");
    ScratchDir dir;
    // 3001 does not divide by three, so the pieces differ in length and the rebuild must also
    // restore the right size.
    const std::string bytes = test::RandomBytes(3001, 9);
    WriteFile(dir / "v.bin", bytes);
    ASSERT_EQ(RunWith({"split", "-c3", "-r", "1", dir / "v.bin"}).status, 0);
    std::filesystem::remove(dir / "v.bin");
    for (const char* name : row.lost) std::filesystem::remove(dir / name);
    // Taken after the pieces are removed, so that comparing with it shows a failed run neither
    // added nor deleted a file.
    const auto before = dir.List();
    // The piece named here is itself the missing one in the first row, so the set must be found
    // from the name alone.
    const CliRun run = RunWith({row.command, dir / "v.D01"});
    EXPECT_EQ(run.status, row.status) << run.err;
    std::string out = row.out;
    // Replaces DIR until none is left, as a text may hold it twice. The loop ends only because the
    // folder's own path does not contain DIR.
    for (std::size_t at; (at = out.find("DIR")) != std::string::npos;)
      out.replace(at, 3, dir.Path());
    EXPECT_EQ(run.out, out);
    if (row.status != 0) {
      EXPECT_NE(run.err.find("がないか壊れています。"), std::string::npos) << run.err;
      EXPECT_EQ(dir.List(), before);
    } else if (std::string(row.command) == "join") {
      EXPECT_EQ(ReadFile(dir / "v.bin"), bytes);
    } else {
      // A second verify must succeed, which shows the set is usable again after the repair.
      EXPECT_EQ(RunWith({"verify", dir / "v.D00"}).status, 0);
    }
  }
}

// verify prints one line per piece, as sha256sum -c does.
TEST(Cli, VerifyChecksEveryPiece) {
  ScratchDir dir;
  WriteFile(dir / "v.bin", std::string(3000, 'v'));
  ASSERT_EQ(RunWith({"split", "-c3", dir / "v.bin"}).status, 0);
  const CliRun good = RunWith({"verify", dir / "v.D00"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "v.D00: OK\nv.D01: OK\nv.D02: OK\n");
  // The middle piece is changed so that the OK for D02 below proves checking goes on after a
  // failure.
  WriteFile(dir / "v.D01", "changed");
  const CliRun bad = RunWith({"verify", dir / "v.D00"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "v.D00: OK\nv.D01: FAILED\nv.D02: OK\n");
  // Join checks the content too and stops at the changed piece, naming it by its full path where
  // verify prints the bare name.
  const CliRun join = RunWith({"join", dir / "v.D00"});
  EXPECT_EQ(join.status, 1);
  EXPECT_EQ(join.err, "kestrane-cli: " + dir / "v.D01" + "の内容が分割時と異なります。\n");

  ScratchDir plain;
  WriteFile(plain / "p.bin", "abcd");
  ASSERT_EQ(RunWith({"split", "--no-checksum", plain / "p.bin"}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(plain / "p.sha256"));
  const CliRun none = RunWith({"verify", plain / "p.D00"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("p.sha256がないため"), std::string::npos) << none.err;
}

// As sha256sum -c: a piece that can't be opened or read says why on
// standard error and is "FAILED open or read"; a numbered set whose
// manifest lists a piece that is gone names that piece.
TEST(Cli, VerifyAndJoinSayWhyAPieceCantBeRead) {
  // The numbered rows lose the last piece because 001 to 003 alone look like a whole set by their
  // names. There verify stops before printing a line per piece, whereas a gap among the D pieces
  // is reported in its place in the list.
  struct Row {
    const char* what;
    std::vector<std::string> split;
    const char* gone;  // removed, or a folder put in its place
    bool folder;
    const char* command;   // verify or join
    const char* given;     // the piece named on the command line
    std::string out, err;  // expected; %s: the folder
  } rows[] = {
      {"missing piece",
       {"-c3"},
       "v.D01",
       false,
       "verify",
       "v.D00",
       "v.D00: OK\nv.D01: FAILED open or read\nv.D02: OK\n",
       "kestrane-cli: v.D01: No such file or directory\n"},
      {"folder at a piece",
       {"-c3"},
       "v.D02",
       true,
       "verify",
       "v.D01",
       "v.D00: OK\nv.D01: OK\nv.D02: FAILED open or read\n",
       "kestrane-cli: v.D02: Is a directory\n"},
      {"numbered, the last piece gone, verify",
       {"--numbered", "-c4"},
       "v.bin.004",
       false,
       "verify",
       "v.bin.002",
       "",
       "kestrane-cli: %s/v.bin.004がオープンできません。（No such file or directory）\n"},
      {"numbered, the last piece gone, join",
       {"--numbered", "-c4"},
       "v.bin.004",
       false,
       "join",
       "v.bin.001",
       "",
       "kestrane-cli: %s/v.bin.004がオープンできません。（No such file or directory）\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    WriteFile(dir / "v.bin", std::string(3000, 'v'));
    std::vector<std::string> split{"split", dir / "v.bin"};
    split.insert(split.end(), row.split.begin(), row.split.end());
    ASSERT_EQ(RunWith(split).status, 0);
    std::filesystem::remove(dir / row.gone);
    // The piece has to be removed first, since a folder cannot be created where a file of that
    // name exists.
    if (row.folder) std::filesystem::create_directory(dir / row.gone);
    // Removed so that the last check can tell that a failed join leaves no partial file behind.
    std::filesystem::remove(dir / "v.bin");
    const CliRun run = RunWith({row.command, dir / row.given});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, row.out);
    std::string err = row.err;
    // Replaces one %s only, so a row may hold at most one.
    if (const auto at = err.find("%s"); at != std::string::npos) err.replace(at, 2, dir.Path());
    EXPECT_EQ(run.err, err);
    EXPECT_FALSE(std::filesystem::exists(dir / "v.bin"));
  }
}

// Where a split by size stops, the command line says what would do instead.
TEST(Cli, SizeStopsSayWhatWouldWork) {
  // For 5000 bytes, a size of 10 means 500 pieces: too many for the plain names but within the
  // numbered limit, so --numbered is suggested. A size of 1 means 5000, too many for both, and
  // only the count is given. A size equal to the file's counts as fitting, so nothing is split.
  struct Row {
    std::vector<std::string> options;
    std::string err;
  } rows[] = {
      {{"-s", "10"},
       "kestrane-cli: 分割ファイル数が１００本を超えて分割できません。\n"
       "このサイズでは分割ファイルが500本になります。--numbered を付ければ分割できます。\n"},
      {{"-s", "1"},
       "kestrane-cli: 分割ファイル数が１００本を超えて分割できません。\n"
       "このサイズでは分割ファイルが5000本になります。\n"},
      {{"--numbered", "-s", "1"},
       "kestrane-cli: 分割ファイル数が１０００本を超えて分割できません。\n"
       "このサイズでは分割ファイルが5000本になります。\n"},
      {{"-s", "5000"},
       "kestrane-cli: %sファイルは5000以下なので分割されません。\n"
       "分割しなくても5000に収まります。\n"},
  };
  for (const Row& row : rows) {
    ScratchDir dir;
    WriteFile(dir / "f.bin", std::string(5000, 'f'));
    std::vector<std::string> args{"split", dir / "f.bin"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const CliRun run = RunWith(args);
    EXPECT_EQ(run.status, 1);
    std::string err = row.err;
    if (const auto at = err.find("%s"); at != std::string::npos) err.replace(at, 2, dir / "f.bin");
    EXPECT_EQ(run.err, err) << row.options.back();
    EXPECT_EQ(dir.List(), std::vector<std::string>{"f.bin"});
  }
}

TEST(Cli, ResolvePrintsTheFieldText) {
  ScratchDir dir;
  WriteFile(dir / "LongName.txt", "x");
  // The lookup ignores case and prints the name as it is stored on disk, not as it was typed.
  const CliRun found = RunWith({"resolve", dir / "longname.TXT"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, dir / "LongName.txt" + "\n");

  // A .LNK file that cannot be read as a shell link is a failure with nothing on standard output,
  // so a caller cannot take the link's own path for a result.
  WriteFile(dir / "broken.LNK", "not a shell link");
  const CliRun broken = RunWith({"resolve", dir / "broken.LNK"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
}

TEST(Cli, FileNamesMayStartWithADashAfterDoubleDash) {
  ScratchDir dir;
  const auto cwd = std::filesystem::current_path();
  // The argument itself has to begin with a dash, which a full path would not, so the run works
  // from inside the folder.
  std::filesystem::current_path(dir.Path());
  WriteFile("-odd.txt", "abcd");
  const CliRun run = RunWith({"split", "--", "-odd.txt"});
  // The working directory belongs to the whole process, so it is put back before the checks and
  // before the scratch folder goes out of scope.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "-odd.D01"));
}

}  // namespace
}  // namespace kestrane
