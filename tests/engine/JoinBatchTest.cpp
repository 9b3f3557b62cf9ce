#include <gtest/gtest.h>

#include <sstream>

#include "CodePage.h"
#include "JoinBatch.h"

namespace kestrane {
namespace {

std::string Crlf(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return *ToCodePage932(text);
}

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(bytes.substr(at, end - at));
  EXPECT_EQ(at, bytes.size()) << "text after the last line end";
  return lines;
}

TEST(JoinBatch, ThreePiecesMatchTheWorkedExample) {
  const std::string expected = Crlf({
      "echo off",
      "cls",
      "echo.",
      "echo ------ Kestrane 結合用バッチファイル ------",
      "echo.",
      "",
      "if not exist DATA.D00 goto LABEL_ERR",
      "if not exist DATA.D01 goto LABEL_ERR",
      "if not exist DATA.D02 goto LABEL_ERR",
      "",
      "copy /b DATA.D00 DATA.LZH > NUL",
      "copy /b DATA.LZH+DATA.D01 DATA.LZH > NUL",
      "copy /b DATA.LZH+DATA.D02 DATA.LZH > NUL",
      "goto LABEL_OK",
      "",
      ":LABEL_OK",
      "echo.",
      "echo ファイルを結合しました。（DATA.LZH）",
      "echo.",
      "goto LABEL_END",
      "",
      ":LABEL_ERR",
      "echo.",
      "echo エラー！  分割後ファイルが足りません。",
      "echo.",
      ":LABEL_END",
  });
  const auto batch = BuildJoinBatch("DATA", "LZH", 3);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->size(), 500u);
  EXPECT_EQ(*batch, expected);
}

TEST(JoinBatch, SizesAndLineCounts) {
  struct Row {
    const char* base;
    const char* ext;
    int count;
    std::size_t lines;
    std::size_t bytes;  // 0: not checked
  } rows[] = {
      {"DATA", "LZH", 2, 24, 420}, {"DATA", "LZH", 3, 26, 500}, {"DATA", "LZH", 99, 218, 0}};
  for (const Row& r : rows) {
    const auto batch = BuildJoinBatch(r.base, r.ext, r.count);
    ASSERT_TRUE(batch);
    EXPECT_EQ(Lines(*batch).size(), r.lines) << r.count;
    if (r.bytes) {
      EXPECT_EQ(batch->size(), r.bytes) << r.count;
    }
  }
}

TEST(JoinBatch, NinetyNinePiecesCheckAndAppendEveryPiece) {
  const auto lines = Lines(*BuildJoinBatch("a.tar", "gz", 99));
  EXPECT_EQ(lines[6], "if not exist a.tar.D00 goto LABEL_ERR");
  EXPECT_EQ(lines[104], "if not exist a.tar.D98 goto LABEL_ERR");
  EXPECT_EQ(lines[106], "copy /b a.tar.D00 a.tar.gz > NUL");
  EXPECT_EQ(lines[107], "copy /b a.tar.gz+a.tar.D01 a.tar.gz > NUL");
  EXPECT_EQ(lines[204], "copy /b a.tar.gz+a.tar.D98 a.tar.gz > NUL");
  EXPECT_EQ(lines[205], "goto LABEL_OK");
}

TEST(JoinBatch, NameWithoutExtensionHasNoDot) {
  const auto lines = Lines(*BuildJoinBatch("README", "", 2));
  EXPECT_EQ(lines[9], "copy /b README.D00 README > NUL");
  EXPECT_EQ(lines[10], "copy /b README+README.D01 README > NUL");
  EXPECT_EQ(*FromCodePage932(lines[15]), "echo ファイルを結合しました。（README）");
}

TEST(JoinBatch, SpecialNamesAreQuotedAndEscaped) {
  struct Row {
    const char* base;
    const char* ext;
    const char* check;
    const char* firstCopy;
    const char* echo;
  } rows[] = {
      {"my report&notes", "doc", "if not exist \"my report&notes.D00\" goto LABEL_ERR",
       "copy /b \"my report&notes.D00\" \"my report&notes.doc\" > NUL",
       "echo ファイルを結合しました。（my report^&notes.doc）"},
      {"100%", "txt", "if not exist \"100%%.D00\" goto LABEL_ERR",
       "copy /b \"100%%.D00\" \"100%%.txt\" > NUL", "echo ファイルを結合しました。（100%%.txt）"},
      {"a(1)", "zip", "if not exist \"a(1).D00\" goto LABEL_ERR",
       "copy /b \"a(1).D00\" \"a(1).zip\" > NUL", "echo ファイルを結合しました。（a^(1^).zip）"},
      {"x|y>z", "", "if not exist \"x|y>z.D00\" goto LABEL_ERR",
       "copy /b \"x|y>z.D00\" \"x|y>z\" > NUL", "echo ファイルを結合しました。（x^|y^>z）"},
      {"plain-name_1", "doc", "if not exist plain-name_1.D00 goto LABEL_ERR",
       "copy /b plain-name_1.D00 plain-name_1.doc > NUL",
       "echo ファイルを結合しました。（plain-name_1.doc）"},
  };
  for (const Row& r : rows) {
    const auto batch = BuildJoinBatch(r.base, r.ext, 2);
    ASSERT_TRUE(batch) << r.base;
    const auto lines = Lines(*FromCodePage932(*batch));
    EXPECT_EQ(lines[6], r.check);
    EXPECT_EQ(lines[9], r.firstCopy);
    EXPECT_EQ(lines[15], r.echo);
  }
  const auto lines = Lines(*BuildJoinBatch("a b", "c", 2));
  EXPECT_EQ(lines[10], "copy /b \"a b.c\"+\"a b.D01\" \"a b.c\" > NUL");
}

TEST(JoinBatch, JapaneseNamesBecomeCodePage932) {
  const auto batch = BuildJoinBatch("報告", "txt", 2);
  ASSERT_TRUE(batch);
  // 報 = 95 F1, 告 = 8D 90 in code page 932.
  EXPECT_NE(batch->find("if not exist \x95\xF1\x8D\x90.D00 goto LABEL_ERR"), std::string::npos);
  // 表 ends in the byte of a backslash; the name is still written whole.
  EXPECT_NE(BuildJoinBatch("表", "txt", 2)->find("\x95\x5C.D00"), std::string::npos);
}

TEST(JoinBatch, NamesWithoutAnExactFormAreRefused) {
  const char* bases[] = {
      "price¥100",     // glibc would map the yen sign onto the backslash byte
      "emoji😀",        // not in code page 932
      "bad\xff utf8",  // not UTF-8
      "say\"hi\"",     // a double quote can't be quoted
      "line\nbreak",
  };
  for (const char* base : bases) EXPECT_FALSE(BuildJoinBatch(base, "txt", 2)) << base;
  EXPECT_FALSE(BuildJoinBatch("ok", "t\"xt", 2));
}

}  // namespace
}  // namespace kestrane
