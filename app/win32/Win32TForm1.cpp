/*
 * Connects the window logic to Win32 in both directions. Messages and control notifications reach
 * MainWindow, which calls logic_; the logic calls back through its view interface for menus, file
 * dialogs, settings, help and the two other forms. Steps given to Post wait in posted_ and run one
 * for each message, in order. The about box and the splash window live in owned_ and are deleted
 * only when the message sent by their Release arrives, not inside the call that asks for it.
 */
#include "Win32TForm1.h"

#include <commctrl.h>
#include <commdlg.h>
#include <kestrane/window/HelpFile.h>
#include <kestrane/window/TForm2.h>
#include <kestrane/window/TForm3.h>
#include <kestrane/window/WindowTexts.h>
#include <objbase.h>
#include <shellapi.h>

#include <vector>

#include "CodePage.h"
#include "FormTables.h"
#include "HelpText.h"

namespace kestrane::win32 {
namespace {

// Posted to the main window: run the next posted step; release a form.
constexpr UINT kRunPosted = WM_APP + 1;
constexpr UINT kRelease = WM_APP + 2;

// The settings key as the program names it. The leading backslash makes the
// path start at the root key; RegCreateKeyExW takes it without.
constexpr wchar_t kSettingsKey[] = L"\\Software\\Brennic Corp\\Kestrane";

// Opens or creates the settings key at construction and remembers failed writes, so that the
// caller learns of them once, from CloseKey.
class RegistryKey final : public window::SettingsKey {
 public:
  RegistryKey() {
    status_ = ::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey + 1, 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    if (status_ != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RegistryKey() override {
    if (key_) ::RegCloseKey(key_);
  }
  bool ValueExists(const std::string& name) override {
    return key_ && ::RegQueryValueExW(key_, Wide(name).c_str(), nullptr, nullptr, nullptr,
                                      nullptr) == ERROR_SUCCESS;
  }
  void WriteInteger(const std::string& name, int value) override {
    // A negative value keeps its bits: -1 is stored as 0xFFFFFFFF.
    const DWORD data = static_cast<DWORD>(value);
    // With no open key the write counts as failed, with the error the constructor got.
    const LONG written = key_ ? ::RegSetValueExW(key_, Wide(name).c_str(), 0, REG_DWORD,
                                                 reinterpret_cast<const BYTE*>(&data), sizeof data)
                              : status_;
    // Never reset: one failed write is reported even if later ones succeed.
    if (written != ERROR_SUCCESS) failed_ = true;
  }
  // Returns nothing if no write failed, else the full path of the key for the message. A key that
  // couldn't be opened is therefore reported only if a write was tried. Clearing key_ keeps the
  // destructor from closing it a second time.
  std::optional<std::string> CloseKey() override {
    if (key_) ::RegCloseKey(key_);
    key_ = nullptr;
    if (!failed_) return std::nullopt;
    return "HKEY_CURRENT_USER" + Utf8(kSettingsKey);
  }

 private:
  HKEY key_ = nullptr;
  LONG status_ = ERROR_SUCCESS;
  bool failed_ = false;
};

// The about box: modal over the main window and on top of every window.
class AboutBox final : public FormWindow, private FormControls<window::TForm2View> {
 public:
  explicit AboutBox(HWND owner)
      : FormWindow(forms::kTForm2, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                   WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, owner),
        FormControls(static_cast<FormWindow&>(*this)),
        owner_(owner),
        logic_(*this) {
    At("Label1").color = RGB(0, 0, 255);
    At("Label2").color = RGB(0, 0, 0);
    logic_.SetStartState();
    FitLabelWidths();
    CenterOnScreen();
  }
  window::TForm2View& View() { return *this; }

 private:
  // Runs its own message loop, so the call returns only after Close or WM_CLOSE has set done_, or
  // when PumpOne meets WM_QUIT. PumpOne posts the quit again, so the loop outside ends as well.
  void ShowModal() override {
    done_ = false;
    ::EnableWindow(owner_, FALSE);
    ::ShowWindow(Handle(), SW_SHOW);
    ::SetFocus(At("Button1").window);
    while (!done_ && PumpOne()) {
    }
    // The owner first, so that it is the window activated when the box goes.
    ::EnableWindow(owner_, TRUE);
    ::ShowWindow(Handle(), SW_HIDE);
  }
  void Close() override { done_ = true; }
  // Posted, not deleted here: the call may come from code still running inside this object. The
  // main window erases it from owned_ when the message arrives.
  void Release() override { ::PostMessageW(owner_, kRelease, 0, reinterpret_cast<LPARAM>(this)); }

  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_CLOSE) {
      // Not passed on, as DefWindowProcW would destroy the window; ShowModal hides it instead, and
      // the object lives until its release.
      done_ = true;
      return 0;
    }
    return FormWindow::OnMessage(message, wParam, lParam);
  }
  void OnCommand(Item* item, int code, int id) override {
    // Enter clicks the OK button, which has the focus; Escape does nothing,
    // as the box has no cancel button.
    if ((item && item->layout->name == std::string_view("Button1") && code == BN_CLICKED) ||
        (!item && id == IDOK))
      logic_.Button1Click();
  }
  void OnPaint(HDC dc) override {
    const RECT at = RectOf(At("Image1"));
    // 32 pixels at 96 dpi, 48 at 144; the icon is loaded at that size, and without LR_SHARED, so
    // it has to be destroyed after drawing.
    const int size = Scale(32, Dpi());
    HICON icon = static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, size, size, 0));
    if (!icon) return;
    ::DrawIconEx(dc, at.left, at.top, icon, size, size, 0, nullptr, DI_NORMAL);
    ::DestroyIcon(icon);
  }

  HWND owner_;
  bool done_ = false;
  window::TForm2 logic_;
};

// The splash window: no border, silver, on top; everything in it is drawn.
class SplashWindow final : public FormWindow, private FormControls<window::TForm3View> {
 public:
  explicit SplashWindow(HWND owner)
      : FormWindow(forms::kTForm3, WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, owner, true),
        FormControls(static_cast<FormWindow&>(*this)),
        owner_(owner),
        logic_(*this) {
    At("Label1").color = RGB(0, 0, 255);
    At("Label2").color = RGB(0, 255, 255);
    logic_.SetStartState();
    CenterOnScreen();
  }
  window::TForm3View& View() { return *this; }

 private:
  void Show() override {
    ::ShowWindow(Handle(), SW_SHOWNOACTIVATE);
    ::SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Painted now: the splash wait that follows paints nothing.
    ::UpdateWindow(Handle());
  }
  // Deferred for the same reason as the about box's release.
  void Release() override { ::PostMessageW(owner_, kRelease, 0, reinterpret_cast<LPARAM>(this)); }

  void OnPaint(HDC dc) override {
    const COLORREF silver = RGB(192, 192, 192);
    RECT all;
    ::GetClientRect(Handle(), &all);
    HBRUSH ground = ::CreateSolidBrush(silver);
    ::FillRect(dc, &all, ground);
    ::DeleteObject(ground);
    RECT panel = RectOf(At("Panel1"));
    ::DrawEdge(dc, &panel, EDGE_RAISED, BF_RECT);

    const RECT image = RectOf(At("Image1"));
    // Loaded anew for each paint and freed at the end of it. If the picture is missing, the panel
    // and the texts are still drawn.
    if (HBITMAP picture = static_cast<HBITMAP>(::LoadImageW(
            ::GetModuleHandleW(nullptr), L"SPLASH", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION))) {
      BITMAP info{};
      ::GetObjectW(picture, sizeof info, &info);
      HDC source = ::CreateCompatibleDC(dc);
      // The old bitmap is selected back before the picture is deleted, since GDI doesn't delete a
      // bitmap that is still selected into a device context.
      HGDIOBJ old = ::SelectObject(source, picture);
      ::SetStretchBltMode(dc, COLORONCOLOR);
      // Stretched to the picture's area, as the form has it.
      ::StretchBlt(dc, image.left, image.top, image.right - image.left, image.bottom - image.top,
                   source, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
      ::SelectObject(source, old);
      ::DeleteDC(source);
      ::DeleteObject(picture);
    }
    // The aqua text over the blue one, 3 pixels to its right: a shadow.
    ::SetBkMode(dc, TRANSPARENT);
    for (const char* name : {"Label1", "Label2"}) {
      const Item& label = At(name);
      RECT at = RectOf(label);
      // FontOf's font is only borrowed: the old one is selected back and nothing is deleted here.
      HGDIOBJ old = ::SelectObject(dc, FontOf(label));
      ::SetTextColor(dc, label.color);
      const std::wstring text = Wide(label.text);
      ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &at,
                  DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
      ::SelectObject(dc, old);
    }
  }

  HWND owner_;
  window::TForm3 logic_;
};

}  // namespace

// The help viewer: the help file's text, or its message, in a window of our
// own (WinHelp is gone from current Windows).
class HelpWindow {
 public:
  // Creates the viewer hidden. Its frame and the edit control that fills it are kept for later
  // calls of Open.
  explicit HelpWindow(HWND owner) {
    static const ATOM registered = [] {
      WNDCLASSEXW cls{};
      cls.cbSize = sizeof cls;
      cls.lpfnWndProc = &HelpWindow::Proc;
      cls.hInstance = ::GetModuleHandleW(nullptr);
      cls.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
      cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
      cls.lpszClassName = L"KestraneHelp";
      return ::RegisterClassExW(&cls);
    }();
    (void)registered;
    const UINT dpi = DpiOf(owner);
    window_ =
        ::CreateWindowExW(0, L"KestraneHelp", Wide(text::kHelpTitle).c_str(), WS_OVERLAPPEDWINDOW,
                          CW_USEDEFAULT, CW_USEDEFAULT, Scale(560, dpi), Scale(440, dpi), owner,
                          nullptr, ::GetModuleHandleW(nullptr), nullptr);
    // Created with no size; the size is set below, when the frame's client area is known.
    text_ = ::CreateWindowExW(
        WS_EX_CLIENTEDGE, WC_EDITW, L"",
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0, 0,
        0, window_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(text_));
    font_ = MakeFont(forms::kTForm1.font, dpi);
    ::SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    // Until the edit control's handle is stored in the user data, Proc passes no size on to it, so
    // the first size is set by hand.
    RECT client;
    ::GetClientRect(window_, &client);
    ::MoveWindow(text_, 0, 0, client.right, client.bottom, FALSE);
  }
  ~HelpWindow() {
    // Windows destroys an owned window along with its owner, so the window may already be gone
    // when this runs.
    if (::IsWindow(window_)) ::DestroyWindow(window_);
    if (font_) ::DeleteObject(font_);
  }
  HelpWindow(const HelpWindow&) = delete;
  HelpWindow& operator=(const HelpWindow&) = delete;

  // Shows the error in place of the text if there is one, and brings the viewer to the front even
  // if it was open already.
  void Open(const window::HelpFile& file) {
    std::wstring shown;
    for (wchar_t c : Wide(file.error.empty() ? HelpText(file.text) : file.error)) {
      // An edit control breaks lines only at CR LF: "a\nb" becomes "a\r\nb", while a "\r\n"
      // already there isn't doubled.
      if (c == L'\n' && (shown.empty() || shown.back() != L'\r')) shown += L'\r';
      shown += c;
    }
    ::SetWindowTextW(text_, shown.c_str());
    ::ShowWindow(window_, SW_SHOW);
    ::SetForegroundWindow(window_);
  }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SIZE) {
      // The user data holds the edit control's handle here, not an object; it is null while the
      // frame is being created.
      HWND text = reinterpret_cast<HWND>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      if (text) ::MoveWindow(text, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      return 0;
    }
    // Closing only hides the window, so the next Open can use it again.
    if (message == WM_CLOSE) {
      ::ShowWindow(window, SW_HIDE);
      return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

  HWND window_ = nullptr;
  HWND text_ = nullptr;
  HFONT font_ = nullptr;
};

// Members are built in the order the header declares them: the FormWindow base first, as
// progressDialog_ asks it for the handle, then progress_ on top of that dialog, and logic_ last,
// as it is given messages_ and calls back into this object. Moving a declaration changes this
// order, and the reverse one at destruction.
MainWindow::MainWindow(FileSystem& files, std::optional<std::string> launchArgument)
    : FormWindow(forms::kTForm1,
                 WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, 0,
                 nullptr),
      FormControls(static_cast<FormWindow&>(*this)),
      files_(files),
      progressDialog_(Handle()),
      logic_(*this, files, messages_, std::move(launchArgument)) {
  logic_.SetProgress(&progress_);
  ::SendMessageW(At("UpDown1").window, UDM_SETBUDDY, reinterpret_cast<WPARAM>(At("Edit2").window),
                 0);
  logic_.SetStartState();
  FitLabelWidths();
  CenterOnScreen();
}

// Defined here because the header only declares HelpWindow, and unique_ptr needs the complete type
// to delete it.
MainWindow::~MainWindow() = default;

void MainWindow::Show() {
  ::ShowWindow(Handle(), SW_SHOW);
  ::UpdateWindow(Handle());
  ::SetForegroundWindow(Handle());
  // The first control of the tab order has the focus, as the form starts.
  ::SetFocus(At("PageControl1").window);
}

bool MainWindow::PreTranslate(MSG& message) {
  // Ctrl+Tab and Ctrl+Shift+Tab turn the pages, as a page control does.
  if (message.message == WM_KEYDOWN && message.wParam == VK_TAB &&
      (::GetKeyState(VK_CONTROL) & 0x8000) && ::IsWindowEnabled(Handle())) {
    const int count =
        static_cast<int>(::SendMessageW(At("PageControl1").window, TCM_GETITEMCOUNT, 0, 0));
    // One page back is count - 1 pages forward, which keeps the sum from going negative: with 3
    // pages, from page 0, (0 + 2) % 3 gives page 2.
    const int step = (::GetKeyState(VK_SHIFT) & 0x8000) ? count - 1 : 1;
    FormWindow::SetItemIndex("PageControl1",
                             (FormWindow::ItemIndex("PageControl1") + step) % count);
    // Tells Deliver that the key is used up, so neither IsDialogMessageW nor the focused control
    // sees it.
    return true;
  }
  return FormWindow::PreTranslate(message);
}

LRESULT MainWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DROPFILES:
      DropFiles(reinterpret_cast<HDROP>(wParam));
      return 0;
    // Handled in full here: DefWindowProcW would destroy the window without asking the logic.
    // Close() sends the same message and so meets the same test.
    case WM_CLOSE:
      // Not while an operation holds its files.
      if (logic_.CanClose()) ::DestroyWindow(Handle());
      return 0;
    // Ends the message loops, nested ones included, as the pumps post WM_QUIT again.
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    case WM_ACTIVATE:
      // The focus comes back to the control that had it.
      if (LOWORD(wParam) == WA_INACTIVE) {
        // Remembered only if it is a control of this window; otherwise the earlier choice stands.
        HWND focus = ::GetFocus();
        if (focus && ::IsChild(Handle(), focus)) focus_ = focus;
      } else if (focus_ && ::IsWindow(focus_)) {
        ::SetFocus(focus_);
        // DefWindowProcW would move the focus to the window itself and undo the line above.
        return 0;
      }
      break;
    case kRunPosted:
      RunPosted();
      return 0;
    // The unique_ptr in owned_ deletes the form here. The pointer from the message is only
    // compared, so one that isn't in the list has no effect.
    case kRelease: {
      auto* form = reinterpret_cast<FormWindow*>(lParam);
      for (auto it = owned_.begin(); it != owned_.end(); ++it) {
        if (it->get() == form) {
          owned_.erase(it);
          break;
        }
      }
      return 0;
    }
    default:
      break;
  }
  return FormWindow::OnMessage(message, wParam, lParam);
}

// `item` is the control that sent the notification. It is null for Enter and Escape, which
// IsDialogMessageW turns into the commands IDOK and IDCANCEL.
void MainWindow::OnCommand(Item* item, int code, int id) {
  if (!item) {
    if (id != IDOK) return;  // Escape: no button of the window is a cancel button
    // Enter: a push button with the focus takes it, else the page's start button.
    HWND focus = ::GetFocus();
    for (const char* name :
         {"Button1", "Button2", "Button3", "Button4", "Button5", "Button6", "Button8"}) {
      // BM_CLICK makes the button notify its parent, so the click comes back to this method with
      // an item and runs the same handler as the mouse.
      if (At(name).window == focus) {
        ::SendMessageW(focus, BM_CLICK, 0, 0);
        return;
      }
    }
    logic_.EnterPressed();
    return;
  }
  const std::string_view name = item->layout->name;
  // Only the user's choice: CB_SETCURSEL from the logic sends no notification.
  if (name == "ComboBox1" && code == CBN_SELCHANGE) logic_.ComboBox1Change();
  if (code != BN_CLICKED) return;
  if (item->layout->kind == Kind::RadioButton) {
    // A radio button's handler runs only when it becomes the selected one.
    const bool was = item->lastChecked;
    for (const char* radio : {"RadioButton1", "RadioButton2"})
      At(radio).lastChecked = FormWindow::Checked(radio);
    if (was || !item->lastChecked) return;
    if (name == "RadioButton1") logic_.RadioButton1Click();
    if (name == "RadioButton2") logic_.RadioButton2Click();
    return;
  }
  if (name == "Button1") logic_.Button1Click();
  if (name == "Button2") logic_.Button2Click();
  if (name == "Button3") logic_.Button3Click();
  if (name == "Button4") logic_.Button4Click();
  if (name == "Button5") logic_.Button5Click();
  if (name == "Button6") logic_.Button6Click();
  if (name == "Button8") logic_.Button8Click();
}

void MainWindow::DropFiles(HDROP drop) {
  // The drop handle is released on every path.
  const std::unique_ptr<std::remove_pointer_t<HDROP>, decltype(&::DragFinish)> held(drop,
                                                                                    &::DragFinish);
  const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  // Names are filled in for a single file only. Three dropped files reach the logic as three empty
  // strings, so it can go by their number but not by their names.
  std::vector<std::string> names(count);
  if (count == 1) {
    // The length leaves out the closing NUL, so the buffer gets one more character, which the
    // second resize cuts off again.
    const UINT length = ::DragQueryFileW(drop, 0, nullptr, 0);
    std::wstring name(length + 1, L'\0');
    name.resize(::DragQueryFileW(drop, 0, name.data(), length + 1));
    // A name the ANSI code page can't spell is refused; both fields keep their text.
    const std::optional<std::string> ansi = WideToAnsi(name);
    if (!ansi) {
      messages_.Error(UnspellableName(name));
      return;
    }
    names[0] = *ansi;
  }
  logic_.FormDropFiles(names);
}

void MainWindow::RunPosted() {
  if (posted_.empty()) return;
  // Taken off the queue before it runs: a step may post another, or pump messages and so enter
  // this method again, and must not find itself at the front.
  std::function<void()> step = std::move(posted_.front());
  posted_.pop_front();
  step();
}

void MainWindow::Hide() { ::ShowWindow(Handle(), SW_HIDE); }

// Sent, not posted, so the close has been decided when this returns.
void MainWindow::Close() { ::SendMessageW(Handle(), WM_CLOSE, 0, 0); }

void MainWindow::AcceptDrops() { ::DragAcceptFiles(Handle(), TRUE); }

// Puts the step behind those waiting and posts one message for it. The message only says that a
// step is due; RunPosted takes whichever is at the front, which keeps the order.
void MainWindow::Post(std::function<void()> step) {
  posted_.push_back(std::move(step));
  ::PostMessageW(Handle(), kRunPosted, 0, 0);
}

// The result can be dropped: PumpPending has posted a WM_QUIT again, so the outer loop still gets
// it.
void MainWindow::ProcessMessages() { PumpPending(); }

// Blocks the thread: no message is handled until the time is over.
void MainWindow::Sleep(std::chrono::milliseconds time) {
  ::Sleep(static_cast<DWORD>(time.count()));
}

window::QuickAction MainWindow::PopupMenu1AtPointer() {
  HMENU menu = ::CreatePopupMenu();
  UINT_PTR command = 1;
  for (const window::MenuEntry& entry : window::kPopupMenu1) {
    if (entry.caption)
      ::AppendMenuW(menu, MF_STRING, command, Wide(entry.caption).c_str());
    else
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    // Separators count too, so a command is always its entry's index plus one. With an entry, a
    // separator and an entry the commands are 1 and 3, and 3 leads back to kPopupMenu1[2]. Zero
    // stays free for "nothing chosen".
    ++command;
  }
  POINT at{};
  ::GetCursorPos(&at);
  // The menu closes on a click elsewhere only while its window is in front
  // (Microsoft's TrackPopupMenu remarks), even while that window is hidden.
  ::SetForegroundWindow(Handle());
  // TPM_RETURNCMD makes the call return the command itself, so no WM_COMMAND reaches OnCommand for
  // the menu.
  const int chosen = Modal().trackPopupMenu(
      menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x,
      at.y, 0, Handle(), nullptr);
  ::PostMessageW(Handle(), WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  if (chosen <= 0 || chosen > static_cast<int>(std::size(window::kPopupMenu1)))
    return window::QuickAction::None;
  return window::kPopupMenu1[chosen - 1].action;
}

// Takes the start name and filter from `dialog` and writes the choice back. fileName changes only
// if the user confirms a name the ANSI code page can spell.
bool MainWindow::ExecuteOpenDialog1(window::OpenDialogState& dialog) {
  // "label|pattern|..." as the dialog takes it: pairs ended by NULs, and one more.
  std::wstring filter = Wide(dialog.filter);
  for (wchar_t& c : filter)
    if (c == L'|') c = L'\0';
  // "Text|*.txt" is now "Text", NUL, "*.txt", NUL; the NUL that c_str() adds is the second one,
  // which ends the list.
  filter.push_back(L'\0');
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring start = WideName(dialog.fileName);
  // Copies at most one character less than the buffer holds, so a NUL always follows the name.
  std::copy(start.begin(), start.begin() + std::min(start.size(), file.size() - 1), file.begin());

  OPENFILENAMEW open{};
  open.lStructSize = sizeof open;
  open.hwndOwner = Handle();
  open.lpstrFilter = filter.c_str();
  open.nFilterIndex = static_cast<DWORD>(dialog.filterIndex);
  open.lpstrFile = file.data();
  open.nMaxFile = static_cast<DWORD>(file.size());
  // The path and the file must exist; nothing keeps the current directory,
  // so that it becomes the chosen file's folder.
  open.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_EXPLORER;
  // The dialog shows the shell's folders, which want COM on the thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const BOOL confirmed = Modal().getOpenFileName(&open);
  // Balances only a call that succeeded. S_FALSE, for COM already set up on the thread, is a
  // success too and needs its own CoUninitialize.
  if (SUCCEEDED(com)) ::CoUninitialize();
  // Kept even if the user cancels.
  dialog.filterIndex = static_cast<int>(open.nFilterIndex);
  if (!confirmed) return false;
  const std::wstring chosen = file.data();
  const std::optional<std::string> ansi = WideToAnsi(chosen);
  if (!ansi) {
    messages_.Error(UnspellableName(chosen));
    return false;
  }
  dialog.fileName = *ansi;
  return true;
}

// The reference stays good when owned_ grows, since the vector moves the pointers and not the
// forms. It ends when the main window handles the form's release.
window::TForm2View& MainWindow::CreateTForm2() {
  auto box = std::make_unique<AboutBox>(Handle());
  window::TForm2View& view = box->View();
  owned_.push_back(std::move(box));
  return view;
}

window::TForm3View& MainWindow::CreateTForm3() {
  auto splash = std::make_unique<SplashWindow>(Handle());
  window::TForm3View& view = splash->View();
  owned_.push_back(std::move(splash));
  return view;
}

void MainWindow::ShowHelp(const std::string& path) {
  // Created at the first call and kept afterwards; the file itself is read again at each call.
  if (!help_) help_ = std::make_unique<HelpWindow>(Handle());
  help_->Open(window::ReadHelpFile(files_, path));
}

std::unique_ptr<window::SettingsKey> MainWindow::OpenSettingsKey() {
  return std::make_unique<RegistryKey>();
}

std::string MainWindow::CurrentDirectory() const {
  std::wstring folder(MAX_PATH, L'\0');
  DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  // If the buffer is too small the call returns the size it needs, NUL included; if it fits, the
  // length without the NUL. A folder of 300 characters first gives 301, and with a buffer of 301
  // then gives 300.
  if (length >= folder.size()) {
    folder.resize(length);
    length = ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  }
  // Also catches a folder that became longer between the two calls. Empty stands for failure, as
  // it does for a name the ANSI code page can't spell.
  if (length == 0 || length >= folder.size()) return {};
  folder.resize(length);
  return WideToAnsi(folder).value_or(std::string());
}

std::string MainWindow::DataDirectory() const {
  // The programs and the help file are installed side by side.
  std::wstring exe(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  // A name that doesn't fit is cut and its length reported as the buffer's size, so a length equal
  // to the size counts as failure.
  if (length == 0 || length >= exe.size()) return {};
  exe.resize(length);
  const std::size_t slash = exe.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  // The folder without its closing separator: "C:\Apps\x.exe" gives "C:\Apps".
  return WideToAnsi(exe.substr(0, slash)).value_or(std::string());
}

// True for a folder as well, since any attributes count. The path is in the ANSI code page, hence
// WideName and not Wide.
bool MainWindow::FileExists(const std::string& path) const {
  return ::GetFileAttributesW(WideName(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace kestrane::win32
