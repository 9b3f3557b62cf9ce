// The set's SHA-256 manifest: its strict reader, the join that checks every
// piece against it, `verify`, and the real sha256sum reading what we write.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Engine.h"
#include "Manifest.h"
#include "Sha256.h"
#include "TestSupport.h"
#include "Texts.h"

namespace kestrane {
namespace {

using test::ReadFile;
using test::RecordingMessages;
using test::ScratchDir;
using test::Shown;
using test::WriteFile;
using Names = std::vector<std::string>;

// Digest of a whole string as lower-case hexadecimal. The tests against the real sha256sum use it
// for their expected values, so a fault in Sha256 shows up here as a mismatch with the tool.
std::string Hash(const std::string& bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.HexDigest();
}

// The digests of the empty message and of "abc" are the well-known SHA-256 test values. The first
// also covers Update being given a length of zero.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Stand for digests in the tests that only read and write text. They have the right form, 64
// hexadecimal digits, and no piece is hashed to get them, so those tests need no files.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

TEST(Manifest, ReadsWhatItWrites) {
  const Names pieces = {"d.D00", "d.D01", "x\\y\nz.D02"};
  const std::string text =
      ManifestText({{kA, "d.D00"}, {kB, "d.D01"}, {std::string(64, 'c'), "x\\y\nz.D02"}});
  // The first line is 72 bytes: 64 digits, two spaces, the five bytes of "d.D00" and the line
  // feed. Other tests here cut off the first line by the same number.
  EXPECT_EQ(text.substr(0, 72), kA + "  d.D00\n");
  // A name holding a backslash or a line feed is written the way sha256sum does it: one backslash
  // before the digest marks the line as escaped, then the name's backslash is doubled and its line
  // feed becomes a backslash and an n. Unescaped, the line feed would end the line in the middle
  // of the name.
  std::string escaped = "\\";
  escaped.append(64, 'c').append("  x\\\\y\\nz.D02\n");
  EXPECT_NE(text.find(escaped), std::string::npos) << text;
  // The digests come back by the position of each piece in the list given, not keyed by name, so
  // the third one belongs to the escaped name.
  const auto digests = ParseManifest(text, pieces);
  ASSERT_TRUE(digests);
  EXPECT_EQ(*digests, (Names{kA, kB, std::string(64, 'c')}));
}

// Lines are read as `sha256sum -c` reads them (coreutils 9.1 accepts every
// valid row with its line ends and refuses the rows that name no piece):
// up to a line feed or the end of the text, one carriage return before it
// dropped, empty lines skipped. Everything else of a line is strict.
TEST(Manifest, StrictReader) {
  const Names pieces = {"d.D00", "d.D01"};
  // An empty string in the result stands for a piece the manifest has no line for. A missing line
  // is therefore no error to the reader; the caller sees the gap.
  const Names both = {kA, kB}, first = {kA, ""};
  // Some rows rest on one rule alone. Upper-case digits come back in lower case, so callers can
  // compare strings. The long lines are 64 + 2 + 5 + 4100 = 4171 bytes, past 4096. The text over 1
  // MiB is nothing but line feeds, which as empty lines would be skipped, so its size is all that
  // can refuse it.
  struct Row {
    const char* what;
    std::string text;
    std::optional<Names> digests;  // none: refused as malformed
  } rows[] = {
      {"both pieces", kA + "  d.D00\n" + kB + "  d.D01\n", both},
      {"upper-case digits", std::string(64, 'A') + "  d.D00\n", first},
      {"a name in other letter case", kA + "  D.d00\n", first},
      {"a piece left out", kA + "  d.D00\n", first},
      {"empty", "", Names{"", ""}},
      {"another file's name", kA + "  other.txt\n", std::nullopt},
      {"a path", kA + "  sub/d.D00\n", std::nullopt},
      {"up a folder", kA + "  ../d.D00\n", std::nullopt},
      {"dot dot", kA + "  ..\n", std::nullopt},
      {"a piece twice", kA + "  d.D00\n" + kB + "  d.D00\n", std::nullopt},
      {"one space", kA + " d.D00\n", std::nullopt},
      {"binary mode", kA + " *d.D00\n", first},
      {"binary mode on every line", kA + " *d.D00\n" + kB + " *d.D01\n", both},
      {"text and binary mode", kA + "  d.D00\n" + kB + " *d.D01\n", both},
      {"a star after two spaces is the name's", kA + "  *d.D00\n", std::nullopt},
      {"a tab for the space", kA + "\t*d.D00\n", std::nullopt},
      {"a star for the space", kA + "* d.D00\n", std::nullopt},
      {"63 digits", std::string(63, 'a') + "  d.D00\n", std::nullopt},
      {"not hexadecimal", std::string(63, 'a') + "g  d.D00\n", std::nullopt},
      {"a bad escape", "\\" + kA + "  d.\\tD00\n", std::nullopt},
      {"a line over 4 KiB", kA + "  d.D00" + std::string(4100, ' ') + "\n", std::nullopt},
      {"a last line over 4 KiB", kA + "  d.D00" + std::string(4100, ' '), std::nullopt},
      {"over 1 MiB", std::string((1 << 20) + 1, '\n'), std::nullopt},
      // Line ends.
      {"no line feed at the end", kA + "  d.D00\n" + kB + "  d.D01", both},
      {"CR LF", kA + "  d.D00\r\n", first},
      {"CR LF on every line", kA + "  d.D00\r\n" + kB + "  d.D01\r\n", both},
      {"LF and CR LF mixed", kA + "  d.D00\n" + kB + "  d.D01\r\n", both},
      {"a last line ending in CR alone", kA + "  d.D00\r\n" + kB + "  d.D01\r", both},
      {"an escaped name with CR LF", "\\" + kA + "  d.D00\r\n", first},
      {"binary mode with CR LF", kA + " *d.D00\r\n" + kB + " *d.D01\r\n", both},
      {"an empty line", kA + "  d.D00\n\n", first},
      {"empty lines first and between", "\n" + kA + "  d.D00\n\n\n" + kB + "  d.D01\n", both},
      {"a line of a CR alone", kA + "  d.D00\n\r\n" + kB + "  d.D01\n", both},
      {"a CR alone at the end", kA + "  d.D00\n\r", first},
      {"two CRs: the name keeps one", kA + "  d.D00\r\r\n", std::nullopt},
      {"a CR inside the name", kA + "  d.\rD00\n", std::nullopt},
      {"a line of spaces", kA + "  d.D00\n  \n", std::nullopt},
  };
  // The whole optional is compared, so a refused text and an accepted one without digests stay
  // apart: the empty text must give two empty strings, not none.
  for (const Row& row : rows) EXPECT_EQ(ParseManifest(row.text, pieces), row.digests) << row.what;
}

// Where recovery files can tell a damaged line from a damaged piece, a
// piece's line whose digest is not hexadecimal reads as a digest no piece
// has; a line of any other form still refuses the manifest.
TEST(Manifest, DamagedDigestsReadAsDiffering) {
  const Names pieces = {"d.D00", "d.D01"};
  // 30 + 2 + 32 = 64 characters, so the digest has the right length and fails only by the "g?" in
  // its middle.
  const std::string damaged = std::string(30, 'a') + "g?" + std::string(32, 'b');
  // The last argument turns the leniency on. The damaged line gives kDamagedDigest and the sound
  // line beside it still gives its own digest.
  EXPECT_EQ(ParseManifest(damaged + "  d.D00\n" + kB + "  d.D01\n", pieces, true),
            (Names{kDamagedDigest, kB}));
  // The same text without the flag is refused, which shows that strict reading is the default.
  EXPECT_EQ(ParseManifest(damaged + "  d.D00\n", pieces), std::nullopt);
  EXPECT_EQ(ParseManifest(damaged + " *d.D00\n" + kB + " *d.D01\n", pieces, true),
            (Names{kDamagedDigest, kB}));
  // Leniency covers the digest's characters alone. A single space before the name, or a name that
  // is no piece's, still refuses the whole text.
  EXPECT_EQ(ParseManifest(damaged + " d.D00\n", pieces, true), std::nullopt);
  EXPECT_EQ(ParseManifest(damaged + "  other.txt\n", pieces, true), std::nullopt);
  // ManifestNames takes no list of pieces. It gives the names in the order of the lines, in both
  // modes, keeps those whose digest is damaged and passes over a line that has no such form.
  EXPECT_EQ(ManifestNames(kA + "  d.D00\n" + damaged + "  d.D01\nnot a line\n" + kA + " *d.D02\n" +
                          damaged + " *d.D03\n"),
            (Names{"d.D00", "d.D01", "d.D02", "d.D03"}));
}

// A repair's manifest: the digests of the pieces given, and a line for a
// piece none names; every other byte as it was, each line's mode too. A
// line put in takes the mode and the line end of the line before it.
TEST(Manifest, WithDigestsRewritesOnlyThePiecesLines) {
  // The digests of each row run parallel to this list. A piece with an empty digest and no line
  // gets none: in the first row d.D02 stays absent from the result.
  const Names pieces = {"d.D00", "d.D01", "d.D02"};
  const std::string c(64, 'c'), par2 = kA + "  d.par2\n";
  // The rows with a missing line also fix where the new one goes: d.D01 lands after d.D00 and
  // ahead of d.D02, and a missing d.D00 goes to the very start. With no line before it, that one
  // is written with two spaces and a line feed. Where the line before has no line feed, it gains
  // one first, as otherwise the two would run together.
  struct Row {
    const char* what;
    std::string text;
    Names digests;  // "" keeps the line
    std::string rewritten;
  } rows[] = {
      {"one line",
       kA + "  d.D00\n" + kA + "  d.D01\n" + par2,
       {"", kB, ""},
       kA + "  d.D00\n" + kB + "  d.D01\n" + par2},
      {"CR LF and no feed at the end",
       kA + "  d.D00\r\n" + kA + "  d.D01",
       {kB, kB, ""},
       kB + "  d.D00\r\n" + kB + "  d.D01"},
      {"a name in other letter case", kA + "  D.d01\n", {"", kB, ""}, kB + "  D.d01\n"},
      {"a damaged digest", std::string(64, '?') + "  d.D02\n", {"", "", c}, c + "  d.D02\n"},
      {"an escaped name", "\\" + kA + "  d.D00\n", {kB, "", ""}, "\\" + kB + "  d.D00\n"},
      {"a line gone from the middle",
       kA + "  d.D00\r\n" + kA + "  d.D02\r\n" + par2,
       {"", kB, ""},
       kA + "  d.D00\r\n" + kB + "  d.D01\r\n" + kA + "  d.D02\r\n" + par2},
      {"the first line gone", kA + "  d.D01\n", {kB, "", ""}, kB + "  d.D00\n" + kA + "  d.D01\n"},
      {"the last line gone, no feed before it",
       kA + "  d.D00\n" + kA + "  d.D01",
       {"", "", c},
       kA + "  d.D00\n" + kA + "  d.D01\n" + c + "  d.D02\n"},
      {"nothing to rewrite", par2 + "\n\n", {"", "", ""}, par2 + "\n\n"},
      {"binary mode",
       kA + " *d.D00\n" + kA + " *d.D01\n",
       {kB, "", c},
       kB + " *d.D00\n" + kA + " *d.D01\n" + c + " *d.D02\n"},
      {"an escaped name in binary mode",
       "\\" + kA + " *d.D00\n",
       {kB, "", ""},
       "\\" + kB + " *d.D00\n"},
      {"a damaged digest in binary mode",
       std::string(64, '?') + " *d.D01\r\n",
       {"", kB, ""},
       kB + " *d.D01\r\n"},
      {"a line put in after a binary one, CR LF",
       kA + " *d.D00\r\n" + kA + "  d.D02\r\n",
       {"", kB, ""},
       kA + " *d.D00\r\n" + kB + " *d.D01\r\n" + kA + "  d.D02\r\n"},
      {"a line put in after a text one",
       kA + "  d.D00\n" + kA + " *d.D02\n",
       {"", kB, ""},
       kA + "  d.D00\n" + kB + "  d.D01\n" + kA + " *d.D02\n"},
      {"the first line put in is of our form",
       kA + " *d.D01\n",
       {kB, "", ""},
       kB + "  d.D00\n" + kA + " *d.D01\n"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(WithDigests(row.text, pieces, row.digests), row.rewritten) << row.what;
  // WithoutLines drops the lines whose name the predicate picks and keeps the rest byte for byte,
  // CR LF included. "junk" has no name to ask about, so it stays.
  EXPECT_EQ(WithoutLines(kA + "  d.D00\r\n" + par2 + "junk\n",
                         [](const std::string& name) { return name == "d.par2"; }),
            kA + "  d.D00\r\njunk\n");
  // Binary lines are matched by the name without its star, and a last line without a line feed is
  // dropped too.
  EXPECT_EQ(WithoutLines(kA + " *d.D00\n" + kA + " *d.par2\r\n" + kA + " *d.vol0+1.par2",
                         [](const std::string& name) { return name.ends_with(".par2"); }),
            kA + " *d.D00\n");
}

// Checksums of someone else's at the manifest's name, in either mode, are
// left alone; a line naming a piece makes the file the set's.
TEST(Manifest, NamesNoneOfThePieces) {
  const Names pieces = {"d.D00", "d.D01"};
  // Only the last part of a path counts, in any letter case, so "sub/D.d00" names the piece d.D00.
  // A text without one well-formed line gives false, as does an empty one: it takes at least one
  // readable line to count as another's checksums.
  struct Row {
    const char* what;
    std::string text;
    bool theirs;
  } rows[] = {
      {"text mode", kA + "  report.doc\n", true},
      {"binary mode", kA + " *report.doc\n", true},
      {"both modes and a path", kA + "  report.doc\n" + kB + " *sub/notes.txt\n", true},
      {"escaped, binary mode", "\\" + kA + " *a\\\\b.doc\n", true},
      {"a piece in binary mode", kA + " *d.D01\n", false},
      {"a piece in a folder, binary mode", kA + " *sub/D.d00\n", false},
      {"a piece after theirs", kA + " *report.doc\n" + kB + "  d.D00\n", false},
      {"a star after two spaces", kA + "  *report.doc\n", true},
      {"no line of the form", "report.doc\n", false},
      {"empty", "", false},
  };
  for (const Row& row : rows) EXPECT_EQ(NamesNoneOf(row.text, pieces), row.theirs) << row.what;
}

// The real sha256sum on pieces in a folder: what it writes in text mode is
// what the program writes, what it writes in binary mode reads back, and
// `sha256sum --strict -c` takes each row of the table that the reader takes
// and refuses each that it refuses.
TEST(Manifest, AsTheRealSha256sumWritesAndReadsIt) {
  // Needs sha256sum and a POSIX shell on the machine, since the commands below go through
  // std::system.
  ScratchDir dir;
  const Names pieces = {"d.D00", "d.D01", "x\\y.D02"};
  Names h;
  std::vector<ManifestEntry> entries;
  // Builds three things in step: the file, its digest in h and its manifest entry. Later checks
  // rely on h having the order of the pieces.
  for (const std::string& name : pieces) {
    WriteFile(dir / name, "the bytes of " + name);
    h.push_back(Hash("the bytes of " + name));
    entries.push_back({h.back(), name});
  }
  // Runs in the folder itself, so that sha256sum writes and looks up bare names as the manifest
  // has them. The result is 0 when the command succeeded.
  auto sha256sum = [&](const std::string& arguments) {
    const std::string command = "cd '" + dir.Path() + "' && sha256sum " + arguments;
    return std::system(command.c_str());
  };
  // The quotes keep the shell from taking the backslash of the third name as an escape of its own.
  const std::string names = "d.D00 d.D01 'x\\y.D02'";
  ASSERT_EQ(sha256sum("-t " + names + " > t.sha256"), 0);
  // Equal byte for byte, the escaped line of the third piece included. That holds because the
  // names are passed in the order of the entries.
  EXPECT_EQ(ReadFile(dir / "t.sha256"), ManifestText(entries));
  ASSERT_EQ(sha256sum("-b " + names + " > b.sha256"), 0);
  const std::string binary = ReadFile(dir / "b.sha256");
  // The same entries with the flag set must give the other form, in which a star replaces the
  // second space. The line keeps its 72 bytes.
  for (ManifestEntry& entry : entries) entry.binary = true;
  EXPECT_EQ(binary, ManifestText(entries));
  EXPECT_EQ(binary.substr(0, 72), h[0] + " *d.D00\n");
  EXPECT_EQ(ParseManifest(binary, pieces), h);

  // Upper-case digits of a real digest, since here the tool must also find that the file matches;
  // an invented digest would fail for that reason instead.
  std::string upper = h[1];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string e = "\\";  // before the digest of a line whose name is escaped
  // The last two rows of the table turn on the leading backslash. Without it a name is taken
  // literally, so "x\y.D02" is the piece while the doubled form names a file that is not there.
  struct Row {
    const char* what;
    std::string text;
    std::optional<Names> digests;  // none: refused
  } rows[] = {
      {"binary mode", h[0] + " *d.D00\n" + h[1] + " *d.D01\n", Names{h[0], h[1], ""}},
      {"both modes", h[0] + "  d.D00\n" + h[1] + " *d.D01\n" + e + h[2] + " *x\\\\y.D02\n", h},
      {"binary mode, CR LF", h[0] + " *d.D00\r\n" + h[1] + " *d.D01\r\n", Names{h[0], h[1], ""}},
      {"binary mode, no line feed at the end", h[1] + " *d.D01", Names{"", h[1], ""}},
      {"binary mode, upper-case digits", upper + " *d.D01\n", Names{"", h[1], ""}},
      {"an escaped plain name in binary mode", e + h[0] + " *d.D00\n", Names{h[0], "", ""}},
      {"a star after two spaces is the name's", h[0] + "  *d.D00\n", std::nullopt},
      {"two stars", h[0] + " **d.D00\n", std::nullopt},
      {"a space after the star", h[0] + " * d.D00\n", std::nullopt},
      {"a star alone", h[0] + " *\n", std::nullopt},
      {"a star for the space", h[0] + "* d.D00\n", std::nullopt},
      {"a bad escape in binary mode", e + h[0] + " *d.\\tD00\n", std::nullopt},
      {"an escaped backslash unescaped", h[2] + " *x\\\\y.D02\n", std::nullopt},
      {"a name unescaped in binary mode", h[0] + " *d.D00\n" + h[2] + " *x\\y.D02\n",
       Names{h[0], "", h[2]}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ParseManifest(row.text, pieces), row.digests) << row.what;
    WriteFile(dir / "m.sha256", row.text);
    // Strict mode matters here: without it sha256sum only warns about a badly formed line and may
    // still exit with 0. The output is thrown away because the exit status is the whole answer
    // compared with the reader's.
    EXPECT_EQ(sha256sum("--quiet --strict -c m.sha256 >/dev/null 2>&1") == 0,
              row.digests.has_value())
        << row.what;
  }
}

// A split set of four pieces, then some damage, then join and verify.
struct DamageRow {
  const char* what;
  // A plain function pointer, so the lambdas in the table must not capture. Each gets the folder
  // of a finished set and changes it before the engine looks at it.
  void (*damage)(const ScratchDir& dir);
  const char* piece;  // the piece named in the message; nullptr: the manifest is malformed
};

// Flips one bit, so the byte is sure to differ while the file keeps its length; the digest alone
// can tell. The offset must lie inside the file, as it is not checked.
void FlipByte(const std::string& path, std::size_t at) {
  std::string bytes = ReadFile(path);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
  WriteFile(path, bytes);
}

// The offsets rely on SetUp's 4000 bytes in four pieces: 999 is meant to reach the end of a piece
// of 1000 bytes. A smaller source would put it outside the file.
std::vector<DamageRow> DamageRows() {
  return {
      {"a flipped byte in the first piece", [](const ScratchDir& d) { FlipByte(d / "d.D00", 0); },
       "d.D00"},
      {"a flipped byte in a middle piece", [](const ScratchDir& d) { FlipByte(d / "d.D01", 500); },
       "d.D01"},
      {"a flipped byte in the last piece", [](const ScratchDir& d) { FlipByte(d / "d.D03", 999); },
       "d.D03"},
      {"one byte short",
       [](const ScratchDir& d) {
         const std::string b = ReadFile(d / "d.D02");
         WriteFile(d / "d.D02", b.substr(0, b.size() - 1));
       },
       "d.D02"},
      {"one byte long",
       [](const ScratchDir& d) { WriteFile(d / "d.D02", ReadFile(d / "d.D02") + "x"); }, "d.D02"},
      {"two pieces swapped",
       [](const ScratchDir& d) {
         // A third name is needed, because renaming straight onto d.D02 would replace it. Both
         // pieces then differ from their lines, and the join names the earlier one.
         std::filesystem::rename(d / "d.D01", d / "swap");
         std::filesystem::rename(d / "d.D02", d / "d.D01");
         std::filesystem::rename(d / "swap", d / "d.D02");
       },
       "d.D01"},
      {"a manifest naming another file",
       [](const ScratchDir& d) {
         // The lines of all four pieces stay valid, so the one extra line is what gets the
         // manifest refused.
         WriteFile(d / "d.sha256", ReadFile(d / "d.sha256") + kA + "  d.txt\n");
       },
       nullptr},
      {"a manifest with a path",
       [](const ScratchDir& d) { WriteFile(d / "d.sha256", kA + "  ../d.D00\n"); }, nullptr},
      {"a manifest naming a piece twice",
       [](const ScratchDir& d) {
         // The first 72 bytes are the line of d.D00, as 64 + 2 + 5 + 1, so the manifest ends with
         // an exact copy of its first line. Even the same digest twice is refused.
         const std::string m = ReadFile(d / "d.sha256");
         WriteFile(d / "d.sha256", m + m.substr(0, 72));
       },
       nullptr},
      {"a manifest with a line over 4 KiB",
       [](const ScratchDir& d) { WriteFile(d / "d.sha256", std::string(5000, 'a') + "\n"); },
       nullptr},
      {"a manifest over 1 MiB",
       [](const ScratchDir& d) { WriteFile(d / "d.sha256", std::string(2 << 20, '\n')); }, nullptr},
  };
}

// Gives each row a fresh folder with its set already damaged, so the join test and the verify test
// start from the same state.
class DamageTest : public ::testing::TestWithParam<DamageRow> {
 protected:
  // The order matters: the set is made from d.txt first, then d.txt is overwritten with other
  // text. A join that wrote its output in spite of the damage would then be noticed. If the set
  // can't be made, the fatal failure keeps the test body from running.
  void SetUp() override {
    source_ = test::RandomBytes(4000, 12);
    ASSERT_TRUE(test::MakeSet(dir_ / "d.txt", source_, 4));
    WriteFile(dir_ / "d.txt", "an older joined file");
    GetParam().damage(dir_);
  }
  // The one message a row leads to: that the piece's contents differ from when it was split, or
  // that the manifest's contents are not right. The slash binds tighter than the plus, so the path
  // is joined first and the text appended to it.
  std::string Expected() const {
    const DamageRow& row = GetParam();
    return row.piece ? dir_ / row.piece + "の内容が分割時と異なります。"
                     : dir_ / "d.sha256" + "の内容が正しくありません。";
  }
  ScratchDir dir_;
  PosixFileSystem files_;
  std::string source_;
};

// googletest finds this by its name and argument type and shows the row's label in failures;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const DamageRow& row, std::ostream* out) { *out << row.what; }

TEST_P(DamageTest, JoinStopsAndTouchesNothing) {
  // Taken after the damage, so the comparison at the end covers what the join itself adds or
  // removes, a temporary file left behind among them.
  const Names before = dir_.List();
  RecordingMessages messages;
  PieceSetEngine engine(files_, messages);
  JoinRequest join;
  join.firstPiece = dir_ / "d.D00";
  // Asks for the pieces to be deleted, which makes the test stricter: a join that went on past the
  // damage would take the set with it.
  join.deleteSet = true;
  EXPECT_EQ(engine.Join(join), 0);
  EXPECT_EQ(messages.shown, (std::vector<Shown>{{MessageKind::Error, Expected()}}));
  EXPECT_EQ(ReadFile(dir_ / "d.txt"), "an older joined file");
  EXPECT_EQ(dir_.List(), before);
}

TEST_P(DamageTest, VerifyNamesTheDamage) {
  RecordingMessages messages;
  PieceSetEngine engine(files_, messages);
  std::vector<PieceSetEngine::PieceCheck> checks;
  // Verify returns 0 for both kinds of damage. They are told apart by what else it gives: a
  // malformed manifest shows a message and leaves checks empty, a differing piece shows none and
  // is marked in checks.
  EXPECT_EQ(engine.Verify(dir_ / "d.D00", checks), 0);
  const DamageRow& row = GetParam();
  if (!row.piece) {
    EXPECT_EQ(messages.shown, (std::vector<Shown>{{MessageKind::Error, Expected()}}));
    EXPECT_TRUE(checks.empty());
    return;
  }
  EXPECT_TRUE(messages.shown.empty());
  // Every piece gets an entry, also those after the damaged one, so Verify does not stop at the
  // first difference as the join does.
  ASSERT_EQ(checks.size(), 4u);
  bool named = false;
  for (const auto& check : checks) {
    // Nothing is asked of the other pieces, because a row may damage more than one: after the swap
    // d.D02 differs as well.
    if (check.name == row.piece) {
      EXPECT_FALSE(check.ok) << check.name;
      named = true;
    }
  }
  EXPECT_TRUE(named);
}

// googletest wants test names that are unique and free of spaces, so the label is reduced to its
// letters and digits: "a manifest over 1 MiB" becomes "amanifestover1MiB". Two labels differing
// only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Damage, DamageTest, ::testing::ValuesIn(DamageRows()),
                         [](const auto& info) {
                           std::string name;
                           for (char c : std::string(info.param.what))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

// The names cover what could part the program from sha256sum: no extension, a space, characters
// beyond ASCII, and a backslash, which is an ordinary character in a POSIX file name but has to be
// escaped in the manifest.
TEST(ManifestSets, AreCheckedBySha256sumAndJoinBack) {
  for (const char* name :
       {"report.doc", "表ポ資料.txt", "with space.bin", "back\\slash.dat", "README"}) {
    ScratchDir dir;
    // 7001 does not divide by 3 (3 x 2333 = 6999), so the pieces can't all be the same size.
    const std::string bytes = test::RandomBytes(7001, 3);
    WriteFile(dir / name, bytes);
    PosixFileSystem files;
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    SplitRequest split;
    split.source = dir / name;
    split.count = 3;
    ASSERT_EQ(engine.Split(split), 1) << name;
    const PathTriple triple = SplitPath(dir / name);
    // The manifest's bare file name goes into single quotes, which hold for the space and the
    // backslash in the list; a name with a single quote in it would break the command.
    const std::string command = "cd '" + dir.Path() + "' && sha256sum --quiet --strict -c '" +
                                std::filesystem::path(triple.ManifestName()).filename().string() +
                                "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << name << ": sha256sum -c refused the manifest";
    std::vector<PieceSetEngine::PieceCheck> checks;
    EXPECT_EQ(engine.Verify(triple.PieceName(0), checks), 1) << name;
    // Without this the comparison below could pass on the source still lying there, with nothing
    // joined.
    std::filesystem::remove(dir / name);
    JoinRequest join;
    join.firstPiece = triple.PieceName(0);
    join.deleteSet = true;
    ASSERT_EQ(engine.Join(join), 1) << name;
    EXPECT_EQ(ReadFile(dir / name), bytes);
    EXPECT_EQ(dir.List(), Names{name}) << "the manifest goes with the set";
  }
}

TEST(ManifestSets, ASetWithoutOneJoinsAsBeforeAndCannotBeVerified) {
  ScratchDir dir;
  WriteFile(dir / "d.txt", "abcdef");
  PosixFileSystem files;
  RecordingMessages messages;
  PieceSetEngine engine(files, messages);
  SplitRequest split;
  split.source = dir / "d.txt";
  // The manifest is opted out of here. The other splits leave this field alone and find a manifest
  // written.
  split.writeManifest = false;
  ASSERT_EQ(engine.Split(split), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "d.sha256"));
  // Drops whatever the split reported, so that the comparison below sees the messages of Verify
  // alone.
  messages.shown.clear();
  std::vector<PieceSetEngine::PieceCheck> checks;
  EXPECT_EQ(engine.Verify(dir / "d.D00", checks), 0);
  EXPECT_EQ(
      messages.shown,
      (std::vector<Shown>{
          {MessageKind::Error, dir / "d.sha256" + "がないため、分割ファイルを検査できません。"}}));
  // The joined file has to come from the pieces, which carry the whole test here: with no manifest
  // the join goes through unchecked.
  std::filesystem::remove(dir / "d.txt");
  JoinRequest join;
  join.firstPiece = dir / "d.D00";
  EXPECT_EQ(engine.Join(join), 1);
  EXPECT_EQ(ReadFile(dir / "d.txt"), "abcdef");
}

// A set whose manifest sha256sum wrote, in text or binary mode, its PAR2
// files' lines too: verify checks the pieces against it, a repair that
// rewrites a line keeps that line's form, and the set joins back.
TEST(ManifestSets, OfSha256sumInEitherModeCheckTheSet) {
  for (const char* mode : {"-t", "-b"}) {
    SCOPED_TRACE(mode);
    ScratchDir dir;
    const std::string bytes = test::RandomBytes(40001, 5);
    WriteFile(dir / "d.txt", bytes);
    PosixFileSystem files;
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    SplitRequest split;
    split.source = dir / "d.txt";
    split.count = 4;
    // Asks for PAR2 files. The repair further down needs them, as the manifest can show that
    // something differs but can't restore it.
    split.recovery = 1;
    ASSERT_EQ(engine.Split(split), 1) << testing::PrintToString(messages.shown);
    std::filesystem::remove(dir / "d.txt");
    // Written under a temporary name and moved over the program's own manifest only if sha256sum
    // succeeded. Neither pattern matches the temporary file, so it does not list itself.
    const std::string command = "cd '" + dir.Path() + "' && sha256sum " + mode +
                                " d.D0? d*.par2 > d.sha256.new && mv d.sha256.new d.sha256";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string theirs = ReadFile(dir / "d.sha256");
    // Makes sure that the tool really wrote the mode under test; otherwise both rounds could check
    // the same form.
    ASSERT_NE(theirs.find(std::string(mode) == "-b" ? " *d.D03\n" : "  d.D03\n"), std::string::npos)
        << theirs;
    std::vector<PieceSetEngine::PieceCheck> checks;
    EXPECT_EQ(engine.Verify(dir / "d.D00", checks), 1) << testing::PrintToString(messages.shown);
    EXPECT_EQ(checks.size(), 4u);

    // A damaged line, and a damaged piece: each put back, the lines in
    // their own form.
    std::string damaged = theirs;
    // Steps back from the name over two separator characters and 64 digits to the first digit of
    // the line. Both modes have two characters there, so 66 fits either.
    const std::size_t line = damaged.find("d.D01") - 66;
    // Picks a digit that is sure to differ and is still hexadecimal. The line stays well formed
    // with a wrong digest, so reading it can't reveal the damage.
    damaged[line] = damaged[line] == '0' ? '1' : '0';
    WriteFile(dir / "d.sha256", damaged);
    FlipByte(dir / "d.D02", 700);
    // Keeps the damaged bytes. After the repair the piece must differ from them; that it is right
    // again is shown by the join below.
    const std::string piece = ReadFile(dir / "d.D02");
    messages.shown.clear();
    EXPECT_EQ(engine.Verify(dir / "d.D00", checks), 0);
    JoinRequest request;
    request.firstPiece = dir / "d.D00";
    EXPECT_EQ(engine.Repair(request), 1) << testing::PrintToString(messages.shown);
    // Equal to the last byte: the changed digit is back, and the mode and the PAR2 lines are as
    // sha256sum wrote them.
    EXPECT_EQ(ReadFile(dir / "d.sha256"), theirs);
    EXPECT_NE(ReadFile(dir / "d.D02"), piece);

    messages.shown.clear();
    EXPECT_EQ(engine.Join(request), 1) << testing::PrintToString(messages.shown);
    EXPECT_EQ(ReadFile(dir / "d.txt"), bytes);
  }
}

// Someone else's checksums at the manifest's name, as `sha256sum -b`
// writes them, are not the set's: the split leaves them and the set joins.
TEST(ManifestSets, SomeoneElsesBinaryModeChecksumsStay) {
  ScratchDir dir;
  WriteFile(dir / "report.doc", "abcdef");
  // The source report.doc and its manifest share a base name, so the foreign file lies exactly
  // where the split would put its own.
  const std::string command = "cd '" + dir.Path() + "' && sha256sum -b report.doc > report.sha256";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string theirs = ReadFile(dir / "report.sha256");
  PosixFileSystem files;
  RecordingMessages messages;
  PieceSetEngine engine(files, messages);
  SplitRequest split;
  split.source = dir / "report.doc";
  split.count = 2;
  ASSERT_EQ(engine.Split(split), 1);
  EXPECT_EQ(ReadFile(dir / "report.sha256"), theirs);
  // Frees the name for the joined file, so the bytes compared below are those the join wrote.
  std::filesystem::rename(dir / "report.doc", dir / "original");
  JoinRequest join;
  join.firstPiece = dir / "report.D00";
  // Deleting the set must not reach report.sha256. It names none of the pieces, so it is not a
  // member of the set.
  join.deleteSet = true;
  messages.shown.clear();
  ASSERT_EQ(engine.Join(join), 1) << testing::PrintToString(messages.shown);
  EXPECT_EQ(ReadFile(dir / "report.doc"), "abcdef");
  EXPECT_EQ(ReadFile(dir / "report.sha256"), theirs);
}

// A stop asked for as soon as one piece is first read, as by a Ctrl-C while
// the pieces are hashed.
class StopWhenAPieceIsRead : public test::FaultyFileSystem, public ProgressSink {
 public:
  // Takes the bare name of the piece whose read triggers the stop. One object serves as file
  // system and as progress sink, which is how a read can decide what Cancelled answers.
  explicit StopWhenAPieceIsRead(std::string piece) : piece_(std::move(piece)) {}
  std::error_code ReadAt(const File& file, std::uint64_t offset, void* buffer, std::size_t length,
                         std::size_t& got) override {
    // The flag is set before the read is passed on, and the read still succeeds. The engine thus
    // learns of the stop from Cancelled and not from an error.
    if (NameOf(file) == piece_) stop_ = true;
    return FaultyFileSystem::ReadAt(file, offset, buffer, length, got);
  }
  std::error_code ReadMapped(const File& file, std::uint64_t offset, std::uint64_t length,
                             const MappedUse& use, bool& mapped) override {
    // The mapped route needs the same trigger, or a piece read that way would go by without a
    // stop.
    if (NameOf(file) == piece_) stop_ = true;
    return FaultyFileSystem::ReadMapped(file, offset, length, use, mapped);
  }
  void Begin(std::uint64_t) override {}
  void Advance(std::uint64_t) override {}
  void End() override {}
  bool Cancelled() override { return stop_; }

 private:
  std::string piece_;
  // Atomic, so that a read on one thread and a call of Cancelled on another are no data race. Once
  // set it stays set, hence a new object for each round of the test.
  std::atomic<bool> stop_{false};
};

TEST(ManifestSets, AStoppedVerifyGivesNoVerdict) {
  ScratchDir dir;
  // 12 MiB in 12 pieces, about 1 MiB each, so there is real hashing under way when the stop comes.
  ASSERT_TRUE(test::MakeSet(dir / "d.txt", test::RandomBytes(12 << 20, 7), 12));
  // The first piece, or one whose read begins after others have been hashed.
  for (const char* piece : {"d.D00", "d.D09"}) {
    StopWhenAPieceIsRead files(piece);
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    engine.SetProgress(&files);
    std::vector<PieceSetEngine::PieceCheck> checks;
    // A stop returns 0 like a failed check, but with no entries and no message. A caller must not
    // read that 0 as damage, and half a list would look like a verdict on the pieces already
    // hashed.
    EXPECT_EQ(engine.Verify(dir / "d.D00", checks), 0) << piece;
    EXPECT_TRUE(checks.empty()) << piece;
    EXPECT_TRUE(messages.shown.empty()) << piece;
  }
}

TEST(ManifestSets, ASourceNamedLikeTheManifestIsRefused) {
  ScratchDir dir;
  // The manifest would be d.sha256. The match ignores letter case, so the source counts as having
  // the same name even where the file system keeps the two apart.
  WriteFile(dir / "d.SHA256", "abcdef");
  PosixFileSystem files;
  RecordingMessages messages;
  PieceSetEngine engine(files, messages);
  SplitRequest split;
  split.source = dir / "d.SHA256";
  EXPECT_EQ(engine.Split(split), 0);
  EXPECT_EQ(messages.shown,
            (std::vector<Shown>{
                {MessageKind::Error,
                 dir / "d.SHA256" + "は分割後のファイルと同じ名前なので分割できません。"}}));
  // The same request again, with one field changed. It also shows that the refusal left the source
  // in place, since this split still reads it.
  split.writeManifest = false;
  EXPECT_EQ(engine.Split(split), 1) << "without a manifest the name is free";
}

}  // namespace
}  // namespace kestrane
