// The program entry of the Win32 window: common controls, the launch
// argument from the wide command line, the main window, the event loop.
#include <windows.h>
// windows.h first: the other system headers build on it.
#include <commctrl.h>
#include <shellapi.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "EmbeddedCatalogue.h"
#include "Language.h"
#include "Win32FileSystem.h"
#include "Win32Forms.h"
#include "Win32TForm1.h"
#include "Win32Window.h"

namespace {

// The first argument as typed: from the wide command line, in the ANSI code
// page exactly, as the engine names files. The C runtime's argv would hold
// a look-alike for a character the code page lacks, another file's name.
// Throws with the message for the user for an argument without such a form.
std::optional<std::string> LaunchArgument() {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wide(
      ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
  if (!wide || count < 2) return std::nullopt;
  return kestrane::win32::AnsiName(wide.get()[1]);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof controls,
                                ICC_TAB_CLASSES | ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  kestrane::win32::RegisterFormClasses(instance);
  // The texts in the user's language; the program carries the English.
  if (const kestrane::Language language = kestrane::UserLanguage();
      language != kestrane::Language::Japanese)
    kestrane::UseCatalogue(
        language, std::string(kestrane::kEnglishCatalogue, kestrane::kEnglishCatalogueSize));
  try {
    const std::optional<std::string> argument = LaunchArgument();
    kestrane::Win32FileSystem files;
    kestrane::win32::MainWindow form(files, argument);
    try {
      form.FormCreate();
    } catch (const std::exception& e) {
      kestrane::win32::ShowException(e.what());
    }
    if (form.ShowsAtStart()) form.Show();
    while (kestrane::win32::PumpOne()) {
    }
  } catch (const std::exception& e) {
    kestrane::win32::ShowException(e.what());
  }
  return 0;
}
