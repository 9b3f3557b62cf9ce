// Paths on Linux: '/' is the only separator, and no byte of a multibyte
// character can be mistaken for it.
#include <string_view>

#include "PieceSet.h"

namespace kestrane {

std::size_t LastSeparator(std::string_view path) { return path.rfind('/'); }

std::size_t DriveRelativePrefix(std::string_view) { return 0; }

}  // namespace kestrane
