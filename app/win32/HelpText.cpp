/*
 * Turns an HTML help page into plain text; text that does not start like HTML is returned
 * unchanged. HelpText() scans from left to right and cuts the input into text runs, comments and
 * tags. Text and decoded character references go to Layout, which folds white space and keeps
 * block breaks from piling up, while tags ask it for breaks or list markers. A stack of open lists
 * supplies the indents and numbers.
 */
#include "HelpText.h"

#include <cctype>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrane::win32 {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char matters: tolower() is undefined for most negative values, which
  // UTF-8 bytes can be where char is signed. The length stays the same, so offsets in the result
  // fit the input.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // The prefix must be lower case already; only the text is folded.
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

void AppendUtf8(std::string& out, std::uint32_t code) {
  // Zero, surrogates and values past 0x10FFFF become the replacement character U+FFFD. As an
  // example of the branches below, 0x2014 takes the three-byte one and gives E2 80 94.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The character a reference such as "amp" or "#8212" stands for; false for
// one this viewer does not know, which is then shown as written.
bool Decode(std::string_view name, std::string& out) {
  static constexpr struct {
    const char* name;
    std::uint32_t code;
  } kNamed[] = {{"amp", '&'},       {"lt", '<'},    {"gt", '>'},       {"quot", '"'},
                {"apos", '\''},     {"nbsp", 0xA0}, {"mdash", 0x2014}, {"ndash", 0x2013},
                {"hellip", 0x2026}, {"copy", 0xA9}};
  if (name.size() > 1 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    // Six digits reach 10FFFF in hex and keep the code far from overflow.
    if (digits.empty() || digits.size() > 6) return false;
    std::uint32_t code = 0;
    for (char c : digits) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) ||
          (!hex && !std::isdigit(static_cast<unsigned char>(c))))
        return false;
      // For #x41 the digits give 4, then 4 * 16 + 1 = 65, the letter A.
      code =
          code * (hex ? 16 : 10) +
          static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                         ? c - '0'
                                         : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    AppendUtf8(out, code);
    return true;
  }
  for (const auto& entry : kNamed) {
    if (name == entry.name) {
      AppendUtf8(out, entry.code);
      return true;
    }
  }
  return false;
}

class Layout {
 public:
  // Text of the document, white space folded.
  void Text(std::string_view text) {
    for (char c : text) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        space_ = true;
        continue;
      }
      // Pending white space becomes one space just before the next character, and none at the
      // start of a line, so space before a block break vanishes.
      if (space_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
      space_ = false;
      out_ += c;
    }
  }
  void Raw(const std::string& text) {
    // The text itself is added unfolded, so the indent and the trailing space of a list marker are
    // kept.
    if (space_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
    space_ = false;
    out_ += text;
  }
  // Ends the line, and leaves `blank` empty lines, unless there are already.
  void Break(int blank = 0) {
    space_ = false;
    if (out_.empty()) return;
    // Counts the newlines already at the end, so breaks do not add up: the end of a paragraph
    // followed by a heading leaves one empty line, not two.
    int newlines = 0;
    for (auto it = out_.rbegin(); it != out_.rend() && *it == '\n'; ++it) ++newlines;
    while (newlines < blank + 1) {
      out_ += '\n';
      ++newlines;
    }
  }
  void LineBreak() {
    space_ = false;
    out_ += '\n';
  }
  std::string Take() {
    while (!out_.empty() && out_.back() == '\n') out_.pop_back();
    return out_ + '\n';
  }

 private:
  std::string out_;
  bool space_ = false;
};

}  // namespace

std::string HelpText(const std::string& text) {
  std::string_view rest(text);
  // Only the scanned view loses the byte order mark and leading white space; text that is not HTML
  // is returned with both.
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
    rest.remove_prefix(1);
  if (!StartsWithNoCase(rest, "<!doctype html") && !StartsWithNoCase(rest, "<html")) return text;

  Layout layout;
  std::vector<int> lists;  // per open list: 0 for <ul>, else the next number of <ol>
  const std::string lower = Lower(rest);
  std::size_t at = 0;
  while (at < rest.size()) {
    const std::size_t lt = rest.find('<', at);
    const std::string_view plain = rest.substr(at, lt == std::string_view::npos ? lt : lt - at);
    {
      // Character references in the text.
      std::size_t from = 0;
      while (from < plain.size()) {
        const std::size_t amp = plain.find('&', from);
        layout.Text(plain.substr(from, amp == std::string_view::npos ? amp : amp - from));
        if (amp == std::string_view::npos) break;
        const std::size_t semi = plain.find(';', amp);
        std::string decoded;
        // A reference such as #x10FFFF has its semicolon 9 characters after the ampersand, within
        // the limit. If none is that near, or the name is unknown, the ampersand is plain text and
        // scanning resumes right after it.
        if (semi != std::string_view::npos && semi - amp <= 10 &&
            Decode(plain.substr(amp + 1, semi - amp - 1), decoded)) {
          layout.Raw(decoded);
          from = semi + 1;
        } else {
          layout.Text("&");
          from = amp + 1;
        }
      }
    }
    if (lt == std::string_view::npos) break;
    if (rest.substr(lt, 4) == "<!--") {
      const std::size_t end = rest.find("-->", lt + 4);
      at = end == std::string_view::npos ? rest.size() : end + 3;
      continue;
    }
    const std::size_t gt = rest.find('>', lt);
    // A tag without its closing bracket ends the scan, and what follows it is dropped.
    if (gt == std::string_view::npos) break;
    std::string_view tag = rest.substr(lt + 1, gt - lt - 1);
    at = gt + 1;
    const bool closing = !tag.empty() && tag.front() == '/';
    if (closing) tag.remove_prefix(1);
    std::size_t nameEnd = 0;
    while (nameEnd < tag.size() && std::isalnum(static_cast<unsigned char>(tag[nameEnd])))
      ++nameEnd;
    const std::string name = Lower(tag.substr(0, nameEnd));
    if (!closing && (name == "head" || name == "script" || name == "style" || name == "title")) {
      // Left out up to its end tag, whatever it holds ("a < b" in a script).
      const std::size_t end = lower.find("</" + name, at);
      const std::size_t endGt = end == std::string::npos ? end : lower.find('>', end);
      at = endGt == std::string::npos ? rest.size() : endGt + 1;
      continue;
    }
    if (name == "h1" || name == "h2" || name == "h3" || name == "h4" || name == "p" ||
        name == "table") {
      layout.Break(1);
    } else if (name == "div" || name == "tr" || name == "blockquote" || name == "pre") {
      layout.Break();
    } else if (name == "br") {
      layout.LineBreak();
    } else if (name == "ul" || name == "ol") {
      if (closing) {
        // An end tag without an open list pops nothing. An empty stack afterwards means the
        // outermost list has ended, which leaves an empty line; a nested list only ends its line.
        if (!lists.empty()) lists.pop_back();
        layout.Break(lists.empty() ? 1 : 0);
      } else {
        layout.Break(lists.empty() ? 1 : 0);
        lists.push_back(name == "ol" ? 1 : 0);
      }
    } else if (name == "li" && !closing) {
      layout.Break();
      // The first list level has no indent and each deeper one adds two spaces, so the third item
      // of a numbered list nested once starts with two spaces and "3. ".
      const std::string indent(lists.empty() ? 0 : 2 * (lists.size() - 1), ' ');
      if (!lists.empty() && lists.back() > 0)
        layout.Raw(indent + std::to_string(lists.back()++) + ". ");
      else
        layout.Raw(indent + "・ ");
    }
  }
  return layout.Take();
}

}  // namespace kestrane::win32
