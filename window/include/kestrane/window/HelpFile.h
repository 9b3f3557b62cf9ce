// What the help viewer shows for a help file: the file's text, or the
// viewer's own message when the file is missing, unreadable or not text.
#pragma once

#include <cstddef>
#include <string>

#include "FileSystem.h"

namespace kestrane::window {

// Larger files are not help files the viewer is meant for.
inline constexpr std::size_t kLargestHelpFile = 8 * 1024 * 1024;

struct HelpFile {
  std::string text;   // the file's UTF-8 text, when it is shown
  std::string error;  // the message the viewer shows instead; empty when the file is shown
};

// Reads the help file at `path` through `files`: missing (nothing at the
// name, a link followed), unreadable (a folder, larger than kLargestHelpFile, or an open or
// read that fails) or not text (not UTF-8, or holding a NUL byte) gives the
// message naming the path, and no text. A leading byte-order mark is
// dropped. Nothing is written.
HelpFile ReadHelpFile(FileSystem& files, const std::string& path);

}  // namespace kestrane::window
