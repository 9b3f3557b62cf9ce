// The join batch file: a DOS batch text (code page 932, CR LF line ends)
// that rebuilds BASE.EXT from its pieces with "copy /b" in the current
// directory, after checking that every piece is there.
#pragma once

#include <optional>
#include <string>

namespace kestrane {

// The file's bytes for a set of `count` pieces of `base` with extension
// `ext` (empty: the target name is the base alone), both as the file system
// spells them (CodePage.h, NameToUtf8).
//
// A name made only of ASCII letters, digits and . _ - ~ # $ @ ' { } [ ] `
// is written bare. Any other name is written in double quotes, with each %
// doubled, in the "if not exist" and "copy" lines, and reaches the completion
// line through a FOR variable (for /f "eol=: delims=" %%F in ("NAME") do
// echo ...%%F...; for a name with a percent sign, the first letter from F
// on, wrapping after Z, that the name holds in neither case), so that no
// character of it is read as an operator, also when the file is read under
// a code page other than 932.
//
// Empty exactly when `count` is below 1, or when the target name (and so
// the base or the extension):
//   - is not valid UTF-8,
//   - holds a double quote or a control character (U+0000 to U+001F, U+007F,
//     U+0080 to U+009F), or
//   - holds a character with no exact code page 932 form (one that would not
//     convert back to itself, such as the yen sign or an emoji).
std::optional<std::string> BuildJoinBatch(const std::string& base, const std::string& ext,
                                          int count);

}  // namespace kestrane
