#include "JoinBatch.h"

#include <cstring>
#include <vector>

#include "CodePage.h"
#include "PieceSet.h"

namespace kestrane {
namespace {

// Characters that make the command interpreter read a name as something
// other than the name.
bool IsSpecial(char c) { return std::strchr(" &|<>^(),;=%!\"", c) != nullptr && c != '\0'; }

bool NeedsQuotes(const std::string& name) {
  for (char c : name)
    if (IsSpecial(c)) return true;
  return false;
}

// A name as an argument of "if not exist" and "copy".
std::string Argument(const std::string& name) {
  if (!NeedsQuotes(name)) return name;
  std::string out = "\"";
  for (char c : name) {
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// A name inside the echo line.
std::string Echoed(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (c != ' ' && IsSpecial(c)) out += '^';
    out += c;
  }
  return out;
}

bool Carriable(const std::string& name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '"') return false;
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
  line("echo ファイルを結合しました。（" + Echoed(target) + "）");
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
