#include "JoinBatch.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "PieceSet.h"

namespace kestrane {
namespace {

std::optional<std::string> Convert(const char* to, const char* from, const std::string& in) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::vector<char> chunk(256);
  char* inAt = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  bool ok = true;
  while (inLeft > 0) {
    char* outAt = chunk.data();
    std::size_t outLeft = chunk.size();
    std::size_t r = ::iconv(cd, &inAt, &inLeft, &outAt, &outLeft);
    out.append(chunk.data(), chunk.size() - outLeft);
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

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

std::optional<std::string> ToCodePage932(const std::string& utf8) {
  auto bytes = Convert("CP932", "UTF-8", utf8);
  if (!bytes) return std::nullopt;
  auto back = FromCodePage932(*bytes);
  if (!back || *back != utf8) return std::nullopt;
  return bytes;
}

std::optional<std::string> FromCodePage932(const std::string& bytes) {
  return Convert("UTF-8", "CP932", bytes);
}

std::optional<std::string> BuildJoinBatch(const std::string& base, const std::string& ext,
                                          int count) {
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
