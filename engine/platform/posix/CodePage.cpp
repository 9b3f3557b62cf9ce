/*
 * Converts text between UTF-8 and code page 932 through iconv, giving nullopt when iconv refuses
 * the conversion or the input; file names pass through unchanged in both directions.
 */
#include "CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace kestrane {
namespace {

std::optional<std::string> Convert(const char* to, const char* from, const std::string& in) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::vector<char> chunk(256);
  char* inAt = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  bool ok = true;
  // E2BIG only means the chunk is full: iconv has moved inAt and inLeft past what it converted, so
  // the next pass resumes there.
  while (inLeft > 0) {
    char* outAt = chunk.data();
    std::size_t outLeft = chunk.size();
    std::size_t r = ::iconv(cd, &inAt, &inLeft, &outAt, &outLeft);
    out.append(chunk.data(), chunk.size() - outLeft);
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> ToCodePage932(const std::string& utf8) {
  auto bytes = Convert("CP932", "UTF-8", utf8);
  if (!bytes) return std::nullopt;
  auto back = FromCodePage932(*bytes);
  // Bytes that decode to different text are refused, so a result always converts back to exactly
  // `utf8`.
  if (!back || *back != utf8) return std::nullopt;
  return bytes;
}

std::optional<std::string> FromCodePage932(const std::string& bytes) {
  return Convert("UTF-8", "CP932", bytes);
}

std::optional<std::string> NameToUtf8(const std::string& name) { return name; }

std::optional<std::string> Utf8ToName(const std::string& utf8) { return utf8; }

}  // namespace kestrane
