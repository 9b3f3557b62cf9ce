// The real kestrane-cli on the medium of the run (Medium.h): splits and
// joins as a user carries files on a stick, each checked for its exit
// status, what it printed and every file's bytes afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "JoinBatch.h"
#include "Manifest.h"
#include "Medium.h"
#include "PieceSet.h"
#include "Sha256.h"
#include "TestSupport.h"

namespace kestrane {
namespace {

using test::LongestNames;
using test::ReadFile;
using test::ScratchDir;
using test::TheMedium;
using Files = std::map<std::string, std::string>;

std::string Sha256Of(const std::string& bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.HexDigest();
}

// Every file a split by count of BASE.EXT holding `bytes` writes: the
// pieces (the first takes the remainder), the info file, the manifest and,
// when `batch`, the batch file.
Files SetOf(const std::string& base, const std::string& ext, const std::string& bytes, int count,
            bool batch = true) {
  Files files;
  std::vector<ManifestEntry> manifest;
  const std::size_t size = bytes.size() / static_cast<std::size_t>(count);
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    const std::size_t length = size + (i == 0 ? bytes.size() % static_cast<std::size_t>(count) : 0);
    const std::string name = base + "." + PieceSuffix(i);
    files[name] = bytes.substr(at, length);
    manifest.push_back({Sha256Of(files[name]), name});
    at += length;
  }
  char info[8];
  std::snprintf(info, sizeof info, "%02d", count);
  files[base + ".ext"] = ext + info;
  files[base + ".sha256"] = ManifestText(manifest);
  if (batch) files[base + ".bat"] = *BuildJoinBatch(base, ext, count);
  return files;
}

Files With(Files files, const std::string& name, const std::string& bytes) {
  files[name] = bytes;
  return files;
}

struct CliResult {
  int status = -1;  // the exit status; -1 when it did not exit
  std::string out, err;
};

// A folder of its own on the medium, and kestrane-cli run on it.
class CliRun {
 public:
  CliRun() : dir_(TheMedium().root) {}

  const std::string& Dir() const { return dir_.Path(); }
  void Write(const std::string& name, const std::string& bytes) {
    test::WriteAnew(dir_ / name, bytes);
  }
  void Remove(const std::string& name) { ASSERT_EQ(::unlink((dir_ / name).c_str()), 0) << name; }

  // Runs kestrane-cli with `args`, "%d" in any of them standing for the
  // folder, in the C.UTF-8 locale (the system's reasons in English).
  CliResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KESTRANE_CLI_PATH};
    for (const std::string& arg : args) argv.push_back(Expand(arg));
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const std::string out = logs_ / "out", err = logs_ / "err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      ::unsetenv("LANGUAGE");
      ::execv(KESTRANE_CLI_PATH, pointers.data());
      ::_exit(127);
    }
    CliResult result;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
      ADD_FAILURE() << "kestrane-cli could not be run";
      return result;
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
  }

  // Runs kestrane-cli and checks its exit status, standard output and
  // standard error ("%d" standing for the folder in them too).
  void Cli(const std::vector<std::string>& args, int status, const std::string& out,
           const std::string& err = "") {
    std::string command = "kestrane-cli";
    for (const std::string& arg : args) command += " " + arg;
    SCOPED_TRACE(command);
    const CliResult result = Run(args);
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.out, Expand(out));
    EXPECT_EQ(result.err, Expand(err));
  }

  // The folder holds exactly these files, with these bytes.
  void Expect(const Files& files, const char* when) {
    SCOPED_TRACE(when);
    const Files now = test::Snapshot(Dir());
    std::vector<std::string> names, expectedNames;
    for (const auto& [name, bytes] : now) names.push_back(name);
    for (const auto& [name, bytes] : files) expectedNames.push_back(name);
    EXPECT_EQ(names, expectedNames);
    for (const auto& [name, bytes] : files) {
      const auto it = now.find(name);
      if (it != now.end()) {
        EXPECT_TRUE(it->second == bytes) << name << " holds other bytes";
      }
    }
  }

  std::string Expand(std::string text) const {
    for (auto at = text.find("%d"); at != std::string::npos; at = text.find("%d", at))
      text.replace(at, 2, Dir());
    return text;
  }

 private:
  ScratchDir logs_;  // in the temp folder, off the medium
  ScratchDir dir_;
};

std::string SplitDone(const char* last) {
  return std::string("ファイルを分割しました。（拡張子D00～D") + last + "）\n";
}
std::string JoinDone(const std::string& joined) {
  return "ファイルを結合しました。（%d/" + joined + "）\n";
}

struct CliCase {
  const char* name;
  std::function<void(CliRun&)> run;
};

void PrintTo(const CliCase& c, std::ostream* out) { *out << c.name; }

const std::string kFirst = test::RandomBytes(200001, 1);
const std::string kSecond = test::RandomBytes(150002, 2);

// Pieces larger than the slice a split or join copies of one piece before
// the next one's turn.
const std::string kLarge = test::RandomBytes((9 << 20) + 7, 3);

std::vector<CliCase> Cases() {
  return {
      // Every file of the set has a shorter name than the joined one, whose
      // temporary and the name its older file is kept aside under are
      // shortened to fit.
      {"LongestNamesSplitAndJoin",
       [](CliRun& r) {
         for (const auto& [base, ext] : LongestNames()) {
           const std::string name = base + "." + ext;
           SCOPED_TRACE(std::to_string(name.size()) + " bytes");
           r.Write(name, kFirst);
           r.Cli({"split", "-c", "3", "%d/" + name}, 0, SplitDone("02"));
           r.Expect(With(SetOf(base, ext, kFirst, 3), name, kFirst), "after the split");
           r.Write(name, "an older joined file");
           r.Cli({"join", "%d/" + base + ".D00"}, 0, JoinDone(name));
           r.Expect(With(SetOf(base, ext, kFirst, 3), name, kFirst), "after the join");
           r.Remove(name);
           r.Cli({"join", "-d", "%d/" + base + ".D00"}, 0, JoinDone(name));
           r.Expect({{name, kFirst}}, "after the join that deletes the set");
           r.Remove(name);
         }
       }},
      {"LargePiecesSplitAndJoin",
       [](CliRun& r) {
         r.Write("Big.iso", kLarge);
         r.Cli({"split", "-c", "2", "%d/Big.iso"}, 0, SplitDone("01"));
         r.Expect(With(SetOf("Big", "iso", kLarge, 2), "Big.iso", kLarge), "after the split");
         r.Remove("Big.iso");
         r.Cli({"join", "%d/Big.D00"}, 0, JoinDone("Big.iso"));
         r.Expect(With(SetOf("Big", "iso", kLarge, 2), "Big.iso", kLarge), "after the join");
       }},
      {"SplitOverAnOlderSetThenJoin",
       [](CliRun& r) {
         r.Write("Data.bin", kFirst);
         r.Cli({"split", "-c", "3", "%d/Data.bin"}, 0, SplitDone("02"));
         r.Expect(With(SetOf("Data", "bin", kFirst, 3), "Data.bin", kFirst), "after the split");
         // The file changed: the new set replaces every file of the old one.
         r.Write("Data.bin", kSecond);
         r.Cli({"split", "-c", "3", "%d/Data.bin"}, 0, SplitDone("02"));
         r.Expect(With(SetOf("Data", "bin", kSecond, 3), "Data.bin", kSecond),
                  "after the second split");
         r.Remove("Data.bin");
         r.Cli({"join", "%d/Data.D00"}, 0, JoinDone("Data.bin"));
         r.Expect(With(SetOf("Data", "bin", kSecond, 3), "Data.bin", kSecond), "after the join");
       }},
      {"JoinReplacesAnOlderJoinedFile",
       [](CliRun& r) {
         r.Write("Data.bin", kFirst);
         r.Cli({"split", "-c", "3", "%d/Data.bin"}, 0, SplitDone("02"));
         r.Write("Data.bin", "an older joined file");
         r.Cli({"join", "%d/Data.D00"}, 0, JoinDone("Data.bin"));
         r.Expect(With(SetOf("Data", "bin", kFirst, 3), "Data.bin", kFirst), "after the join");
       }},
      {"JoinDeleteKeepsOnlyTheJoinedFile",
       [](CliRun& r) {
         r.Write("Data.bin", kFirst);
         r.Cli({"split", "-c", "3", "%d/Data.bin"}, 0, SplitDone("02"));
         r.Remove("Data.bin");
         r.Cli({"join", "-d", "%d/Data.D00"}, 0, JoinDone("Data.bin"));
         r.Expect({{"Data.bin", kFirst}}, "after the join");
       }},
      // The joined Setup.BAT and the set's batch file Setup.bat (not written
      // here) differ only in case: deleting the set must not take the
      // joined file with it.
      {"JoinDeleteKeepsAJoinedFileNamedLikeTheBatchFile",
       [](CliRun& r) {
         r.Write("Setup.BAT", kFirst);
         r.Cli({"split", "-n", "%d/Setup.BAT"}, 0, SplitDone("01"));
         r.Expect(With(SetOf("Setup", "BAT", kFirst, 2, false), "Setup.BAT", kFirst),
                  "after the split");
         r.Remove("Setup.BAT");
         r.Cli({"join", "-d", "%d/Setup.D00"}, 0, JoinDone("Setup.BAT"));
         r.Expect({{"Setup.BAT", kFirst}}, "after the join");
       }},
      // DATA.D00 … given as data.d00. The joined file takes the base name
      // in one case or the other; the notice names it as the folder has it.
      {"SetNamedInOtherCaseJoins",
       [](CliRun& r) {
         r.Write("DATA.BIN", kFirst);
         r.Cli({"split", "-c", "3", "%d/DATA.BIN"}, 0, SplitDone("02"));
         r.Remove("DATA.BIN");
         const CliResult join = r.Run({"join", "%d/data.d00"});
         EXPECT_EQ(join.status, 0) << join.err;
         EXPECT_EQ(join.err, "");
         std::string joined = "DATA.BIN";
         for (const auto& [name, bytes] : test::Snapshot(r.Dir()))
           if (EqualsIgnoringCase(name, "DATA.BIN")) joined = name;
         EXPECT_EQ(join.out, r.Expand(JoinDone(joined)));
         r.Expect(With(SetOf("DATA", "BIN", kFirst, 3), joined, kFirst), "after the join");
       }},
      // The same with recovery files and a piece gone: they are found, and
      // the piece rebuilt, whatever case the set is named in.
      {"RecoverySetNamedInOtherCaseRebuilds",
       [](CliRun& r) {
         r.Write("DATA.BIN", kFirst);
         const CliResult split = r.Run({"split", "-c", "3", "-r", "1", "%d/DATA.BIN"});
         ASSERT_EQ(split.status, 0) << split.err;
         r.Remove("DATA.BIN");
         r.Remove("DATA.D01");
         const Files set = test::Snapshot(r.Dir());
         for (const char* command : {"join", "verify"}) {
           const CliResult run = r.Run({command, "%d/data.d02"});
           EXPECT_EQ(run.status, 0) << command << ": " << run.err;
           EXPECT_NE(run.out.find("DATA.D01を回復ファイルから修復しました。"), std::string::npos)
               << command << ": " << run.out;
         }
         Files now = test::Snapshot(r.Dir());
         for (const auto& [name, bytes] : now) {
           if (EqualsIgnoringCase(name, "DATA.BIN")) {
             EXPECT_TRUE(bytes == kFirst) << name;
           }
         }
         EXPECT_EQ(now.size(), set.size() + 2)
             << "the joined file, and the piece verify rebuilt in place";
       }},
      // Where the medium ignores case, DATA.BIN split again as data.bin is
      // the same file: the new set replaces every file of the older one,
      // its batch file, manifest and recovery files too, whatever their case.
      {"SplitAgainInOtherCaseReplacesTheOlderSet",
       [](CliRun& r) {
         if (!TheMedium().ignoresCase) return;
         r.Write("DATA.BIN", kFirst);
         // One slice a piece: the older set has more PAR2 files than the newer.
         ASSERT_EQ(r.Run({"split", "-c", "3", "-r", "2", "--slices", "1", "%d/DATA.BIN"}).status,
                   0);
         // (The source stays as it is: through FUSE, a file written anew
         // under one case can keep its older size under the other for a
         // while.)
         const CliResult split =
             r.Run({"split", "-c", "2", "-r", "1", "--slices", "1", "%d/data.bin"});
         EXPECT_EQ(split.status, 0) << split.err;
         EXPECT_EQ(split.out.find("そのままにして"), std::string::npos) << split.out;
         const Files now = test::Snapshot(r.Dir());
         std::vector<std::string> names;
         for (const auto& [name, bytes] : now) names.push_back(name);
         // Two pieces, the info, batch and manifest files, three PAR2 files
         // (a slice for a piece, one for the info file) and the source.
         EXPECT_EQ(names.size(), 9u) << testing::PrintToString(names);
         // Every line of the manifest holds: two pieces and three PAR2 files.
         std::string manifest;
         for (const auto& [name, bytes] : now)
           if (EqualsIgnoringCase(name, "data.sha256")) manifest = bytes;
         std::size_t lines = 0;
         for (std::size_t at = 0; at < manifest.size(); ++lines) {
           const std::size_t end = manifest.find('\n', at);
           const std::string listed = manifest.substr(at + 66, end - at - 66);
           const auto file = now.find(listed);
           ASSERT_NE(file, now.end()) << listed;
           EXPECT_EQ(manifest.substr(at, 64), Sha256Of(file->second)) << listed;
           at = end + 1;
         }
         EXPECT_EQ(lines, 5u) << manifest;
       }},
  };
}

class MediaCli : public ::testing::TestWithParam<CliCase> {};

TEST_P(MediaCli, LosesNothing) {
  SCOPED_TRACE("on " + TheMedium().kind);
  CliRun run;
  GetParam().run(run);
}

INSTANTIATE_TEST_SUITE_P(Cases, MediaCli, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane
