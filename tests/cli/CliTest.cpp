#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "Cli.h"
#include "FileSystem.h"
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
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"report.D00", "report.D01", "report.bat",
                                                  "report.doc", "report.ext"}));
  EXPECT_EQ(ReadFile(dir / "report.D00"), "abc");
}

TEST(Cli, OptionsReachTheEngine) {
  ScratchDir dir;
  WriteFile(dir / "notes", std::string(3000, 'n'));
  EXPECT_EQ(RunWith({"split", dir / "notes", "--count", "3", "--no-batch"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "notes.ext"), "03");
  EXPECT_FALSE(std::filesystem::exists(dir / "notes.bat"));

  EXPECT_EQ(RunWith({"split", dir / "notes", "--size", "1KB", "--no-batch"}).status, 0);
  EXPECT_EQ(std::filesystem::file_size(dir / "notes.D00"), 1000u);
  EXPECT_EQ(std::filesystem::file_size(dir / "notes.D02"), 1000u);

  const CliRun join = RunWith({"join", dir / "notes.D00", "--delete"});
  EXPECT_EQ(join.status, 0);
  EXPECT_EQ(join.out, "ファイルを結合しました。（" + dir / "notes" + "）\n");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"notes"});
}

TEST(Cli, StoppedOperationsExitOne) {
  ScratchDir dir;
  WriteFile(dir / "small.txt", "abc");
  const CliRun bad = RunWith({"split", dir / "small.txt", "--count", "1"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("分割ファイル数が不正です。"), std::string::npos);

  const CliRun warned = RunWith({"split", dir / "small.txt", "--size", "3kib"});
  EXPECT_EQ(warned.status, 1);
  EXPECT_NE(warned.err.find(dir / "small.txt" + "ファイルは3kib以下なので分割されません。"),
            std::string::npos);
}

TEST(Cli, QuestionNeedsAClearYes) {
  struct Row {
    const char* input;
    int status;
  } rows[] = {{"y\n", 0},  {"YES\n", 0}, {" yes \r\n", 0}, {"n\n", 1},
              {"no\n", 1}, {"", 1},      {"maybe\n", 1},   {"\n", 1}};
  for (const Row& row : rows) {
    ScratchDir dir;
    WriteFile(dir / "r.doc", "abcdef");
    WriteFile(dir / "r.ext", "old");
    const CliRun run = RunWith({"split", dir / "r.doc", "--ask"}, row.input);
    EXPECT_EQ(run.status, row.status) << '"' << row.input << '"';
    EXPECT_NE(run.err.find("同名ファイルが存在します。上書きしますか？"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "r.ext"), row.status == 0 ? "doc02" : "old");
  }
}

TEST(Cli, WrongCommandLinesExitTwo) {
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"frobnicate"},
      {"split"},
      {"split", "a", "b"},
      {"split", "a", "--count"},
      {"split", "a", "--count", "2", "--size", "1.44MB"},
      {"split", "a", "--size", "lots"},
      {"split", "a", "--size", "0"},
      {"split", "a", "--size", "1.5MB"},
      {"split", "a", "--size", "99999999999999999999"},
      {"split", "a", "--bogus"},
      {"join"},
      {"join", "a.D00", "--size", "1"},
      {"resolve"},
  };
  for (const auto& line : lines) {
    const CliRun run = RunWith(line);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(line);
    EXPECT_NE(run.err.find("使い方: kestrane-cli split"), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
  // An unknown option is named as such, also after the file.
  for (const std::string command : {"split", "join"})
    EXPECT_NE(RunWith({command, "a.D00", "--bogus"}).err.find("不明なオプション: --bogus"),
              std::string::npos)
        << command;
}

TEST(Cli, SizeLimits) {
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
              {"1.5MB", 0},
              {"-1", 0},
              {"10TB", 0}};
  for (const Row& r : rows) EXPECT_EQ(ParseSizeLimit(r.text), r.limit) << r.text;
}

TEST(Cli, HelpAndVersion) {
  const CliRun version = RunWith({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kestrane-cli 2.0.0\n");
  const CliRun help = RunWith({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--count", "--size", "--ask", "--no-batch", "--delete", "resolve"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST(Cli, ResolvePrintsTheFieldText) {
  ScratchDir dir;
  WriteFile(dir / "LongName.txt", "x");
  const CliRun found = RunWith({"resolve", dir / "longname.TXT"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, dir / "LongName.txt" + "\n");

  WriteFile(dir / "broken.LNK", "not a shell link");
  const CliRun broken = RunWith({"resolve", dir / "broken.LNK"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
}

TEST(Cli, FileNamesMayStartWithADashAfterDoubleDash) {
  ScratchDir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  WriteFile("-odd.txt", "abcd");
  const CliRun run = RunWith({"split", "--", "-odd.txt"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "-odd.D01"));
}

}  // namespace
}  // namespace kestrane
