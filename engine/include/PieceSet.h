// The piece set: its files' names, the info file's text, and the path rule
// that split and join share.
//
// A split of DIR/BASE.EXT into N pieces writes, all in DIR: the pieces
// BASE.D00 .. BASE.D(N-1), the info file BASE.ext holding EXT followed by N as
// two digits, optionally the join batch file BASE.bat, and optionally the
// manifest BASE.sha256 with each piece's SHA-256 (Manifest.h). A join of that
// set rebuilds DIR/BASE.EXT (DIR/BASE when EXT is empty).
//
// A numbered set, the form other splitters write, is NAME.001, NAME.002 …
// (or NAME.000, NAME.001 … as GNU split -d writes it), with no info file and
// no batch file, and optionally the manifest NAME.sha256; it joins into NAME.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

inline constexpr int kMinPieces = 2;
inline constexpr int kMaxPieces = 99;
inline constexpr int kMaxNumberedPieces = 999;

// The system's own separator of folders and names.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// Directory (without its trailing separator), base name and extension
// (without its dot) of a path.
struct PathTriple {
  std::string dir;
  std::string base;
  std::string ext;
  // False for a path without a separator: the set's names are then bare names
  // beside it, in the current directory.
  bool hasDir = false;
  // What joins `dir` and a name: the separator the path itself used (a
  // "\\?\" path on Windows takes no '/'), else the system's own.
  char separator = kSeparator;
  // Windows: `dir` is a drive alone ("C:", from "C:report.doc"), which
  // stands for that drive's current folder; names follow it directly.
  bool driveRelative = false;
  // A numbered set: the pieces are BASE.nnn, numbered from `firstNumber`
  // with `digits` digits; BASE is the whole name of the file they make.
  bool numbered = false;
  int firstNumber = 1;
  int digits = 3;

  // `name` in the directory of the triple.
  std::string InDir(const std::string& name) const;
  std::string PieceName(int index) const;  // BASE.Dnn, or BASE.nnn numbered
  std::string InfoName() const;            // BASE.ext
  std::string BatchName() const;           // BASE.bat
  std::string ManifestName() const;        // BASE.sha256
  // A hidden file in the directory whose lock one run on this set holds.
  std::string LockName() const;
  // A hidden file in the directory that a commit of the set's files writes
  // first and removes last.
  std::string JournalName() const;
  // The folder as a path the file services take ("." when there is none).
  std::string Folder() const;
};

// Where the last separator of a path stands; npos when there is none. On
// Linux '/'; on Windows '\\' or '/' of a path in the ANSI code page, with
// double-byte characters stepped over whole (the second byte of 表 or ソ in
// code page 932 is the backslash's code).
std::size_t LastSeparator(std::string_view path);

// Windows: the length of a drive prefix without a separator after it ("C:"
// of "C:report.doc" or of "C:" alone), which names that drive's current
// folder; 0 for any other path, and always on Linux, where "C:" is a name.
std::size_t DriveRelativePrefix(std::string_view path);

// Splits at the last separator and at the last dot of the name. A dot that is
// the name's first character does not start an extension (.profile keeps its
// whole text as the base name). A name without a dot has an empty extension.
PathTriple SplitPath(const std::string& path);

// "Dnn" for a piece number.
std::string PieceSuffix(int index);

// The files of a set, in the order a split puts them in place: the pieces
// from D00 up, then the batch file and the manifest when there are, the info
// file last, so that a set whose info file is there is whole.
enum class SetFile { Piece, Batch, Manifest, Info };
struct SetMember {
  SetFile kind;
  int index;  // the piece number; 0 for the other files
  std::string path;
};
// A numbered set has neither batch file nor info file.
std::vector<SetMember> SetMembers(const PathTriple& triple, int count, bool withBatch,
                                  bool withManifest);

// True when `ext` is one of the set's own extensions, letter case ignored:
// "ext", "bat" when `withBatch`, "sha256" when `withManifest`, or D followed
// by the two digits of a piece number below `count`.
bool IsSetExtension(const std::string& ext, int count, bool withBatch, bool withManifest);

// The info file's content: the extension, then the count as two digits.
std::string InfoText(const std::string& ext, int count);

struct InfoContent {
  std::string ext;  // empty: the source had no extension
  int count = 0;    // kMinPieces to kMaxPieces
};
// An info file longer than this is not one.
inline constexpr std::size_t kMaxInfoSize = 4096;
// Reads an info file's content strictly: at most kMaxInfoSize bytes, less
// one line end (LF or CR LF) at the end, as a file edited by hand has; no
// other control character and no byte order mark anywhere; the last two
// characters, read as atol reads them, the last a digit, give a count of
// 2 to 99; the characters before them are an extension that names a file
// beside the pieces (no separator, not "." or ".."). Empty for anything
// else. What InfoText writes reads back as it was.
std::optional<InfoContent> ParseInfoText(std::string_view text);

// The joined file's path for a set of `triple` with `info`.
std::string JoinedName(const PathTriple& triple, const InfoContent& info);

// The C library's atol, saturating instead of overflowing: leading white
// space and one sign, then digits up to the first other character; no digits
// give 0.
long ParseLong(const std::string& text);

// ASCII letters compared without regard to case; every other byte exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// `text` with its ASCII capitals in lower case; every other byte as it is.
std::string LowerAscii(std::string_view text);

}  // namespace kestrane
