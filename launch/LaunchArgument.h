// The text a window's path field receives for the program's launch argument.
//
// An argument ending in ".LNK" is a shortcut and is resolved to its target;
// any other argument gets the name its last component has in its folder.
// Arguments are taken whole, whatever their length. What follows describes
// Linux; on Windows the shell resolves shortcuts and FindFirstFileA gives the
// long name (LaunchArgumentWin32.cpp).
#pragma once

#include <optional>
#include <string>

namespace kestrane {

// The text a window field receives for a launch argument; nullopt when the
// shortcut route fails and the field keeps its text. On Windows a window
// that owns the resolution (`ownerWindow`, an HWND) lets the shell ask the
// user where a moved target went, in dialogs of its own over that window;
// without one (the command line) the shell asks nothing.
std::optional<std::string> TakeLaunchArgumentText(const std::string& argument,
                                                  const void* ownerWindow = nullptr);

// True when the argument is at least 4 characters long and ends in exactly
// ".LNK", upper case: ".lnk" and ".Lnk" do not count.
bool IsShortcutName(const std::string& argument);

// The argument with its last component (the text after its last '/', where
// that '/' is not the first character) replaced by the name of the first
// entry of that folder the component selects, as the folder holds the name:
// - an entry of exactly that name (file, folder or any other kind) selects itself;
// - otherwise the first entry, in byte order of the names, whose name matches
//   the component without regard to the case of ASCII letters, where '*' in
//   the component stands for any run of characters and '?' for one character.
//   "." and ".." are not entries.
// The argument comes back unchanged when no entry is selected, when the
// component is empty, and when it has no '/' after its first character (a
// bare name, or "/NAME"), even if it names an existing entry.
std::string LongNameOf(const std::string& argument);

// The target of the shortcut file `lnkPath` on this machine, or nullopt when
// the file can't be read, is not a shell link, or names no target that
// exists here. Tried in this order:
// 1. the link's local path (local base path and common path suffix), used as
//    it is given when it is an absolute path ('/' first) of an existing entry
//    and the link does not say that its LinkInfo is to be ignored;
// 2. the link's relative path, its backslashes turned into '/', taken from
//    the folder that holds the shortcut file, when it names an existing entry;
//    "." and ".." steps are folded away where the shorter path names the
//    same entry.
// A file larger than 16 MiB is not taken for a shell link.
// The shortcut file is opened for reading only.
std::optional<std::string> ResolveShortcut(const std::string& lnkPath);

}  // namespace kestrane
