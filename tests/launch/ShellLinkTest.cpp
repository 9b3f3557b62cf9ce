// The shell-link reader on shortcut files made by Windows and on files built
// byte by byte from the format's description.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "LinkBuilder.h"
#include "ShellLink.h"

namespace kestrane {
namespace {

using test::BuildLink;
using test::kLinkInfoStart;
using test::LinkFields;
using Bytes = std::vector<unsigned char>;

// A file that cannot be opened gives an empty result and no error, so callers have to notice that
// themselves.
Bytes ReadSample(const std::string& name) {
  std::ifstream in(std::string(KESTRANE_LAUNCH_DATA) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// Shortcut files made by Windows, against what an independent reader
// (lnkinfo of liblnk) finds in them.

struct SampleRow {
  // Name of the file in the sample folder; it also serves as the row's label in failure messages.
  const char* file;
  // nullopt means that the link must not hold this path at all, which is a different result from
  // an empty path.
  std::optional<std::string> localPath;
  std::optional<std::string> networkPath;
  std::optional<std::string> relativePath;
  std::optional<std::string> workingDir;
};

void PrintTo(const SampleRow& row, std::ostream* os) { *os << row.file; }

class RealShortcut : public ::testing::TestWithParam<SampleRow> {};

TEST_P(RealShortcut, ReadsWhatAnotherReaderFinds) {
  const SampleRow& row = GetParam();
  const Bytes bytes = ReadSample(row.file);
  // Separates a sample that is missing from one that the reader refuses, which the next assertion
  // would otherwise mix up.
  ASSERT_FALSE(bytes.empty());
  auto link = ParseShellLink(bytes);
  ASSERT_TRUE(link.has_value());
  // Both sides are optionals, so a path that turns up where the row has nullopt fails just as a
  // wrong path does.
  EXPECT_EQ(link->localPath, row.localPath);
  EXPECT_EQ(link->networkPath, row.networkPath);
  EXPECT_EQ(link->relativePath, row.relativePath);
  EXPECT_EQ(link->workingDir, row.workingDir);
}

// Every prefix of a real file is either refused or read as the whole file is.
TEST_P(RealShortcut, EveryPrefixIsRefusedOrReadAlike) {
  const Bytes bytes = ReadSample(GetParam().file);
  const auto whole = ParseShellLink(bytes);
  ASSERT_TRUE(whole.has_value());
  // Starts at the full size, so a file of which no prefix can be read passes the final check too.
  std::size_t shortestRead = bytes.size();
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // A copy of exactly n bytes, so that AddressSanitizer sees any read past it.
    const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    // Refusal is fine for a cut file. What must not happen is a link that parses but differs from
    // the whole, for example with a shortened path.
    const auto part = ParseShellLink(prefix);
    if (!part) continue;
    EXPECT_EQ(*part, *whole) << "prefix of " << n << " bytes";
    // The lower bound of 0x4C is the size of the fixed header: below it not even the flags and
    // their neighbours are complete.
    shortestRead = std::min(shortestRead, n);
  }
  // Only ExtraData, which is not read, may be missing from a prefix that is read.
  EXPECT_GE(shortestRead, std::size_t{0x4C});
}

// Raw code page bytes such as 0x8E and 0xED, which are not valid UTF-8 here. Kept in one constant
// because the table and the test of the share compare against the same bytes.
const std::string kNetworkSuffix =
    "A - LM METAL LIFT\\01.OBCHOD - BRO\x8EURY - Prodejn\xED a technick\xE9 informace o "
    "produktech\\ETN\\ETN-Katalog-ENG\\Katalog ETN 10_2017\\Lift-programme\\ETN-lift programme "
    "2017.pdf";

// Together the rows cover links with a local path, a network path, both of them or neither. The
// relative path and working directory are kept as stored, with ".." and backslashes; nothing is
// resolved against the disk at this level.
INSTANTIATE_TEST_SUITE_P(
    launch, RealShortcut,
    ::testing::Values(
        SampleRow{"broken_link_info.LNK", std::nullopt, std::nullopt,
                  "..\\..\\..\\..\\..\\..\\Program Files\\xt\\xt.exe", "C:\\Program Files\\xt"},
        SampleRow{"invalid_date.LNK",
                  "E:\\Razwan Ali\\REACT NATIVE\\React-Navigation-with-drawer\\.git", std::nullopt,
                  ".\\.git", std::nullopt},
        SampleRow{"microsoft_example.LNK", "C:\\test\\a.txt", std::nullopt, ".\\a.txt", "C:\\test"},
        // The share's path is stored in a Western code page only (another reader
        // shows BROŽURY - Prodejní ... through windows-1252): its bytes are not
        // valid code page 932 and are kept as they are. The working directory is
        // stored in UTF-16.
        SampleRow{"network_info.LNK", std::nullopt, "\\\\10.0.0.150\\LMmetal\\" + kNetworkSuffix,
                  std::nullopt,
                  "Z:\\A - LM METAL LIFT\\01.OBCHOD - BROŽURY - Prodejní a technické informace o "
                  "produktech\\ETN\\ETN-Katalog-ENG\\Katalog ETN 10_2017\\Lift-programme"},
        SampleRow{"sample.LNK", "C:\\Users\\Jonathan\\AppData\\Roaming\\.minecraft", std::nullopt,
                  "..\\AppData\\Roaming\\.minecraft", std::nullopt},
        SampleRow{"sample16.LNK",
                  "C:\\Users\\Asus-PC\\AppData\\Roaming\\Microsoft\\Windows\\Recent",
                  "\\\\ASUS\\Users\\Asus-PC\\AppData\\Roaming\\Microsoft\\Windows\\Recent",
                  std::nullopt, std::nullopt},
        SampleRow{"sample17.LNK", "C:\\Users\\Asus-PC\\Downloads",
                  "\\\\ASUS\\Users\\Asus-PC\\Downloads", "..\\Downloads", std::nullopt},
        SampleRow{"sample2.LNK", "C:\\Users\\TEMP\\AppData\\Roaming\\.minecraft", std::nullopt,
                  "..\\..", std::nullopt},
        SampleRow{"sample4.LNK", "C:\\Users\\roman\\AppData\\Roaming\\.minecraft", std::nullopt,
                  "..\\AppData\\Roaming\\.minecraft", std::nullopt},
        SampleRow{"sample8.LNK", "C:\\AnonymusBrowser-v2.0\\AnonymusBrowser.exe", std::nullopt,
                  ".\\AnonymusBrowser.exe", "C:\\AnonymusBrowser-v2.0"},
        SampleRow{"unknown_target.LNK", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

TEST(launch_RealShortcut, NetworkLinkKeepsItsShareAndDrive) {
  auto link = ParseShellLink(ReadSample("network_info.LNK"));
  ASSERT_TRUE(link.has_value());
  // The share and the suffix are kept apart here, while networkPath in the table above is the two
  // joined by a backslash.
  EXPECT_EQ(link->netName, "\\\\10.0.0.150\\LMmetal");
  EXPECT_EQ(link->deviceName, "Z:");
  EXPECT_EQ(link->commonPathSuffix, kNetworkSuffix);
  // A link to a share has no local base path, so the field must be absent and not merely empty.
  EXPECT_FALSE(link->localBasePath.has_value());
  // Compared for equality, so the flag for a local path must not be set beside it.
  EXPECT_EQ(link->linkInfoFlags, kCommonNetworkRelativeLinkAndPathSuffix);
}

// ---------------------------------------------------------------------------
// Built links: what each form of the format reads as.

struct BuiltRow {
  const char* what;
  // Input for BuildLink. Its texts for code page fields are raw bytes, while the texts in
  // `expected` are what the reader should make of them.
  LinkFields input;
  ShellLink expected;  // flags and fileAttributes are not compared
};

void PrintTo(const BuiltRow& row, std::ostream* os) { *os << row.what; }

class BuiltShortcut : public ::testing::TestWithParam<BuiltRow> {};

TEST_P(BuiltShortcut, Reads) {
  const BuiltRow& row = GetParam();
  const Bytes bytes = BuildLink(row.input);
  auto link = ParseShellLink(bytes);
  ASSERT_TRUE(link.has_value());
  ShellLink expected = row.expected;
  // Takes over the two values the rows do not state, so that the comparison below covers the whole
  // remaining struct, including fields that should have stayed unset.
  expected.flags = link->flags;
  expected.fileAttributes = link->fileAttributes;
  EXPECT_EQ(*link, expected);
}

// Every prefix of a built link without ExtraData is cut short, so refused.
TEST_P(BuiltShortcut, RefusesEveryPrefix) {
  const Bytes bytes = BuildLink(GetParam().input);
  // Stops one byte short of the full link, so losing just the last byte must be noticed too. A row
  // that sets terminalBlock would not fit this test: without that block the strings are still
  // complete.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(ParseShellLink(prefix).has_value()) << "prefix of " << n << " bytes";
  }
}

// Lets a row name just the fields it expects to be filled; the others keep their defaults and are
// compared as such.
ShellLink Expect(std::function<void(ShellLink&)> fill) {
  ShellLink link;
  fill(link);
  return link;
}

// Each row is used twice: once read whole and compared, once cut at every length. New rows must
// therefore suit both tests.
INSTANTIATE_TEST_SUITE_P(
    launch, BuiltShortcut,
    ::testing::Values(
        BuiltRow{"ansi_local_path",
                 {.localBasePath = "C:\\test\\a.txt", .relativePath = ".\\a.txt"},
                 Expect([](ShellLink& l) {
                   l.linkInfoFlags = kVolumeIdAndLocalBasePath;
                   l.localBasePath = "C:\\test\\a.txt";
                   // Empty and not absent, since the builder writes a suffix into each LinkInfo,
                   // if only its NUL.
                   l.commonPathSuffix = "";
                   l.localPath = "C:\\test\\a.txt";
                   l.relativePath = ".\\a.txt";
                 })},
        BuiltRow{"local_path_with_suffix_and_id_list",
                 {.idList = Bytes{0x04, 0x00, 0xAA, 0xBB, 0x00, 0x00},
                  .localBasePath = "C:\\Users\\",
                  .commonPathSuffix = "Asus-PC\\Downloads"},
                 Expect([](ShellLink& l) {
                   // The id list appears nowhere in the expected value. The reader has to step
                   // over it by its size, or it would look for LinkInfo six or more bytes too
                   // early.
                   l.linkInfoFlags = kVolumeIdAndLocalBasePath;
                   l.localBasePath = "C:\\Users\\";
                   l.commonPathSuffix = "Asus-PC\\Downloads";
                   // Joined without an added separator, because the base already ends in a
                   // backslash.
                   l.localPath = "C:\\Users\\Asus-PC\\Downloads";
                 })},
        BuiltRow{"unicode_link_info_is_preferred",
                 {.localBasePath = "C:\\?????\\",
                  .localBasePathUnicode = "C:\\データ\\",
                  .commonPathSuffix = "?.txt",
                  .commonPathSuffixUnicode = "表.txt"},
                 Expect([](ShellLink& l) {
                   l.linkInfoFlags = kVolumeIdAndLocalBasePath;
                   // The code page form in the input holds question marks, so a result with the
                   // real characters proves that the Unicode form was taken.
                   l.localBasePath = "C:\\データ\\";
                   l.commonPathSuffix = "表.txt";
                   l.localPath = "C:\\データ\\表.txt";
                 })},
        BuiltRow{"unicode_strings_without_link_info",
                 {.unicode = true,
                  .name = "分割用",
                  .relativePath = "..\\データ\\表.txt",
                  .workingDir = "D:\\データ",
                  .arguments = "-x",
                  .iconLocation = "%SystemRoot%\\icon.ico"},
                 Expect([](ShellLink& l) {
                   // linkInfoFlags is left at its default, because the link has no LinkInfo.
                   l.name = "分割用";
                   l.relativePath = "..\\データ\\表.txt";
                   l.workingDir = "D:\\データ";
                   l.arguments = "-x";
                   l.iconLocation = "%SystemRoot%\\icon.ico";
                 })},
        BuiltRow{"ansi_relative_path_only",
                 {.relativePath = "..\\data\\x.zip"},
                 Expect([](ShellLink& l) { l.relativePath = "..\\data\\x.zip"; })},
        // 表 in code page 932 is 0x95 0x5C: its second byte is a backslash.
        BuiltRow{"code_page_932_with_backslash_trail_byte",
                 {.localBasePath = "C:\\\x95\x5C\\",
                  .commonPathSuffix = "\x83\x5C\x83\x74\x83\x67.txt",  // ソフト.txt
                  .name = "\x95\x5C",
                  .relativePath = "..\\\x95\x5C\\a.txt"},
                 Expect([](ShellLink& l) {
                   // The trail byte 0x5C must survive in three places: the base path, the suffix
                   // and the counted strings. In each the pair becomes one UTF-8 character, and
                   // the true separators around it stay.
                   l.linkInfoFlags = kVolumeIdAndLocalBasePath;
                   l.localBasePath = "C:\\表\\";
                   l.commonPathSuffix = "ソフト.txt";
                   l.localPath = "C:\\表\\ソフト.txt";
                   l.name = "表";
                   l.relativePath = "..\\表\\a.txt";
                 })},
        BuiltRow{"bytes_that_are_not_code_page_932_are_kept",
                 {.relativePath = "Prodejn\xED a\\x.txt"},
                 Expect([](ShellLink& l) { l.relativePath = "Prodejn\xED a\\x.txt"; })},
        BuiltRow{"network_share_with_drive",
                 {.commonPathSuffix = "dir\\file.txt",
                  .netName = "\\\\server\\share",
                  .deviceName = "Z:"},
                 Expect([](ShellLink& l) {
                   l.linkInfoFlags = kCommonNetworkRelativeLinkAndPathSuffix;
                   l.commonPathSuffix = "dir\\file.txt";
                   l.netName = "\\\\server\\share";
                   l.deviceName = "Z:";
                   // The share name has no final backslash, so one is put between it and the
                   // suffix, unlike the local path, whose base brings its own.
                   l.networkPath = "\\\\server\\share\\dir\\file.txt";
                 })},
        BuiltRow{"utf16_surrogate_pair",
                 {.unicode = true, .relativePath = "\xF0\xA0\xAE\xB7.txt"},  // U+20BB7
                 Expect([](ShellLink& l) { l.relativePath = "\xF0\xA0\xAE\xB7.txt"; })},
        BuiltRow{"counted_string_ends_at_nul",
                 {.relativePath = std::string("a.txt\0junk", 10)},
                 Expect([](ShellLink& l) { l.relativePath = "a.txt"; })}));

TEST(launch_BuiltShortcut, BytesAfterTheStringsAreNotRead) {
  LinkFields input{.relativePath = "a.txt", .terminalBlock = true};
  Bytes bytes = BuildLink(input);
  // 0xFF bytes after the closing block would make an impossible size if they were taken for a
  // further block, so a reader that went on would be likely to stumble over them.
  bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF});
  auto link = ParseShellLink(bytes);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->relativePath, "a.txt");
}

// ---------------------------------------------------------------------------
// Damaged links: each is refused.

struct DamageRow {
  const char* what;
  // Changes the bytes of a sound link in place. It may also change their number, as the rows that
  // insert, remove or clear bytes do.
  std::function<void(Bytes&)> damage;
};

void PrintTo(const DamageRow& row, std::ostream* os) { *os << row.what; }

// Overwrites four existing bytes, low byte first. Here `at` counts from the start of the file, so
// fields of LinkInfo are addressed as kInfo plus their offset.
void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

class DamagedShortcut : public ::testing::TestWithParam<DamageRow> {};

// A link with LinkInfo (local path and network share, Unicode forms) and
// strings, with nothing after the strings.
Bytes FullLink() {
  // Has no id list, so LinkInfo starts right after the 0x4C bytes of the header, as kLinkInfoStart
  // assumes. The Unicode forms give it the header of 0x24 bytes, which puts the volume data at
  // kInfo + 0x24. The damage rows rely on both positions, so changing the fields here can make
  // them hit something else.
  return BuildLink({.localBasePath = "C:\\Users\\",
                    .localBasePathUnicode = "C:\\Users\\",
                    .commonPathSuffix = "a.txt",
                    .commonPathSuffixUnicode = "a.txt",
                    .netName = "\\\\server\\share",
                    .deviceName = "Z:",
                    .unicode = true,
                    .name = "n",
                    .relativePath = ".\\a.txt",
                    .workingDir = "C:\\Users"});
}

TEST_P(DamagedShortcut, IsRefused) {
  Bytes bytes = FullLink();
  // Shows that the link is accepted before the damage, so that the refusal below can be put down
  // to the damage alone.
  ASSERT_TRUE(ParseShellLink(bytes).has_value());
  GetParam().damage(bytes);
  EXPECT_FALSE(ParseShellLink(bytes).has_value());
}

// Base of the LinkInfo offsets in the rows: +0 is its size, +4 its header size, +12 the volume
// data, +16 the local path, +20 the network block, +24 the suffix and +28 the Unicode path.
constexpr std::size_t kInfo = kLinkInfoStart;

INSTANTIATE_TEST_SUITE_P(
    launch, DamagedShortcut,
    ::testing::Values(
        DamageRow{"empty", [](Bytes& b) { b.clear(); }},
        DamageRow{"header_size_not_0x4C", [](Bytes& b) { b[0] = 0x4D; }},
        DamageRow{"wrong_class_id", [](Bytes& b) { b[0x13] = 0x47; }},
        DamageRow{"text_file",
                  [](Bytes& b) {
                    // Six bytes, far fewer than the header needs.
                    b.assign({'h', 'e', 'l', 'l', 'o', '\n'});
                  }},
        DamageRow{"id_list_runs_past_the_end",
                  [](Bytes& b) {
                    // Announces an id list and inserts its size field before LinkInfo. The size
                    // 0xFFFF reaches far beyond the end of this small link.
                    b[0x14] |= 0x01;
                    b.insert(b.begin() + kInfo, {0xFF, 0xFF});
                  }},
        DamageRow{"link_info_size_past_the_end", [](Bytes& b) { Set32(b, kInfo, 0x7FFFFFFF); }},
        DamageRow{"link_info_size_below_its_header", [](Bytes& b) { Set32(b, kInfo, 0x10); }},
        DamageRow{"link_info_header_size_between_forms",
                  [](Bytes& b) { Set32(b, kInfo + 4, 0x20); }},
        DamageRow{"link_info_header_larger_than_link_info",
                  [](Bytes& b) { Set32(b, kInfo + 4, 0xFFFF); }},
        DamageRow{"volume_id_offset_outside", [](Bytes& b) { Set32(b, kInfo + 12, 0xFFFFFFF0); }},
        DamageRow{"volume_id_too_small", [](Bytes& b) { Set32(b, kInfo + 0x24, 0x08); }},
        DamageRow{"local_base_path_offset_outside",
                  [](Bytes& b) { Set32(b, kInfo + 16, 0xFFFFFFFF); }},
        DamageRow{"local_base_path_without_terminator",
                  [](Bytes& b) {
                    // Every byte from the path to the end of LinkInfo made non-zero.
                    const std::uint32_t size = b[kInfo] | (b[kInfo + 1] << 8);
                    // The low two bytes of the offset are enough, because the whole link is much
                    // smaller than 64 KiB.
                    const std::uint32_t at = b[kInfo + 16] | (b[kInfo + 17] << 8);
                    // The strings after LinkInfo contain zero bytes, so a search that did not stop
                    // at the end of LinkInfo would find a terminator there and accept the path.
                    for (std::size_t i = kInfo + at; i < kInfo + size; ++i) b[i] = 'x';
                  }},
        DamageRow{"unicode_offset_outside", [](Bytes& b) { Set32(b, kInfo + 28, 0x00010000); }},
        DamageRow{"network_link_too_small",
                  [](Bytes& b) {
                    // Reads where the builder put the network block and then changes the size at
                    // its start. 0x10 is less than the 0x14 bytes of its fixed fields.
                    const std::uint32_t at = b[kInfo + 20] | (b[kInfo + 21] << 8);
                    Set32(b, kInfo + at, 0x10);
                  }},
        DamageRow{"network_link_past_link_info",
                  [](Bytes& b) {
                    const std::uint32_t at = b[kInfo + 20] | (b[kInfo + 21] << 8);
                    // 0x1000 is more than the whole LinkInfo holds, so the block would run out of
                    // it.
                    Set32(b, kInfo + at, 0x1000);
                  }},
        DamageRow{"suffix_offset_outside", [](Bytes& b) { Set32(b, kInfo + 24, 0x1000); }},
        DamageRow{"string_count_past_the_end",
                  [](Bytes& b) {
                    // Bit 6 announces one more string. The count of 0x10 units asks for 32 bytes,
                    // but only two follow.
                    b[0x14] |= 0x40;  // an icon location after the last string
                    b.insert(b.end(), {0x10, 0x00, 'a', 0x00});
                  }},
        DamageRow{"unicode_string_missing_its_last_byte", [](Bytes& b) { b.pop_back(); }}));

TEST(launch_Utf16, UnpairedSurrogatesBecomeReplacementCharacters) {
  // In little-endian order these are 0xD800, 'a' and 0xDC00: a high surrogate with no low one
  // after it, a letter, and a low surrogate with no high one before it.
  const Bytes units = {0x00, 0xD8, 'a', 0x00, 0x00, 0xDC};
  // Each lone surrogate becomes U+FFFD, EF BF BD in UTF-8, and the letter between them is kept.
  // The "a" is a literal of its own because it is a hex digit and would otherwise be read as part
  // of the escape before it.
  EXPECT_EQ(DecodeUtf16Le(units),
            "\xEF\xBF\xBD"
            "a"
            "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kestrane
