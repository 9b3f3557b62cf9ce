#include "JoinBatch.h"

#include <cstring>
#include <vector>

#include "CodePage.h"
#include "PieceSet.h"

namespace kestrane {
namespace {

// A character the command interpreter takes literally wherever it stands in a
// command, under every code page: ASCII letters, digits and a few marks. Any
// other character, and every byte of a non-ASCII one, makes the name quoted.
bool IsPlain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("._-~#$@'{}[]`", c) != nullptr);
}

bool IsPlain(const std::string& name) {
  for (unsigned char c : name)
    if (!IsPlain(c)) return false;
  return true;
}

// The name between double quotes, with each percent sign doubled: inside
// quotes only the percent expansion of batch lines still applies.
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// A name as an argument of "if not exist" and "copy".
std::string Argument(const std::string& name) { return IsPlain(name) ? name : Quoted(name); }

// The FOR variable of the completion line: F, or for a name with a percent
// sign the first letter that the name does not hold in either case, so that
// no part of the name can read as a reference to the variable (Wine's cmd
// looks for references again inside the substituted value).
char ForVariable(const std::string& name) {
  if (name.find('%') == std::string::npos) return 'F';
  for (const char* at = "FGHIJKLMNOPQRSTUVWXYZABCDE"; *at != '\0'; ++at) {
    if (name.find(*at) == std::string::npos &&
        name.find(static_cast<char>(*at - 'A' + 'a')) == std::string::npos)
      return *at;
  }
  return 'F';
}

// The completion line. A plain name is written into the echo text; any other
// reaches echo through the variable of a FOR /F over a quoted string: its
// value is substituted after the line has been parsed, so that no byte of it
// acts as an operator, and a string (unlike a FOR set) is never matched
// against file names. "eol=:" keeps a leading ";" (no Windows name holds a
// colon); "delims=" keeps spaces.
std::string CompletionLine(const std::string& name) {
  if (IsPlain(name)) return "echo ファイルを結合しました。（" + name + "）";
  const std::string variable = std::string("%%") + ForVariable(name);
  return "for /f \"eol=: delims=\" " + variable + " in (" + Quoted(name) +
         ") do echo ファイルを結合しました。（" + variable + "）";
}

// False for a double quote, which cannot be quoted, and for control
// characters: C0, DEL and C1 (U+0080 to U+009F, C2 80 to C2 9F in UTF-8).
bool Carriable(const std::string& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '"') return false;
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> BuildJoinBatch(const std::string& baseName, const std::string& extName,
                                          int count) {
  // The names as the file system spells them, as the program's own text.
  const auto baseText = NameToUtf8(baseName), extText = NameToUtf8(extName);
  if (!baseText || !extText) return std::nullopt;
  const std::string& base = *baseText;
  const std::string& ext = *extText;
  const std::string target = ext.empty() ? base : base + "." + ext;
  if (count < 1 || !Carriable(target)) return std::nullopt;
  std::vector<std::string> pieces;
  for (int i = 0; i < count; ++i) pieces.push_back(base + "." + PieceSuffix(i));

  std::string text;
  auto line = [&text](const std::string& s) { text += s + "\r\n"; };
  line("echo off");
  line("cls");
  line("echo.");
  line("echo ------ Kestrane 結合用バッチファイル ------");
  line("echo.");
  line("");
  for (const auto& piece : pieces) line("if not exist " + Argument(piece) + " goto LABEL_ERR");
  line("");
  line("copy /b " + Argument(pieces[0]) + " " + Argument(target) + " > NUL");
  for (int i = 1; i < count; ++i) {
    line("copy /b " + Argument(target) + "+" + Argument(pieces[i]) + " " + Argument(target) +
         " > NUL");
  }
  line("goto LABEL_OK");
  line("");
  line(":LABEL_OK");
  line("echo.");
  line(CompletionLine(target));
  line("echo.");
  line("goto LABEL_END");
  line("");
  line(":LABEL_ERR");
  line("echo.");
  line("echo エラー！  分割後ファイルが足りません。");
  line("echo.");
  line(":LABEL_END");
  return ToCodePage932(text);
}

}  // namespace kestrane
