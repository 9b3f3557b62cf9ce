// Conversions between UTF-8, the program's own text, and code page 932
// (Microsoft's Shift-JIS), the text of batch files and of shortcut files.
#pragma once

#include <optional>
#include <string>

namespace kestrane {

// UTF-8 to code page 932, accepted only when the bytes convert back to the
// same text.
std::optional<std::string> ToCodePage932(const std::string& utf8);
// Code page 932 to UTF-8; empty when the bytes are not valid code page 932.
std::optional<std::string> FromCodePage932(const std::string& bytes);

// A file name as the program's own text (UTF-8), for messages and for the
// batch file. Linux names are taken as they are; Windows names are bytes of
// the ANSI code page and are converted (empty when they are not valid there).
std::optional<std::string> NameToUtf8(const std::string& name);
// The other way: a name written as UTF-8 (as in PAR2 files) as the system
// names the file; on Windows empty where the ANSI code page has no exact
// form for it.
std::optional<std::string> Utf8ToName(const std::string& utf8);

#ifdef _WIN32
// Windows only: UTF-16 (the system's own names, the command line) in the
// ANSI code page, the engine's names, character for character; empty where
// a character has no exact form there (no look-alike in its place: "é" as
// "e" would name another file).
std::optional<std::string> WideToAnsi(const std::wstring& wide);
// Windows only: UTF-16 as the program's own text (UTF-8); empty for text
// that is not valid UTF-16.
std::optional<std::string> WideToUtf8(const std::wstring& wide);
// Windows only: whether the ANSI code page is Japanese (932), as on a
// Japanese Windows.
bool AnsiIsJapanese();
#endif

}  // namespace kestrane
