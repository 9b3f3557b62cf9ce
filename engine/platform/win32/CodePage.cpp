// The conversions of CodePage.h on Windows' own tables, through UTF-16.
#include "CodePage.h"

#include <windows.h>

namespace kestrane {
namespace {

// Converts text between UTF-8, code page 932 and the ANSI code page by way of UTF-16: ToWide
// decodes strictly, FromWide encodes, and a failed step gives nullopt. Conversions into a legacy
// code page, in ToCodePage932 and WideToAnsi, are also decoded again and compared, so bytes come
// back only if they stand for the same text.
constexpr UINT kCodePage932 = 932;

std::optional<std::wstring> ToWide(UINT codePage, const std::string& bytes) {
  // The API treats a length of 0 as an error, so empty text is answered here and a result of 0
  // below can only mean failure.
  if (bytes.empty()) return std::wstring();
  const int length = static_cast<int>(bytes.size());
  // This call only measures. Given an explicit length, it counts no terminating null, so the
  // result is exactly the string's size.
  const int wide =
      ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (wide <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(wide), L'\0');
  if (::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, out.data(),
                            wide) != wide)
    return std::nullopt;
  return out;
}

// `exact`: fail where a character has no form in the code page, instead of
// putting a look-alike or the default character in its place.
std::optional<std::string> FromWide(UINT codePage, const std::wstring& wide, bool exact) {
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  const DWORD flags = exact ? WC_NO_BEST_FIT_CHARS : 0;
  BOOL usedDefault = FALSE;
  // CP_UTF8 takes neither the flag nor the default-character report.
  BOOL* reportDefault = codePage == CP_UTF8 ? nullptr : &usedDefault;
  const int bytes = ::WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr,
                                          reportDefault);
  if (bytes <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<std::size_t>(bytes), '\0');
  if (::WideCharToMultiByte(codePage, flags, wide.data(), length, out.data(), bytes, nullptr,
                            reportDefault) != bytes ||
      usedDefault)
    return std::nullopt;
  return out;
}

// For example あ, E3 81 82 in UTF-8, becomes the single UTF-16 unit 3042 and then 82 A0 in code
// page 932.
std::optional<std::string> Convert(UINT to, UINT from, const std::string& in, bool exact) {
  auto wide = ToWide(from, in);
  if (!wide) return std::nullopt;
  return FromWide(to, *wide, exact);
}

}  // namespace

std::optional<std::string> ToCodePage932(const std::string& utf8) {
  auto bytes = Convert(kCodePage932, CP_UTF8, utf8, true);
  if (!bytes) return std::nullopt;
  // Catches a character that the table encodes without complaint but decodes to a different one.
  auto back = FromCodePage932(*bytes);
  if (!back || *back != utf8) return std::nullopt;
  return bytes;
}

std::optional<std::string> FromCodePage932(const std::string& bytes) {
  // `exact` has to stay false: its flag would make the encoding to UTF-8 fail.
  return Convert(CP_UTF8, kCodePage932, bytes, false);
}

std::optional<std::string> NameToUtf8(const std::string& name) {
  return Convert(CP_UTF8, CP_ACP, name, false);
}

std::optional<std::string> Utf8ToName(const std::string& utf8) {
  auto wide = ToWide(CP_UTF8, utf8);
  if (!wide) return std::nullopt;
  return WideToAnsi(*wide);
}

std::optional<std::string> WideToAnsi(const std::wstring& wide) {
  auto bytes = FromWide(CP_ACP, wide, true);
  if (!bytes) return std::nullopt;
  // Back again to the same characters, or the name is not this one.
  auto back = ToWide(CP_ACP, *bytes);
  if (!back || *back != wide) return std::nullopt;
  return bytes;
}

std::optional<std::string> WideToUtf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  // With this flag an unpaired surrogate, which a Windows file name may contain, fails the call
  // instead of turning into U+FFFD.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length,
                                          nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(bytes), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, out.data(), bytes,
                            nullptr, nullptr) != bytes)
    return std::nullopt;
  return out;
}

bool AnsiIsJapanese() { return ::GetACP() == kCodePage932; }

}  // namespace kestrane
