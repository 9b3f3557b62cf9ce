/*
 * Turns a path into the names of a piece set's files, and converts the extension and piece count
 * to and from the info text. SplitPath fills a PathTriple, whose name methods all build on its
 * base and go through InDir, so every file lands beside the original. For the way back,
 * ParseInfoText checks the text and JoinedName combines its result with the triple. The functions
 * keep no state between calls.
 */
#include "PieceSet.h"

#include <cctype>
#include <climits>
#include <cstdio>

#include "FileSystem.h"

namespace kestrane {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An extension read from an info file must name a file beside the pieces.
bool SafeExtension(std::string_view ext) {
  if (ext == "." || ext == "..") return false;
  for (char c : ext)
    if (c == '/' || c == '\\') return false;
  return true;
}

// What no info file holds: a control character, or a byte order mark,
// which an editor may put before the text (and anywhere else, in a UTF-8
// name, is a character that shows as nothing).
bool HasControlOrMark(std::string_view text) {
  if (text.find("\xEF\xBB\xBF") != std::string_view::npos) return true;
  // Bytes are taken as unsigned: where char is signed, those of a UTF-8 name would be negative and
  // count as below 0x20.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

std::string PathTriple::InDir(const std::string& name) const {
  if (!hasDir) return name;
  // A separator after a drive prefix would lead to the drive's root instead of its current
  // directory.
  if (driveRelative) return dir + name;
  return dir + separator + name;
}

std::string PathTriple::PieceName(int index) const {
  // Index 4 gives BASE.D04, or in a numbered set with firstNumber 1 and digits 3, BASE.005.
  if (!numbered) return InDir(base + "." + PieceSuffix(index));
  char number[24];
  std::snprintf(number, sizeof number, "%0*d", digits, firstNumber + index);
  return InDir(base + "." + number);
}

std::string PathTriple::InfoName() const { return InDir(base + ".ext"); }

std::string PathTriple::BatchName() const { return InDir(base + ".bat"); }

std::string PathTriple::ManifestName() const { return InDir(base + ".sha256"); }

std::string PathTriple::LockName() const { return InDir(HiddenName(base, ".kestrane.lock")); }

std::string PathTriple::JournalName() const { return InDir(HiddenName(base, ".kestrane.journal")); }

std::string PathTriple::Folder() const {
  if (!hasDir) return ".";
  if (driveRelative) return dir + ".";
  // For "/name" the directory is empty, and the separator alone names the root.
  return dir.empty() ? std::string(1, separator) : dir;
}

PathTriple SplitPath(const std::string& path) {
  PathTriple triple;
  std::string name = path;
  const auto slash = LastSeparator(path);
  if (slash != std::string::npos) {
    triple.hasDir = true;
    triple.dir = path.substr(0, slash);
    triple.separator = path[slash];
    name = path.substr(slash + 1);
  } else if (const std::size_t drive = DriveRelativePrefix(path); drive > 0) {
    triple.hasDir = true;
    triple.driveRelative = true;
    triple.dir = path.substr(0, drive);
    name = path.substr(drive);
  }
  auto dot = name.rfind('.');
  // Only the last dot counts: "a.tar.gz" gives base "a.tar" and extension "gz".
  if (dot != std::string::npos && dot > 0) {
    triple.base = name.substr(0, dot);
    triple.ext = name.substr(dot + 1);
  } else {
    triple.base = name;
  }
  return triple;
}

std::string PieceSuffix(int index) {
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, "D%02d", index);
  return suffix;
}

std::vector<SetMember> SetMembers(const PathTriple& triple, int count, bool withBatch,
                                  bool withManifest) {
  std::vector<SetMember> members;
  for (int i = 0; i < count; ++i) members.push_back({SetFile::Piece, i, triple.PieceName(i)});
  // A numbered set has neither batch nor info file, whatever `withBatch` says.
  if (withBatch && !triple.numbered) members.push_back({SetFile::Batch, 0, triple.BatchName()});
  if (withManifest) members.push_back({SetFile::Manifest, 0, triple.ManifestName()});
  if (!triple.numbered) members.push_back({SetFile::Info, 0, triple.InfoName()});
  return members;
}

bool IsSetExtension(const std::string& ext, int count, bool withBatch, bool withManifest) {
  if (EqualsIgnoringCase(ext, "ext")) return true;
  if (withBatch && EqualsIgnoringCase(ext, "bat")) return true;
  if (withManifest && EqualsIgnoringCase(ext, "sha256")) return true;
  // With a count of 8, "d07" belongs to the set and "D08" does not.
  if (ext.size() == 3 && LowerAscii(ext[0]) == 'd' && IsDigit(ext[1]) && IsDigit(ext[2]))
    return (ext[1] - '0') * 10 + (ext[2] - '0') < count;
  return false;
}

std::string InfoText(const std::string& ext, int count) {
  char digits[8];
  // "txt" and 5 give "txt05"; ParseInfoText splits off the last two characters, so the count must
  // not exceed 99.
  std::snprintf(digits, sizeof digits, "%02d", count);
  return ext + digits;
}

std::optional<InfoContent> ParseInfoText(std::string_view text) {
  if (text.size() > kMaxInfoSize) return std::nullopt;
  // The line end an editor leaves after the one line typed: one, LF or CR LF.
  if (text.ends_with("\r\n"))
    text.remove_suffix(2);
  else if (text.ends_with('\n'))
    text.remove_suffix(1);
  // The size test comes first, as back() needs a character. A second line end is still in the text
  // here and is refused as a control character.
  if (text.size() < 2 || HasControlOrMark(text) || !IsDigit(text.back())) return std::nullopt;
  InfoContent info;
  // A letter before the last digit makes ParseLong give 0, which the range check below refuses.
  info.count = static_cast<int>(ParseLong(std::string(text.substr(text.size() - 2))));
  const std::string_view ext = text.substr(0, text.size() - 2);
  if (info.count < kMinPieces || info.count > kMaxPieces || !SafeExtension(ext))
    return std::nullopt;
  info.ext = std::string(ext);
  return info;
}

std::string JoinedName(const PathTriple& triple, const InfoContent& info) {
  return triple.InDir(info.ext.empty() ? triple.base : triple.base + "." + info.ext);
}

long ParseLong(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    int digit = text[i] - '0';
    // Tested before multiplying, since signed overflow is undefined. With a 32-bit long, 214748364
    // followed by 7 still fits; followed by 8 it saturates.
    if (value > (LONG_MAX - digit) / 10) {
      value = LONG_MAX;
      break;
    }
    value = value * 10 + digit;
  }
  // A negative number saturates at -LONG_MAX, so the negation can't overflow.
  return negative ? -value : value;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

// Only A to Z are folded, whatever the locale; other bytes must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

}  // namespace kestrane
