// The help file as the Win32 help window shows it: an edit box shows text
// only, so an HTML help file is laid out as plain text first.
#pragma once

#include <string>

namespace kestrane::win32 {

// `text` (UTF-8) as it reads on the screen: for an HTML document (one that
// starts with "<!DOCTYPE html" or "<html", letter case ignored) its body's
// text, headings and paragraphs set apart by blank lines, list items on
// lines of their own with "・ " or their number, line breaks where <br> is,
// the usual character references decoded, and runs of white space folded to
// one space as a browser folds them; the head, scripts and styles are left
// out. Any other text comes back as it is. Lines end in "\n".
std::string HelpText(const std::string& text);

}  // namespace kestrane::win32
