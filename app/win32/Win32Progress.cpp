/*
 * Runs the window that shows an operation's progress, on the same thread as the operation. Open
 * builds the window hidden and disables the owner; SetValue moves the bar, shows the window once
 * its delay has passed and pumps the waiting messages. A press on the button or a close request
 * reaches Proc during that pump and sets stop_, which the operation has to poll through
 * StopRequested. Close enables the owner again and frees the window and the font, and the
 * destructor calls it too.
 */
#include "Win32Progress.h"

#include <commctrl.h>

#include "FormTables.h"
#include "Win32Forms.h"
#include "Win32Window.h"

namespace kestrane::win32 {
namespace {

constexpr wchar_t kProgressClass[] = L"KestraneProgress";
constexpr int kCancelId = IDCANCEL;
// The dialog's client area and its controls, at 96 dpi.
constexpr int kWidth = 320, kHeight = 100;

}  // namespace

ProgressDialog::~ProgressDialog() { Close(); }

void ProgressDialog::Open(const char* title, const char* label, const char* cancel, int maximum,
                          std::chrono::milliseconds showAfter) {
  // A dialog still open goes first: otherwise its window and font would leak, and the owner it
  // disabled would be recorded below as disabled from the start.
  Close();
  // The static's initialiser runs once, at the first Open, so the class isn't registered twice.
  static const ATOM registered = [] {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = &ProgressDialog::Proc;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    cls.lpszClassName = kProgressClass;
    return ::RegisterClassExW(&cls);
  }();
  (void)registered;
  stop_ = false;
  shown_ = false;
  showAt_ = std::chrono::steady_clock::now() + showAfter;

  const UINT dpi = DpiOf(owner_);
  const DWORD style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
  // The client size grown by the borders: at 144 dpi 320 x 100 becomes 480 x 150, then left and
  // top turn negative, so the window's size is right - left by bottom - top.
  RECT frame{0, 0, Scale(kWidth, dpi), Scale(kHeight, dpi)};
  ::AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
  window_ = ::CreateWindowExW(WS_EX_DLGMODALFRAME, kProgressClass, Wide(title).c_str(), style, 0, 0,
                              frame.right - frame.left, frame.bottom - frame.top, owner_, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
  // Without a window the owner stays enabled, and SetValue and Close return at once.
  if (!window_) return;
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  font_ = MakeFont(forms::kTForm1.font, dpi);
  HFONT font = font_;
  auto child = [&](const wchar_t* cls, const std::string& text, DWORD more, int x, int y, int w,
                   int h, int id) {
    HWND control = ::CreateWindowExW(0, cls, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | more,
                                     Scale(x, dpi), Scale(y, dpi), Scale(w, dpi), Scale(h, dpi),
                                     window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                     ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
  };
  child(WC_STATICW, label, SS_LEFT | SS_NOPREFIX, 12, 12, kWidth - 24, 16, 0);
  bar_ = child(PROGRESS_CLASSW, "", 0, 12, 36, kWidth - 24, 18, 0);
  child(WC_BUTTONW, cancel, WS_TABSTOP | BS_PUSHBUTTON, (kWidth - 76) / 2, 64, 76, 25, kCancelId);
  ::SendMessageW(bar_, PBM_SETRANGE32, 0, maximum);
  ::SendMessageW(bar_, PBM_SETPOS, 0, 0);
  // Modal from the start: the messages pumped while the operation runs must
  // not start anything else in the main window.
  ownerWasEnabled_ = ::IsWindowEnabled(owner_) != FALSE;
  ::EnableWindow(owner_, FALSE);
}

void ProgressDialog::SetValue(int value) {
  if (!window_) return;
  ::SendMessageW(bar_, PBM_SETPOS, value, 0);
  // Tested only here, so a delay that runs out between two calls takes effect at the next one.
  if (!shown_ && std::chrono::steady_clock::now() >= showAt_) {
    shown_ = true;
    // Centred over the main window, or the screen while that is hidden.
    RECT frame, over;
    ::GetWindowRect(window_, &frame);
    // `over` is filled on both paths: by GetWindowRect, or by the work area if the owner is hidden
    // or the call fails.
    if (!::IsWindowVisible(owner_) || !::GetWindowRect(owner_, &over))
      ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &over, 0);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    ::SetWindowPos(window_, HWND_TOP, over.left + (over.right - over.left - width) / 2,
                   over.top + (over.bottom - over.top - height) / 2, 0, 0, SWP_NOSIZE);
    ::ShowWindow(window_, SW_SHOW);
    ::UpdateWindow(window_);
  }
  // WM_QUIT (the session ends) stops the operation as キャンセル does.
  if (!PumpPending()) stop_ = true;
}

void ProgressDialog::Close() {
  if (!window_) return;
  // Enabled before the window is destroyed, so that Windows can activate the owner next. An owner
  // already disabled at Open stays disabled.
  if (ownerWasEnabled_) ::EnableWindow(owner_, TRUE);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  ::DestroyWindow(window_);
  window_ = bar_ = nullptr;
  // After the window, whose controls still use the font.
  if (font_) ::DeleteObject(font_);
  font_ = nullptr;
}

LRESULT CALLBACK ProgressDialog::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* dialog = reinterpret_cast<ProgressDialog*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // The pointer is null until Open stores it and again once Close clears it. WM_CLOSE stops here
  // because DefWindowProcW would destroy the window while the operation still updates it.
  if (dialog && ((message == WM_COMMAND && LOWORD(wParam) == kCancelId) || message == WM_CLOSE)) {
    dialog->stop_ = true;
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace kestrane::win32
