#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "Engine.h"
#include "JoinBatch.h"
#include "TestSupport.h"

namespace kestrane {
namespace {

using test::FaultyFileSystem;
using test::ReadFile;
using test::RecordingMessages;
using test::ScratchDir;
using test::Shown;
using test::WriteFile;
using Names = std::vector<std::string>;

constexpr MessageKind kError = MessageKind::Error;

// The test framework builds a new fixture for each test, so the folder and the recorded messages
// carry over between the rows of one test but not between tests.
class SplitTest : public ::testing::Test {
 protected:
  // The count goes through ParseLong unchecked, so a bad text reaches the engine as a number for
  // it to refuse. Table tests that work in a fresh folder pass an empty name and set the source
  // afterwards.
  SplitRequest ByCount(const std::string& name, const std::string& count) {
    SplitRequest r;
    r.source = dir / name;
    // The count field is read as atol reads it.
    r.count = ParseLong(count);
    return r;
  }
  SplitRequest BySize(const std::string& name, int preset) {
    SplitRequest r;
    r.source = dir / name;
    r.byCount = false;
    r.sizeLimit = kSizePresets[preset].limit;
    r.sizeText = kSizePresets[preset].text;
    return r;
  }
  // Counts up from the first suffix and stops at the first name that isn't there, so pieces after
  // a gap are not seen.
  std::vector<std::uint64_t> PieceSizes(const std::string& base) {
    std::vector<std::uint64_t> sizes;
    for (int i = 0; std::filesystem::exists(dir / (base + "." + PieceSuffix(i))); ++i)
      sizes.push_back(std::filesystem::file_size(dir / (base + "." + PieceSuffix(i))));
    return sizes;
  }
  int Split(const SplitRequest& r) { return engine.Split(r); }

  ScratchDir dir;
  FaultyFileSystem files;
  RecordingMessages messages;
  // Built from the two members above, so it has to be declared after them: members are constructed
  // in the order of their declaration.
  PieceSetEngine engine{files, messages};
};

// The sizes follow from whole division: 1000 bytes in 7 pieces is 142 each with 6 over, so the
// first has 148. 3 bytes in 5 pieces is 0 each with 3 over, which leaves four empty pieces that
// are written all the same. The count "7x" is read as 7.
TEST_F(SplitTest, ByCountFirstPieceTakesTheRemainder) {
  struct Row {
    std::size_t size;
    const char* count;
    std::vector<std::uint64_t> pieces;
    const char* notice;
  } rows[] = {
      {5, "2", {3, 2}, "ファイルを分割しました。（拡張子D00～D01）"},
      {3, "5", {3, 0, 0, 0, 0}, "ファイルを分割しました。（拡張子D00～D04）"},
      {0, "2", {0, 0}, "ファイルを分割しました。（拡張子D00～D01）"},
      {1000,
       "7x",
       {148, 142, 142, 142, 142, 142, 142},
       "ファイルを分割しました。（拡張子D00～D06）"},
      {200, "99",
       [] {
         // 200 / 99 is 2 with 2 over, so the first piece has 4 bytes and the other 98 have 2.
         std::vector<std::uint64_t> v(99, 2);
         v[0] = 4;
         return v;
       }(),
       "ファイルを分割しました。（拡張子D00～D98）"},
  };
  for (const Row& row : rows) {
    ScratchDir fresh;
    const std::string source = test::RandomBytes(row.size, 7);
    WriteFile(fresh / "data.bin", source);
    SplitRequest r = ByCount("", row.count);
    r.source = fresh / "data.bin";
    messages.shown.clear();
    ASSERT_EQ(engine.Split(r), 1) << row.size << "/" << row.count;
    EXPECT_EQ(messages.shown, (std::vector<Shown>{{MessageKind::Notice, row.notice}}));
    std::string joined;
    // Reading the pieces in suffix order also proves that their bytes are in the source's order,
    // not just that the sizes add up.
    for (std::size_t i = 0; i < row.pieces.size(); ++i) {
      const std::string piece = ReadFile(fresh / ("data." + PieceSuffix(static_cast<int>(i))));
      EXPECT_EQ(piece.size(), row.pieces[i]) << "piece " << i;
      joined += piece;
    }
    EXPECT_EQ(joined, source);
    // The suffix after the last one must be free: with two pieces, D02.
    EXPECT_FALSE(std::filesystem::exists(
        fresh / ("data." + PieceSuffix(static_cast<int>(row.pieces.size())))));
    // Two digits and the terminating null. The largest count in the table is 99, so nothing is cut
    // off. The info file holds the extension and this number, "bin02" for two pieces.
    char count[3];
    std::snprintf(count, sizeof count, "%02d", static_cast<int>(row.pieces.size()));
    EXPECT_EQ(ReadFile(fresh / "data.ext"), std::string("bin") + count);
    EXPECT_EQ(ReadFile(fresh / "data.bat"),
              *BuildJoinBatch("data", "bin", static_cast<int>(row.pieces.size())));
  }
}

// 1440001 bytes at a limit of 1440000 leave one byte for the second piece.
TEST_F(SplitTest, BySizeFillsEveryPieceButTheLast) {
  WriteFile(dir / "disk.img", test::RandomBytes(1440001, 3));
  ASSERT_EQ(Split(BySize("disk.img", 0)), 1);
  EXPECT_EQ(PieceSizes("disk"), (std::vector<std::uint64_t>{1440000, 1}));
  EXPECT_EQ(ReadFile(dir / "disk.ext"), "img02");

  // A limit of the command line cuts the same way.
  WriteFile(dir / "n.dat", test::RandomBytes(99000, 4));
  SplitRequest r = BySize("n.dat", 0);
  // 99000 / 1000 comes to exactly 99 pieces, the most a set may have. The last one is full too,
  // and no empty piece follows it.
  r.sizeLimit = 1000;
  ASSERT_EQ(Split(r), 1);
  EXPECT_EQ(PieceSizes("n"), std::vector<std::uint64_t>(99, 1000));
}

// All rows share one folder, and it is listed once at the end, so a file left by any refusal shows
// up there.
TEST_F(SplitTest, RefusalsWriteNothing) {
  WriteFile(dir / "exact.img", std::string(1440000, 'x'));
  ASSERT_EQ(::truncate((dir / "exact.img").c_str(), 1440000), 0);
  WriteFile(dir / "huge.img", "");
  // Grows the file without writing its bytes. The size is 99 * 1440000 + 1, so the one byte too
  // many would need a 100th piece.
  ASSERT_EQ(::truncate((dir / "huge.img").c_str(), 142560001), 0);
  WriteFile(dir / "five.txt", "12345");
  std::filesystem::create_directory(dir / "folder");

  // The count 65538 is 65536 + 2: cut to 16 bits it would pass as 2, so the range has to be
  // checked on the full number.
  struct Row {
    const char* what;
    SplitRequest request;
    Shown message;
  } rows[] = {
      {"no source", ByCount("", "2"), {kError, "分割ファイルを選択してください。"}},
      {"missing", ByCount("none.txt", "2"), {kError, dir / "none.txt" + "がオープンできません。"}},
      {"folder", ByCount("folder", "2"), {kError, dir / "folder" + "がオープンできません。"}},
      {"count 1", ByCount("five.txt", "1"), {kError, "分割ファイル数が不正です。"}},
      {"count 0", ByCount("five.txt", "0"), {kError, "分割ファイル数が不正です。"}},
      {"count empty", ByCount("five.txt", ""), {kError, "分割ファイル数が不正です。"}},
      {"count letters", ByCount("five.txt", "x2"), {kError, "分割ファイル数が不正です。"}},
      {"count 100", ByCount("five.txt", "100"), {kError, "分割ファイル数が不正です。"}},
      {"count wraps 16 bits", ByCount("five.txt", "65538"), {kError, "分割ファイル数が不正です。"}},
      {"not larger",
       BySize("exact.img", 0),
       {MessageKind::Warning, dir / "exact.img" + "ファイルは1.44MB以下なので分割されません。"}},
      {"too many",
       BySize("huge.img", 0),
       {kError,
        "分割ファイル数が１００本を超えて分割できません。\n"
        "このサイズでは分割ファイルが100本になります。"}},
  };
  // ByCount puts the folder in front of the name, so a source that is really empty has to be set
  // here.
  rows[0].request.source = "";
  for (const Row& row : rows) {
    messages.shown.clear();
    EXPECT_EQ(Split(row.request), 0) << row.what;
    EXPECT_EQ(messages.shown, std::vector<Shown>{row.message}) << row.what;
  }
  EXPECT_EQ(dir.List(), (Names{"exact.img", "five.txt", "folder", "huge.img"}));
}

// Only names this split would write count as a clash. The info file's name clashes even without a
// batch file, while c.bat is refused and d.bat accepted because only the first asks for a batch
// file. Two pieces end at D01, so g.D05 is free to be a source; six pieces reach D05, so h.D05 is
// not. Upper and lower case are the same here, as b.EXT and f.d00 show.
TEST_F(SplitTest, SourceNamedLikeItsOwnSetIsRefused) {
  struct Row {
    const char* name;
    const char* count;
    bool batch;
    bool refused;
  } rows[] = {{"a.ext", "2", false, true},  {"b.EXT", "2", true, true}, {"c.bat", "2", true, true},
              {"d.bat", "2", false, false}, {"e.D01", "2", true, true}, {"f.d00", "3", true, true},
              {"g.D05", "2", true, false},  {"h.D05", "6", true, true}};
  for (const Row& row : rows) {
    ScratchDir fresh;
    const std::string source = fresh / row.name;
    WriteFile(source, "payload");
    SplitRequest r = ByCount("", row.count);
    r.source = source;
    r.writeBatch = row.batch;
    messages.shown.clear();
    EXPECT_EQ(engine.Split(r), row.refused ? 0 : 1) << row.name;
    if (row.refused) {
      EXPECT_EQ(messages.shown,
                (std::vector<Shown>{
                    {kError, source + "は分割後のファイルと同じ名前なので分割できません。"}}));
      EXPECT_EQ(fresh.List(), Names{row.name});
    }
    // Checked after accepted splits too. It matters most for g.D05, which has the name of a piece
    // past the new count, and a split removes such pieces when they belong to an older set.
    EXPECT_EQ(ReadFile(source), "payload") << row.name;
  }
}

TEST_F(SplitTest, OverwriteQuestion) {
  WriteFile(dir / "r.doc", "abcdef");
  SplitRequest r = ByCount("r.doc", "3");
  r.askBeforeOverwrite = true;

  // Nothing of the set there: no question.
  ASSERT_EQ(Split(r), 1);
  // The one message is the notice of success.
  EXPECT_EQ(messages.shown.size(), 1u);

  // An old info file: one question; No writes and deletes nothing.
  WriteFile(dir / "r.ext", "old");
  // The first piece is taken away so that its absence after the answer No proves that nothing was
  // written.
  std::filesystem::remove(dir / "r.D00");
  messages.shown.clear();
  messages.answers = {Answer::No};
  EXPECT_EQ(Split(r), 0);
  EXPECT_EQ(
      messages.shown,
      (std::vector<Shown>{{MessageKind::Question, "同名ファイルが存在します。上書きしますか？"}}));
  EXPECT_EQ(ReadFile(dir / "r.ext"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "r.D00"));

  // Yes writes the whole set.
  messages.shown.clear();
  messages.answers = {Answer::Yes};
  EXPECT_EQ(Split(r), 1);
  // The question first, then the notice.
  EXPECT_EQ(messages.shown.size(), 2u);
  EXPECT_EQ(ReadFile(dir / "r.ext"), "doc03");

  // A batch file of someone else's at the set's name: no question, it is
  // left as it is and the notice says so.
  ScratchDir other;
  WriteFile(other / "r.doc", "abcdef");
  WriteFile(other / "r.bat", "mine");
  // The request still has askBeforeOverwrite on, so a question about the batch file would appear
  // in the list compared below.
  r.source = other / "r.doc";
  messages.shown.clear();
  EXPECT_EQ(engine.Split(r), 1);
  EXPECT_EQ(
      messages.shown,
      (std::vector<Shown>{
          {MessageKind::Notice, "ファイルを分割しました。（拡張子D00～D02）\n（" + other / "r.bat" +
                                    "は結合用バッチファイルではないため、そのままにして作成していま"
                                    "せん。）"}}));
  EXPECT_EQ(ReadFile(other / "r.bat"), "mine");

  // An older batch file of ours is asked about, and replaced.
  WriteFile(other / "r.bat", *BuildJoinBatch("r", "doc", 5));
  // The info file and the pieces go, so the question that follows can't be due to them.
  std::filesystem::remove(other / "r.ext");
  for (const char* piece : {"r.D00", "r.D01", "r.D02"}) std::filesystem::remove(other / piece);
  messages.shown.clear();
  messages.answers = {Answer::Yes};
  EXPECT_EQ(engine.Split(r), 1);
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_EQ(messages.shown[0].kind, MessageKind::Question);
  // The batch file now stands for three pieces, no longer for the five it was built with.
  EXPECT_EQ(ReadFile(other / "r.bat"), *BuildJoinBatch("r", "doc", 3));
}

// A set is exactly its own files: a re-split removes, in its commit, the
// older set's files that the new one does not have.
TEST_F(SplitTest, OlderFilesTheNewSetDoesNotHaveGo) {
  // The flags and names describe the second split. The first one always makes five pieces and
  // leaves the batch and manifest settings at their defaults, so there is something to remove.
  struct Row {
    const char* what;
    bool numbered, batchAfter, manifestAfter;
    Names after;
  } rows[] = {
      {"fewer pieces",
       false,
       true,
       true,
       {"s.D00", "s.D01", "s.D02", "s.bat", "s.ext", "s.sha256", "s.txt"}},
      {"no batch file",
       false,
       false,
       true,
       {"s.D00", "s.D01", "s.D02", "s.ext", "s.sha256", "s.txt"}},
      {"no manifest", false, true, false, {"s.D00", "s.D01", "s.D02", "s.bat", "s.ext", "s.txt"}},
      {"numbered, fewer pieces",
       true,
       true,
       true,
       {"s.txt", "s.txt.001", "s.txt.002", "s.txt.003", "s.txt.sha256"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir fresh;
    WriteFile(fresh / "s.txt", "0123456789");
    SplitRequest r = ByCount("", "5");
    r.source = fresh / "s.txt";
    r.numbered = row.numbered;
    ASSERT_EQ(engine.Split(r), 1);
    // Five pieces become three, so D03 and D04 have to go, or .004 and .005 in a numbered set. The
    // numbered row expects neither batch nor info file, although its batch setting is on.
    r.count = 3;
    r.writeBatch = row.batchAfter;
    r.writeManifest = row.manifestAfter;
    messages.shown.clear();
    ASSERT_EQ(engine.Split(r), 1) << ::testing::PrintToString(messages.shown);
    EXPECT_EQ(fresh.List(), row.after);
    // What is left joins back to the file, and nothing more.
    std::filesystem::rename(fresh / "s.txt", fresh / "original");
    JoinRequest join;
    // Numbered pieces count from 001, the others from D00.
    join.firstPiece = fresh / (row.numbered ? "s.txt.001" : "s.D00");
    join.anyPiece = true;
    ASSERT_EQ(engine.Join(join), 1) << ::testing::PrintToString(messages.shown);
    EXPECT_EQ(ReadFile(fresh / "s.txt"), "0123456789");
  }
}

// Each row fails one operation on one file and expects the single message for it. D03 and D04 stay
// in every row: older files past the new count may go only when the new set succeeds, so a failed
// split must not have touched them.
TEST_F(SplitTest, FailuresRemoveWhatThisRunWrote) {
  struct Row {
    const char* what;
    // Names of the files whose operation fails; an empty string means no failure of that kind.
    std::string failOpen, failWrite, failRead, failClose;
    bool batch;
    Shown message;
    Names left;
  };
  std::vector<Row> rows = {
      {"batch write",
       "",
       "s.bat",
       "",
       "",
       true,
       {kError, "バッチファイルが作成できません。"},
       {"s.D03", "s.D04", "s.txt"}},
      {"info open",
       "s.ext",
       "",
       "",
       "",
       true,
       {kError, "s.extがオープンできません。"},
       {"s.D03", "s.D04", "s.txt"}},
      {"info write",
       "",
       "s.ext",
       "",
       "",
       true,
       {kError, "ファイルが作成できません。"},
       {"s.D03", "s.D04", "s.txt"}},
      {"piece open",
       "s.D01",
       "",
       "",
       "",
       true,
       {kError, "s.D01がオープンできません。"},
       {"s.D03", "s.D04", "s.txt"}},
      {"piece write",
       "",
       "s.D02",
       "",
       "",
       true,
       {kError, "ファイルが作成できません。"},
       {"s.D03", "s.D04", "s.txt"}},
      {"piece close",
       "",
       "",
       "",
       "s.D01",
       true,
       {kError, "ファイルが作成できません。"},
       {"s.D03", "s.D04", "s.txt"}},
      {"source read",
       "",
       "",
       "s.txt",
       "",
       true,
       {kError, "ファイルが読み込みできません。"},
       {"s.D03", "s.D04", "s.txt"}},
      {"user's batch file stays",
       "",
       "s.D00",
       "",
       "",
       false,
       {kError, "ファイルが作成できません。"},
       {"s.D03", "s.D04", "s.bat", "s.txt"}},
  };
  for (Row& row : rows) {
    ScratchDir fresh;
    WriteFile(fresh / "s.txt", test::RandomBytes(5000, 1));
    // An older set's pieces that this run never reaches, and a batch file of the user's.
    WriteFile(fresh / "s.D03", "old");
    WriteFile(fresh / "s.D04", "old");
    if (!row.batch) WriteFile(fresh / "s.bat", "mine");
    // A file system, recorder and engine for each row, so a fault set for one row can't reach the
    // next.
    FaultyFileSystem faulty;
    faulty.failOpen = row.failOpen;
    faulty.failWrite = row.failWrite;
    faulty.failRead = row.failRead;
    faulty.failClose = row.failClose;
    faulty.bytesBeforeFailure = 100;
    RecordingMessages shown;
    PieceSetEngine e(faulty, shown);
    SplitRequest r;
    r.source = fresh / "s.txt";
    r.count = 3;
    r.writeBatch = row.batch;
    // Messages about opening a file give its full path. The folder exists only from here on, so
    // the table holds the bare name and the folder is added now: "s.ext" becomes the path inside
    // this row's folder. The other messages name no file and stay as they are.
    if (row.message.text.find("がオープンできません") != std::string::npos)
      row.message.text = fresh / row.message.text;
    EXPECT_EQ(e.Split(r), 0) << row.what;
    EXPECT_EQ(shown.shown, std::vector<Shown>{row.message}) << row.what;
    EXPECT_EQ(fresh.List(), row.left) << row.what;
    if (!row.batch) {
      EXPECT_EQ(ReadFile(fresh / "s.bat"), "mine");
    }
  }
}

// A name the batch file can't hold costs the batch file only; an older
// batch file of that name stays as it was.
TEST_F(SplitTest, NameWithoutBatchFormSplitsWithoutTheBatchFile) {
  // The batch file is the only file left out: the info file and the manifest can hold this name
  // and are written as usual.
  WriteFile(dir / "¥100.txt", "abc");
  WriteFile(dir / "¥100.bat", "older");
  EXPECT_EQ(Split(ByCount("¥100.txt", "2")), 1);
  EXPECT_EQ(messages.shown, (std::vector<Shown>{{MessageKind::Notice,
                                                 "ファイルを分割しました。（拡張子D00～D01）\n"
                                                 "（ファイル名をコードページ932で表せないため、"
                                                 "結合用バッチファイルは作成していません。）"}}));
  EXPECT_EQ(dir.List(),
            (Names{"¥100.D00", "¥100.D01", "¥100.bat", "¥100.ext", "¥100.sha256", "¥100.txt"}));
  EXPECT_EQ(ReadFile(dir / "¥100.bat"), "older");

  SplitRequest r = ByCount("¥100.txt", "2");
  r.writeBatch = false;
  EXPECT_EQ(Split(r), 1);
}

TEST_F(SplitTest, BareNameSplitsBesideItInTheCurrentDirectory) {
  WriteFile(dir / "bare.txt", "abcd");
  // The current directory belongs to the whole process. It is put back before the first check, so
  // that a failure here can't disturb later tests.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  // No count is set; the request's default gives the two pieces expected below.
  SplitRequest r;
  r.source = "bare.txt";
  const int result = engine.Split(r);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(dir.List(),
            (Names{"bare.D00", "bare.D01", "bare.bat", "bare.ext", "bare.sha256", "bare.txt"}));
}

// Runs `body` in a child process as a user without root's rights (nobody,
// when the test runs as root) and gives back what it returned.
int AsUnprivilegedUser(const std::function<int()>& body) {
  // The child works on a copy of the memory, so `body` may use the caller's variables, but what it
  // changes there never comes back. Only its exit status does, and that holds 0 to 255.
  const pid_t child = ::fork();
  if (child == 0) {
    // The order matters: groups, then group id, then user id. Once the user id is changed, the
    // right to change the others is gone. Status 90 tells this failure apart, so `body` should not
    // return it. _exit skips destructors and exit handlers, which keeps the child from cleaning up
    // the parent's scratch folder.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  // -1 stands for a fork or wait that failed and for a child ended by a signal, so it can't be
  // mistaken for a status.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Names an older set can't give up: a folder, a file nobody may write. The
// split names it and writes nothing.
TEST_F(SplitTest, NamesThatCantBeReplacedAreRefusedFirst) {
  // A rename needs rights on the folder, not on the file it replaces, so it would go through over
  // a read-only piece. The refusal therefore has to come from a check made beforehand. The third
  // row has a piece past the new count of three, which the split would have to remove rather than
  // replace.
  struct Row {
    const char* what;
    void (*occupy)(const ScratchDir&);
    const char* named;
  } rows[] = {
      {"a folder at a piece's name",
       [](const ScratchDir& d) { std::filesystem::create_directory(d / "x.D01"); }, "x.D01"},
      {"a read-only piece",
       [](const ScratchDir& d) {
         WriteFile(d / "x.D00", "old");
         ::chmod((d / "x.D00").c_str(), 0444);
       },
       "x.D00"},
      {"a read-only piece past the new count",
       [](const ScratchDir& d) {
         WriteFile(d / "x.D04", "old");
         ::chmod((d / "x.D04").c_str(), 0444);
       },
       "x.D04"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir fresh;
    WriteFile(fresh / "x.txt", "abcdef");
    row.occupy(fresh);
    // Taken after `occupy`, so the comparison covers the obstacle itself as well.
    const Names before = fresh.List();
    SplitRequest r = ByCount("", "3");
    r.source = fresh / "x.txt";
    messages.shown.clear();
    EXPECT_EQ(engine.Split(r), 0);
    EXPECT_EQ(messages.shown,
              (std::vector<Shown>{{kError, fresh / row.named + "がオープンできません。"}}));
    EXPECT_EQ(fresh.List(), before);
  }
}

// On a medium with room for one set, a re-split that finds the disk full
// removes the older set and writes the new one; without an older set, the
// full disk is the error.
TEST_F(SplitTest, WithRoomForOneSetTheOlderSetMakesRoom) {
  // The fault hits once, in the second piece. With an older set, the split can free its space and
  // try again, and the second try succeeds. Without one there is nothing to free, so the first
  // failure is final even though another write would have worked.
  for (const bool olderSet : {true, false}) {
    SCOPED_TRACE(olderSet ? "an older set" : "no older set");
    ScratchDir fresh;
    const std::string bytes = test::RandomBytes(30000, 41);
    if (olderSet) {
      // The older set has four pieces against three in the new one, so r.D03 must be missing from
      // the list at the end.
      ASSERT_TRUE(test::MakeSet(fresh / "r.txt", test::RandomBytes(40000, 42), 4));
    }
    // The source gets new bytes after the older set is made, so pieces kept from that set would
    // fail the comparison.
    WriteFile(fresh / "r.txt", bytes);
    FaultyFileSystem full;
    full.failWrite = "r.D01";
    full.failError = ENOSPC;
    full.bytesBeforeFailure = 100;
    full.failWriteOnce = true;
    RecordingMessages shown;
    PieceSetEngine e(full, shown);
    SplitRequest r;
    r.source = fresh / "r.txt";
    r.count = 3;
    EXPECT_EQ(e.Split(r), olderSet ? 1 : 0);
    // One message in both cases: a first try that ran out of space is not reported when the second
    // succeeds.
    ASSERT_EQ(shown.shown.size(), 1u);
    if (olderSet) {
      EXPECT_EQ(shown.shown[0].kind, MessageKind::Notice);
      EXPECT_EQ(fresh.List(),
                (Names{"r.D00", "r.D01", "r.D02", "r.bat", "r.ext", "r.sha256", "r.txt"}));
      EXPECT_EQ(ReadFile(fresh / "r.D00") + ReadFile(fresh / "r.D01") + ReadFile(fresh / "r.D02"),
                bytes);
    } else {
      EXPECT_EQ(shown.shown[0], (Shown{kError, "ファイルが作成できません。"}));
      EXPECT_EQ(fresh.List(), Names{"r.txt"});
    }
    EXPECT_EQ(ReadFile(fresh / "r.txt"), bytes) << "the source stays";
  }
}

// A manifest of someone else's at the set's name stays, and the split says
// so; it asks no question for it.
TEST_F(SplitTest, SomeoneElsesChecksumsStay) {
  // A digest, two spaces and a name, the form sha256sum writes. It even names the source and still
  // counts as someone else's.
  const std::string theirs = std::string(64, 'b') + "  report.doc\n";
  WriteFile(dir / "report.doc", "abcdef");
  WriteFile(dir / "report.sha256", theirs);
  SplitRequest r = ByCount("report.doc", "2");
  // With questions turned on, the exact comparison below proves that none was asked.
  r.askBeforeOverwrite = true;
  ASSERT_EQ(Split(r), 1);
  EXPECT_EQ(messages.shown,
            (std::vector<Shown>{{MessageKind::Notice,
                                 "ファイルを分割しました。（拡張子D00～D01）\n（" +
                                     dir / "report.sha256" +
                                     "はこのファイルのチェックサムファイルではないため、そのままに"
                                     "して作成していません。）"}}));
  EXPECT_EQ(ReadFile(dir / "report.sha256"), theirs);
  std::filesystem::rename(dir / "report.doc", dir / "original");
  JoinRequest join;
  join.firstPiece = dir / "report.D00";
  // Deleting the set after the join must spare the foreign manifest too, which the last check
  // confirms.
  join.deleteSet = true;
  ASSERT_EQ(engine.Join(join), 1) << ::testing::PrintToString(messages.shown);
  EXPECT_EQ(ReadFile(dir / "report.doc"), "abcdef");
  EXPECT_EQ(ReadFile(dir / "report.sha256"), theirs);
}

// A set whose info file is there is whole: the pieces go in place first,
// the info file last.
TEST_F(SplitTest, PutsThePiecesInPlaceFirstAndTheInfoFileLast) {
  WriteFile(dir / "o.txt", test::RandomBytes(5000, 3));
  ASSERT_EQ(Split(ByCount("o.txt", "3")), 1);
  Names renames;
  // "rename " is seven characters long, so index 7 is where the name starts. Names that begin with
  // a dot are left out, and the rest keep the order in which they were recorded.
  for (const std::string& change : files.changes)
    if (change.rfind("rename ", 0) == 0 && change[7] != '.') renames.push_back(change.substr(7));
  EXPECT_EQ(renames, (Names{"o.D00", "o.D01", "o.D02", "o.bat", "o.sha256", "o.ext"}));
}

TEST_F(SplitTest, ReadOnlyFolderIsNamed) {
  WriteFile(dir / "ro.txt", "abcd");
  // Readable and searchable by everyone, writable by nobody.
  std::filesystem::permissions(
      dir.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                      std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  SplitRequest r = ByCount("ro.txt", "2");
  r.writeBatch = false;
  // The folder is at fault, not a file the split never made.
  const std::vector<Shown> expected{
      {kError, dir.Path() + "に書き込めないため、分割ファイルを作成できません。"}};
  const int status = AsUnprivilegedUser([&] {
    PosixFileSystem plain;
    RecordingMessages seen;
    PieceSetEngine child(plain, seen);
    if (child.Split(r) != 0) return 1;
    if (seen.shown != expected) return 2;
    if (seen.full.empty() || seen.full[0].systemError != EACCES) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0) << "1: the split went on, 2: other messages, 3: another reason, "
                          "90: no unprivileged user";
  EXPECT_EQ(dir.List(), Names{"ro.txt"});
}

// When a change of the source comes.
enum class When {
  MidCopy,     // part-way through the copy of the source
  Asked,       // at the question whether to replace the older set
  Committing,  // as the set is put in place, once the source was read
};

// File services on which a split's source changes: part-way through its
// copy, the first copy out of `source` moves half its bytes, `change` runs,
// and the copy goes on; or at the first rename of the commit. Once.
class ChangingSource : public FaultyFileSystem {
 public:
  using FaultyFileSystem::Copy;
  CopyResult Copy(const File& in, std::uint64_t inOffset, const File& out, std::uint64_t length,
                  const CopyProgress& progress, CopyTap* tap) override {
    const std::function<void()> run =
        when == When::MidCopy && length > 1 && NameOf(in) == source ? Take() : nullptr;
    if (!run) return FaultyFileSystem::Copy(in, inOffset, out, length, progress, tap);
    const std::uint64_t half = length / 2;
    const CopyResult first = FaultyFileSystem::Copy(in, inOffset, out, half, progress, tap);
    run();
    if (first.status != CopyStatus::Ok) return first;
    return FaultyFileSystem::Copy(
        in, inOffset + half, out, length - half,
        [&](std::uint64_t done) { return !progress || progress(half + done); }, tap);
  }
  std::error_code Rename(const Folder& in, const std::string& from,
                         const std::string& to) override {
    if (when == When::Committing)
      if (const std::function<void()> run = Take()) run();
    return FaultyFileSystem::Rename(in, from, to);
  }

  std::string source;
  When when = When::MidCopy;
  std::function<void()> change;

 private:
  std::function<void()> Take() {
    // Pieces are copied on several threads at once.
    std::lock_guard<std::mutex> hold(mutex_);
    return std::exchange(change, nullptr);
  }
  std::mutex mutex_;
};

// Answers every question yes, after running `onQuestion` once; records the
// rest.
class ChangeWhenAsked : public RecordingMessages {
 public:
  using Messages::Show;
  Answer Show(const Message& message) override {
    if (message.kind != MessageKind::Question) return RecordingMessages::Show(message);
    if (onQuestion) std::exchange(onQuestion, nullptr)();
    return Answer::Yes;
  }
  std::function<void()> onQuestion;
};

void SetTime(const std::string& path, std::time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void WriteAt(const std::string& path, int flags, const std::string& bytes, off_t offset) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Every file of a folder but `except`, with its bytes.
std::map<std::string, std::string> Contents(const ScratchDir& dir, const std::string& except) {
  std::map<std::string, std::string> files;
  for (const std::string& name : dir.List())
    if (name != except) files[name] = ReadFile(dir / name);
  return files;
}

// A source that changes while it is split makes no set: its pieces would
// join to a file that is neither the old one nor the new one, and their
// manifest, hashed from the bytes written, would check. The split names the
// source, and the folder keeps the older set it would have replaced. A
// source moved away while it is read, unchanged, is split as it was read.
// The split has begun once it opened the source: a change while it asks
// whether to replace the older set counts too; one after the last byte was
// read does not.
TEST(SplitSource, AChangeWhileItIsReadIsSaidAndKeepsTheOlderSet) {
  // The source's time lies far back, so that a write while it is split
  // moves it, however coarse the file system's clock.
  constexpr std::time_t kNoted = 978307200;  // 2001-01-01
  constexpr std::size_t kSize = 200000;
  struct Row {
    const char* what;
    std::function<void(const ScratchDir&)> change;
    bool changed;
    When when = When::MidCopy;
  };
  const std::string source = "src.bin";
  const std::vector<Row> rows = {
      {"unchanged", [](const ScratchDir&) {}, false},
      {"grown", [&](const ScratchDir& d) { WriteAt(d / source, O_APPEND, "more", 0); }, true},
      {"truncated",
       [&](const ScratchDir& d) { std::filesystem::resize_file(d / source, kSize / 3); }, true},
      {"rewritten in place",
       [&](const ScratchDir& d) { WriteAt(d / source, 0, "changed", kSize - 100); }, true},
      {"its time changed alone", [&](const ScratchDir& d) { SetTime(d / source, kNoted + 1); },
       true},
      {"another file saved over it",
       [&](const ScratchDir& d) {
         WriteFile(d / "new.bin", test::RandomBytes(kSize, 62));
         SetTime(d / "new.bin", kNoted);
         std::filesystem::rename(d / "new.bin", d / source);
       },
       true},
      {"moved away",
       [&](const ScratchDir& d) { std::filesystem::rename(d / source, d / "moved.bin"); }, false},
      {"rewritten in place while the split asks",
       [&](const ScratchDir& d) { WriteAt(d / source, 0, "changed", 10); }, true, When::Asked},
      // Once the last byte is read, the pieces hold the source as it was.
      {"rewritten in place once read",
       [&](const ScratchDir& d) { WriteAt(d / source, 0, "changed", 10); }, false,
       When::Committing},
  };
  struct Mode {
    const char* what;
    bool manifest;
    int recovery;
  };
  for (const Mode mode : {Mode{"with a manifest", true, 0}, Mode{"without a manifest", false, 0},
                          Mode{"with recovery files", true, 1}}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(mode.what) + ", " + row.what);
      ScratchDir dir;
      SplitRequest split;
      split.source = dir / source;
      split.writeManifest = mode.manifest;
      split.recovery = mode.recovery;
      {
        // The older set, of other bytes.
        WriteFile(dir / source, test::RandomBytes(kSize / 2, 60));
        split.count = 3;
        PosixFileSystem plain;
        RecordingMessages shown;
        PieceSetEngine older(plain, shown);
        ASSERT_EQ(older.Split(split), 1) << ::testing::PrintToString(shown.shown);
      }
      const std::string bytes = test::RandomBytes(kSize, 61);
      WriteFile(dir / source, bytes);
      SetTime(dir / source, kNoted);
      const auto before = Contents(dir, source);
      ChangingSource files;
      ChangeWhenAsked messages;
      (row.when == When::Asked ? messages.onQuestion : files.change) = [&] { row.change(dir); };
      files.source = source;
      files.when = row.when;
      PieceSetEngine engine(files, messages);
      split.count = 5;
      split.askBeforeOverwrite = row.when == When::Asked;
      const int result = engine.Split(split);
      EXPECT_FALSE(files.change || messages.onQuestion) << "the change never ran";
      if (row.changed) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(messages.shown,
                  (std::vector<Shown>{{kError, dir / source + "が分割中に変更されました。"}}));
        ASSERT_EQ(messages.full.size(), 1u);
        EXPECT_EQ(messages.full[0].subject, dir / source);
        EXPECT_EQ(messages.full[0].systemError, 0) << "a change, not a failed read";
        EXPECT_EQ(Contents(dir, source), before);
      } else {
        EXPECT_EQ(result, 1) << ::testing::PrintToString(messages.shown);
        if (result != 1) continue;
        std::string joined;
        for (int i = 0; i < 5; ++i) joined += ReadFile(dir / ("src.D0" + std::to_string(i)));
        EXPECT_TRUE(joined == bytes) << "the pieces hold the source as it was read";
        EXPECT_FALSE(std::filesystem::exists(dir / "src.D05"));
        for (const std::string& name : dir.List()) EXPECT_NE(name[0], '.') << name;
      }
    }
  }
}

}  // namespace
}  // namespace kestrane

namespace kestrane {
namespace {

// Records progress calls and messages in one timeline.
class Timeline : public ProgressSink, public Messages {
 public:
  void Begin(std::uint64_t total) override { events.push_back("begin " + std::to_string(total)); }
  // Keeps the latest value only, so the timeline doesn't depend on how many steps the copying
  // takes.
  void Advance(std::uint64_t done) override { last = done; }
  void End() override { events.push_back("end " + std::to_string(last)); }
  using Messages::Show;
  // Messages go in the same list as the progress calls, which is what makes their order visible. A
  // question would be recorded too, and answered with Yes.
  Answer Show(const Message& message) override {
    events.push_back(message.text);
    return Answer::Yes;
  }
  std::vector<std::string> events;
  std::uint64_t last = 0;
};

TEST(Progress, EndsBeforeTheLastMessage) {
  ScratchDir dir;
  WriteFile(dir / "p.bin", test::RandomBytes(300000, 9));
  // An older file at a piece's name. It is replaced without a question, as none appears in the
  // timeline.
  WriteFile(dir / "p.D01", "in the way");
  PosixFileSystem files;
  files.SetBufferSize(4096);
  files.SetKernelCopy(false);
  Timeline timeline;
  PieceSetEngine engine(files, timeline);
  engine.SetProgress(&timeline);

  SplitRequest split;
  split.source = dir / "p.bin";
  split.count = 3;
  ASSERT_EQ(engine.Split(split), 1);
  EXPECT_EQ(timeline.events,
            (std::vector<std::string>{"begin 300000", "end 300000",
                                      "ファイルを分割しました。（拡張子D00～D02）"}));

  timeline.events.clear();
  // Begin doesn't reset this value, so without the line the join's "end 300000" could be left over
  // from the split.
  timeline.last = 0;
  JoinRequest join;
  join.firstPiece = dir / "p.D00";
  // The source is still there under its own name, and the join replaces it without a question.
  EXPECT_EQ(engine.Join(join), 1);
  EXPECT_EQ(timeline.events,
            (std::vector<std::string>{"begin 300000", "end 300000",
                                      "ファイルを結合しました。（" + dir / "p.bin" + "）"}));

  // A missing piece stops the join before anything is written or shown.
  timeline.events.clear();
  std::filesystem::remove(dir / "p.D02");
  EXPECT_EQ(engine.Join(join), 0);
  // No "begin" either: the pieces are looked for before progress starts, so a progress display
  // isn't opened for a join that can't run.
  EXPECT_EQ(timeline.events, (std::vector<std::string>{dir / "p.D02" + "がオープンできません。"}));
}

}  // namespace
}  // namespace kestrane
