// The real kestrane-cli as a user runs it: in a locale, stopped by signals,
// killed part-way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "StreamSupport.h"
#include "TestSupport.h"

namespace kestrane {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;
using Clock = std::chrono::steady_clock;

// A started kestrane-cli: its standard streams go to files in `logs`.
class Child {
 public:
  // `inChild` runs in the child just before the program starts, with the
  // streams and environment set up.
  Child(const std::vector<std::string>& args, const std::string& logs,
        const std::vector<std::string>& env = {}, const std::string& input = "",
        const std::function<void()>& inChild = {})
      : logs_(logs) {
    WriteFile(logs_ + "/in", input);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int in = ::open((logs_ + "/in").c_str(), O_RDONLY);
      const int out = ::open((logs_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open((logs_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // The locale is the row's: a LANGUAGE of the caller's would choose
      // the language before it.
      ::unsetenv("LANGUAGE");
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      if (inChild) inChild();
      std::vector<char*> argv{const_cast<char*>(KESTRANE_CLI_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(KESTRANE_CLI_PATH, argv.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  pid_t Pid() const { return pid_; }
  // The raw wait status.
  int Wait() {
    if (!waited_) ::waitpid(pid_, &status_, 0);
    waited_ = true;
    return status_;
  }
  std::string Out() const { return ReadFile(logs_ + "/out"); }
  std::string Err() const { return ReadFile(logs_ + "/err"); }

 private:
  std::string logs_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool waited_ = false;
};

// Every entry of a folder with its bytes ("->" and the target for a link).
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    files[name] = entry.is_symlink() ? "-> " + std::filesystem::read_symlink(entry).string()
                                     : ReadFile(entry.path().string());
  }
  return files;
}

bool IsHiddenLeftover(const std::string& name) {
  return !TemporaryTarget(name).empty() ||
         (name.size() > 15 && name[0] == '.' &&
          name.compare(name.size() - 14, 14, ".kestrane.lock") == 0);
}

// A folder of its own for the locales the tests run in (ja_JP.UTF-8,
// en_US.UTF-8, de_DE.UTF-8), built once: LOCPATH names it.
const std::string& TestLocales() {
  static ScratchDir dir;
  static const bool built = [] {
    for (const char* locale : {"ja_JP", "en_US", "de_DE"}) {
      const std::string name = std::string(locale) + ".UTF-8";
      const std::string command =
          "localedef -i " + std::string(locale) + " -f UTF-8 " + dir / name + " >/dev/null 2>&1";
      if (std::system(command.c_str()) < 0 || !std::filesystem::exists(dir / name)) return false;
    }
    return true;
  }();
  if (!built) ADD_FAILURE() << "localedef could not build the test locales (package locales)";
  return dir.Path();
}

const std::string& JapaneseLocale() { return TestLocales(); }

TEST(CliProcess, ReasonsAndAnswersFollowTheLocale) {
  ScratchDir dir, logs;
  WriteFile(dir / "r.doc", "abcdef");
  WriteFile(dir / "r.ext", "old");
  const std::vector<std::string> ja = {"LOCPATH=" + JapaneseLocale(), "LC_ALL=ja_JP.UTF-8"};
  struct Row {
    std::vector<std::string> env;
    const char* answer;
    int status;
  } rows[] = {{ja, "はい\n", 0},
              {ja, "y\n", 0},
              {ja, "いいえ\n", 1},
              // A yes is the whole answer, not its start.
              {ja, "はいいえ\n", 1},
              {ja, "yellow\n", 1},
              {{"LC_ALL=C.UTF-8"}, "yes\n", 0},
              {{"LC_ALL=C.UTF-8"}, " Y \n", 0},
              {{"LC_ALL=C.UTF-8"}, "yellow\n", 1},
              {{"LC_ALL=C.UTF-8"}, "はい\n", 1}};
  for (const Row& row : rows) {
    WriteFile(dir / "r.ext", "old");
    Child child({"split", "--ask", dir / "r.doc"}, logs.Path(), row.env, row.answer);
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.status) << row.answer;
    EXPECT_EQ(ReadFile(dir / "r.ext"), row.status == 0 ? "doc02" : "old") << row.answer;
  }
  Child ja_missing({"split", dir / "nothere.bin"}, logs.Path(), ja);
  ja_missing.Wait();
  EXPECT_EQ(ja_missing.Err(),
            "kestrane-cli: " + dir / "nothere.bin" +
                "がオープンできません。（そのようなファイルやディレクトリはありません）\n");
  Child c_missing({"split", dir / "nothere.bin"}, logs.Path(), {"LC_ALL=C.UTF-8"});
  c_missing.Wait();
  EXPECT_EQ(c_missing.Err(), "kestrane-cli: " + dir / "nothere.bin" +
                                 "がオープンできません。（No such file or directory）\n");
}

// The program's texts by the locale and LANGUAGE: Japanese byte for byte
// under a Japanese locale and under C, English under any other, LANGUAGE's
// first Japanese or English entry before the locale (but not under C). The
// system's reason follows the locale (and LANGUAGE) as the C library has it.
// The set's files are the same bytes whatever the language.
TEST(CliProcess, TextsAreInTheLanguageOfTheLocale) {
  const std::string locales = "LOCPATH=" + TestLocales();
  struct Row {
    const char* locale;
    const char* language;  // LANGUAGE, or null for none
    bool english;
    const char* reason;              // of a missing file
    const char* messages = nullptr;  // LC_MESSAGES beside LC_ALL, which wins
  } rows[] = {
      {"ja_JP.UTF-8", nullptr, false, "そのようなファイルやディレクトリはありません"},
      {"C", nullptr, false, "No such file or directory"},
      {"C.UTF-8", nullptr, false, "No such file or directory"},
      {"en_US.UTF-8", nullptr, true, "No such file or directory"},
      {"de_DE.UTF-8", nullptr, true, "Datei oder Verzeichnis nicht gefunden"},
      // LANGUAGE first, for the texts and the C library alike; not under C.
      {"de_DE.UTF-8", "ja", false, "そのようなファイルやディレクトリはありません"},
      // The C library speaks French; the texts take the first of ours.
      {"de_DE.UTF-8", "fr:ja:en", false, "Aucun fichier ou dossier de ce type"},
      {"de_DE.UTF-8", "fr:en_GB:ja", true, "Aucun fichier ou dossier de ce type"},
      {"de_DE.UTF-8", "fr", true, "Aucun fichier ou dossier de ce type"},
      {"ja_JP.UTF-8", "en", true, "No such file or directory"},
      {"C", "en", false, "No such file or directory"},
      {"en_US.UTF-8", nullptr, true, "No such file or directory", "ja_JP.UTF-8"},
      {"ja_JP.UTF-8", nullptr, false, "そのようなファイルやディレクトリはありません",
       "en_US.UTF-8"},
  };
  ScratchDir logs;
  std::map<std::string, std::string> japaneseSet;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.locale) + " LANGUAGE=" + (row.language ? row.language : "-") +
                 " LC_MESSAGES=" + (row.messages ? row.messages : "-"));
    std::vector<std::string> env = {locales, std::string("LC_ALL=") + row.locale};
    if (row.language) env.push_back(std::string("LANGUAGE=") + row.language);
    if (row.messages) env.push_back(std::string("LC_MESSAGES=") + row.messages);
    ScratchDir dir;
    WriteFile(dir / "r.doc", "abcdefghij");

    Child split({"split", dir / "r.doc"}, logs.Path(), env);
    ASSERT_EQ(split.Wait(), 0) << split.Err();
    EXPECT_EQ(split.Out(), row.english ? "The file was split (extensions D00 to D01).\n"
                                       : "ファイルを分割しました。（拡張子D00～D01）\n");
    const auto set = Snapshot(dir.Path());
    if (japaneseSet.empty()) japaneseSet = set;
    EXPECT_EQ(set, japaneseSet) << "the set's files differ from those under ja_JP.UTF-8";

    Child missing({"split", dir / "nothere.bin"}, logs.Path(), env);
    EXPECT_EQ(missing.Wait(), 1 << 8);
    const std::string name = dir / "nothere.bin";
    EXPECT_EQ(missing.Err(),
              row.english
                  ? "kestrane-cli: Cannot open " + name + ". (" + row.reason + ")\n"
                  : "kestrane-cli: " + name + "がオープンできません。（" + row.reason + "）\n");

    Child help({"--help"}, logs.Path(), env);
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_EQ(help.Out().rfind(
                  row.english ? "Usage: kestrane-cli split " : "使い方: kestrane-cli split ", 0),
              0u)
        << help.Out();

    Child wrong({"split", "--count=x", dir / "r.doc"}, logs.Path(), env);
    EXPECT_EQ(wrong.Wait(), 2 << 8);
    EXPECT_EQ(wrong.Err(), std::string("kestrane-cli: ") +
                               (row.english ? "not a number of pieces: x\n"
                                            : "分割ファイル数が正しくありません: x\n") +
                               "Try 'kestrane-cli --help' for more information.\n");
  }
}

// Standard output or error that takes no write: a pipe whose reader has
// gone, a full device, a pipe nobody reads (the write waits). The run
// still rolls back, and a notice, --help, --version, resolve's or verify's
// lines that did not get out fail it with the system's reason, as in GNU
// tools. A failing run is made by a file-size limit below the piece size.
enum class Sink { ClosedPipe, Full, Stuck };

struct StreamCase {
  const char* name;
  std::vector<std::string> args;  // "%" stands for the scratch folder
  int fd;                         // the stream that takes no write
  Sink sink;
  bool withSet;    // the folder holds f.bin's set first
  bool fileLimit;  // writes past 64 KiB fail
  int status;
  const char* reason;  // of the message on standard error, when it can be read
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class CliStreamTest : public ::testing::TestWithParam<StreamCase> {};

// The pipe's write end, with the pipe full.
int FullPipe(int& readEnd) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  const int flags = ::fcntl(ends[1], F_GETFL);
  ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
  const std::string block(4096, 'x');
  while (::write(ends[1], block.data(), block.size()) > 0) {
  }
  while (::write(ends[1], "x", 1) > 0) {
  }
  ::fcntl(ends[1], F_SETFL, flags);
  readEnd = ends[0];
  return ends[1];
}

// True once the process waits in a write to a pipe.
bool WaitsOnPipe(pid_t pid) {
  const std::string wchan = ReadFile("/proc/" + std::to_string(pid) + "/wchan");
  return wchan.find("pipe_write") != std::string::npos;
}

TEST_P(CliStreamTest, RollsBackAndFailsALostWrite) {
  const StreamCase& c = GetParam();
  ScratchDir dir, logs;
  WriteFile(dir / "f.bin", test::PatternBytes(3, 0, 1 << 20));
  if (c.withSet) {
    Child split({"split", dir / "f.bin"}, logs.Path());
    ASSERT_EQ(split.Wait(), 0) << split.Err();
  }
  const auto before = Snapshot(dir.Path());
  std::vector<std::string> args = c.args;
  for (std::string& arg : args)
    if (!arg.empty() && arg[0] == '%') arg = dir.Path() + arg.substr(1);

  int readEnd = -1, writeEnd = -1;
  if (c.sink == Sink::Stuck) {
    writeEnd = FullPipe(readEnd);
  } else if (c.sink == Sink::ClosedPipe) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    writeEnd = ends[1];
  }
  ASSERT_TRUE(c.sink == Sink::Full || writeEnd >= 0);
  Child child(args, logs.Path(), {"LC_ALL=C.UTF-8"}, "", [&] {
    const int target = c.sink == Sink::Full ? ::open("/dev/full", O_WRONLY) : writeEnd;
    ::dup2(target, c.fd);
    if (c.fileLimit) {
      const rlimit limit{64 * 1024, 64 * 1024};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
  });
  if (writeEnd >= 0) ::close(writeEnd);
  if (c.sink == Sink::Stuck) {
    // While the write waits, the run is over: nothing of it is left behind.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!WaitsOnPipe(child.Pid()) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(WaitsOnPipe(child.Pid())) << "the program never waited on the full pipe";
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      EXPECT_FALSE(IsHiddenLeftover(entry.path().filename().string()))
          << entry.path() << " while the message waits";
    char buffer[65536];
    while (::read(readEnd, buffer, sizeof buffer) > 0) {
    }
    ::close(readEnd);
  }
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), c.status);
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    EXPECT_FALSE(IsHiddenLeftover(entry.path().filename().string())) << entry.path();
  if (c.fileLimit) {
    EXPECT_EQ(Snapshot(dir.Path()), before);
  }
  if (c.reason) {
    EXPECT_EQ(child.Err(),
              std::string("kestrane-cli: 標準出力に書き込めません。（") + c.reason + "）\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CliStreamTest,
    ::testing::Values(
        StreamCase{"SplitNoticeToClosedPipe",
                   {"split", "%/f.bin"},
                   1,
                   Sink::ClosedPipe,
                   false,
                   false,
                   1,
                   "Broken pipe"},
        StreamCase{"SplitNoticeToFullDevice",
                   {"split", "%/f.bin"},
                   1,
                   Sink::Full,
                   false,
                   false,
                   1,
                   "No space left on device"},
        StreamCase{
            "SplitNoticeWaits", {"split", "%/f.bin"}, 1, Sink::Stuck, false, false, 0, nullptr},
        StreamCase{"JoinNoticeToClosedPipe",
                   {"join", "%/f.D00"},
                   1,
                   Sink::ClosedPipe,
                   true,
                   false,
                   1,
                   "Broken pipe"},
        StreamCase{"VerifyLinesToFullDevice",
                   {"verify", "%/f.D00"},
                   1,
                   Sink::Full,
                   true,
                   false,
                   1,
                   "No space left on device"},
        StreamCase{"HelpToFullDevice",
                   {"--help"},
                   1,
                   Sink::Full,
                   false,
                   false,
                   1,
                   "No space left on device"},
        StreamCase{"SplitHelpToClosedPipe",
                   {"split", "--help"},
                   1,
                   Sink::ClosedPipe,
                   false,
                   false,
                   1,
                   "Broken pipe"},
        StreamCase{"VersionToClosedPipe",
                   {"--version"},
                   1,
                   Sink::ClosedPipe,
                   false,
                   false,
                   1,
                   "Broken pipe"},
        StreamCase{"ResolveToFullDevice",
                   {"resolve", "%/f.bin"},
                   1,
                   Sink::Full,
                   false,
                   false,
                   1,
                   "No space left on device"},
        StreamCase{"FailedSplitErrorToClosedPipe",
                   {"split", "%/f.bin"},
                   2,
                   Sink::ClosedPipe,
                   false,
                   true,
                   1,
                   nullptr},
        StreamCase{"FailedJoinErrorToClosedPipe",
                   {"join", "%/f.D00"},
                   2,
                   Sink::ClosedPipe,
                   true,
                   true,
                   1,
                   nullptr},
        StreamCase{"FailedSplitErrorWaits",
                   {"split", "%/f.bin"},
                   2,
                   Sink::Stuck,
                   false,
                   true,
                   1,
                   nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Signals and kills part-way through a large split or join.
struct StopCase {
  const char* name;
  bool join;
  int signal;
};

class CliStopTest : public ::testing::TestWithParam<StopCase> {
 protected:
  static void SetUpTestSuite() {
    shared_ = new ScratchDir();
    test::WritePatternFile(*shared_ / "big.img", 5, kSize);
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  static constexpr std::uint64_t kSize = std::uint64_t{192} << 20;
  static ScratchDir* shared_;
};

ScratchDir* CliStopTest::shared_ = nullptr;

// Starts the operation and stops it with the signal once its first
// temporary exists; gives false when it finished first.
bool StopPartWay(const std::vector<std::string>& args, const std::string& dir, int signal,
                 const std::string& logs, int& status) {
  Child child(args, logs);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  bool seen = false;
  while (!seen && Clock::now() < deadline) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (!TemporaryTarget(entry.path().filename().string()).empty()) seen = true;
    if (!seen && ::waitpid(child.Pid(), &status, WNOHANG) == child.Pid()) return false;
  }
  ::kill(child.Pid(), signal);
  status = child.Wait();
  return seen;
}

TEST_P(CliStopTest, LeavesTheFolderAsItWas) {
  const StopCase& c = GetParam();
  ScratchDir dir, logs;
  std::filesystem::copy_file(*shared_ / "big.img", dir / "big.img");
  WriteFile(dir / "big.D05", "older piece");
  std::vector<std::string> args = {"split", "--count", "99", dir / "big.img"};
  if (c.join) {
    Child split(args, logs.Path());
    ASSERT_EQ(split.Wait(), 0) << split.Err();
    WriteFile(dir / "big.img", "older joined file");
    args = {"join", "--delete", dir / "big.D00"};
  }
  const auto before = Snapshot(dir.Path());

  int status = 0;
  bool stopped = false;
  for (int attempt = 0; attempt < 5 && !stopped; ++attempt)
    stopped = StopPartWay(args, dir.Path(), c.signal, logs.Path(), status);
  ASSERT_TRUE(stopped) << "the operation always finished before it could be stopped";

  auto after = Snapshot(dir.Path());
  if (c.signal == SIGKILL) {
    ASSERT_TRUE(WIFSIGNALED(status));
    // Only hidden temporaries may remain; everything else is as it was.
    for (auto it = after.begin(); it != after.end();)
      it = IsHiddenLeftover(it->first) && !before.count(it->first) ? after.erase(it) : ++it;
    EXPECT_EQ(after, before);
    // The next run on the set clears what the killed one left.
    Child next(args, logs.Path());
    EXPECT_EQ(next.Wait(), 0) << next.Err();
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      EXPECT_FALSE(IsHiddenLeftover(entry.path().filename().string())) << entry.path();
  } else {
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    EXPECT_EQ(after, before);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStopTest,
                         ::testing::Values(StopCase{"SplitInterrupted", false, SIGINT},
                                           StopCase{"SplitTerminated", false, SIGTERM},
                                           StopCase{"SplitHungUp", false, SIGHUP},
                                           StopCase{"SplitKilled", false, SIGKILL},
                                           StopCase{"JoinInterrupted", true, SIGINT},
                                           StopCase{"JoinTerminated", true, SIGTERM},
                                           StopCase{"JoinKilled", true, SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

// A set the program split with recovery files (split -c 4 -r 1), its own
// files then harmed as a user harms them: every command's exit status and
// each line it prints, and the folder it leaves.
TEST(CliProcess, TheSetsOwnFilesDamagedStillJoinVerifyAndRepair) {
  auto alterLine = [](const ScratchDir& dir, const std::string& piece) {
    // The line of `piece`, its digest's first digit changed.
    std::string text = ReadFile(dir / "doc.sha256");
    const std::size_t at = text.find("  " + piece + "\n") - 64;
    text[at] = text[at] == '0' ? '1' : '0';
    WriteFile(dir / "doc.sha256", text);
  };
  enum class After { Damaged, Whole, Joined };
  struct Row {
    const char* what;
    std::function<void(const ScratchDir&)> harm;
    std::vector<std::string> args;  // the command, the folder's piece last
    int status;
    std::string out, err;  // "@" stands for the folder and its separator
    After after;
    const char* joined = "doc.txt";
  };
  const std::string ok = "doc.D00: OK\ndoc.D01: OK\ndoc.D02: OK\ndoc.D03: OK\n";
  const std::string infoToRepair =
      "kestrane-cli: @doc.extがないか壊れています。repair で回復ファイルから元に戻せます。\n";
  const std::string manifestDamaged =
      "@doc.sha256の@doc.D01の行が、回復ファイルで確かめた分割ファイルと合いません。repair "
      "で書き直せます。";
  auto noInfo = [](const ScratchDir& dir) { std::filesystem::remove(dir / "doc.ext"); };
  auto badLine = [&](const ScratchDir& dir) { alterLine(dir, "doc.D01"); };
  auto upper = [](const ScratchDir& dir) {
    for (const auto& [name, bytes] : Snapshot(dir.Path())) {
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      std::filesystem::rename(dir / name, dir / upper);
    }
  };
  const Row rows[] = {
      {"info file gone, join",
       noInfo,
       {"join", "doc.D00"},
       0,
       "ファイルを結合しました。（@doc.txt）\n（@doc.extがないか壊れていたため、分割数と拡張子を回"
       "復ファイルから読み取りました。repair で元に戻せます。）\n",
       "",
       After::Joined},
      {"info file gone, join to standard output",
       noInfo,
       {"join", "--stdout", "doc.D00"},
       0,
       "<the file>",
       infoToRepair,
       After::Damaged},
      {"info file gone, verify",
       noInfo,
       {"verify", "doc.D00"},
       1,
       ok,
       infoToRepair,
       After::Damaged},
      {"info file gone, repair",
       noInfo,
       {"repair", "doc.D02"},
       0,
       "@doc.extを元に戻しました。\n",
       "",
       After::Whole},
      {"info file of another count, join",
       [](const ScratchDir& dir) { WriteFile(dir / "doc.ext", "txt02"); },
       {"join", "doc.D00"},
       0,
       "ファイルを結合しました。（@doc.txt）\n（@doc.extがないか壊れていたため、分割数と拡張子を回"
       "復ファイルから読み取りました。repair で元に戻せます。）\n",
       "",
       After::Joined},
      {"manifest line altered, join",
       badLine,
       {"join", "doc.D00"},
       0,
       "ファイルを結合しました。（@doc.txt）\n（" + manifestDamaged + "）\n",
       "",
       After::Joined},
      {"manifest line altered, verify",
       badLine,
       {"verify", "doc.D00"},
       1,
       ok,
       "kestrane-cli: " + manifestDamaged + "\n",
       After::Damaged},
      {"manifest line altered, repair",
       badLine,
       {"repair", "doc.D00"},
       0,
       "@doc.sha256の@doc.D01の行を、" +
           std::string("回復ファイルで確かめた分割ファイルに合わせて") + "書き直しました。\n",
       "",
       After::Whole},
      {"set renamed to upper case, join",
       upper,
       {"join", "DOC.D00"},
       0,
       "ファイルを結合しました。（@DOC.txt）\n",
       "",
       After::Joined,
       "DOC.txt"},
      {"set renamed to upper case, verify",
       upper,
       {"verify", "DOC.D03"},
       0,
       "DOC.D00: OK\nDOC.D01: OK\nDOC.D02: OK\nDOC.D03: OK\n",
       "",
       After::Damaged},
  };
  const std::string bytes = test::RandomBytes(40001, 17);
  ScratchDir logs;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    WriteFile(dir / "doc.txt", bytes);
    Child split({"split", "-c", "4", "-r", "1", dir / "doc.txt"}, logs.Path(), {"LC_ALL=C.UTF-8"});
    ASSERT_EQ(split.Wait(), 0) << split.Err();
    std::filesystem::remove(dir / "doc.txt");
    const auto whole = Snapshot(dir.Path());
    row.harm(dir);
    const auto damaged = Snapshot(dir.Path());
    std::vector<std::string> args = row.args;
    args.back() = dir / args.back();
    Child run(args, logs.Path(), {"LC_ALL=C.UTF-8"});
    const int status = run.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.status);
    auto inFolder = [&](std::string text) {
      for (std::size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, dir.Path() + "/");
      return text;
    };
    if (row.out == "<the file>")
      EXPECT_TRUE(run.Out() == bytes);
    else
      EXPECT_EQ(run.Out(), inFolder(row.out));
    EXPECT_EQ(run.Err(), inFolder(row.err));
    auto after = Snapshot(dir.Path());
    if (row.after == After::Joined) {
      EXPECT_TRUE(after[row.joined] == bytes);
      after.erase(row.joined);
    }
    EXPECT_TRUE(after == (row.after == After::Whole ? whole : damaged))
        << "the folder is not as it should be after " << row.what;
  }
}

}  // namespace
}  // namespace kestrane
