// What the Win32 window's forms share: text conversions, the message pump,
// message boxes and the display of an exception that left a handler.
#pragma once

#include <windows.h>
// windows.h first: the dialog header builds on it.
#include <commdlg.h>

#include <functional>
#include <string>

#include "Messages.h"

namespace kestrane::win32 {

// UTF-8, the program's own text, as UTF-16 for the W calls, and back.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
// A file name as the engine takes it (the ANSI code page) as UTF-16.
std::wstring WideName(const std::string& ansi);
// A name from the system (UTF-16) in the ANSI code page, exactly; throws
// std::runtime_error with the message for the user when it has no exact
// form there, so that no look-alike ever names another file.
std::string AnsiName(const std::wstring& wide);
// The message for a name the ANSI code page can't spell.
std::string UnspellableName(const std::wstring& wide);

// Takes one message from the queue (waiting for one) and hands it to its
// window, through the keyboard handling of the form it belongs to. False
// once WM_QUIT came; it is then posted again for the outer loop.
bool PumpOne();
// Handles every message already queued; false when WM_QUIT was among them.
bool PumpPending();

// The calls that open the system's modal windows: the message boxes, the
// file-open dialog and the popup menu. Each is the system's own; a test puts
// its own in its place to read what the window asks and give the answer,
// with no modal window on the screen.
struct ModalCalls {
  std::function<int(HWND, LPCSTR, LPCSTR, UINT)> messageBoxA = ::MessageBoxA;
  std::function<int(HWND, LPCWSTR, LPCWSTR, UINT)> messageBoxW = ::MessageBoxW;
  std::function<BOOL(LPOPENFILENAMEW)> getOpenFileName = ::GetOpenFileNameW;
  std::function<BOOL(HMENU, UINT, int, int, int, HWND, const RECT*)> trackPopupMenu =
      ::TrackPopupMenu;
};
// The calls the window makes (on its one thread).
ModalCalls& Modal();

// A modal message box that stays on top and has no owner window, so that it
// shows while the main window is hidden: MessageBoxA with the kind's flags
// where the ANSI code page spells the texts exactly (a Japanese Windows),
// else MessageBoxW with the same flags, so that the texts read right under
// any code page. Only No answers a question with no.
Answer ShowBox(MessageKind kind, const std::string& caption, const std::string& text);

// The engine's and the logic's messages as message boxes.
class BoxMessages final : public Messages {
 public:
  using Messages::Show;
  Answer Show(const Message& message) override;
};

// Shows `message` as an exception that left a handler is shown: the
// application title as caption and the error icon.
void ShowException(const std::string& message);

// The DPI of the monitor `window` is on (96 before Windows 10's per-monitor
// calls, or for no window).
UINT DpiOf(HWND window);
int Scale(int pixels, UINT dpi);

}  // namespace kestrane::win32
