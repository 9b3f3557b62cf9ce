/*
 * Checks how a path is cut into directory, base and extension, how the names of a set's files are
 * built from those parts, and how such names and the info text are read back. SplitPath produces
 * the PathTriple that the naming checks work on, and one test then alters the triple's fields to
 * get numbered names. The expectations compare strings and numbers, so no file is created or
 * opened.
 */
#include <gtest/gtest.h>

#include "PieceSet.h"

namespace kestrane {
namespace {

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
  // An empty dir does not tell "/report.doc" from "report.doc": both rows expect "", yet the first
  // piece is "/report.D00" for one and "report.D00" for the other. The triple must therefore keep
  // the leading separator apart from dir.
  EXPECT_EQ(t.dir, c.dir);
  EXPECT_EQ(t.base, c.base);
  EXPECT_EQ(t.ext, c.ext);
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
      // GoogleTest accepts letters, digits and underscores in these names and refuses duplicates,
      // so "leading dot, no separator" becomes "leading_dot__no_separator". Two descriptions that
      // differ only in punctuation would collide.
      std::string name;
      for (char c : std::string(info.param.what)) name += std::isalnum(c) ? c : '_';
      return name;
    });

TEST(PieceSet, NamesUseTwoDigitsBehindUpperCaseD) {
  const PathTriple t = SplitPath("/x/a.b");
  EXPECT_EQ(t.PieceName(7), "/x/a.D07");
  EXPECT_EQ(t.PieceName(98), "/x/a.D98");
  EXPECT_EQ(t.BatchName(), "/x/a.bat");
}

// Piece numbers start at 0, so a count of 2 admits D00 and D01 but not D02, and a count of 99 ends
// at D98. One digit is not enough: D1 is refused even with a count of 5.
TEST(PieceSet, SetExtensionsIgnoreLetterCase) {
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
  // The last argument admits the manifest's extension, just as withBatch admits "bat"; without it
  // the same extension is a stranger's.
  EXPECT_TRUE(IsSetExtension("SHA256", 2, false, true));
  EXPECT_FALSE(IsSetExtension("sha256", 2, false, false));
}

TEST(PieceSet, InfoTextAndItsReader) {
  EXPECT_EQ(InfoText("doc", 3), "doc03");
  EXPECT_EQ(InfoText("", 12), "12");
  // The count takes the last two characters, so "mp305" reads back as "mp3" and 5, not as "mp" and
  // 305.
  EXPECT_EQ(InfoText("mp3", 5), "mp305");
  struct Row {
    std::string text;
    bool valid;
    // Null skips the comparison of the extension. The row using it has kMaxInfoSize characters in
    // all, the longest text accepted; the row after it is one longer and refused.
    const char* ext;
    int count;
  } rows[] = {
      {"doc03", true, "doc", 3},
      {"12", true, "", 12},
      {"mp305", true, "mp3", 5},
      {"tar.gz99", true, "tar.gz", 99},
      {"txt 2", true, "txt", 2},  // the count is read as atol reads it
      {"LZH", false, "", 0},      // no count
      {"00", false, "", 0},
      {"3", false, "", 0},
      {"", false, "", 0},
      {"..03", false, "", 0},
      {".03", false, "", 0},
      {"a/b03", false, "", 0},
      {"a\\b03", false, "", 0},
      {"a\tb03", false, "", 0},
      {std::string(kMaxInfoSize - 2, 'x') + "03", true, nullptr, 3},
      {std::string(kMaxInfoSize - 1, 'x') + "03", false, "", 0},
  };
  for (const Row& r : rows) {
    const auto info = ParseInfoText(r.text);
    // A mismatch ends the test here, before info is dereferenced. Refused rows go no further than
    // the next line, so their ext and count are never compared.
    ASSERT_EQ(info.has_value(), r.valid) << r.text.substr(0, 20);
    if (!info) continue;
    if (r.ext) {
      EXPECT_EQ(info->ext, r.ext);
    }
    EXPECT_EQ(info->count, r.count);
  }
  const PathTriple t = SplitPath("/w/DATA.D00");
  EXPECT_EQ(JoinedName(t, {"LZH", 3}), "/w/DATA.LZH");
  // An empty extension leaves no trailing dot.
  EXPECT_EQ(JoinedName(t, {"", 12}), "/w/DATA");
}

// One list of a set's files, in the order a split puts them in place.
TEST(PieceSet, MembersInTheOrderTheyArePutInPlace) {
  auto names = [](const PathTriple& t, int count, bool batch, bool manifest) {
    std::vector<std::string> out;
    for (const SetMember& m : SetMembers(t, count, batch, manifest)) out.push_back(m.path);
    return out;
  };
  const PathTriple ours = SplitPath("d/r.doc");
  EXPECT_EQ(names(ours, 2, true, true),
            (std::vector<std::string>{"d/r.D00", "d/r.D01", "d/r.bat", "d/r.sha256", "d/r.ext"}));
  EXPECT_EQ(names(ours, 2, false, false),
            (std::vector<std::string>{"d/r.D00", "d/r.D01", "d/r.ext"}));
  PathTriple numbered = SplitPath("d/movie.mkv");
  // SplitPath gives the base "movie", but numbered pieces follow the source's whole name, so the
  // base is replaced by hand.
  numbered.base = "movie.mkv";
  numbered.numbered = true;
  // A numbered set has neither batch nor info file, even when a batch is asked for.
  EXPECT_EQ(names(numbered, 2, true, true),
            (std::vector<std::string>{"d/movie.mkv.001", "d/movie.mkv.002", "d/movie.mkv.sha256"}));
  numbered.firstNumber = 0;
  numbered.digits = 4;
  // The number is firstNumber plus the index, padded to digits: 0 + 10 gives "0010".
  EXPECT_EQ(numbered.PieceName(10), "d/movie.mkv.0010");
  EXPECT_EQ(ours.LockName(), "d/.r.kestrane.lock");
}

// Leading blanks and one sign are taken, then digits up to the first other character. No digits
// gives 0, so the result can't tell "x7" from a real zero, and a number too large stops at
// LONG_MAX.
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
