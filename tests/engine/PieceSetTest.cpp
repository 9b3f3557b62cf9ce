/*
 * Checks the naming rules of a split set and the text of its info file, with strings alone and no
 * files made. SplitPath divides a path into folder, base and extension, and the names of the
 * pieces, the batch file, the manifest and the info file are built from that result. The extension
 * and count stored by InfoText come back through ParseInfoText, and JoinedName combines them with
 * the divided path into the name of the joined file. Most tests run a table of rows whose label is
 * shown when one fails.
 */
#include <gtest/gtest.h>

#include "PieceSet.h"

namespace kestrane {
namespace {

// One path and all that is expected of it. Among the rules the rows fix: only the last dot after
// the last separator starts the extension, and a dot that leads the name belongs to the base, so
// ".profile" has no extension while ".tar.gz" has "gz".
struct PathCase {
  const char* what;
  const char* path;
  const char* dir;
  const char* base;
  const char* ext;
  const char* firstPiece;
  const char* info;
};

class SplitPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SplitPathTest, GivesTripleAndSetNames) {
  const PathCase& c = GetParam();
  const PathTriple t = SplitPath(c.path);
  EXPECT_EQ(t.dir, c.dir);
  EXPECT_EQ(t.base, c.base);
  EXPECT_EQ(t.ext, c.ext);
  // The folder alone does not decide the names. "/report.doc" and "report.doc" both give an empty
  // folder, yet the first piece is "/report.D00" for one and "report.D00" for the other, so the
  // triple has to keep whether there was a separator.
  EXPECT_EQ(t.PieceName(0), c.firstPiece);
  EXPECT_EQ(t.InfoName(), c.info);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SplitPathTest,
    ::testing::Values(
        PathCase{"plain", "/data/report.doc", "/data", "report", "doc", "/data/report.D00",
                 "/data/report.ext"},
        PathCase{"root", "/report.doc", "", "report", "doc", "/report.D00", "/report.ext"},
        PathCase{"no extension", "/data/README", "/data", "README", "", "/data/README.D00",
                 "/data/README.ext"},
        PathCase{"several dots", "/data/a.tar.gz", "/data", "a.tar", "gz", "/data/a.tar.D00",
                 "/data/a.tar.ext"},
        PathCase{"dot only in directory", "/backup.old/notes", "/backup.old", "notes", "",
                 "/backup.old/notes.D00", "/backup.old/notes.ext"},
        PathCase{"ends in a dot", "/data/file.", "/data", "file", "", "/data/file.D00",
                 "/data/file.ext"},
        PathCase{"ends in a separator", "/data/", "/data", "", "", "/data/.D00", "/data/.ext"},
        PathCase{"no separator", "report.doc", "", "report", "doc", "report.D00", "report.ext"},
        PathCase{"leading dot keeps its name", "/home/u/.profile", "/home/u", ".profile", "",
                 "/home/u/.profile.D00", "/home/u/.profile.ext"},
        PathCase{"leading dot, no separator", ".profile", "", ".profile", "", ".profile.D00",
                 ".profile.ext"},
        PathCase{"leading dot and an extension", "/d/.tar.gz", "/d", ".tar", "gz", "/d/.tar.D00",
                 "/d/.tar.ext"},
        PathCase{"japanese and spaces", "/d/報告 書.txt", "/d", "報告 書", "txt", "/d/報告 書.D00",
                 "/d/報告 書.ext"}),
    [](const auto& info) {
      // Spaces and punctuation are not allowed in a test name, so each becomes an underscore:
      // "leading dot, no separator" turns into "leading_dot__no_separator". The labels must remain
      // distinct after that.
      std::string name;
      for (char c : std::string(info.param.what)) name += std::isalnum(c) ? c : '_';
      return name;
    });

TEST(PieceSet, NamesUseTwoDigitsBehindUpperCaseD) {
  // Piece numbers count from 0 and are padded to two digits, so D98 is the ninety-ninth piece.
  const PathTriple t = SplitPath("/x/a.b");
  EXPECT_EQ(t.PieceName(7), "/x/a.D07");
  EXPECT_EQ(t.PieceName(98), "/x/a.D98");
  EXPECT_EQ(t.BatchName(), "/x/a.bat");
}

TEST(PieceSet, SetExtensionsIgnoreLetterCase) {
  // A piece's extension belongs to the set only below the count: with 2 pieces D01 does and D02
  // does not. It must have two digits, so D1 is no piece, and "bat" counts only when a batch file
  // is asked for.
  struct Row {
    const char* ext;
    int count;
    bool withBatch;
    bool expected;
  } rows[] = {
      {"ext", 2, false, true},  {"EXT", 2, false, true},  {"bat", 2, true, true},
      {"Bat", 2, false, false}, {"D00", 2, false, true},  {"d01", 2, false, true},
      {"D02", 2, false, false}, {"D98", 99, false, true}, {"D99", 99, false, false},
      {"D1", 5, false, false},  {"doc", 5, false, false}, {"", 5, true, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(IsSetExtension(r.ext, r.count, r.withBatch, false), r.expected)
        << r.ext << " count " << r.count << " batch " << r.withBatch;
  // The last argument does for the manifest's extension what the one before it does for the batch
  // file's.
  EXPECT_TRUE(IsSetExtension("SHA256", 2, false, true));
  EXPECT_FALSE(IsSetExtension("sha256", 2, false, false));
}

// The info file as the split writes it, and as a hand may have edited it:
// one line end is taken, everything else of the text is strict. A text
// refused is no info file: a join takes the count and the extension from
// the set's other files where they tell them, else says it is not valid.
TEST(PieceSet, InfoTextAndItsReader) {
  EXPECT_EQ(InfoText("doc", 3), "doc03");
  EXPECT_EQ(InfoText("", 12), "12");
  // There is no separator between extension and count, which is why the reader must take exactly
  // the last two characters: "mp305" is mp3 and 05.
  EXPECT_EQ(InfoText("mp3", 5), "mp305");
  using namespace std::string_literals;
  // With two digits after it this text has exactly kMaxInfoSize bytes. The rows at the limit drop
  // one x to make room for a line feed, or add one byte to go over.
  const std::string most(kMaxInfoSize - 2, 'x');
  // Kept apart from the text that follows them, because a hexadecimal escape takes in every
  // hexadecimal digit after it: written in one literal, the escape character and "03" would merge.
  // The NUL row splits its literal for the like reason with octal digits, and the s suffix keeps
  // the bytes after a NUL.
  const std::string bom = "\xEF\xBB\xBF", escape = "\x1B", del = "\x7F";
  struct Row {
    const char* what;
    std::string text;
    bool valid;
    const char* ext;  // nullptr: not compared
    int count;
  } rows[] = {
      // The count: the last two characters as atol reads them, the last a
      // digit, 02 to 99.
      {"as written", "doc03", true, "doc", 3},
      {"no extension", "12", true, "", 12},
      {"an extension ending in a digit", "mp305", true, "mp3", 5},
      {"two dots", "tar.gz99", true, "tar.gz", 99},
      {"the fewest pieces", "doc02", true, "doc", 2},
      {"one piece", "doc01", false, "", 0},
      {"no pieces", "doc00", false, "", 0},
      {"one piece, no extension", "01", false, "", 0},
      {"no pieces, no extension", "00", false, "", 0},
      {"doc100: doc1 and 00", "doc100", false, "", 0},
      {"doc101: doc1 and 01", "doc101", false, "", 0},
      {"doc102: doc1 and 02", "doc102", true, "doc1", 2},
      {"one digit", "doc3", false, "", 0},
      {"a space for the tens", "txt 2", true, "txt", 2},
      {"a sign for the tens", "txt+2", true, "txt", 2},
      {"a space for the tens, one piece", "txt 1", false, "", 0},
      {"a minus", "txt-2", false, "", 0},
      {"a letter for the tens", "txtx2", false, "", 0},
      {"no count", "LZH", false, "", 0},
      {"one character", "3", false, "", 0},
      {"empty", "", false, "", 0},
      // Line ends: one, LF or CR LF, as an editor or echo leaves it.
      {"LF", "doc03\n", true, "doc", 3},
      {"CR LF", "doc03\r\n", true, "doc", 3},
      {"no extension and LF", "03\n", true, "", 3},
      {"no extension and CR LF", "12\r\n", true, "", 12},
      {"two LFs", "doc03\n\n", false, "", 0},
      {"two CR LFs", "doc03\r\n\r\n", false, "", 0},
      {"LF and CR LF", "doc03\n\r\n", false, "", 0},
      {"CR alone", "doc03\r", false, "", 0},
      {"LF CR", "doc03\n\r", false, "", 0},
      {"CR CR LF", "doc03\r\r\n", false, "", 0},
      {"a space before the LF", "doc03 \n", false, "", 0},
      {"a space at the end", "doc03 ", false, "", 0},
      {"a line end before the count", "doc\n03", false, "", 0},
      {"a line end between the digits", "doc0\n3", false, "", 0},
      {"a line end first", "\ndoc03", false, "", 0},
      {"a line end alone", "\n", false, "", 0},
      {"CR LF alone", "\r\n", false, "", 0},
      {"a count and two LFs", "03\n\n", false, "", 0},
      // A byte order mark or a control character anywhere.
      {"a byte order mark", bom + "doc03", false, "", 0},
      {"a byte order mark and CR LF", bom + "doc03\r\n", false, "", 0},
      {"a byte order mark, no extension", bom + "03", false, "", 0},
      {"a byte order mark inside", "do" + bom + "c03", false, "", 0},
      {"half a byte order mark", bom.substr(0, 2) + "doc03", true, nullptr, 3},
      {"NUL inside", "doc\0"s + "03", false, "", 0},
      {"NUL at the end", "doc03\0"s, false, "", 0},
      {"NUL before the LF", "doc03\0\n"s, false, "", 0},
      {"NUL first", "\0doc03"s, false, "", 0},
      {"a tab inside", "a\tb03", false, "", 0},
      {"a tab before the count", "doc\t03", false, "", 0},
      {"a tab for the tens", "txt\t2", false, "", 0},
      {"a line end for the tens", "txt\n2", false, "", 0},
      {"a CR for the tens", "txt\r2", false, "", 0},
      {"a tab at the end", "doc03\t", false, "", 0},
      {"escape", "doc" + escape + "03", false, "", 0},
      {"delete", "doc" + del + "03", false, "", 0},
      // The extension names a file beside the pieces.
      {"japanese", "報告03", true, "報告", 3},
      {"a space inside", "my ext03", true, "my ext", 3},
      {"dot dot", "..03", false, "", 0},
      {"dot", ".03", false, "", 0},
      {"a slash", "a/b03", false, "", 0},
      {"a backslash", "a\\b03", false, "", 0},
      // Size: a line end counts towards it.
      {"the longest", most + "03", true, nullptr, 3},
      {"one byte too long", most + "x03", false, "", 0},
      {"the longest with its LF", most.substr(1) + "03\n", true, nullptr, 3},
      {"one byte too long by its LF", most + "03\n", false, "", 0},
  };
  for (const Row& r : rows) {
    const auto info = ParseInfoText(r.text);
    // Stops the test on a mismatch, as the lines below would otherwise read a value that is not
    // there.
    ASSERT_EQ(info.has_value(), r.valid) << r.what;
    if (!info) continue;
    // Rows without an extension to compare hold a null pointer, which must not reach a string
    // comparison.
    if (r.ext) {
      EXPECT_EQ(info->ext, r.ext) << r.what;
    }
    EXPECT_EQ(info->count, r.count) << r.what;
  }
  // Every set the split writes reads back as it was.
  for (const char* ext : {"", "doc", "mp3", "tar.gz", "1", "報告", "a b"}) {
    // The extension "1" is the telling case: with 2 pieces the text is "102", which must come back
    // as "1" and 2 and not as a count of 102.
    for (int count = kMinPieces; count <= kMaxPieces; ++count) {
      const auto info = ParseInfoText(InfoText(ext, count));
      ASSERT_TRUE(info) << ext << " " << count;
      EXPECT_EQ(info->ext, ext);
      EXPECT_EQ(info->count, count);
    }
  }
  const PathTriple t = SplitPath("/w/DATA.D00");
  EXPECT_EQ(JoinedName(t, {"LZH", 3}), "/w/DATA.LZH");
  // An empty extension adds no dot to the joined name.
  EXPECT_EQ(JoinedName(t, {"", 12}), "/w/DATA");
}

// One list of a set's files, in the order a split puts them in place.
TEST(PieceSet, MembersInTheOrderTheyArePutInPlace) {
  // Reduces the members to their paths, so that one comparison covers both which files belong and
  // their order.
  auto names = [](const PathTriple& t, int count, bool batch, bool manifest) {
    std::vector<std::string> out;
    for (const SetMember& m : SetMembers(t, count, batch, manifest)) out.push_back(m.path);
    return out;
  };
  const PathTriple ours = SplitPath("d/r.doc");
  // The pieces come first and the info file last, with the batch file and the manifest between
  // them when asked for.
  EXPECT_EQ(names(ours, 2, true, true),
            (std::vector<std::string>{"d/r.D00", "d/r.D01", "d/r.bat", "d/r.sha256", "d/r.ext"}));
  EXPECT_EQ(names(ours, 2, false, false),
            (std::vector<std::string>{"d/r.D00", "d/r.D01", "d/r.ext"}));
  PathTriple numbered = SplitPath("d/movie.mkv");
  // A numbered set keeps the full file name as its base, whereas SplitPath cut it to "movie". Such
  // a set has no info file, and no batch file even though one is asked for here.
  numbered.base = "movie.mkv";
  numbered.numbered = true;
  EXPECT_EQ(names(numbered, 2, true, true),
            (std::vector<std::string>{"d/movie.mkv.001", "d/movie.mkv.002", "d/movie.mkv.sha256"}));
  // The number in the name is the first number plus the index, padded to the given digits: 0 + 10
  // in four digits is 0010. The names above show the defaults, a start at 1 and three digits.
  numbered.firstNumber = 0;
  numbered.digits = 4;
  EXPECT_EQ(numbered.PieceName(10), "d/movie.mkv.0010");
  EXPECT_EQ(ours.LockName(), "d/.r.kestrane.lock");
}

// Leading white space and one sign are taken, reading ends at the first character that is no
// digit, and text without digits gives 0. A number too large gives LONG_MAX. A tab is accepted
// here although the info reader refuses it, so that rule is the info reader's own.
TEST(PieceSet, ParseLongReadsLikeAtol) {
  struct Row {
    const char* text;
    long value;
  } rows[] = {{"7", 7},    {"7x", 7},  {" 12", 12},
              {"\t+5", 5}, {"-3", -3}, {"", 0},
              {"x7", 0},   {"+", 0},   {"99999999999999999999999", LONG_MAX},
              {"02", 2},   {" 9", 9}};
  for (const Row& r : rows) EXPECT_EQ(ParseLong(r.text), r.value) << '"' << r.text << '"';
}

}  // namespace
}  // namespace kestrane
