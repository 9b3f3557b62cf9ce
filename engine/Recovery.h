// The set's PAR2 recovery files (BASE.par2 and BASE.volA+B.par2 beside the
// pieces): their names, whether one is this program's, their lines in the
// manifest, and the rebuilt pieces a join reads instead of lost ones.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FileSystem.h"
#include "PieceSet.h"
#include "par2/Par2.h"

namespace kestrane::recovery {

// The name the set's PAR2 files start with: BASE for a set of ours, NAME
// for a numbered set, as a path of the set's folder.
inline std::string BasePath(const PathTriple& triple) { return triple.InDir(triple.base); }

// Whether `entry` is BASE.par2 or BASE.volA+B.par2 (A and B digits) for the
// base `base` (an entry name, in the case the folder has it); ".par2" and
// "vol" in any letter case.
bool IsSetPar2Name(const std::string& base, const std::string& entry);

// The entries of `folder` that are PAR2 files of `base`, the index first
// (BASE.par2, else one in another case of its extension).
std::vector<std::string> FindPar2Files(FileSystem& files, const Folder& folder,
                                       const std::string& base);

// Whether the regular file `entry` ends with the creator packet this
// program writes into each of its PAR2 files.
bool WrittenByUs(FileSystem& files, const Folder& folder, const std::string& entry);

// The manifest's text without the lines that list PAR2 files of `base`,
// in any letter case (the manifest keeps the names it was written with when
// the files are renamed); every other byte as it was.
std::string WithoutPar2Lines(std::string_view text, const std::string& base);

// How many recovery slices a split of `count` pieces writes for `pieces`
// pieces' worth, or `percent` percent of the set: at least one, at most
// one per piece.
int RecoverySlices(int count, int pieces, int percent);

// How a split's recovery files cut the set into slices.
struct Layout {
  std::uint64_t sliceSize = 4;
  std::uint32_t slicesPerPiece = 1;  // of the largest piece
  std::uint32_t recoverySlices = 0;
};

// Slices per piece when the user names none: small enough that a flipped
// byte, a bad sector or a cut piece costs a thirty-second of a piece, not
// a whole one, and few enough that coding stays quick.
inline constexpr int kDefaultSlicesPerPiece = 32;

// The layout for `pieces` pieces of at most `largest` bytes, beside
// `others` small files of the set that PAR2 protects too, that rebuilds any
// `piecesWorth` whole pieces: each piece in at most `slicesPerPiece`
// slices (0: kDefaultSlicesPerPiece, fewer where a set's slices would pass
// PAR2's limit or the recovery slices 1024), that many recovery slices
// for each piece's worth, and one more for each small file.
Layout LayoutFor(std::uint64_t largest, int pieces, int others, int piecesWorth,
                 int slicesPerPiece);

// Most slices per piece a user may ask for, for `pieces` pieces beside
// `others` small files.
int MostSlicesPerPiece(int pieces, int others);

}  // namespace kestrane::recovery
