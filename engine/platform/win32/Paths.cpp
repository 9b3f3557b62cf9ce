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

std::size_t DriveRelativePrefix(std::string_view path) {
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!drive || (path.size() > 2 && (path[2] == '\\' || path[2] == '/'))) return 0;
  return 2;
}

}  // namespace kestrane
