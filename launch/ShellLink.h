// A reader of Windows shell-link (.lnk) files, after Microsoft's published
// description of the format, [MS-SHLLINK] "Shell Link (.LNK) Binary File
// Format": the ShellLinkHeader, the LinkTargetIDList (skipped), the LinkInfo
// and the StringData. ExtraData blocks are not read.
//
// The reader is a pure function over bytes: it opens no file and reads
// nothing outside the span it is given, whatever the span holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrane {

// LinkFlags bits of the header.
inline constexpr std::uint32_t kHasLinkTargetIdList = 1u << 0;
inline constexpr std::uint32_t kHasLinkInfo = 1u << 1;
inline constexpr std::uint32_t kHasName = 1u << 2;
inline constexpr std::uint32_t kHasRelativePath = 1u << 3;
inline constexpr std::uint32_t kHasWorkingDir = 1u << 4;
inline constexpr std::uint32_t kHasArguments = 1u << 5;
inline constexpr std::uint32_t kHasIconLocation = 1u << 6;
inline constexpr std::uint32_t kIsUnicode = 1u << 7;
inline constexpr std::uint32_t kForceNoLinkInfo = 1u << 8;

// LinkInfoFlags bits.
inline constexpr std::uint32_t kVolumeIdAndLocalBasePath = 1u << 0;
inline constexpr std::uint32_t kCommonNetworkRelativeLinkAndPathSuffix = 1u << 1;

// What a shell link says about its target. Every text is UTF-8 with the
// separators of the link (backslashes) kept. A text stored as UTF-16LE is
// converted; one stored in a code page is read as code page 932 and, where
// its bytes are not valid code page 932, kept byte for byte. A text ends at
// its first NUL character. A field is empty when the link does not hold it.
struct ShellLink {
  std::uint32_t flags = 0;           // LinkFlags
  std::uint32_t fileAttributes = 0;  // of the target, as recorded
  std::uint32_t linkInfoFlags = 0;   // 0 without a LinkInfo

  // From the LinkInfo. The Unicode forms are taken where the link holds them.
  std::optional<std::string> localBasePath;
  std::optional<std::string> commonPathSuffix;
  std::optional<std::string> netName;     // the UNC share, \\server\share
  std::optional<std::string> deviceName;  // the drive letter it was mapped to, Z:
  // localBasePath followed by commonPathSuffix.
  std::optional<std::string> localPath;
  // netName, a backslash, then commonPathSuffix (when not empty).
  std::optional<std::string> networkPath;

  // From the StringData.
  std::optional<std::string> name;
  std::optional<std::string> relativePath;
  std::optional<std::string> workingDir;
  std::optional<std::string> arguments;
  std::optional<std::string> iconLocation;

  bool operator==(const ShellLink&) const = default;
};

// Reads a shell link. Empty when the bytes are not one: a header that is not
// 0x4C bytes long or does not carry the shell link class identifier
// 00021401-0000-0000-C000-000000000046, or any structure that the flags
// announce and that is cut short or does not hold together (a size or an
// offset outside its bounds, a string without its terminator). Bytes after
// the last StringData are not examined.
std::optional<ShellLink> ParseShellLink(std::span<const unsigned char> bytes);

// A text stored in a code page: code page 932 where the bytes are valid code
// page 932 (so a backslash byte inside a double-byte character stays part of
// it), else the bytes unchanged.
std::string DecodeAnsiText(std::string_view bytes);

// UTF-16LE code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string DecodeUtf16Le(std::span<const unsigned char> bytes);

}  // namespace kestrane
