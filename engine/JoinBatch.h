// The join batch file: a DOS batch text (code page 932, CR LF line ends)
// that rebuilds BASE.EXT from its pieces with "copy /b" in the current
// directory, after checking that every piece is there.
#pragma once

#include <optional>
#include <string>

namespace kestrane {

// The file's bytes for a set of `count` pieces of `base` with extension
// `ext` (empty: the target name is the base alone), both as the file system
// spells them (CodePage.h, NameToUtf8). Names the command
// interpreter would not take literally are quoted in the command lines and
// escaped in the echo line. Empty when a name has no exact code page 932
// form, is not valid UTF-8, or holds a character no batch file can carry
// (a double quote or a control character).
std::optional<std::string> BuildJoinBatch(const std::string& base, const std::string& ext,
                                          int count);

}  // namespace kestrane
