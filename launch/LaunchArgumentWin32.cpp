// The launch argument on Windows: a shortcut is resolved by the shell's own
// link object through COM, and any other path gets the long form of its last
// component from FindFirstFileA. Paths are bytes of the ANSI code page; '\'
// and '/' both separate.
#include <windows.h>
// windows.h first: the shell headers build on it.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "CodePage.h"
#include "LaunchArgument.h"
#include "PieceSet.h"  // LastSeparator

namespace kestrane {
namespace {

// The wide path buffer the shortcut's path goes into, terminator included.
constexpr int kWidePathUnits = MAX_PATH;
// The path buffer GetPath fills: 260 characters and the terminating zero.
constexpr int kPathBufferSize = MAX_PATH + 1;

// The link's target, as the engine names files: read wide, so that a name
// the ANSI code page can't spell exactly is no target rather than a
// look-alike of another file; and only a target that exists.
std::optional<std::string> TargetOf(IShellLinkA& link) {
  IShellLinkW* wide = nullptr;
  if (FAILED(link.QueryInterface(IID_IShellLinkW, reinterpret_cast<void**>(&wide)))) return {};
  wchar_t path[kPathBufferSize] = {};
  WIN32_FIND_DATAW found{};
  const bool got = SUCCEEDED(wide->GetPath(path, kPathBufferSize, &found, SLGP_UNCPRIORITY));
  wide->Release();
  path[kPathBufferSize - 1] = L'\0';
  if (!got || path[0] == L'\0') return {};
  auto target = WideToAnsi(path);
  if (!target || ::GetFileAttributesA(target->c_str()) == INVALID_FILE_ATTRIBUTES) return {};
  return target;
}

}  // namespace

bool IsShortcutName(const std::string& argument) {
  return argument.size() >= 4 && argument.compare(argument.size() - 4, 4, ".LNK") == 0;
}

// The argument is the search pattern itself, so wildcards in its last
// component select the first entry the search returns. Only the last
// component changes; a separator at the very start does not count.
std::string LongNameOf(const std::string& argument) {
  WIN32_FIND_DATAA found{};
  HANDLE search = ::FindFirstFileA(argument.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return argument;
  std::string text = argument;
  const std::size_t at = LastSeparator(argument);
  if (at != std::string::npos && at > 0) text = argument.substr(0, at + 1) + found.cFileName;
  ::FindClose(search);
  return text;
}

// Each step runs only when every step before it succeeded; every way out
// releases what was obtained and ends COM for the thread.
namespace {

// With an owner window the shell may show its own dialogs over it (looking
// for a target that moved), as a window program lets it; without one it
// asks nothing.
std::optional<std::string> ResolveShortcutFor(const std::string& lnkPath, HWND owner) {
  ::CoInitialize(nullptr);
  std::optional<std::string> result;
  IShellLinkA* link = nullptr;
  IPersistFile* persist = nullptr;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  reinterpret_cast<void**>(&link));
  if (SUCCEEDED(hr)) {
    hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
    if (FAILED(hr)) persist = nullptr;
  } else {
    link = nullptr;
  }
  if (persist) {
    // A path that does not fit the buffer can't be loaded: the shortcut
    // route fails as when Load does.
    wchar_t widePath[kWidePathUnits] = {};
    const bool converted =
        ::MultiByteToWideChar(CP_ACP, 0, lnkPath.c_str(), -1, widePath, kWidePathUnits) > 0;
    const DWORD flags = owner ? SLR_ANY_MATCH : SLR_ANY_MATCH | SLR_NO_UI;
    if (converted && SUCCEEDED(persist->Load(widePath, STGM_READ)) &&
        SUCCEEDED(link->Resolve(owner, flags))) {
      result = TargetOf(*link);
    }
  }
  if (persist) persist->Release();
  if (link) link->Release();
  ::CoUninitialize();
  return result;
}

}  // namespace

std::optional<std::string> ResolveShortcut(const std::string& lnkPath) {
  return ResolveShortcutFor(lnkPath, nullptr);
}

std::optional<std::string> TakeLaunchArgumentText(const std::string& argument,
                                                  const void* ownerWindow) {
  if (IsShortcutName(argument))
    return ResolveShortcutFor(argument, static_cast<HWND>(const_cast<void*>(ownerWindow)));
  return LongNameOf(argument);
}

}  // namespace kestrane
