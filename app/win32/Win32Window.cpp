/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page, pumps messages, shows message boxes
 * and scales sizes to the display. Both pumps hand their messages to Deliver, which offers them to
 * the form first, then to the dialog keyboard handling, and only then dispatches them. When a pump
 * meets WM_QUIT it posts it again before returning false, so nested loops end one after the other.
 */
#include "Win32Window.h"

#include <kestrane/window/MessageStyle.h>
#include <kestrane/window/WindowTexts.h>

#include <stdexcept>

#include "CodePage.h"
#include "Win32Forms.h"

namespace kestrane::win32 {

// Asks for the length first, then converts. The explicit size keeps NULs inside the text and adds
// none at the end; empty text returns early, as the API treats a length of 0 as an error.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), units);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

// The counterpart of WideToAnsi, for file names: these are in the ANSI code page, while the texts
// shown to the user are UTF-8 and go through Wide.
std::wstring WideName(const std::string& ansi) {
  if (ansi.empty()) return {};
  const int size = static_cast<int>(ansi.size());
  const int units = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, wide.data(), units);
  return wide;
}

std::string UnspellableName(const std::wstring& wide) {
  return Utf8(wide) + "：この名前はシステムの文字コード（ANSI コード ページ " +
         std::to_string(::GetACP()) + "）で表せないため、扱えません。";
}

// For callers that can't go on without the name: it throws the message that others show in a box.
std::string AnsiName(const std::wstring& wide) {
  std::optional<std::string> ansi = WideToAnsi(wide);
  if (!ansi) throw std::runtime_error(UnspellableName(wide));
  return *ansi;
}

namespace {

void Deliver(MSG& message) {
  HWND root = message.hwnd ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
  FormWindow* form = FormWindow::FromHandle(root);
  // Before IsDialogMessageW, which would otherwise take the Tab key that the main window uses to
  // turn its pages.
  if (form && form->PreTranslate(message)) return;
  // The forms are no dialogs, but take the keyboard as dialogs do: Tab,
  // arrows among radio buttons, Enter for the default button.
  if (form && ::IsDialogMessageW(root, &message)) return;
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
}

}  // namespace

bool PumpOne() {
  MSG message;
  const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
  // GetMessageW gives 0 for WM_QUIT and -1 for an error. Both end the loop; an error becomes a
  // quit with code 0.
  if (got == 0 || got == -1) {
    ::PostQuitMessage(got == 0 ? static_cast<int>(message.wParam) : 0);
    return false;
  }
  Deliver(message);
  return true;
}

bool PumpPending() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // PM_REMOVE has taken the quit off the queue, so without the new post the outer loop would
    // never see it.
    if (message.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    Deliver(message);
  }
  return true;
}

// One instance for the whole program; the message boxes, the popup menu and the open dialog are
// called through it.
ModalCalls& Modal() {
  static ModalCalls calls;
  return calls;
}

Answer ShowBox(MessageKind kind, const std::string& caption, const std::string& text) {
  const window::MessageStyle style = window::StyleOf(kind);
  const std::wstring wideCaption = Wide(caption), wideText = Wide(text);
  int pressed = 0;
  const std::optional<std::string> ansiCaption = WideToAnsi(wideCaption);
  const std::optional<std::string> ansiText = WideToAnsi(wideText);
  // The ANSI box is used only if the code page can spell both the caption and the text, so no
  // character is lost; otherwise both go to the wide box.
  if (ansiCaption && ansiText && AnsiIsJapanese())
    pressed =
        Modal().messageBoxA(nullptr, ansiText->c_str(), ansiCaption->c_str(), style.win32Flags);
  else
    pressed = Modal().messageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(), style.win32Flags);
  // Only IDNO counts as a no; the 0 of a box that couldn't be shown does not.
  return window::AnswerOf(kind, pressed == IDNO);
}

Answer BoxMessages::Show(const Message& message) {
  return ShowBox(message.kind, window::StyleOf(message.kind).caption, message.text);
}

void ShowException(const std::string& message) {
  ShowBox(MessageKind::Error, text::kApplicationTitle, message);
}

UINT DpiOf(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // Looked up at run time, as older versions of Windows don't have it; the pointer is then null
  // and the screen's value is used.
  static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32"), "GetDpiForWindow")));
  if (window && getDpi) {
    const UINT dpi = getDpi(window);
    // 0 means the handle wasn't valid, and the screen's value is used instead.
    if (dpi) return dpi;
  }
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : USER_DEFAULT_SCREEN_DPI;
  if (screen) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// MulDiv rounds to the nearest pixel: at 120 dpi, 25 becomes 31 (31.25) and 18 becomes 23 (22.5).
int Scale(int pixels, UINT dpi) {
  return ::MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

}  // namespace kestrane::win32
