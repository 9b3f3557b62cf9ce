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

// Every name that is not all letters, digits and marks the command
// interpreter never reads as operators is quoted, and reaches echo only
// through a FOR variable. Rows: the first check line, the first copy line,
// the completion line (all as UTF-8).
TEST(JoinBatch, SpecialNamesAreQuotedAndEchoedThroughAVariable) {
  struct Row {
    const char* base;
    const char* ext;
    const char* check;
    const char* firstCopy;
    const char* echo;
  } rows[] = {
      {"my report&notes", "doc", "if not exist \"my report&notes.D00\" goto LABEL_ERR",
       "copy /b \"my report&notes.D00\" \"my report&notes.doc\" > NUL",
       "for /f \"eol=: delims=\" %%F in (\"my report&notes.doc\") do echo "
       "ファイルを結合しました。（%%F）"},
      {"100%", "txt", "if not exist \"100%%.D00\" goto LABEL_ERR",
       "copy /b \"100%%.D00\" \"100%%.txt\" > NUL",
       "for /f \"eol=: delims=\" %%F in (\"100%%.txt\") do echo ファイルを結合しました。（%%F）"},
      {"a(1)", "zip", "if not exist \"a(1).D00\" goto LABEL_ERR",
       "copy /b \"a(1).D00\" \"a(1).zip\" > NUL",
       "for /f \"eol=: delims=\" %%F in (\"a(1).zip\") do echo ファイルを結合しました。（%%F）"},
      {"x|y>z", "", "if not exist \"x|y>z.D00\" goto LABEL_ERR",
       "copy /b \"x|y>z.D00\" \"x|y>z\" > NUL",
       "for /f \"eol=: delims=\" %%F in (\"x|y>z\") do echo ファイルを結合しました。（%%F）"},
      {"c++", "txt", "if not exist \"c++.D00\" goto LABEL_ERR",
       "copy /b \"c++.D00\" \"c++.txt\" > NUL",
       "for /f \"eol=: delims=\" %%F in (\"c++.txt\") do echo ファイルを結合しました。（%%F）"},
      {"hi!^", "txt", "if not exist \"hi!^.D00\" goto LABEL_ERR",
       "copy /b \"hi!^.D00\" \"hi!^.txt\" > NUL",
       "for /f \"eol=: delims=\" %%F in (\"hi!^.txt\") do echo ファイルを結合しました。（%%F）"},
      {"a=b;c,d", "txt", "if not exist \"a=b;c,d.D00\" goto LABEL_ERR",
       "copy /b \"a=b;c,d.D00\" \"a=b;c,d.txt\" > NUL",
       "for /f \"eol=: delims=\" %%F in (\"a=b;c,d.txt\") do echo ファイルを結合しました。（%%F）"},
      // Only the extension needs quotes: the pieces stay bare.
      {"v2", "c+", "if not exist v2.D00 goto LABEL_ERR", "copy /b v2.D00 \"v2.c+\" > NUL",
       "for /f \"eol=: delims=\" %%F in (\"v2.c+\") do echo ファイルを結合しました。（%%F）"},
      // Non-ASCII is quoted too, whatever the code page reading the file.
      {"報告", "txt", "if not exist \"報告.D00\" goto LABEL_ERR",
       "copy /b \"報告.D00\" \"報告.txt\" > NUL",
       "for /f \"eol=: delims=\" %%F in (\"報告.txt\") do echo ファイルを結合しました。（%%F）"},
      {"plain-name_1", "doc", "if not exist plain-name_1.D00 goto LABEL_ERR",
       "copy /b plain-name_1.D00 plain-name_1.doc > NUL",
       "echo ファイルを結合しました。（plain-name_1.doc）"},
      {"~#$@'{x}[y]`", "z", "if not exist ~#$@'{x}[y]`.D00 goto LABEL_ERR",
       "copy /b ~#$@'{x}[y]`.D00 ~#$@'{x}[y]`.z > NUL",
       "echo ファイルを結合しました。（~#$@'{x}[y]`.z）"},
  };
  for (const Row& r : rows) {
    const auto batch = BuildJoinBatch(r.base, r.ext, 2);
    ASSERT_TRUE(batch) << r.base;
    const auto lines = Lines(*FromCodePage932(*batch));
    ASSERT_EQ(lines.size(), 24u) << r.base;
    EXPECT_EQ(lines[6], r.check);
    EXPECT_EQ(lines[9], r.firstCopy);
    EXPECT_EQ(lines[15], r.echo);
  }
  const auto lines = Lines(*BuildJoinBatch("a b", "c", 2));
  EXPECT_EQ(lines[10], "copy /b \"a b.c\"+\"a b.D01\" \"a b.c\" > NUL");
}

// A name with a percent sign never holds the letter of the FOR variable, in
// either case, so that nothing in it reads as a reference to the variable.
TEST(JoinBatch, CompletionVariableIsALetterTheNameDoesNotHold) {
  struct Row {
    const char* base;
    const char* echo;
  } rows[] = {
      {"100%F",
       "for /f \"eol=: delims=\" %%G in (\"100%%F.txt\") do echo ファイルを結合しました。（%%G）"},
      {"%~fg%h",
       "for /f \"eol=: delims=\" %%I in (\"%%~fg%%h.txt\") do echo "
       "ファイルを結合しました。（%%I）"},
      // Without a percent sign the value holds no reference at all.
      {"F&G",
       "for /f \"eol=: delims=\" %%F in (\"F&G.txt\") do echo ファイルを結合しました。（%%F）"},
      // Every letter taken: F again.
      {"%abcdefghijklmnopqrstuvwxyz",
       "for /f \"eol=: delims=\" %%F in (\"%%abcdefghijklmnopqrstuvwxyz.txt\") do "
       "echo ファイルを結合しました。（%%F）"},
  };
  for (const Row& r : rows) {
    const auto batch = BuildJoinBatch(r.base, "txt", 2);
    ASSERT_TRUE(batch) << r.base;
    EXPECT_EQ(Lines(*FromCodePage932(*batch))[15], r.echo);
  }
}

// Exact bytes: code page 932 trail bytes that are ASCII backslash, vertical
// bar and caret stay inside the quotes, also in the FOR line.
TEST(JoinBatch, JapaneseNamesBecomeQuotedCodePage932) {
  struct Row {
    const char* base;
    std::string bytes;  // the base in code page 932
  } rows[] = {
      {"報告", "\x95\xF1\x8D\x90"}, {"表", "\x95\x5C"},  // \ as trail byte
      {"ポ", "\x83\x7C"},                                // |
      {"タ", "\x83\x5E"},                                // ^
      {"ｶﾅ", "\xB6\xC5"},                                // half-width kana: one byte each
  };
  for (const Row& r : rows) {
    const auto batch = BuildJoinBatch(r.base, "txt", 2);
    ASSERT_TRUE(batch) << r.base;
    const auto lines = Lines(*batch);
    EXPECT_EQ(lines[6], "if not exist \"" + r.bytes + ".D00\" goto LABEL_ERR") << r.base;
    EXPECT_EQ(lines[10], "copy /b \"" + r.bytes + ".txt\"+\"" + r.bytes + ".D01\" \"" + r.bytes +
                             ".txt\" > NUL")
        << r.base;
    EXPECT_EQ(lines[15], "for /f \"eol=: delims=\" %%F in (\"" + r.bytes + ".txt\") do echo " +
                             *ToCodePage932("ファイルを結合しました。（") + "%%F" +
                             *ToCodePage932("）"))
        << r.base;
  }
}

TEST(JoinBatch, NamesWithoutAnExactFormAreRefused) {
  const char* bases[] = {
      "price¥100",     // glibc would map the yen sign onto the backslash byte
      "emoji😀",        // not in code page 932
      "bad\xff utf8",  // not UTF-8
      "say\"hi\"",     // a double quote can't be quoted
      "line\nbreak",
      "tab\tstop",
      "del\x7f",
      "c1\xc2\x85"
      "control",  // U+0085, a C1 control character
  };
  for (const char* base : bases) EXPECT_FALSE(BuildJoinBatch(base, "txt", 2)) << base;
  EXPECT_FALSE(BuildJoinBatch("ok", "t\"xt", 2));
  EXPECT_FALSE(BuildJoinBatch("ok", "txt", 0));
}

}  // namespace
}  // namespace kestrane
