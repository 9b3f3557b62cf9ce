// Builds shell-link (.lnk) files byte by byte, as Microsoft's description of
// the format, [MS-SHLLINK], lays them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrane::test {

// What goes into a built link. Texts for the code-page forms are raw bytes;
// texts for the Unicode forms are UTF-8 and are written as UTF-16LE.
struct LinkFields {
  std::uint32_t extraFlags = 0;  // LinkFlags bits besides those the fields imply
  std::optional<std::vector<unsigned char>> idList = {};  // the IDList bytes (not checked)

  // LinkInfo, present when any of these is set.
  std::optional<std::string> localBasePath = {};         // code page bytes
  std::optional<std::string> localBasePathUnicode = {};  // with it: a header of 0x24 bytes
  std::string commonPathSuffix = {};                     // code page bytes
  std::optional<std::string> commonPathSuffixUnicode = {};
  std::optional<std::string> netName = {};  // code page bytes
  std::optional<std::string> deviceName = {};

  // StringData; written in UTF-16LE when `unicode`, else as given.
  bool unicode = false;
  std::optional<std::string> name = {};
  std::optional<std::string> relativePath = {};
  std::optional<std::string> workingDir = {};
  std::optional<std::string> arguments = {};
  std::optional<std::string> iconLocation = {};

  bool terminalBlock = false;  // ends the file with an empty ExtraData terminal block
};

std::vector<unsigned char> BuildLink(const LinkFields& link);

// Where the LinkInfo of a link built without an IDList starts.
inline constexpr std::size_t kLinkInfoStart = 0x4C;

std::u16string Utf16(const std::string& utf8);

}  // namespace kestrane::test
