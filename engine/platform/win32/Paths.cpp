// Paths on Windows: '\' and '/' both separate, and paths are bytes of the
// ANSI code page, whose double-byte characters may end in the backslash's
// byte.
#include <windows.h>

#include <string_view>

#include "PieceSet.h"

namespace kestrane {

std::size_t LastSeparator(std::string_view path) {
  std::size_t last = std::string_view::npos;
  for (std::size_t i = 0; i < path.size();) {
    const auto c = static_cast<BYTE>(path[i]);
    if (::IsDBCSLeadByte(c) && i + 1 < path.size()) {
      i += 2;
      continue;
    }
    if (c == '\\' || c == '/') last = i;
    ++i;
  }
  return last;
}

}  // namespace kestrane
