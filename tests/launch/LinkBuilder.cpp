/*
 * Turns a LinkFields value into the bytes of a shell link, so that tests can feed a reader input
 * whose content they know. BuildLink writes the fixed header with the flag bits, then the optional
 * parts in the order the format demands. The LinkInfo part is built in a buffer of its own, so
 * that a position in that buffer is already the offset the format stores. Sizes and offsets that
 * are not known yet start as zero and are overwritten later, with numbers stored low byte first.
 */
#include "LinkBuilder.h"

#include <array>

namespace kestrane::test {
namespace {

using Bytes = std::vector<unsigned char>;

// Keeps the low 16 bits and drops the rest without notice: 0x1234 is written as 0x34 0x12.
void Put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(Bytes& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// Overwrites four bytes that must already be there; it does not grow the buffer.
void Set32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutBytes(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
void PutAnsiZ(Bytes& out, const std::string& s) {
  PutBytes(out, s);
  out.push_back(0);
}
void PutUnicodeZ(Bytes& out, const std::string& utf8) {
  for (char16_t c : Utf16(utf8)) Put16(out, c);
  Put16(out, 0);
}

Bytes LinkInfo(const LinkFields& link) {
  const bool local = link.localBasePath.has_value();
  const bool network = link.netName.has_value();
  const bool unicode = link.localBasePathUnicode || link.commonPathSuffixUnicode;
  // The longer header has room for two more offsets, at 28 and 32. They are written below only
  // when a Unicode field is set, which is also what selects this size.
  const std::uint32_t headerSize = unicode ? 0x24 : 0x1C;

  // The header starts as zeros, so the offset of a part that is left out stays 0.
  Bytes out(headerSize, 0);
  Set32(out, 4, headerSize);
  Set32(out, 8, (local ? 1u : 0u) | (network ? 2u : 0u));
  if (local) {
    Set32(out, 12, static_cast<std::uint32_t>(out.size()));
    // VolumeID: size, drive type (fixed), serial number, label offset, empty label.
    Put32(out, 0x11);
    Put32(out, 3);
    Put32(out, 0x1234ABCD);
    // The label follows the four 4-byte fields, at 0x10, and is a single NUL, which gives the size
    // 0x11 above.
    Put32(out, 0x10);
    out.push_back(0);
    Set32(out, 16, static_cast<std::uint32_t>(out.size()));
    PutAnsiZ(out, *link.localBasePath);
  }
  if (network) {
    // Offsets inside the network block count from its own start, not from that of LinkInfo.
    const std::size_t start = out.size();
    Set32(out, 20, static_cast<std::uint32_t>(start));
    Put32(out, 0);  // size, set below
    Put32(out, link.deviceName ? 1u : 0u);
    // The share name follows the five 4-byte fields, at 0x14.
    Put32(out, 0x14);
    Put32(out, 0);  // device name offset, set below
    Put32(out, 0);
    PutAnsiZ(out, *link.netName);
    if (link.deviceName) {
      // For "\\server\share", 14 characters and a NUL after 0x14, the device name is at 0x23.
      Set32(out, start + 12, static_cast<std::uint32_t>(out.size() - start));
      PutAnsiZ(out, *link.deviceName);
    }
    Set32(out, start, static_cast<std::uint32_t>(out.size() - start));
  }
  // Written even when the suffix is empty; it is then a lone NUL.
  Set32(out, 24, static_cast<std::uint32_t>(out.size()));
  PutAnsiZ(out, link.commonPathSuffix);
  if (link.localBasePathUnicode) {
    Set32(out, 28, static_cast<std::uint32_t>(out.size()));
    PutUnicodeZ(out, *link.localBasePathUnicode);
  }
  if (link.commonPathSuffixUnicode) {
    Set32(out, 32, static_cast<std::uint32_t>(out.size()));
    PutUnicodeZ(out, *link.commonPathSuffixUnicode);
  }
  Set32(out, 0, static_cast<std::uint32_t>(out.size()));
  return out;
}

// The count is in UTF-16 units or in bytes, depending on the form, and no terminator follows.
void PutStringData(Bytes& out, const std::string& text, bool unicode) {
  if (unicode) {
    const std::u16string units = Utf16(text);
    Put16(out, static_cast<std::uint32_t>(units.size()));
    for (char16_t c : units) Put16(out, c);
  } else {
    Put16(out, static_cast<std::uint32_t>(text.size()));
    PutBytes(out, text);
  }
}

}  // namespace

// Expects well-formed UTF-8. U+20BB7 less 0x10000 is 0x10BB7, which splits into 0xD842 and 0xDFB7.
std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t code = length == 1   ? c
                    : length == 2 ? (c & 0x1F)
                    : length == 3 ? (c & 0x0F)
                                  : (c & 0x07);
    for (int k = 1; k < length; ++k)
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

Bytes BuildLink(const LinkFields& link) {
  // A suffix or a Unicode path alone does not produce a LinkInfo.
  const bool linkInfo = link.localBasePath || link.netName;
  std::uint32_t flags = link.extraFlags;
  if (link.idList) flags |= 1u << 0;
  if (linkInfo) flags |= 1u << 1;
  if (link.name) flags |= 1u << 2;
  if (link.relativePath) flags |= 1u << 3;
  if (link.workingDir) flags |= 1u << 4;
  if (link.arguments) flags |= 1u << 5;
  if (link.iconLocation) flags |= 1u << 6;
  if (link.unicode) flags |= 1u << 7;

  // ShellLinkHeader: HeaderSize, LinkCLSID, LinkFlags, FileAttributes, three
  // FILETIMEs, FileSize, IconIndex, ShowCommand, HotKey and the reserved fields.
  Bytes out;
  Put32(out, 0x4C);
  const std::array<unsigned char, 16> clsid = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  out.insert(out.end(), clsid.begin(), clsid.end());
  Put32(out, flags);
  Put32(out, 0x20);  // FILE_ATTRIBUTE_ARCHIVE
  // Six 32-bit zeros fill the three 8-byte times.
  for (int i = 0; i < 6; ++i) Put32(out, 0);
  Put32(out, 1234);
  Put32(out, 0);
  Put32(out, 1);  // SW_SHOWNORMAL
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, 0);
  Put32(out, 0);

  if (link.idList) {
    Put16(out, static_cast<std::uint32_t>(link.idList->size()));
    out.insert(out.end(), link.idList->begin(), link.idList->end());
  }
  if (linkInfo) {
    const Bytes info = LinkInfo(link);
    out.insert(out.end(), info.begin(), info.end());
  }
  // The strings carry no tags: a reader tells them apart by flag bits 2 to 6, so this order must
  // match those bits.
  for (const auto* text :
       {&link.name, &link.relativePath, &link.workingDir, &link.arguments, &link.iconLocation}) {
    if (*text) PutStringData(out, **text, link.unicode);
  }
  if (link.terminalBlock) Put32(out, 0);
  return out;
}

}  // namespace kestrane::test
