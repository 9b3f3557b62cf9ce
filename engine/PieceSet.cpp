#include "PieceSet.h"

#include <cctype>
#include <climits>
#include <cstdio>

namespace kestrane {

std::string PathTriple::InDir(const std::string& name) const {
  return hasDir ? dir + "/" + name : name;
}

std::string PathTriple::PieceName(int index) const {
  return InDir(base + "." + PieceSuffix(index));
}

std::string PathTriple::InfoName() const { return InDir(base + ".ext"); }

std::string PathTriple::BatchName() const { return InDir(base + ".bat"); }

PathTriple SplitPath(const std::string& path) {
  PathTriple triple;
  std::string name = path;
  if (auto slash = path.rfind('/'); slash != std::string::npos) {
    triple.hasDir = true;
    triple.dir = path.substr(0, slash);
    name = path.substr(slash + 1);
  }
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    triple.base = name.substr(0, dot);
    triple.ext = name.substr(dot + 1);
  } else {
    triple.base = name;
  }
  return triple;
}

std::string PieceSuffix(int index) {
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, "D%02d", index);
  return suffix;
}

bool IsSetExtension(const std::string& ext, int count, bool withBatch) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string e = lower(ext);
  if (e == "ext") return true;
  if (withBatch && e == "bat") return true;
  if (e.size() == 3 && e[0] == 'd' && std::isdigit(static_cast<unsigned char>(e[1])) &&
      std::isdigit(static_cast<unsigned char>(e[2]))) {
    return (e[1] - '0') * 10 + (e[2] - '0') < count;
  }
  return false;
}

long ParseLong(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    int digit = text[i] - '0';
    if (value > (LONG_MAX - digit) / 10) {
      value = LONG_MAX;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

}  // namespace kestrane
