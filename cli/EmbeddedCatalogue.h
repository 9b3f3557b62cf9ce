// The English catalogue (po/en.po compiled by msgfmt) inside the Windows
// program, which ships no files beside itself (cmake/EmbedCatalogue.cmake
// writes the bytes).
#pragma once

#include <cstddef>

namespace kestrane {

extern const char kEnglishCatalogue[];
extern const std::size_t kEnglishCatalogueSize;

}  // namespace kestrane
