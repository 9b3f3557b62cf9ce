// The set's manifest BASE.sha256: one line per piece in piece order,
// "<64 lowercase hex digits>  BASE.Dnn" and a line feed, the form that
// `sha256sum -c BASE.sha256` reads in the set's folder. A name holding a
// backslash, a carriage return or a line feed is written as sha256sum writes
// it: the line starts with a backslash, and those are \\, \r and \n.
// `sha256sum -b` writes "<digest> *BASE.Dnn", binary mode, which reads the
// same: the reader takes either.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

inline constexpr std::size_t kMaxManifestSize = std::size_t{1} << 20;
inline constexpr std::size_t kMaxManifestLine = 4096;

struct ManifestEntry {
  std::string digest;   // 64 hexadecimal digits
  std::string name;     // the piece's file name, without folder
  bool binary = false;  // "<digest> *name", as sha256sum -b writes it
};

std::string ManifestText(const std::vector<ManifestEntry>& entries);

// Reads a manifest strictly: at most kMaxManifestSize bytes of lines of at
// most kMaxManifestLine bytes, read as `sha256sum -c` reads them (the last
// may lack its line feed; one carriage return before it is dropped; empty
// lines are skipped), each 64 hex
// digits, a space, a space or '*' and the name (escaped as above when the
// line starts with a backslash) of one of `pieces` (file names without
// folder; ASCII letter case ignored, as the set may have been copied to a
// medium that ignores it), no piece named twice. The result holds one digest
// (lowercase) per piece of `pieces`, empty for a piece the manifest does not
// name; nothing when the manifest breaks any rule.
//
// With `damagedDigests`, a line of that form whose 64 characters before the
// space and the mode are not all hexadecimal digits still gives its piece, the
// digest kDamagedDigest, which no piece has: for a set whose recovery files
// can tell a damaged line from a damaged piece.
std::optional<std::vector<std::string>> ParseManifest(std::string_view text,
                                                      const std::vector<std::string>& pieces,
                                                      bool damagedDigests = false);

inline constexpr char kDamagedDigest[] = "damaged";

// The names of the lines of the form above (digests damaged as for
// ParseManifest or not), in their order; lines of any other form are left
// out.
std::vector<std::string> ManifestNames(std::string_view text);

// `text` without the lines of the form above whose name `drop` says yes to;
// every other byte as it was.
std::string WithoutLines(std::string_view text,
                         const std::function<bool(const std::string& name)>& drop);

// `text` with the digest of each line that names `pieces[i]` (as
// ParseManifest finds them, damaged digests too) replaced by `digests[i]`
// where that is not empty, and a line for each such piece that no line
// names, after the line of the piece before it and of its mode (text mode
// when it is the first); every other byte as it was, each line's mode, the
// other lines and the line ends too.
std::string WithDigests(std::string_view text, const std::vector<std::string>& pieces,
                        const std::vector<std::string>& digests);

// True when `text`, at a manifest's name, is someone else's file of
// checksums: lines of the form above, none of which names one of `pieces`
// (`sha256sum report.doc > report.sha256`), path or not.
bool NamesNoneOf(std::string_view text, const std::vector<std::string>& pieces);

}  // namespace kestrane
