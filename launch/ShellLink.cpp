/*
 * Decodes the bytes of a shell link into a ShellLink. ParseShellLink walks the structures in file
 * order with a running offset: each one's size tells where the next begins, so a structure that
 * fails ends the whole parse. ReadLinkInfo works on a view cut to its own structure, which makes
 * its inner offsets relative and keeps them inside it. All reads go through Bytes, and stored
 * texts leave as UTF-8 through DecodeAnsiText or DecodeUtf16Le, apart from code-page bytes that
 * can't be converted.
 */
#include "ShellLink.h"

#include <array>
#include <cstddef>
#include <utility>

#include "CodePage.h"

namespace kestrane {
namespace {

// Both the length of the header and the value its first field must hold.
constexpr std::size_t kHeaderSize = 0x4C;
constexpr std::array<unsigned char, 16> kLinkClsid = {
    0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint32_t kLinkInfoHeaderPlain = 0x1C;
constexpr std::uint32_t kLinkInfoHeaderWithUnicode = 0x24;
constexpr std::uint32_t kVolumeIdMinSize = 0x10;
constexpr std::uint32_t kNetworkLinkMinSize = 0x14;
constexpr std::uint32_t kValidDevice = 1u << 0;

// A bounded view of the bytes; every read checks its extent first.
class Bytes {
 public:
  explicit Bytes(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  std::size_t Size() const { return bytes_.size(); }
  bool Holds(std::size_t offset, std::size_t length) const {
    // Subtracting after the first test avoids the wraparound that offset + length could have with
    // huge values from the file.
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  std::optional<std::uint16_t> U16(std::size_t offset) const {
    if (!Holds(offset, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
  }
  std::optional<std::uint32_t> U32(std::size_t offset) const {
    if (!Holds(offset, 4)) return std::nullopt;
    // Widened before shifting: a top byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    return static_cast<std::uint32_t>(bytes_[offset]) |
           (static_cast<std::uint32_t>(bytes_[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes_[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes_[offset + 3]) << 24);
  }
  // Does no check of its own: subspan has undefined behavior outside the view, so callers test
  // Holds first.
  std::span<const unsigned char> Sub(std::size_t offset, std::size_t length) const {
    return bytes_.subspan(offset, length);
  }
  // A NUL-terminated code-page string at `offset`; empty without its terminator.
  std::optional<std::string> AnsiZ(std::size_t offset) const {
    // An offset past the end skips the loop and gives nullopt, the same as a missing terminator.
    for (std::size_t i = offset; i < bytes_.size(); ++i) {
      if (bytes_[i] == 0) {
        return DecodeAnsiText(
            std::string_view(reinterpret_cast<const char*>(bytes_.data()) + offset, i - offset));
      }
    }
    return std::nullopt;
  }
  // A string of UTF-16LE code units ended by a NUL unit at `offset`.
  std::optional<std::string> UnicodeZ(std::size_t offset) const {
    // Steps by whole units from the offset, so the zero high byte of one unit and a zero low byte
    // of the next are not taken for the terminator.
    for (std::size_t i = offset; Holds(i, 2); i += 2) {
      if (bytes_[i] == 0 && bytes_[i + 1] == 0) return DecodeUtf16Le(Sub(offset, i - offset));
    }
    return std::nullopt;
  }

 private:
  std::span<const unsigned char> bytes_;
};

std::string CutAtNul(std::string text) {
  auto nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Replaces `text` by the Unicode string at `offset` of `bytes`, where the
// offset is not 0 (0: the structure holds no Unicode form of it).
bool ReadUnicodeForm(const Bytes& bytes, std::uint32_t offset, std::string& text) {
  if (offset == 0) return true;
  auto unicode = bytes.UnicodeZ(offset);
  if (!unicode) return false;
  text = std::move(*unicode);
  return true;
}

// `base`, then `suffix` after a backslash unless one is already there.
std::string JoinWindowsPath(const std::string& base, const std::string& suffix) {
  // "\\server\share" and "dir" give "\\server\share\dir"; an empty suffix adds no trailing
  // backslash.
  if (suffix.empty() || base.empty() || base.back() == '\\') return base + suffix;
  return base + '\\' + suffix;
}

// The LinkInfo structure at `start` of `file`; false when it does not hold together.
bool ReadLinkInfo(const Bytes& file, std::size_t start, ShellLink& link, std::size_t& end) {
  auto size = file.U32(start);
  // The minimum size makes the unchecked reads of the seven 32-bit fields at offsets 0 to 24 below
  // valid.
  if (!size || *size < kLinkInfoHeaderPlain || !file.Holds(start, *size)) return false;
  const Bytes info(file.Sub(start, *size));
  end = start + *size;

  const std::uint32_t headerSize = *info.U32(4);
  // Sizes between the two forms are refused: 0x20, for one, would have room for only the first of
  // the two Unicode offsets. From 0x24 on, the reads at 28 and 32 are inside the structure.
  if (headerSize < kLinkInfoHeaderPlain ||
      (headerSize > kLinkInfoHeaderPlain && headerSize < kLinkInfoHeaderWithUnicode) ||
      headerSize > *size) {
    return false;
  }
  link.linkInfoFlags = *info.U32(8);
  const std::uint32_t volumeIdOffset = *info.U32(12);
  const std::uint32_t localBasePathOffset = *info.U32(16);
  const std::uint32_t networkLinkOffset = *info.U32(20);
  const std::uint32_t suffixOffset = *info.U32(24);
  const bool withUnicode = headerSize >= kLinkInfoHeaderWithUnicode;

  if (link.linkInfoFlags & kVolumeIdAndLocalBasePath) {
    // Nothing of the volume structure is kept; it is checked only so that a broken one rejects the
    // link.
    auto volumeIdSize = info.U32(volumeIdOffset);
    if (!volumeIdSize || *volumeIdSize < kVolumeIdMinSize ||
        !info.Holds(volumeIdOffset, *volumeIdSize)) {
      return false;
    }
    link.localBasePath = info.AnsiZ(localBasePathOffset);
    if (!link.localBasePath) return false;
    // The code-page form must be readable even when a Unicode form replaces it.
    if (!ReadUnicodeForm(info, withUnicode ? *info.U32(28) : 0, *link.localBasePath)) return false;
  }

  if (link.linkInfoFlags & kCommonNetworkRelativeLinkAndPathSuffix) {
    auto networkSize = info.U32(networkLinkOffset);
    if (!networkSize || *networkSize < kNetworkLinkMinSize ||
        !info.Holds(networkLinkOffset, *networkSize)) {
      return false;
    }
    // The offsets that follow count from the start of this inner structure, not from the LinkInfo.
    const Bytes network(info.Sub(networkLinkOffset, *networkSize));
    const std::uint32_t networkFlags = *network.U32(4);
    const std::uint32_t netNameOffset = *network.U32(8);
    const std::uint32_t deviceNameOffset = *network.U32(12);
    link.netName = network.AnsiZ(netNameOffset);
    if (!link.netName) return false;
    if (networkFlags & kValidDevice) {
      link.deviceName = network.AnsiZ(deviceNameOffset);
      if (!link.deviceName) return false;
    }
    // The Unicode offsets are there exactly when the names start after them.
    if (netNameOffset > kNetworkLinkMinSize) {
      auto netNameUnicode = network.U32(20);
      auto deviceNameUnicode = network.U32(24);
      // Only 0x14 bytes were assured above, so these two fields at 20 and 24 can still be missing.
      if (!netNameUnicode || !deviceNameUnicode) return false;
      if (!ReadUnicodeForm(network, *netNameUnicode, *link.netName)) return false;
      if (link.deviceName && !ReadUnicodeForm(network, *deviceNameUnicode, *link.deviceName)) {
        return false;
      }
    }
  }

  // Read whichever flags are set, so a LinkInfo without a terminated suffix is rejected.
  link.commonPathSuffix = info.AnsiZ(suffixOffset);
  if (!link.commonPathSuffix) return false;
  if (!ReadUnicodeForm(info, withUnicode ? *info.U32(32) : 0, *link.commonPathSuffix)) return false;

  // Joined as stored, with no separator added, unlike the network path.
  if (link.localBasePath) link.localPath = *link.localBasePath + *link.commonPathSuffix;
  if (link.netName) link.networkPath = JoinWindowsPath(*link.netName, *link.commonPathSuffix);
  return true;
}

// One StringData structure at `at`, which moves past it.
std::optional<std::string> ReadStringData(const Bytes& file, std::size_t& at, bool unicode) {
  auto count = file.U16(at);
  if (!count) return std::nullopt;
  // The count is in characters, not bytes: a count of 3 means 6 bytes of UTF-16LE, and `at` then
  // moves by 8 with the count field.
  const std::size_t length = static_cast<std::size_t>(*count) * (unicode ? 2 : 1);
  if (!file.Holds(at + 2, length)) return std::nullopt;
  auto chars = file.Sub(at + 2, length);
  at += 2 + length;
  // UTF-16LE is cut after decoding because its raw bytes hold zeros inside ordinary characters
  // ("A" is 41 00); code-page text can be cut before.
  if (unicode) return CutAtNul(DecodeUtf16Le(chars));
  return DecodeAnsiText(
      CutAtNul(std::string(reinterpret_cast<const char*>(chars.data()), chars.size())));
}

}  // namespace

std::string DecodeAnsiText(std::string_view bytes) {
  std::string raw(bytes);
  bool plain = true;
  for (unsigned char c : raw) plain = plain && c < 0x80;
  // Pure ASCII needs no conversion and skips the code page lookup.
  if (plain) return raw;
  auto decoded = FromCodePage932(raw);
  return decoded ? *decoded : raw;
}

std::string DecodeUtf16Le(std::span<const unsigned char> bytes) {
  std::string out;
  // An odd last byte is ignored.
  const std::size_t units = bytes.size() / 2;
  auto unitAt = [&bytes](std::size_t i) -> char32_t {
    return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    char32_t c = unitAt(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      const char32_t low = unitAt(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment skips
        // the low half, which is already used.
        AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // Surrogates that reach this point have no partner; encoding them as they are would produce
    // invalid UTF-8.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

std::optional<ShellLink> ParseShellLink(std::span<const unsigned char> bytes) {
  const Bytes file(bytes);
  // Once the header is known to be there, the fixed offsets read below need no further checks.
  if (!file.Holds(0, kHeaderSize) || *file.U32(0) != kHeaderSize) return std::nullopt;
  for (std::size_t i = 0; i < kLinkClsid.size(); ++i) {
    if (bytes[4 + i] != kLinkClsid[i]) return std::nullopt;
  }

  ShellLink link;
  link.flags = *file.U32(0x14);
  link.fileAttributes = *file.U32(0x18);
  std::size_t at = kHeaderSize;

  if (link.flags & kHasLinkTargetIdList) {
    auto idListSize = file.U16(at);
    if (!idListSize || !file.Holds(at + 2, *idListSize)) return std::nullopt;
    // The list's size field does not count its own 2 bytes.
    at += 2 + *idListSize;
  }

  if (link.flags & kHasLinkInfo) {
    std::size_t end = 0;
    if (!ReadLinkInfo(file, at, link, end)) return std::nullopt;
    at = end;
  }

  const bool unicode = link.flags & kIsUnicode;
  // This is the order in which the strings lie in the file. They carry no offsets, so each
  // announced one must be read to find the next, and reordering the table would assign texts to
  // the wrong fields.
  const std::pair<std::uint32_t, std::optional<std::string>*> strings[] = {
      {kHasName, &link.name},
      {kHasRelativePath, &link.relativePath},
      {kHasWorkingDir, &link.workingDir},
      {kHasArguments, &link.arguments},
      {kHasIconLocation, &link.iconLocation},
  };
  for (const auto& [flag, field] : strings) {
    if (!(link.flags & flag)) continue;
    *field = ReadStringData(file, at, unicode);
    if (!*field) return std::nullopt;
  }
  return link;
}

}  // namespace kestrane
