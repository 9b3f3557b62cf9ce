/*
 * Turns a launch argument into the text for a path field on Linux. TakeLaunchArgumentText picks
 * one of two routes by the argument's ending: ResolveShortcut reads the shortcut's bytes, has
 * ParseShellLink decode them and tries the link's paths against the file system, while LongNameOf
 * looks the last component up in its folder. The routes don't fall back on each other: a failed
 * shortcut gives nullopt, a failed lookup gives the argument itself. Nothing is kept between
 * calls.
 */
#include "LaunchArgument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "ShellLink.h"

namespace kestrane {
namespace {

namespace fs = std::filesystem;

// Bounds what ReadShortcutFile allocates, since its buffer is sized from the length fstat reports.
constexpr std::size_t kMaxShortcutSize = std::size_t{16} << 20;

// Independent of the locale; bytes of 0x80 and up pass unchanged, so UTF-8 sequences have to match
// exactly.
char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 sequence that starts at `at` (1 for a byte that starts none).
std::size_t CharLength(const std::string& text, std::size_t at) {
  std::size_t length = 1;
  // A stray continuation byte counts as a character of its own, so the result is at least 1 and a
  // caller's loop moves forward.
  if (static_cast<unsigned char>(text[at]) >= 0xC0) {
    while (at + length < text.size() &&
           (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80)
      ++length;
  }
  return length;
}

// '*' stands for any run of characters, '?' for one; letters match in either case.
bool MatchesPattern(const std::string& pattern, const std::string& name) {
  // Only the last '*' is ever retried. With "a*c" and "abcc" it takes nothing, then "b", then
  // "bc", and the final "c" ends both texts together.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starAt = std::string::npos;  // just after the last '*' met
  std::size_t starName = 0;                // where that '*' stopped in the name
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = ++p;
      starName = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += CharLength(name, n);
    } else if (p < pattern.size() && FoldCase(pattern[p]) == FoldCase(name[n])) {
      ++p;
      ++n;
    } else if (starAt != std::string::npos) {
      // Let the last '*' take one more character and try again from there.
      starName += CharLength(name, starName);
      n = starName;
      p = starAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The name of the entry of `folder` that `component` selects, as LongNameOf describes.
std::optional<std::string> FindEntry(const std::string& path, const std::string& folder,
                                     const std::string& component) {
  std::error_code error;
  // symlink_status does not follow the link, so a dangling symlink still selects itself. A name
  // that really contains '*' or '?' is also found here, before it can act as a pattern.
  if (fs::exists(fs::symlink_status(path, error))) return component;

  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  // A directory is iterated in no particular order; sorting makes the choice among several matches
  // repeatable.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (MatchesPattern(component, name)) return name;
  }
  return std::nullopt;
}

std::optional<std::vector<unsigned char>> ReadShortcutFile(const std::string& path) {
  // Non-blocking, so that a FIFO with a shortcut's name can't hold the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<unsigned char>> result;
  struct stat info {};
  // Checked on the open descriptor, so type and size belong to the very file that is read.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
      static_cast<std::uint64_t>(info.st_size) <= kMaxShortcutSize) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      // End of file before the reported size means the file shrank meanwhile; a partial buffer is
      // not returned.
      if (got <= 0) {
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(got);
    }
    if (ok) result = std::move(bytes);
  }
  ::close(fd);
  return result;
}

bool EntryExists(const std::string& path) {
  std::error_code error;
  // Unlike the lookup in FindEntry, this follows symlinks, so a dangling one does not count as a
  // target.
  return !path.empty() && fs::exists(fs::status(path, error));
}

// `path` with its "." and ".." steps folded, where that names the same entry.
std::string Tidy(const std::string& path) {
  std::string tidy = fs::path(path).lexically_normal().string();
  while (tidy.size() > 1 && tidy.back() == '/') tidy.pop_back();
  if (tidy.empty() || tidy == path) return path;
  std::error_code error;
  // Folding is purely textual: "a/link/../b" becomes "a/b", which is another place when "link" is
  // a symlink to a folder elsewhere. The folded form is used only if both name the same entry.
  return fs::equivalent(path, tidy, error) ? tidy : path;
}

}  // namespace

bool IsShortcutName(const std::string& argument) {
  return argument.size() >= 4 && argument.compare(argument.size() - 4, 4, ".LNK") == 0;
}

std::string LongNameOf(const std::string& argument) {
  const std::size_t slash = argument.rfind('/');
  if (slash == std::string::npos || slash == 0) return argument;
  const std::string component = argument.substr(slash + 1);
  if (component.empty()) return argument;
  auto entry = FindEntry(argument, argument.substr(0, slash), component);
  if (!entry) return argument;
  return argument.substr(0, slash + 1) + *entry;
}

std::optional<std::string> ResolveShortcut(const std::string& lnkPath) {
  auto bytes = ReadShortcutFile(lnkPath);
  if (!bytes) return std::nullopt;
  auto link = ParseShellLink(*bytes);
  if (!link) return std::nullopt;

  if (link->localPath && !(link->flags & kForceNoLinkInfo) && !link->localPath->empty() &&
      link->localPath->front() == '/' && EntryExists(*link->localPath)) {
    return link->localPath;
  }

  if (link->relativePath && !link->relativePath->empty()) {
    std::string relative = *link->relativePath;
    // Replacing after decoding is what keeps double-byte characters whole: in the UTF-8 text a
    // backslash byte is only ever a backslash.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::size_t slash = lnkPath.rfind('/');
    // Keeps the slash, so "/x/links/a.LNK" with "..\b" gives "/x/links/../b", tidied to "/x/b". A
    // bare shortcut name leaves the target relative to the current directory.
    const std::string folder = slash == std::string::npos ? "" : lnkPath.substr(0, slash + 1);
    const std::string target = folder + relative;
    if (EntryExists(target)) return Tidy(target);
  }
  return std::nullopt;
}

std::optional<std::string> TakeLaunchArgumentText(const std::string& argument, const void*) {
  if (IsShortcutName(argument)) return ResolveShortcut(argument);
  return LongNameOf(argument);
}

}  // namespace kestrane
