/*
 * Runs the engine's join against real scratch folders and checks the return value, the messages
 * shown and the files left behind. Each test writes pieces and an info file, fills a JoinRequest
 * with the path of the first piece and calls Join, which gives 1 on success and 0 on refusal or
 * failure. The file system handed to the engine can inject faults and records the changes made
 * through it, so the order of syncing, renaming, moving and deleting can be checked as well. The
 * messages object records what would be shown and supplies the answers to questions. Where rows
 * would disturb one another, each gets its own folder, and often its own recorder and engine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "Engine.h"
#include "JoinBatch.h"
#include "TestSupport.h"
#include "Texts.h"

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

// Shared ground for the join tests: a scratch folder, a recording file system and message sink,
// and an engine wired to both.
class JoinTest : public ::testing::Test {
 protected:
  // DATA.D00..D02 holding "aaa", "bb", "c" and the info file `info`.
  void MakeSet(const std::string& info, bool withBatch = true) {
    // The pieces differ in letter and length, so the joined text gives away a piece that is
    // missing, repeated or out of order: three pieces give "aaabbc", two give "aaabb".
    WriteFile(dir / "DATA.D00", "aaa");
    WriteFile(dir / "DATA.D01", "bb");
    WriteFile(dir / "DATA.D02", "c");
    WriteFile(dir / "DATA.ext", info);
    if (withBatch) WriteFile(dir / "DATA.bat", "batch");
  }
  // Leaves the other options at their defaults, under which the set is kept and an existing joined
  // file is replaced without a question.
  JoinRequest First(const std::string& name) {
    JoinRequest r;
    r.firstPiece = dir / name;
    return r;
  }
  // A list of exactly one message. Comparing the whole record with it also fails when something
  // further was shown.
  std::vector<Shown> Only(MessageKind kind, const std::string& text) { return {{kind, text}}; }

  ScratchDir dir;
  FaultyFileSystem files;
  RecordingMessages messages;
  // Members are initialised in the order of their declaration, so files and messages have to stay
  // above the engine that is built from them.
  PieceSetEngine engine{files, messages};
};

TEST_F(JoinTest, ConcatenatesThePiecesIntoTheRecordedName) {
  MakeSet("LZH03");
  ASSERT_EQ(engine.Join(First("DATA.D00")), 1);
  EXPECT_EQ(ReadFile(dir / "DATA.LZH"), "aaabbc");
  // The slash binds tighter than the plus, so the full path is built first and the texts are then
  // joined around it.
  EXPECT_EQ(messages.shown,
            Only(MessageKind::Notice, "ファイルを結合しました。（" + dir / "DATA.LZH" + "）"));
}

TEST_F(JoinTest, InfoTextGivesNameAndCount) {
  struct Row {
    // The last two characters are the count and whatever precedes them is the extension. "mp302"
    // therefore means extension "mp3" and 2 pieces, not "mp" and 302; "03" has no extension, and
    // the joined name gets no dot. A space may stand for the leading digit, as in "txt 2", and one
    // line end after the count is ignored.
    std::string info;
    const char* joined;
    const char* content;
  } rows[] = {
      {"03", "DATA", "aaabbc"},
      {"mp302", "DATA.mp3", "aaabb"},
      {"tar.gz02", "DATA.tar.gz", "aaabb"},
      {"txt 2", "DATA.txt", "aaabb"},
      {"doc03\n", "DATA.doc", "aaabbc"},  // as echo writes it
      {"doc03\r\n", "DATA.doc", "aaabbc"},
  };
  for (const Row& row : rows) {
    ScratchDir fresh;
    WriteFile(fresh / "DATA.D00", "aaa");
    WriteFile(fresh / "DATA.D01", "bb");
    // DATA.D02 is there in every row, yet the rows with count 2 expect "aaabb": the recorded count
    // decides how many pieces are joined, not the files found.
    WriteFile(fresh / "DATA.D02", "c");
    WriteFile(fresh / "DATA.ext", row.info);
    JoinRequest r;
    r.firstPiece = fresh / "DATA.D00";
    EXPECT_EQ(engine.Join(r), 1) << row.info;
    EXPECT_EQ(ReadFile(fresh / row.joined), row.content) << row.info;
  }
}

TEST_F(JoinTest, LowerCaseFirstPieceIsAcceptedAndPiecesOpenWithUpperCaseD) {
  MakeSet("txt03");
  // The set is now DATA.d00 beside DATA.D01 and DATA.D02, so the join must not expect the later
  // pieces to share the case of the name it was given.
  std::filesystem::rename(dir / "DATA.D00", dir / "DATA.d00");
  ASSERT_EQ(engine.Join(First("DATA.d00")), 1) << ::testing::PrintToString(messages.shown);
  EXPECT_EQ(ReadFile(dir / "DATA.txt"), "aaabbc");
}

// Two names of one piece that differ only in case, in a folder that tells
// them apart: which is the piece can't be told, and the join says so.
TEST_F(JoinTest, APieceUnderTwoNamesInCaseIsRefused) {
  MakeSet("txt03");
  // This needs a folder that tells case apart; elsewhere the write would land in DATA.D01 itself
  // and there would be no second name to find.
  WriteFile(dir / "DATA.d01", "stray");
  EXPECT_EQ(engine.Join(First("DATA.D00")), 0);
  EXPECT_EQ(messages.shown,
            Only(kError, dir / "DATA.D01" + "と" + dir / "DATA.d01" +
                             "は大文字と小文字だけが違うため、どちらを結合するか決められません。"));
  EXPECT_FALSE(std::filesystem::exists(dir / "DATA.txt"));
}

TEST_F(JoinTest, RefusedBeforeAnythingIsCreated) {
  MakeSet("txt03");
  WriteFile(dir / "DATA.D0", "x");
  // A piece 00 with no OTHER.ext beside it, for the row about the missing info file.
  WriteFile(dir / "OTHER.D00", "x");
  struct Row {
    const char* what;
    // The rows go from no name at all, through a name that can't be opened and names that don't
    // end in piece number 00, to a proper first piece without its info file. DATA.D01 is a real
    // piece of the set and is still refused, because a join starts only from 00.
    std::string first;
    std::vector<Shown> shown;
  } rows[] = {
      {"no first piece", "", Only(kError, "結合先頭ファイルを選択してください。")},
      {"names nothing", dir / "NONE.D00",
       Only(kError, dir / "NONE.D00" + "ファイルがオープンできません。")},
      {"second piece", dir / "DATA.D01",
       Only(kError, dir / "DATA.D01" + "は結合先頭ファイルではありません。")},
      {"short suffix", dir / "DATA.D0",
       Only(kError, dir / "DATA.D0" + "は結合先頭ファイルではありません。")},
      {"missing info file", dir / "OTHER.D00",
       Only(kError, dir / "OTHER.ext" + "がオープンできません。")},
  };
  for (const Row& row : rows) {
    // The fixture's recorder gathers messages over all rows, so it is emptied before each one.
    messages.shown.clear();
    JoinRequest r;
    r.firstPiece = row.first;
    EXPECT_EQ(engine.Join(r), 0) << row.what;
    EXPECT_EQ(messages.shown, row.shown) << row.what;
  }
  // Just the seven files written above, in byte order, which puts "DATA.D02" before "DATA.bat".
  EXPECT_EQ(dir.List(), (Names{"DATA.D0", "DATA.D00", "DATA.D01", "DATA.D02", "DATA.bat",
                               "DATA.ext", "OTHER.D00"}));
}

TEST_F(JoinTest, UnsafeOrEmptyInfoFilesAreRefused) {
  struct Row {
    const char* what;
    // Taking the last two characters as the count, "5" is too short, "LZH" leaves "ZH", "txt00"
    // asks for no pieces and "x-1" for a negative number. The other rows have a valid 03 but an
    // extension that could lead out of the folder or make an odd name, such as "/../../etc/x" or
    // "..". A dot inside an extension is fine, as "tar.gz02" shows above, and a newline is
    // accepted only after the count.
    std::string info;
  } rows[] = {
      {"empty", ""},
      {"one character", "5"},
      {"no count", "LZH"},
      {"count zero", "txt00"},
      {"negative count", "x-1"},
      {"separator", "/../../etc/x03"},
      {"backslash", "..\\x03"},
      {"dot", ".03"},
      {"dot dot", "..03"},
      {"control character", "t\x01t03"},
      {"newline", "t\nt03"},
  };
  for (const Row& row : rows) {
    ScratchDir fresh;
    WriteFile(fresh / "DATA.D00", "aaa");
    WriteFile(fresh / "DATA.ext", row.info);
    RecordingMessages shown;
    PieceSetEngine e(files, shown);
    JoinRequest r;
    r.firstPiece = fresh / "DATA.D00";
    EXPECT_EQ(e.Join(r), 0) << row.what;
    EXPECT_EQ(shown.shown, Only(kError, fresh / "DATA.ext" + "の内容が正しくありません。"))
        << row.what;
    // The folder holds the two files written above and nothing else, so the refusal comes before
    // any output is made.
    EXPECT_EQ(fresh.List(), (Names{"DATA.D00", "DATA.ext"})) << row.what;
  }
}

TEST_F(JoinTest, JoinedNameOfTheSetItselfIsRefused) {
  // With these the joined name would be DATA.ext, DATA.EXT, DATA.D01, DATA.d02 or DATA.D00. Each
  // is the info file or one of the three pieces, and case makes no difference to the comparison.
  const char* infos[] = {"ext03", "EXT03", "D0103", "d0203", "D0003"};
  for (const char* info : infos) {
    ScratchDir fresh;
    WriteFile(fresh / "DATA.D00", "aaa");
    WriteFile(fresh / "DATA.D01", "bb");
    WriteFile(fresh / "DATA.D02", "c");
    WriteFile(fresh / "DATA.ext", info);
    RecordingMessages shown;
    PieceSetEngine e(files, shown);
    JoinRequest r;
    r.firstPiece = fresh / "DATA.D00";
    // With deletion on, a clash that slipped through could cost both the piece written over and
    // the joined data.
    r.deleteSet = true;
    EXPECT_EQ(e.Join(r), 0) << info;
    // The extension without the count: "D0103" gives "D01", so the message has to name DATA.D01.
    const std::string joined = fresh / ("DATA." + std::string(info).substr(0, 3));
    EXPECT_EQ(shown.shown,
              Only(kError, joined + "は分割後のファイルと同じ名前なので結合できません。"))
        << info;
    EXPECT_EQ(ReadFile(fresh / "DATA.D00"), "aaa") << info;
    EXPECT_EQ(ReadFile(fresh / "DATA.D01"), "bb") << info;
  }
  // A piece number beyond the count is not a name of the set.
  {
    ScratchDir fresh;
    WriteFile(fresh / "DATA.D00", "aaa");
    WriteFile(fresh / "DATA.D01", "bb");
    // Extension "D05" and count 2: the pieces are D00 and D01, so DATA.D05 is free to be the
    // joined name.
    WriteFile(fresh / "DATA.ext", "D0502");
    JoinRequest r;
    r.firstPiece = fresh / "DATA.D00";
    EXPECT_EQ(engine.Join(r), 1);
    EXPECT_EQ(ReadFile(fresh / "DATA.D05"), "aaabb");
  }
  // A .bat split without its batch file joins back, and deleting the set
  // spares the file just joined.
  ScratchDir fresh;
  WriteFile(fresh / "DATA.D00", "aaa");
  WriteFile(fresh / "DATA.D01", "bb");
  WriteFile(fresh / "DATA.ext", "bat02");
  JoinRequest r;
  r.firstPiece = fresh / "DATA.D00";
  r.deleteSet = true;
  EXPECT_EQ(engine.Join(r), 1);
  EXPECT_EQ(fresh.List(), Names{"DATA.bat"});
  EXPECT_EQ(ReadFile(fresh / "DATA.bat"), "aaabb");
}

// DATA.txt matches no name of the set, so comparing names can't find these clashes; the engine has
// to notice that two names lead to the same file.
TEST_F(JoinTest, JoinedNameThatIsAPieceThroughALinkIsRefused) {
  struct Row {
    const char* what;
    bool symbolic;
    const char* target;
  } rows[] = {{"hard link to D01", false, "DATA.D01"},
              {"symbolic link to D01", true, "DATA.D01"},
              {"symbolic link to the info file", true, "DATA.ext"}};
  for (const Row& row : rows) {
    ScratchDir fresh;
    WriteFile(fresh / "DATA.D00", "aaa");
    WriteFile(fresh / "DATA.D01", "bb");
    WriteFile(fresh / "DATA.ext", "txt02");
    // The bare target of a symbolic link is resolved from the folder holding the link, while a
    // hard link needs a path that can be opened from here.
    if (row.symbolic)
      std::filesystem::create_symlink(row.target, fresh / "DATA.txt");
    else
      std::filesystem::create_hard_link(fresh / row.target, fresh / "DATA.txt");
    RecordingMessages shown;
    PieceSetEngine e(files, shown);
    JoinRequest r;
    r.firstPiece = fresh / "DATA.D00";
    r.deleteSet = true;
    EXPECT_EQ(e.Join(r), 0) << row.what;
    // The message names the file it is another name of.
    EXPECT_EQ(shown.shown,
              Only(kError, Format(text::kJoinedIsSetFile, fresh / "DATA.txt", fresh / row.target)))
        << row.what;
    EXPECT_EQ(ReadFile(fresh / "DATA.D01"), "bb") << row.what;
    EXPECT_EQ(ReadFile(fresh / "DATA.ext"), "txt02") << row.what;
  }
}

TEST_F(JoinTest, ALinkAtTheJoinedNameIsReplacedNotWrittenThrough) {
  ScratchDir outside;
  WriteFile(outside / "precious", "mine");
  MakeSet("txt03");
  std::filesystem::create_symlink(outside / "precious", dir / "DATA.txt");
  ASSERT_EQ(engine.Join(First("DATA.D00")), 1);
  // The joined file is put in place by a rename, which replaces the link itself. Opening the name
  // for writing would have followed the link and overwritten the file outside.
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "DATA.txt"));
  EXPECT_EQ(ReadFile(dir / "DATA.txt"), "aaabbc");
  EXPECT_EQ(ReadFile(outside / "precious"), "mine");
}

// Every piece is looked for before anything is written.
TEST_F(JoinTest, MissingMiddlePieceWritesNothing) {
  MakeSet("txt03");
  // D00 and D02 remain, so a join that opened pieces only as it reached them would have written
  // "aaa" before noticing the gap.
  std::filesystem::remove(dir / "DATA.D01");
  JoinRequest r = First("DATA.D00");
  r.deleteSet = true;
  EXPECT_EQ(engine.Join(r), 0);
  EXPECT_EQ(messages.shown, Only(kError, dir / "DATA.D01" + "がオープンできません。"));
  EXPECT_EQ(dir.List(), (Names{"DATA.D00", "DATA.D02", "DATA.bat", "DATA.ext"}));
}

TEST_F(JoinTest, OverwriteQuestion) {
  MakeSet("txt03");
  WriteFile(dir / "DATA.txt", "mine");
  JoinRequest r = First("DATA.D00");
  r.askBeforeOverwrite = true;
  messages.answers = {Answer::No};
  // Declining gives 0 like a failure, but the question stays the only message: no error follows
  // it.
  EXPECT_EQ(engine.Join(r), 0);
  EXPECT_EQ(messages.shown,
            Only(MessageKind::Question, "同名ファイルが存在します。上書きしますか？"));
  EXPECT_EQ(ReadFile(dir / "DATA.txt"), "mine");

  messages.shown.clear();
  messages.answers = {Answer::Yes};
  EXPECT_EQ(engine.Join(r), 1);
  EXPECT_EQ(ReadFile(dir / "DATA.txt"), "aaabbc");
  // The question, then the notice of the finished join.
  EXPECT_EQ(messages.shown.size(), 2u);

  // Without the question an existing file is replaced at once.
  WriteFile(dir / "DATA.txt", "mine");
  messages.shown.clear();
  EXPECT_EQ(engine.Join(First("DATA.D00")), 1);
  EXPECT_EQ(ReadFile(dir / "DATA.txt"), "aaabbc");
  EXPECT_EQ(messages.shown.size(), 1u);
}

TEST_F(JoinTest, DeleteRemovesTheSetAfterSyncingTheJoinedFile) {
  for (bool withBatch : {true, false}) {
    ScratchDir fresh;
    WriteFile(fresh / "DATA.D00", "aaa");
    WriteFile(fresh / "DATA.D01", "bb");
    WriteFile(fresh / "DATA.D02", "c");
    // D03 and D04 lie beyond the count of 3, like leftovers of a longer set, and have to survive
    // the deletion.
    WriteFile(fresh / "DATA.D03", "older");
    WriteFile(fresh / "DATA.D04", "older");
    WriteFile(fresh / "DATA.ext", "txt03");
    // The batch file has the very bytes built for this name, extension and count. One with other
    // content is left alone, as FilesThatAreNotTheSetsStay checks.
    if (withBatch) WriteFile(fresh / "DATA.bat", *BuildJoinBatch("DATA", "txt", 3));
    FaultyFileSystem faulty;
    RecordingMessages shown;
    PieceSetEngine e(faulty, shown);
    JoinRequest r;
    r.firstPiece = fresh / "DATA.D00";
    r.deleteSet = true;
    ASSERT_EQ(e.Join(r), 1);
    EXPECT_EQ(shown.shown,
              Only(MessageKind::Notice, "ファイルを結合しました。（" + fresh / "DATA.txt" + "）"));
    // The joined file is synced first; then every file of the set is moved
    // aside before the first is deleted.
    Names set{"DATA.ext", "DATA.D00", "DATA.D01", "DATA.D02"};
    if (withBatch) set.insert(set.begin() + 1, "DATA.bat");
    Names moved, deleted;
    // SIZE_MAX lets the first deletion found win the min below. Comparing deleted with the set
    // makes sure there were deletions at all.
    std::size_t firstDelete = SIZE_MAX, lastMove = 0;
    for (std::size_t i = 0; i < faulty.changes.size(); ++i) {
      const std::string& change = faulty.changes[i];
      // Putting the joined file in place is recorded as "rename", so it isn't counted among the
      // moves of the set.
      if (change.starts_with("move ")) {
        moved.push_back(change.substr(5));
        lastMove = i;
      } else if (change.starts_with("delete .DATA.") &&
                 change.find(".kestrane-") != std::string::npos) {
        // A hidden name of the file moved aside: ".NAME.kestrane-XXXXXX".
        deleted.push_back(change.substr(8, change.find(".kestrane-") - 8));
        firstDelete = std::min(firstDelete, i);
      }
    }
    EXPECT_EQ(faulty.log.front(), "sync DATA.txt");
    EXPECT_EQ(moved, set);
    EXPECT_EQ(deleted, set);
    EXPECT_LT(lastMove, firstDelete);
    EXPECT_EQ(fresh.List(), (Names{"DATA.D03", "DATA.D04", "DATA.txt"}));
  }
}

// Before the set is deleted, the joined file and its name are on stable
// storage: the file flushed, put in place, the folder flushed.
TEST_F(JoinTest, DeleteWaitsForTheJoinedNameToBeDurable) {
  MakeSet("txt03");
  JoinRequest r = First("DATA.D00");
  r.deleteSet = true;
  ASSERT_EQ(engine.Join(r), 1) << ::testing::PrintToString(messages.shown);
  // Index of the first such change, or changes.size() when it never happened.
  const auto at = [&](const std::string& change) {
    return std::find(files.changes.begin(), files.changes.end(), change) - files.changes.begin();
  };
  const auto firstDelete =
      std::find_if(files.changes.begin(), files.changes.end(),
                   [](const std::string& c) { return c.rfind("delete", 0) == 0; }) -
      files.changes.begin();
  // Shows that the folder was synced at all. The chain below then proves the earlier steps too,
  // since a missing one would have the index changes.size() and couldn't come before this one. The
  // cast matches the signed difference of iterators.
  ASSERT_LT(at("sync folder"), static_cast<long>(files.changes.size()));
  EXPECT_LT(at("sync DATA.txt"), at("rename DATA.txt"));
  EXPECT_LT(at("rename DATA.txt"), at("sync folder"));
  EXPECT_LT(at("sync folder"), firstDelete);
}

// What is not the set's stays: files of someone else's at the batch file's
// and the manifest's names, a file whose name differs from the joined name
// only in case, a joined file nobody may write.
TEST_F(JoinTest, FilesThatAreNotTheSetsStay) {
  struct Row {
    const char* what;
    std::map<std::string, std::string> extra;  // written beside DATA.D00..D02 and DATA.ext
    bool readOnlyJoined;
    int result;
    const char* message;  // "%s" for the folder
    Names after;
  } rows[] = {
      {"someone else's batch file and checksums",
       {{"DATA.bat", "mine"}, {"DATA.sha256", std::string(64, 'a') + "  report.doc\n"}},
       false,
       1,
       "ファイルを結合しました。（%s/DATA.txt）",
       {"DATA.bat", "DATA.sha256", "DATA.txt"}},
      {"a file in another case beside the joined name",
       {{"data.txt", "yours"}},
       false,
       1,
       "ファイルを結合しました。（%s/DATA.txt）",
       {"DATA.txt", "data.txt"}},
      {"a joined file nobody may write",
       {{"DATA.txt", "kept"}},
       true,
       0,
       "%s/DATA.txtファイルが作成できません。",
       {"DATA.D00", "DATA.D01", "DATA.D02", "DATA.ext", "DATA.txt"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir fresh;
    WriteFile(fresh / "DATA.D00", "aaa");
    WriteFile(fresh / "DATA.D01", "bb");
    WriteFile(fresh / "DATA.D02", "c");
    WriteFile(fresh / "DATA.ext", "txt03");
    for (const auto& [name, bytes] : row.extra) WriteFile(fresh / name, bytes);
    // A rename needs write permission on the folder, not on the file it replaces, so it would
    // succeed here; the engine has to respect the read-only mode by itself.
    if (row.readOnlyJoined) ::chmod((fresh / "DATA.txt").c_str(), 0444);
    RecordingMessages shown;
    PieceSetEngine e(files, shown);
    JoinRequest r;
    r.firstPiece = fresh / "DATA.D00";
    r.deleteSet = true;
    EXPECT_EQ(e.Join(r), row.result);
    std::string message = row.message;
    // The folder's path is known only once the row runs, so the table holds a placeholder for it.
    message.replace(message.find("%s"), 2, fresh.Path());
    // Stops the test here if nothing was shown, as the next line reads the first entry.
    ASSERT_EQ(shown.shown.size(), 1u);
    EXPECT_EQ(shown.shown[0].text, message);
    EXPECT_EQ(fresh.List(), row.after);
    for (const auto& [name, bytes] : row.extra) EXPECT_EQ(ReadFile(fresh / name), bytes) << name;
    if (row.result == 1) {
      EXPECT_EQ(ReadFile(fresh / "DATA.txt"), "aaabbc");
    }
  }
}

// A set that can't be deleted after its join is said so, and the run fails.
TEST_F(JoinTest, ASetThatCantBeDeletedIsSaidSo) {
  MakeSet("txt03", false);
  // Deletions fail with this error number, while reading and writing still work.
  files.failDeletes = EACCES;
  JoinRequest r = First("DATA.D00");
  r.deleteSet = true;
  EXPECT_EQ(engine.Join(r), 0);
  // Only the info file is named, which heads the order of deletion. The result is 0 although the
  // joined file is complete and stays.
  EXPECT_EQ(messages.shown, Only(kError, dir / "DATA.ext" + "が削除できません。"));
  EXPECT_EQ(messages.full.at(0).systemError, EACCES);
  EXPECT_EQ(ReadFile(dir / "DATA.txt"), "aaabbc");
}

TEST_F(JoinTest, WriteAndReadFailuresKeepTheSet) {
  struct Row {
    const char* what;
    std::string failOpen, failWrite, failRead, failClose;
    // A failure to create the joined file or put it in place names that file, and a failed read
    // names the piece; a failed write or close gives the general text without a name.
    Shown message;
    const char* joinedContent;  // nullptr: no joined file
  } rows[] = {
      {"joined cannot be created",
       "DATA.txt",
       "",
       "",
       "",
       {kError, "DATA.txtファイルが作成できません。"},
       nullptr},
      {"append fails", "", "DATA.txt", "", "", {kError, "ファイルが作成できません。"}, nullptr},
      {"piece read fails",
       "",
       "",
       "DATA.D01",
       "",
       {kError, "DATA.D01が読み込みできません。"},
       nullptr},
      {"joined close fails",
       "",
       "",
       "",
       "DATA.txt",
       {kError, "ファイルが作成できません。"},
       nullptr},
      {"joined cannot be put in place",
       "",
       "",
       "",
       "",
       {kError, "DATA.txtファイルが作成できません。"},
       nullptr},
  };
  // Not const, because the expected message is completed with the folder below.
  for (Row& row : rows) {
    ScratchDir fresh;
    WriteFile(fresh / "DATA.D00", "aaa");
    WriteFile(fresh / "DATA.D01", "bb");
    WriteFile(fresh / "DATA.D02", "c");
    WriteFile(fresh / "DATA.ext", "txt03");
    FaultyFileSystem faulty;
    faulty.failOpen = row.failOpen;
    faulty.failWrite = row.failWrite;
    faulty.failRead = row.failRead;
    faulty.failClose = row.failClose;
    // This fault has no column in the table and hangs on the row's label, so the two texts must be
    // changed together.
    if (std::string(row.what) == "joined cannot be put in place") faulty.failRename = "DATA.txt";
    RecordingMessages shown;
    PieceSetEngine e(faulty, shown);
    JoinRequest r;
    r.firstPiece = fresh / "DATA.D00";
    r.deleteSet = true;
    // "DATA.txt" and "DATA.D01" are both 8 bytes long, so a text found at offset 8 follows a file
    // name and needs the folder put before it. In the general message the text starts at 0, and it
    // stays as it is.
    if (row.message.text.find("ファイルが作成できません。") == 8 ||
        row.message.text.find("が読み込みできません。") == 8)
      row.message.text = fresh / row.message.text;
    EXPECT_EQ(e.Join(r), 0) << row.what;
    EXPECT_EQ(shown.shown, std::vector<Shown>{row.message}) << row.what;
    if (row.joinedContent) {
      EXPECT_EQ(ReadFile(fresh / "DATA.txt"), row.joinedContent) << row.what;
    } else {
      EXPECT_FALSE(std::filesystem::exists(fresh / "DATA.txt")) << row.what;
    }
    // Whichever step failed, the set is whole even though deletion was asked for.
    EXPECT_EQ(fresh.List(), (Names{"DATA.D00", "DATA.D01", "DATA.D02", "DATA.ext"})) << row.what;
  }
}

TEST_F(JoinTest, FolderOfTheJoinedNameCannotBeCreated) {
  MakeSet("txt03");
  // A file can't replace a folder by a rename, so the join fails with the same message as when the
  // joined file can't be created.
  std::filesystem::create_directory(dir / "DATA.txt");
  EXPECT_EQ(engine.Join(First("DATA.D00")), 0);
  EXPECT_EQ(messages.shown, Only(kError, dir / "DATA.txt" + "ファイルが作成できません。"));
}

}  // namespace
}  // namespace kestrane
