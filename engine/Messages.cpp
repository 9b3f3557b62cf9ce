/*
 * Fills the placeholders of message patterns and picks translated captions. The public formatters
 * hand their arguments as an array to one shared scanner, which copies the pattern piece by piece.
 * They differ in argument count and in whether arguments are first converted to UTF-8.
 */
#include "Messages.h"

#include "CodePage.h"
#include "Language.h"

namespace kestrane {

const char* CaptionOf(MessageKind kind) {
  return Tr(kind == MessageKind::Error ? kErrorCaption : kConfirmCaption);
}

namespace {

std::string FormatAll(const char* pattern, const std::string* args, int count, bool names) {
  std::string out;
  std::string_view rest(pattern);
  int next = 0;
  // Inserted text goes straight to out and is not scanned again, so a name holding "%s" stays
  // intact.
  for (std::size_t at; (at = rest.find('%')) != std::string_view::npos;) {
    out.append(rest.substr(0, at));
    rest.remove_prefix(at);
    // "%s" takes the next argument, "%N$s" the Nth: a translation may name
    // them in another order.
    int index = -1;
    std::size_t length = 0;
    if (rest.size() >= 2 && rest[1] == 's') {
      // Only a plain "%s" advances next: in "%2$s %s" the second placeholder takes the first
      // argument.
      index = next++;
      length = 2;
    } else if (rest.size() >= 4 && rest[1] >= '1' && rest[1] <= '9' && rest[2] == '$' &&
               rest[3] == 's') {
      index = rest[1] - '1';
      length = 4;
    }
    if (length == 0) {
      // A percent sign that starts no placeholder is kept, so "%%" gives two signs.
      out += '%';
      rest.remove_prefix(1);
      continue;
    }
    // A placeholder beyond the arguments vanishes: "%3$s" with two arguments adds nothing.
    if (index < count) {
      // Names and the user's words are in the system's text.
      const std::string& arg = args[index];
      out.append(names ? NameToUtf8(arg).value_or(arg) : arg);
    }
    rest.remove_prefix(length);
  }
  out.append(rest);
  return out;
}

}  // namespace

std::string Format(const char* pattern, const std::string& first) {
  return FormatAll(pattern, &first, 1, true);
}

std::string Format(const char* pattern, const std::string& first, const std::string& second) {
  const std::string args[] = {first, second};
  return FormatAll(pattern, args, 2, true);
}

std::string FormatText(const char* pattern, const std::string& first) {
  return FormatAll(pattern, &first, 1, false);
}

std::string FormatText(const char* pattern, const std::string& first, const std::string& second) {
  const std::string args[] = {first, second};
  return FormatAll(pattern, args, 2, false);
}

}  // namespace kestrane
