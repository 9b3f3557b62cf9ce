// The forms of sets the command line joins and writes besides ours: any
// piece of ours, numbered sets of other tools (NAME.001 …, NAME.000 …),
// numbered sets of our own, and an output folder for either.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "Cli.h"
#include "PosixFileSystem.h"
#include "TestSupport.h"

namespace kestrane {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;
using Names = std::vector<std::string>;

// What one run of the command line leaves to check: its exit status and the full text of both
// output streams.
struct CliRun {
  int status;
  std::string out, err;
};

// Calls RunCli in this process, on the real file system, with string streams in place of the
// terminal's. Standard input is an empty stream here, so a test that feeds a split through a pipe
// has to start the real program instead.
CliRun RunCommand(std::vector<std::string> args) {
  std::istringstream in;
  std::ostringstream out, err;
  PosixFileSystem files;
  const int status = RunCli(args, CliStreams{in, out, err, false}, files);
  return {status, out.str(), err.str()};
}

// Every row splits `source` with `split`, removes the source, joins with
// `join` and finds the source back in `joinedIn` ("" for the same folder).
struct RoundTripRow {
  // Also becomes the test's name, through the lambda that ends the instantiation, so it must be
  // unique and hold nothing but letters, digits and underscores.
  const char* what;
  // An empty list means that GNU split makes the set instead of our own command line.
  Names split;  // FILE and OUT stand for the source and the output folder
  Names join;   // DIR:NAME and OUT:NAME name a file in either folder
  // Compared with "OUT" as a whole; any other text selects the source's folder.
  const char* joinedIn;
};

class SetFormsRoundTrip : public ::testing::TestWithParam<RoundTripRow> {};

// Every assertion that a later step depends on is an ASSERT, so a split that fails is reported as
// such and not as a join that found no pieces.
TEST_P(SetFormsRoundTrip, JoinsBack) {
  const RoundTripRow& row = GetParam();
  ScratchDir dir, out;
  // 10001 divides evenly by none of the counts and sizes in the rows, so the pieces are not all
  // alike. With -s 1000, for example, there are ten full pieces and an eleventh of one byte.
  const std::string bytes = test::RandomBytes(10001, 21);
  WriteFile(dir / "movie.mkv", bytes);
  // Takes the list by value: the row is const and shared, and the paths differ from run to run.
  // Arguments that match no placeholder, such as options and counts, pass through unchanged.
  auto fill = [&](Names args) {
    for (std::string& a : args) {
      if (a == "FILE") a = dir / "movie.mkv";
      if (a == "OUT") a = out.Path();
      // "DIR:" with nothing after it leaves an empty name, which stands for the folder itself; one
      // row passes it to -C that way.
      if (a.rfind("DIR:", 0) == 0) a = dir / a.substr(4);
      if (a.rfind("OUT:", 0) == 0) a = out / a.substr(4);
    }
    return args;
  };
  if (row.split.empty()) {
    // A set of GNU split's, numbered from 0.
    const std::string command =
        "cd '" + dir.Path() + "' && split -d -a 3 -b 3000 movie.mkv movie.mkv.";
    // 10001 bytes in pieces of 3000 give movie.mkv.000 to .003, the last of 1001 bytes. No info
    // file or manifest comes with them, so the join has to work from the numbered names.
    ASSERT_EQ(std::system(command.c_str()), 0);
  } else {
    const CliRun split = RunCommand(fill(row.split));
    ASSERT_EQ(split.status, 0) << split.err;
  }
  // With the source gone, the bytes compared at the end can come from nowhere but the pieces, and
  // the joined name is free when the join writes to the same folder.
  std::filesystem::remove(dir / "movie.mkv");
  const CliRun join = RunCommand(fill(row.join));
  ASSERT_EQ(join.status, 0) << join.err;
  // Both operands are lvalues of one type, so this picks one of the two folders without copying a
  // ScratchDir.
  const std::string joined = (std::string(row.joinedIn) == "OUT" ? out : dir) / "movie.mkv";
  // The whole line is compared, so the path reported must be the one where the file is then read.
  EXPECT_EQ(join.out, "ファイルを結合しました。（" + joined + "）\n");
  EXPECT_EQ(ReadFile(joined), bytes);
}

// Our own sets are entered from a middle piece, from the last piece spelled in lower case (four
// pieces end at D03), and across folders. Numbered sets are entered from the first, a middle and
// the last piece, with options before and after the file name.
INSTANTIATE_TEST_SUITE_P(
    Forms, SetFormsRoundTrip,
    ::testing::Values(
        RoundTripRow{
            "OursFromAMiddlePiece", {"split", "-c", "4", "FILE"}, {"join", "DIR:movie.D02"}, ""},
        RoundTripRow{"OursFromAPieceInOtherCase",
                     {"split", "-c", "4", "FILE"},
                     {"join", "DIR:movie.d03"},
                     ""},
        RoundTripRow{"OursIntoAnOutputFolder",
                     {"split", "-c", "3", "-C", "OUT", "FILE"},
                     {"join", "-C", "DIR:", "OUT:movie.D01"},
                     ""},
        RoundTripRow{"NumberedFromTheFirst",
                     {"split", "--numbered", "-s", "1000", "FILE"},
                     {"join", "DIR:movie.mkv.001"},
                     ""},
        RoundTripRow{"NumberedFromTheLast",
                     {"split", "--numbered", "-c", "7", "FILE"},
                     {"join", "--delete", "DIR:movie.mkv.007"},
                     ""},
        RoundTripRow{"NumberedBothWithOutputFolders",
                     {"split", "--numbered", "-c", "5", "--output-dir", "OUT", "FILE"},
                     {"join", "OUT:movie.mkv.003", "-C", "OUT"},
                     "OUT"},
        RoundTripRow{"GnuSplitNumberedFromZero", {}, {"join", "DIR:movie.mkv.002"}, ""},
        RoundTripRow{
            "GnuSplitIntoAnOutputFolder", {}, {"join", "-C", "OUT", "DIR:movie.mkv.000"}, "OUT"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(SetForms, NumberedSetsAreWhatCatAndSha256sumRead) {
  ScratchDir dir;
  const std::string bytes = test::RandomBytes(5000, 2);
  WriteFile(dir / "disk.img", bytes);
  // 5000 bytes make five pieces whether K counts 1000 or 1024.
  const CliRun split = RunCommand({"split", "--numbered", "--size", "1K", dir / "disk.img"});
  ASSERT_EQ(split.status, 0) << split.err;
  EXPECT_EQ(split.out, "ファイルを分割しました。（拡張子001～005）\n");
  // The complete listing also shows that a numbered set has a manifest but no .bat or .ext file.
  EXPECT_EQ(dir.List(), (Names{"disk.img", "disk.img.001", "disk.img.002", "disk.img.003",
                               "disk.img.004", "disk.img.005", "disk.img.sha256"}));
  // The shell expands the pattern in sorted order, which is the piece order, and the 0 after the
  // dot keeps the manifest out. The pipeline's status is that of cmp.
  const std::string cat = "cd '" + dir.Path() + "' && cat disk.img.0* | cmp -s - disk.img";
  EXPECT_EQ(std::system(cat.c_str()), 0) << "cat of the pieces is not the file";
  // The cd matters: sha256sum looks up the names in the manifest relative to the current folder.
  const std::string check = "cd '" + dir.Path() + "' && sha256sum --quiet -c disk.img.sha256";
  EXPECT_EQ(std::system(check.c_str()), 0);
  const CliRun verify = RunCommand({"verify", dir / "disk.img.004"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  // Verify was given .004 yet starts at .001. The first line takes 17 characters with its newline,
  // and the 18th is the "d" that begins the next piece's line.
  EXPECT_EQ(verify.out.substr(0, 18), "disk.img.001: OK\nd");
}

// The line the help gives for joining a numbered set without this program,
// taken from the help itself and run as written: every piece in order,
// .100 onward included, and not the manifest.
TEST(SetForms, TheHelpsCatLineJoinsEveryNumberedSet) {
  const std::string help = RunCommand({"split", "--help"}).out;
  const std::size_t at = help.find("cat FILE.");
  ASSERT_NE(at, std::string::npos) << help;
  // The search for the closing space starts 2 past "> FILE", at the F; without that step it would
  // stop at the space after ">" and cut off the output name.
  std::string line = help.substr(at, help.find(' ', help.find("> FILE", at) + 2) - at);
  // Checks the extracted text before it is handed to a shell.
  ASSERT_EQ(line, "cat FILE.[0-9][0-9][0-9] > FILE");
  // 150 pieces run past .099, so a pattern such as FILE.0* would pass with 5 pieces and lose .100
  // to .150 here.
  for (const int count : {5, 150}) {
    SCOPED_TRACE(count);
    ScratchDir dir;
    const std::string bytes = test::RandomBytes(30000, 3);
    WriteFile(dir / "FILE", bytes);
    ASSERT_EQ(RunCommand({"split", "--numbered", "-c", std::to_string(count), dir / "FILE"}).status,
              0);
    // Without a manifest in the folder, the run below would not show that the pattern leaves it
    // out.
    ASSERT_TRUE(std::filesystem::exists(dir / "FILE.sha256"));
    // The help's line writes to FILE, so the source moves aside to be compared with. Calling the
    // file FILE lets the line run without any substitution.
    std::filesystem::rename(dir / "FILE", dir / "original");
    const std::string run = "cd '" + dir.Path() + "' && " + line + " && cmp -s FILE original";
    EXPECT_EQ(std::system(run.c_str()), 0) << run;
  }
}

// A join to standard output writes the set's bytes and nothing else, each
// piece only once it checked against the manifest: it stops before a
// damaged or missing piece, and writes nothing beside the set.
TEST(SetForms, AJoinToStandardOutputStopsBeforeABadPiece) {
  // Three pieces of 3000 bytes each, which the byte counts in the rows rely on.
  const std::string bytes = test::RandomBytes(9000, 5);
  struct Row {
    const char* what;
    std::vector<std::string> split;
    const char* given;
    // Null leaves the set intact. A plain function pointer, so the lambdas can't capture; they get
    // the folder as their argument.
    void (*spoil)(const ScratchDir&);
    int status;
    // A damaged middle piece still lets the first 3000 bytes out, since pieces are checked one by
    // one as they are reached. A missing last piece gives 0: it is noticed before the first piece
    // is written. The damaged piece keeps its size of 3000, so its length can't give it away.
    std::size_t written;  // bytes of the original on standard output
    const char* err;      // what it says, after the folder
  } rows[] = {
      {"a set with a manifest", {"-c3"}, "d.D01", nullptr, 0, 9000, ""},
      {"without a manifest", {"-c3", "--no-checksum"}, "d.D00", nullptr, 0, 9000, ""},
      {"numbered", {"--numbered", "-c3"}, "d.bin.003", nullptr, 0, 9000, ""},
      {"the middle piece damaged",
       {"-c3"},
       "d.D00",
       [](const ScratchDir& dir) { WriteFile(dir / "d.D01", std::string(3000, 'x')); },
       1,
       3000,
       "/d.D01の内容が分割時と異なります。\n"},
      {"the last piece missing",
       {"-c3"},
       "d.D00",
       [](const ScratchDir& dir) { std::filesystem::remove(dir / "d.D02"); },
       1,
       0,
       "/d.D02がオープンできません。（No such file or directory）\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    WriteFile(dir / "d.bin", bytes);
    std::vector<std::string> split{"split", dir / "d.bin"};
    split.insert(split.end(), row.split.begin(), row.split.end());
    ASSERT_EQ(RunCommand(split).status, 0);
    std::filesystem::remove(dir / "d.bin");
    if (row.spoil) row.spoil(dir);
    // Taken after the damage is done, so the comparison at the end shows just what the join itself
    // changed.
    const Names before = dir.List();
    const CliRun run = RunCommand({"join", "--stdout", dir / row.given});
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, bytes.substr(0, row.written));
    // An empty err in the row demands that standard error stay empty too.
    EXPECT_EQ(run.err, *row.err ? "kestrane-cli: " + dir.Path() + row.err : "");
    EXPECT_EQ(dir.List(), before);
  }
  // x.D00 does not exist, yet the status is 2 and not the 1 of a missing piece: the two options
  // are refused together before the set is looked at.
  EXPECT_EQ(RunCommand({"join", "--stdout", "-d", "x.D00"}).status, 2);
}

// A split of standard input, as the real program reads it from a pipe: the
// set of NAME, with its manifest; a re-split into fewer pieces leaves no
// older piece behind; one that can't be split leaves the folder as it was.
TEST(SetForms, ASplitOfStandardInputMakesTheSetOfItsName) {
  const std::string cli = KESTRANE_CLI_PATH;
  struct Row {
    const char* what;
    const char* input;    // a shell command whose output is split
    const char* options;  // before "- NAME"
    int status;
    // In sorted order, as List returns them, and without in.bin, which the test removes first.
    Names after;  // the folder's names (the older set: old.D00 … old.D05)
    // Piece names are built as "old.D0" plus the index, so this holds at most ten sizes.
    std::vector<std::uintmax_t> sizes = {};  // of old.D00 …, when given
  } rows[] = {
      {"pieces of the size given, the last the rest, across the pipe's reads",
       "head -c 3500000 /dev/urandom",
       "-s 1000000",
       0,
       {"old.D00", "old.D01", "old.D02", "old.D03", "old.bat", "old.ext", "old.sha256"},
       {1000000, 1000000, 1000000, 500000}},
      {"fewer pieces than the older set",
       "head -c 50000 /dev/urandom",
       "-s 20K",
       0,
       {"old.D00", "old.D01", "old.D02", "old.bat", "old.ext", "old.sha256"}},
      {"numbered",
       "head -c 50000 /dev/urandom",
       "--numbered -s 20000",
       0,
       {"old.D00", "old.D01", "old.D02", "old.D03", "old.D04", "old.D05", "old.bat", "old.ext",
        "old.sha256", "old.txt.001", "old.txt.002", "old.txt.003", "old.txt.sha256"}},
      {"more than 99 pieces",
       "head -c 20000 /dev/zero",
       "-s 100",
       1,
       {"old.D00", "old.D01", "old.D02", "old.D03", "old.D04", "old.D05", "old.bat", "old.ext",
        "old.sha256"}},
      {"nothing",
       "true",
       "-s 1K",
       1,
       {"old.D00", "old.D01", "old.D02", "old.D03", "old.D04", "old.D05", "old.bat", "old.ext",
        "old.sha256"}},
      {"a count instead of a size",
       "echo x",
       "-c 3",
       2,
       {"old.D00", "old.D01", "old.D02", "old.D03", "old.D04", "old.D05", "old.bat", "old.ext",
        "old.sha256"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    WriteFile(dir / "old.txt", test::RandomBytes(6000, 8));
    // Six pieces of 1000 bytes, old.D00 to old.D05: more than the re-splits make, so any that a
    // shorter set leaves behind show up in the listing.
    ASSERT_EQ(RunCommand({"split", "-c", "6", dir / "old.txt"}).status, 0);
    std::filesystem::remove(dir / "old.txt");
    // The random input can't be produced twice, so tee keeps a copy for the comparison with the
    // join. The pipeline's status is that of its last command, the program under test.
    const std::string script = "cd '" + dir.Path() + "' && " + row.input + " | tee in.bin | '" +
                               cli + "' split " + row.options + " - old.txt >/dev/null 2>&1";
    // std::system returns a wait status, not an exit code, so it is decoded before it is compared
    // with the row.
    const int status = std::system(script.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.status);
    const std::string in = ReadFile(dir / "in.bin");
    // in.bin lies in the same folder as the set and has to go before the listing is compared.
    std::filesystem::remove(dir / "in.bin");
    EXPECT_EQ(dir.List(), row.after);
    for (std::size_t k = 0; k < row.sizes.size(); ++k)
      EXPECT_EQ(std::filesystem::file_size(dir / ("old.D0" + std::to_string(k))), row.sizes[k])
          << "old.D0" << k;
    // A refused split has no new set to check; the listing above already showed the older names
    // still there.
    if (row.status != 0) continue;
    // The set is the stream: sha256sum checks it, and the join gives it back.
    const std::string check =
        "cd '" + dir.Path() + "' && sha256sum --quiet -c old*.sha256 >/dev/null";
    // For the numbered row the pattern matches old.sha256 and old.txt.sha256, so the older set's
    // bytes are checked as well as the new one's.
    EXPECT_EQ(std::system(check.c_str()), 0);
    const bool numbered =
        std::find(row.after.begin(), row.after.end(), "old.txt.001") != row.after.end();
    // Enters the set at its second piece, so the join must find the first by itself.
    const CliRun joined =
        RunCommand({"join", "--stdout", dir / (numbered ? "old.txt.002" : "old.D01")});
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(joined.out, in);
  }
}

// Through pipes at both ends, as a backup is carried: tar, the set, tar.
TEST(SetForms, TarThroughASetAndBack) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "tree/sub");
  // 90000 bytes fill more than five pieces of 16K, so the backup.D03 named in the script is sure
  // to exist.
  WriteFile(dir / "tree/a.bin", test::RandomBytes(90000, 9));
  WriteFile(dir / "tree/sub/b.txt", "b\n");
  const std::string cli = KESTRANE_CLI_PATH;
  // The steps are chained with &&, and diff -r comes last: the script succeeds if the unpacked
  // tree has the same names and contents as the one packed.
  const std::string script = "cd '" + dir.Path() + "' && tar c tree | '" + cli +
                             "' split -s 16K - backup.tar >/dev/null && mkdir out && '" + cli +
                             "' join --stdout backup.D03 | tar x -C out && diff -r tree out/tree";
  EXPECT_EQ(std::system(script.c_str()), 0) << script;
}

TEST(SetForms, UpToNineHundredNinetyNineNumberedPieces) {
  ScratchDir dir;
  // One byte for each piece, so the highest number a three-digit suffix can hold is reached with a
  // tiny file.
  WriteFile(dir / "many", std::string(999, 'm'));
  ASSERT_EQ(RunCommand({"split", "--numbered", "--no-checksum", "-c", "999", dir / "many"}).status,
            0);
  EXPECT_EQ(ReadFile(dir / "many.999"), "m");
  EXPECT_FALSE(std::filesystem::exists(dir / "many.1000"));
  // One more than the limit, asked for as a count; further down the same total results from a
  // size, and the message differs because there the number had to be worked out.
  const CliRun tooMany = RunCommand({"split", "--numbered", "-c", "1000", dir / "many"});
  EXPECT_EQ(tooMany.status, 1);
  EXPECT_EQ(tooMany.err, "kestrane-cli: 分割ファイル数が不正です。\n");
  // 1000 bytes in pieces of 1 byte would need piece number 1000.
  WriteFile(dir / "big", std::string(1000, 'b'));
  const CliRun bySize = RunCommand({"split", "--numbered", "-s", "1", dir / "big"});
  EXPECT_EQ(bySize.err,
            "kestrane-cli: 分割ファイル数が１０００本を超えて分割できません。\n"
            "このサイズでは分割ファイルが1000本になります。\n");
}

// Each error says what is wrong, exits 1 and writes nothing.
struct ErrorRow {
  const char* what;
  // Fills the folder before its names are recorded, so what it creates counts as the starting
  // state.
  void (*make)(const ScratchDir& dir);
  Names args;           // DIR: names a file in the folder
  std::string message;  // after "kestrane-cli: ", DIR: standing for the folder
};

class SetFormsError : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(SetFormsError, SaysWhyAndWritesNothing) {
  const ErrorRow& row = GetParam();
  ScratchDir dir;
  row.make(dir);
  const Names before = dir.List();
  Names args = row.args;
  for (std::string& a : args)
    if (a.rfind("DIR:", 0) == 0) a = dir / a.substr(4);
  const CliRun run = RunCommand(args);
  EXPECT_EQ(run.status, 1);
  std::string message = row.message;
  // Replaces every DIR:, since the message about a linked file names two paths. The loop ends
  // because the folder's path doesn't itself contain "DIR:".
  for (std::size_t at; (at = message.find("DIR:")) != std::string::npos;)
    message.replace(at, 4, dir.Path() + "/");
  EXPECT_EQ(run.err, "kestrane-cli: " + message + "\n");
  // Compares names, so it catches a leftover output or temporary file as well as a piece that
  // vanished.
  EXPECT_EQ(dir.List(), before);
}

// .003 is absent while .004 exists. That makes it a gap and an error; with no later piece, a
// missing number would simply be the end of the set.
void NumberedSet(const ScratchDir& dir) {
  for (const char* n : {"x.bin.001", "x.bin.002", "x.bin.004"}) WriteFile(dir / n, n);
}

// Apart from the one fault, each row's set or source is usable, so the message expected can't come
// from a second problem.
INSTANTIATE_TEST_SUITE_P(
    Errors, SetFormsError,
    ::testing::Values(
        ErrorRow{"AGapBeforeALaterPiece",
                 NumberedSet,
                 {"join", "DIR:x.bin.001"},
                 "DIR:x.bin.003がオープンできません。"},
        ErrorRow{"NoFirstPiece",
                 [](const ScratchDir& d) { WriteFile(d / "y.bin.002", "y"); },
                 {"join", "DIR:y.bin.002"},
                 "DIR:y.bin.001がオープンできません。"},
        ErrorRow{"JoinIntoAMissingFolder",
                 [](const ScratchDir& d) {
                   WriteFile(d / "z.bin.001", "a");
                   WriteFile(d / "z.bin.002", "b");
                 },
                 {"join", "-C", "DIR:nothere", "DIR:z.bin.001"},
                 "DIR:nothereというフォルダがありません。（No such file or directory）"},
        ErrorRow{"SplitIntoAMissingFolder",
                 [](const ScratchDir& d) { WriteFile(d / "s.txt", "abcd"); },
                 {"split", "-C", "DIR:nothere", "DIR:s.txt"},
                 "DIR:nothereというフォルダがありません。（No such file or directory）"},
        ErrorRow{"SplitIntoAFile",
                 [](const ScratchDir& d) {
                   WriteFile(d / "s.txt", "abcd");
                   WriteFile(d / "plain", "not a folder");
                 },
                 {"split", "--output-dir", "DIR:plain", "DIR:s.txt"},
                 "DIR:plainはフォルダではありません。"},
        ErrorRow{"JoinedNameIsAPiece",
                 [](const ScratchDir& d) {
                   WriteFile(d / "w.001", "a");
                   WriteFile(d / "w.002", "b");
                   // Joining w.001 and w.002 would write to w, here a second name of the first
                   // piece. The join is given w.002, yet the message must name w.001, the piece
                   // that shares the file.
                   std::filesystem::create_hard_link(d / "w.001", d / "w");
                 },
                 {"join", "DIR:w.002"},
                 "DIR:wはDIR:w.001と同じファイル（リンク）なので、結合先にできません。"},
        ErrorRow{"ADamagedNumberedPiece",
                 [](const ScratchDir& d) {
                   WriteFile(d / "v.bin", std::string(3000, 'v'));
                   RunCommand({"split", "--numbered", "-c", "3", d / "v.bin"});
                   std::filesystem::remove(d / "v.bin");
                   // Written after the split, so the manifest still holds the hash of the 1000
                   // original bytes.
                   WriteFile(d / "v.bin.002", "changed");
                 },
                 {"join", "DIR:v.bin.001"},
                 "DIR:v.bin.002の内容が分割時と異なります。"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kestrane
