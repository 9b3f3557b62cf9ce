#include "ConsoleText.h"

#include <windows.h>

#include <algorithm>

namespace kestrane {
namespace {

std::wstring Widen(const std::string& text, UINT codePage, DWORD flags, bool& ok) {
  ok = true;
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int wide = ::MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
  if (wide <= 0) {
    ok = false;
    return {};
  }
  std::wstring out(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(codePage, flags, text.data(), size, out.data(), wide);
  return out;
}

}  // namespace

ConsoleText::ConsoleText(std::ostream& stream, unsigned long handle)
    : stream_(stream), target_(stream.rdbuf()), codePage_(OutputCodePage()), console_(nullptr) {
  HANDLE standard = ::GetStdHandle(handle);
  DWORD mode = 0;
  if (standard != INVALID_HANDLE_VALUE && standard != nullptr && ::GetConsoleMode(standard, &mode))
    console_ = standard;
  stream_.rdbuf(this);
}

std::wstring ConsoleText::Wide(const std::string& text) {
  bool ok = false;
  std::wstring wide = Widen(text, CP_UTF8, MB_ERR_INVALID_CHARS, ok);
  if (!ok) wide = Widen(text, CP_ACP, 0, ok);
  return wide;
}

ConsoleText::~ConsoleText() {
  Pass(true);
  target_->pubsync();
  stream_.rdbuf(target_);
}

unsigned ConsoleText::OutputCodePage() {
  const UINT console = ::GetConsoleOutputCP();
  return console != 0 ? console : ::GetOEMCP();
}

std::string ConsoleText::Convert(const std::string& utf8, unsigned codePage) {
  if (utf8.empty()) return {};
  bool ok = false;
  std::wstring wide = Widen(utf8, CP_UTF8, MB_ERR_INVALID_CHARS, ok);
  if (!ok) wide = Widen(utf8, CP_ACP, 0, ok);
  if (!ok) return utf8;
  if (codePage == CP_UTF8) {
    // Nothing to lose: the text is UTF-8 already.
    return utf8;
  }
  // A character the code page lacks shows as its default character, never
  // as a look-alike: a message must not name "cafe" for "café".
  const int size = static_cast<int>(wide.size());
  const int bytes = ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), size,
                                          nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return utf8;
  std::string out(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, out.data(), bytes,
                        nullptr, nullptr);
  return out;
}

bool ConsoleText::Pass(bool all) {
  // rfind gives npos without a line end, and npos + 1 is 0.
  const std::size_t end = all ? pending_.size() : pending_.rfind('\n') + 1;
  if (end == 0) return true;
  if (console_) {
    const std::wstring wide = Wide(pending_.substr(0, end));
    pending_.erase(0, end);
    // What went to the stream before this one (nothing does) stays ahead.
    target_->pubsync();
    for (std::size_t at = 0; at < wide.size();) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 16384));
      if (!::WriteConsoleW(console_, wide.data() + at, chunk, &written, nullptr) || written == 0)
        return false;
      at += written;
    }
    return true;
  }
  const std::string text = Convert(pending_.substr(0, end), codePage_);
  pending_.erase(0, end);
  const auto n = static_cast<std::streamsize>(text.size());
  return target_->sputn(text.data(), n) == n;
}

ConsoleText::int_type ConsoleText::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  if (c == '\n' && !Pass(false)) return traits_type::eof();
  return c;
}

std::streamsize ConsoleText::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  if (pending_.find('\n') != std::string::npos && !Pass(false)) return 0;
  return n;
}

int ConsoleText::sync() {
  // A flush mid-line (a question waiting for its answer, a progress line)
  // shows what is there: the engine writes whole characters at a time.
  if (!Pass(true)) return -1;
  return target_->pubsync();
}

}  // namespace kestrane
