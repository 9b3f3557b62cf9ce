// Names of the files of a piece set, and the path rule that split and join share.
//
// A split of DIR/BASE.EXT into N pieces writes, all in DIR: the pieces
// BASE.D00 .. BASE.D(N-1), the info file BASE.ext holding EXT followed by N as
// two digits, and optionally the join batch file BASE.bat.
#pragma once

#include <cstdint>
#include <string>

namespace kestrane {

inline constexpr int kMinPieces = 2;
inline constexpr int kMaxPieces = 99;

// Directory (without its trailing separator), base name and extension
// (without its dot) of a path.
struct PathTriple {
  std::string dir;
  std::string base;
  std::string ext;
  // False for a path without a separator: the set's names are then bare names
  // beside it, in the current directory.
  bool hasDir = false;

  // `name` in the directory of the triple.
  std::string InDir(const std::string& name) const;
  std::string PieceName(int index) const;  // BASE.Dnn
  std::string InfoName() const;            // BASE.ext
  std::string BatchName() const;           // BASE.bat
};

// Splits at the last separator and at the last dot of the name. A dot that is
// the name's first character does not start an extension (.profile keeps its
// whole text as the base name). A name without a dot has an empty extension.
PathTriple SplitPath(const std::string& path);

// "Dnn" for a piece number.
std::string PieceSuffix(int index);

// True when `ext` is one of the set's own extensions, letter case ignored:
// "ext", "bat" when `withBatch`, or D followed by the two digits of a piece
// number below `count`.
bool IsSetExtension(const std::string& ext, int count, bool withBatch);

// The C library's atol, saturating instead of overflowing: leading white
// space and one sign, then digits up to the first other character; no digits
// give 0.
long ParseLong(const std::string& text);

}  // namespace kestrane
