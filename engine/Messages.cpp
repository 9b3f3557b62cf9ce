#include "Messages.h"

#include "CodePage.h"

namespace kestrane {

const char* CaptionOf(MessageKind kind) {
  return kind == MessageKind::Error ? kErrorCaption : kConfirmCaption;
}

namespace {

std::string FormatAll(const char* pattern, const std::string* args, int count) {
  std::string out;
  std::string_view rest(pattern);
  int next = 0;
  for (std::size_t at; (at = rest.find("%s")) != std::string_view::npos;) {
    out.append(rest.substr(0, at));
    if (next < count) {
      // The arguments are names and the user's words, in the system's text.
      const std::string& arg = args[next++];
      out.append(NameToUtf8(arg).value_or(arg));
    }
    rest.remove_prefix(at + 2);
  }
  out.append(rest);
  return out;
}

}  // namespace

std::string Format(const char* pattern, const std::string& first) {
  return FormatAll(pattern, &first, 1);
}

std::string Format(const char* pattern, const std::string& first, const std::string& second) {
  const std::string args[] = {first, second};
  return FormatAll(pattern, args, 2);
}

}  // namespace kestrane
