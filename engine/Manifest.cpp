#include "Manifest.h"

#include <algorithm>

#include "PieceSet.h"

namespace kestrane {
namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// sha256sum's form of a name holding a backslash, a carriage return or a
// line feed: the line starts with a backslash and those characters are
// written \\, \r and \n.
bool NeedsEscape(std::string_view name) {
  return name.find_first_of("\\\r\n") != std::string_view::npos;
}

std::string Escaped(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::optional<std::string> Unescaped(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      out += name[i];
      continue;
    }
    if (++i == name.size()) return std::nullopt;
    switch (name[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::string ManifestText(const std::vector<ManifestEntry>& entries) {
  std::string text;
  for (const ManifestEntry& entry : entries) {
    const char* between = entry.binary ? " *" : "  ";
    if (NeedsEscape(entry.name))
      text += "\\" + entry.digest + between + Escaped(entry.name) + "\n";
    else
      text += entry.digest + between + entry.name + "\n";
  }
  return text;
}

namespace {

// Calls `take` with each line of `text` as sha256sum -c reads it: up to a
// line feed or the end of the text, less one carriage return at its end (a
// manifest saved on Windows); an empty line is skipped. False when a line is
// longer than kMaxManifestLine (which holds the feed) or `take` says stop.
template <typename Take>
bool ForEachLine(std::string_view text, Take take) {
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    if (end + 1 > kMaxManifestLine) return false;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(feed == std::string_view::npos ? end : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && !take(line)) return false;
  }
  return true;
}

// A line's digest (lowercase), mode and name; nothing for any other line.
// With `damagedDigest`, a digest that is not 64 hexadecimal digits is read
// as kDamagedDigest.
std::optional<ManifestEntry> ParseLine(std::string_view line, bool damagedDigest = false) {
  const bool escaped = line[0] == '\\';
  if (escaped) line.remove_prefix(1);
  // A space, then a space for text mode or '*' for binary mode: all that
  // follows is the name, a star or a space at its start too.
  if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*'))
    return std::nullopt;
  std::string digest;
  for (char c : line.substr(0, 64)) {
    if (!IsHex(c)) {
      if (!damagedDigest) return std::nullopt;
      digest = kDamagedDigest;
      break;
    }
    digest += Lower(c);
  }
  std::optional<std::string> name =
      escaped ? Unescaped(line.substr(66)) : std::string(line.substr(66));
  if (!name) return std::nullopt;
  return ManifestEntry{std::move(digest), std::move(*name), line[65] == '*'};
}

}  // namespace

std::optional<std::vector<std::string>> ParseManifest(std::string_view text,
                                                      const std::vector<std::string>& pieces,
                                                      bool damagedDigests) {
  if (text.size() > kMaxManifestSize) return std::nullopt;
  std::vector<std::string> digests(pieces.size());
  const bool read = ForEachLine(text, [&](std::string_view line) {
    const std::optional<ManifestEntry> entry = ParseLine(line, damagedDigests);
    if (!entry) return false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (!EqualsIgnoringCase(entry->name, pieces[i])) continue;
      if (!digests[i].empty()) return false;  // a piece named twice
      digests[i] = entry->digest;
      return true;
    }
    return false;
  });
  if (!read) return std::nullopt;
  return digests;
}

std::vector<std::string> ManifestNames(std::string_view text) {
  std::vector<std::string> names;
  ForEachLine(text, [&](std::string_view line) {
    if (std::optional<ManifestEntry> entry = ParseLine(line, true))
      names.push_back(std::move(entry->name));
    return true;
  });
  return names;
}

namespace {

// Calls `take` with each line of `text` whole, its line feed and any
// carriage return with it, and the line as ForEachLine gives it (empty for
// an empty line, or one over kMaxManifestLine).
template <typename Take>
void ForEachWholeLine(std::string_view text, Take take) {
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    const std::string_view whole =
        text.substr(0, feed == std::string_view::npos ? text.size() : feed + 1);
    text.remove_prefix(whole.size());
    std::string_view line = whole;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() + 1 > kMaxManifestLine) line = {};
    take(whole, line);
  }
}

}  // namespace

std::string WithoutLines(std::string_view text,
                         const std::function<bool(const std::string& name)>& drop) {
  std::string kept;
  ForEachWholeLine(text, [&](std::string_view whole, std::string_view line) {
    if (!line.empty()) {
      const std::optional<ManifestEntry> entry = ParseLine(line, true);
      if (entry && drop(entry->name)) return;
    }
    kept += whole;
  });
  return kept;
}

std::string WithDigests(std::string_view text, const std::vector<std::string>& pieces,
                        const std::vector<std::string>& digests) {
  // The text a line at a time, and the piece each names (npos for none).
  std::vector<std::string> lines;
  std::vector<std::size_t> named;
  std::vector<bool> binary;  // a line of binary mode
  ForEachWholeLine(text, [&](std::string_view whole, std::string_view line) {
    lines.emplace_back(whole);
    named.push_back(std::string::npos);
    binary.push_back(false);
    const std::optional<ManifestEntry> entry = line.empty() ? std::nullopt : ParseLine(line, true);
    for (std::size_t i = 0; entry && i < pieces.size(); ++i) {
      if (!EqualsIgnoringCase(entry->name, pieces[i])) continue;
      named.back() = i;
      binary.back() = entry->binary;
      // The digest stands first, after the backslash of an escaped name.
      if (i < digests.size() && digests[i].size() == 64)
        lines.back().replace(line[0] == '\\' ? 1 : 0, 64, digests[i]);
      break;
    }
  });
  // A piece no line names gets one after the line of the piece before it,
  // of its mode and ended as it is.
  for (std::size_t i = 0; i < pieces.size() && i < digests.size(); ++i) {
    if (digests[i].size() != 64 || std::find(named.begin(), named.end(), i) != named.end())
      continue;
    std::size_t at = 0;
    for (std::size_t l = 0; l < lines.size(); ++l)
      if (named[l] != std::string::npos && named[l] < i) at = l + 1;
    bool crlf = false, star = false;
    if (at > 0) {
      star = binary[at - 1];
      std::string& before = lines[at - 1];
      crlf = before.size() >= 2 && before.compare(before.size() - 2, 2, "\r\n") == 0;
      if (before.empty() || before.back() != '\n') before += '\n';  // a last line without one
    }
    std::string line = ManifestText({{digests[i], pieces[i], star}});
    if (crlf) line.insert(line.size() - 1, 1, '\r');
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
    named.insert(named.begin() + static_cast<std::ptrdiff_t>(at), i);
    binary.insert(binary.begin() + static_cast<std::ptrdiff_t>(at), star);
  }
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

bool NamesNoneOf(std::string_view text, const std::vector<std::string>& pieces) {
  bool anyLine = false, named = false;
  ForEachLine(text, [&](std::string_view line) {
    const std::optional<ManifestEntry> entry = ParseLine(line);
    if (!entry) return true;
    anyLine = true;
    const std::size_t slash = entry->name.rfind('/');
    const std::string last =
        slash == std::string::npos ? entry->name : entry->name.substr(slash + 1);
    for (const std::string& piece : pieces)
      if (EqualsIgnoringCase(entry->name, piece) || EqualsIgnoringCase(last, piece)) named = true;
    return !named;
  });
  return anyLine && !named;
}

}  // namespace kestrane
