/*
 * Loads a help file whole into memory and returns either its text or a message saying why it was
 * refused. ReadHelpFile goes from folder to entry to open file, where a true result from a file
 * service means failure, then reads the bytes and accepts them only as UTF-8 without NUL bytes.
 */
#include "kestrane/window/HelpFile.h"

#include "Messages.h"
#include "PieceSet.h"
#include "kestrane/window/WindowTexts.h"

namespace kestrane::window {
namespace {

// Whether `text` is well-formed UTF-8: no stray continuation byte, no
// overlong form, no surrogate, nothing above U+10FFFF.
bool IsUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned minimum = 0;
    unsigned code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E3 81 82 goes from 3 to C1 to 3042.
      code = (code << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms the lead byte lets through: E0 80 80 gives 0, below
    // 0x800.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

HelpFile Refused(const char* pattern, const std::string& path) {
  return {{}, Format(Tr(pattern), path)};
}

}  // namespace

HelpFile ReadHelpFile(FileSystem& files, const std::string& path) {
  // The file services name an entry by its name in an open folder.
  const PathTriple triple = SplitPath(path);
  const std::size_t separator = LastSeparator(path);
  const std::string name = separator != std::string::npos ? path.substr(separator + 1)
                                                          : path.substr(DriveRelativePrefix(path));
  Folder folder;
  if (files.OpenFolder(triple.Folder(), folder)) return Refused(text::kHelpMissing, path);
  FileInfo info;
  if (name.empty() || files.StatAt(folder, name, info)) return Refused(text::kHelpMissing, path);
  File file;
  // The size is bounded before the open and again after it, since OpenRead is handed info too and
  // the buffer below is sized from it.
  if (info.folder || info.size > kLargestHelpFile || files.OpenRead(folder, name, file, &info) ||
      !info.regular || info.size > kLargestHelpFile)
    return Refused(text::kHelpUnreadable, path);
  std::string text(static_cast<std::size_t>(info.size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    std::size_t got = 0;
    if (files.ReadAt(file, done, text.data() + done, text.size() - done, got))
      return Refused(text::kHelpUnreadable, path);
    // A file that ends early is no error; the text is cut to what was read.
    if (got == 0) break;
    done += got;
  }
  text.resize(done);
  if (text.find('\0') != std::string::npos || !IsUtf8(text))
    return Refused(text::kHelpNotText, path);
  // A byte-order mark says UTF-8; it is not part of the text.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return {text, {}};
}

}  // namespace kestrane::window
