// The Win32 window itself, in this process: the real main window, made
// hidden, driven by the messages a user's input sends (BM_CLICK, WM_SETTEXT,
// a tab click, a list's choice, WM_DROPFILES), its message boxes, file
// dialog and quick-action menu answered through the window's modal calls.
// Needs a display (tests/windows/with-display.sh gives it one).
#include <windows.h>
// windows.h first: the other system headers build on it.
#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CodePage.h"
#include "EmbeddedCatalogue.h"
#include "FormTables.h"
#include "HelpText.h"
#include "Language.h"
#include "Messages.h"
#include "Texts.h"
#include "Win32FileSystem.h"
#include "Win32Forms.h"
#include "Win32TForm1.h"
#include "Win32Window.h"
#include "WindowsTestSupport.h"
#include "kestrane/window/TForm1.h"
#include "kestrane/window/WindowTexts.h"

namespace kestrane::test {
namespace {

using win32::FormWindow;
using win32::MainWindow;

constexpr wchar_t kSettingsKey[] = L"Software\\Brennic Corp\\Kestrane";
constexpr wchar_t kCompanyKey[] = L"Software\\Brennic Corp";
constexpr UINT kErrorFlags = MB_TOPMOST | MB_ICONERROR;
constexpr UINT kNoticeFlags = MB_TOPMOST;
constexpr UINT kQuestionFlags = MB_TOPMOST | MB_ICONWARNING | MB_YESNO;

std::wstring Wide(const std::string& utf8) { return win32::Wide(utf8); }

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

// A window's rectangle in the client area of `parent`.
RECT RectIn(HWND parent, HWND window) {
  RECT rect;
  ::GetWindowRect(window, &rect);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

std::string Show(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + ")";
}

// The top-level windows of this thread that are shown, but `except`.
std::vector<HWND> ShownWindows(HWND except = nullptr) {
  struct Found {
    HWND except;
    std::vector<HWND> windows;
  } found{except, {}};
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        auto& found = *reinterpret_cast<Found*>(data);
        if (window != found.except && ::IsWindowVisible(window)) found.windows.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.windows;
}

// A drop of `names` as the shell hands it over: DROPFILES, then the wide
// names, each ended by a NUL, and one more NUL.
HDROP DropOf(const std::vector<std::wstring>& names) {
  std::wstring list;
  for (const std::wstring& name : names) list += name + L'\0';
  list += L'\0';
  const std::size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
  HGLOBAL memory = ::GlobalAlloc(GHND, bytes);
  auto* header = static_cast<DROPFILES*>(::GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->pt = POINT{40, 40};
  header->fNC = FALSE;
  header->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), list.data(),
              list.size() * sizeof(wchar_t));
  ::GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

// A message box as the window asked for it.
struct Box {
  HWND owner;
  std::wstring text;
  std::wstring caption;
  UINT flags;
  bool ansi;  // MessageBoxA; else MessageBoxW

  bool operator==(const Box&) const = default;
};

void PrintTo(const Box& box, std::ostream* out) {
  *out << "{" << win32::Utf8(box.caption) << ": " << win32::Utf8(box.text) << ", flags 0x"
       << std::hex << box.flags << std::dec << (box.ansi ? ", A" : ", W") << "}";
}

// A box as the window shows it: no owner; MessageBoxA where the ANSI code
// page is Japanese and spells both texts, else MessageBoxW.
Box BoxOf(const std::string& caption, const std::string& text, UINT flags) {
  const bool ansi = JapaneseCodePage() && WideToAnsi(Wide(text)) && WideToAnsi(Wide(caption));
  return {nullptr, Wide(text), Wide(caption), flags, ansi};
}
Box ErrorBox(const std::string& text) { return BoxOf(kErrorCaption, text, kErrorFlags); }

// HKCU\Software\Brennic Corp\Kestrane's "Version" as it was before a test,
// put back afterwards; during the test the value is missing.
class SavedSettings {
 public:
  SavedSettings() {
    companyExisted_ = Exists(kCompanyKey);
    keyExisted_ = Exists(kSettingsKey);
    DWORD type = 0, size = sizeof data_;
    if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, L"Version", RRF_RT_ANY, &type, data_,
                       &size) == ERROR_SUCCESS) {
      saved_ = true;
      type_ = type;
      size_ = size;
    }
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kSettingsKey, L"Version");
  }
  ~SavedSettings() {
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kSettingsKey, L"Version");
    if (saved_) ::RegSetKeyValueW(HKEY_CURRENT_USER, kSettingsKey, L"Version", type_, data_, size_);
    if (!keyExisted_) ::RegDeleteKeyW(HKEY_CURRENT_USER, kSettingsKey);
    if (!companyExisted_) ::RegDeleteKeyW(HKEY_CURRENT_USER, kCompanyKey);
  }
  SavedSettings(const SavedSettings&) = delete;
  SavedSettings& operator=(const SavedSettings&) = delete;

  bool CompanyExisted() const { return companyExisted_; }
  static bool Exists(const wchar_t* path) {
    HKEY key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
  }

 private:
  bool companyExisted_ = false;
  bool keyExisted_ = false;
  bool saved_ = false;
  DWORD type_ = 0;
  DWORD size_ = 0;
  BYTE data_[512] = {};
};

class Win32Window : public WindowsFolderTest {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_TAB_CLASSES | ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    win32::RegisterFormClasses(::GetModuleHandleW(nullptr));
  }

  void SetUp() override {
    WindowsFolderTest::SetUp();
    saved_ = win32::Modal();
    win32::ModalCalls& modal = win32::Modal();
    modal.messageBoxA = [this](HWND owner, LPCSTR text, LPCSTR caption, UINT flags) {
      return Answer({owner, win32::WideName(text), win32::WideName(caption), flags, true});
    };
    modal.messageBoxW = [this](HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags) {
      return Answer({owner, text, caption, flags, false});
    };
    modal.getOpenFileName = [](LPOPENFILENAMEW) {
      ADD_FAILURE() << "a file dialog nobody answers";
      return FALSE;
    };
    modal.trackPopupMenu = [](HMENU, UINT, int, int, int, HWND, const RECT*) {
      ADD_FAILURE() << "a popup menu nobody answers";
      return FALSE;
    };
    char folder[MAX_PATH] = {};
    ::GetCurrentDirectoryA(sizeof folder, folder);
    currentDirectory_ = folder;
  }

  void TearDown() override {
    window_.reset();
    // What the window left in the queue, a WM_QUIT among it, goes with it.
    Pump([] { return false; }, 0);
    win32::Modal() = saved_;
    NewFolder(false);
  }

  // The test's folder emptied and removed (the current directory out of
  // it first, else it stays), and with `again` made anew.
  void NewFolder(bool again = true) {
    ::SetCurrentDirectoryA(currentDirectory_.c_str());
    WindowsFolderTest::TearDown();
    if (again) WindowsFolderTest::SetUp();
  }

  // The main window as the program makes it, hidden; FormCreate not yet run.
  MainWindow& Open(std::optional<std::string> argument = std::nullopt) {
    window_ = std::make_unique<MainWindow>(files_, std::move(argument));
    window_->SetSplashTime(std::chrono::milliseconds(0));
    return *window_;
  }
  // Start-up as the program runs it, the splash time 0.
  MainWindow& Start(std::optional<std::string> argument = std::nullopt) {
    MainWindow& window = Open(std::move(argument));
    window.FormCreate();
    return window;
  }

  HWND H(const char* name) { return window_->At(name).window; }
  std::wstring Text(const char* name) { return TextOf(H(name)); }
  void Click(const char* name) { ::SendMessageW(H(name), BM_CLICK, 0, 0); }
  void Type(const char* name, const std::wstring& text) {
    ::SendMessageW(H(name), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  bool Checked(const char* name) {
    return ::SendMessageW(H(name), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  bool Enabled(const char* name) { return ::IsWindowEnabled(H(name)) != FALSE; }
  // The user picks item `index` of the drop-down list: the list notifies
  // its parent, as it does for a choice with the mouse or the keyboard.
  void Choose(const char* name, int index) {
    HWND list = H(name);
    ::SendMessageW(list, CB_SETCURSEL, index, 0);
    ::SendMessageW(::GetParent(list), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(list), CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(list));
  }
  // A click on the tab of page `index`.
  void ClickTab(int index) {
    HWND tabs = H("PageControl1");
    RECT tab{};
    ::SendMessageW(tabs, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&tab));
    const LPARAM at = MAKELPARAM((tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2);
    ::SendMessageW(tabs, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::SendMessageW(tabs, WM_LBUTTONUP, 0, at);
  }
  // Shown as it is once start-up is over, not activated.
  void ShowWindow() {
    ::ShowWindow(window_->Handle(), SW_SHOWNOACTIVATE);
    ::UpdateWindow(window_->Handle());
  }
  void Drop(const std::vector<std::wstring>& names) {
    ::SendMessageW(window_->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf(names)), 0);
  }

  // Runs the queued messages, as the event loop does, until `done` holds;
  // false after `timeout` ms. A WM_QUIT is taken out and noted.
  template <class Done>
  bool Pump(Done done, DWORD timeout = 10000) {
    const ULONGLONG deadline = ::GetTickCount64() + timeout;
    for (;;) {
      MSG quit;
      while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) quitCode_ = quit.wParam;
      if (done()) return true;
      if (!win32::PumpPending()) continue;
      if (done()) return true;
      if (::GetTickCount64() >= deadline) return false;
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }

  int Answer(const Box& box) {
    boxes.push_back(box);
    if (answers.empty()) return box.flags & MB_YESNO ? IDYES : IDOK;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }

  Win32FileSystem files_;
  std::unique_ptr<MainWindow> window_;
  SavedSettings settings_;
  std::vector<Box> boxes;
  std::deque<int> answers;  // the buttons pressed in the next boxes; then Yes or OK
  std::optional<WPARAM> quitCode_;

 private:
  win32::ModalCalls saved_;
  std::string currentDirectory_;
};

// The controls of `form` where `layout` (its table, written from its .ui
// file) puts them: each a window of the right class and text, a child of
// its form, page or tab control, at the form's rectangle at the form's DPI
// (a label may be wider, fitted to its text); each page fills its tab
// control's body; no other child window.
void ExpectLaidOutAsItsForm(FormWindow& form, const win32::FormLayout& layout,
                            const std::set<std::string>& drawn) {
  const UINT dpi = form.Dpi();
  auto scale = [dpi](int pixels) { return win32::Scale(pixels, dpi); };
  RECT client;
  ::GetClientRect(form.Handle(), &client);
  EXPECT_EQ(client.right, scale(layout.width)) << layout.name;
  EXPECT_EQ(client.bottom, scale(layout.height)) << layout.name;

  std::set<HWND> made;
  for (int i = 0; i < layout.count; ++i) {
    const win32::ControlLayout& control = layout.controls[i];
    SCOPED_TRACE(std::string(layout.name) + "." + control.name);
    const FormWindow::Item& item = form.At(control.name);
    if (drawn.count(control.name)) {
      EXPECT_EQ(item.window, nullptr) << "drawn by the form";
      continue;
    }
    ASSERT_NE(item.window, nullptr);
    made.insert(item.window);
    const bool onForm = std::string_view(control.parent) == layout.name;
    HWND parent = onForm ? form.Handle() : form.At(control.parent).window;
    EXPECT_EQ(::GetParent(item.window), parent);

    static const std::map<win32::Kind, std::wstring> classes = {
        {win32::Kind::PageControl, WC_TABCONTROLW}, {win32::Kind::Page, L"KestranePage"},
        {win32::Kind::GroupBox, WC_BUTTONW},        {win32::Kind::Edit, WC_EDITW},
        {win32::Kind::Button, WC_BUTTONW},          {win32::Kind::CheckBox, WC_BUTTONW},
        {win32::Kind::RadioButton, WC_BUTTONW},     {win32::Kind::ComboBox, WC_COMBOBOXW},
        {win32::Kind::UpDown, UPDOWN_CLASSW},       {win32::Kind::Label, WC_STATICW}};
    EXPECT_EQ(_wcsicmp(ClassOf(item.window).c_str(), classes.at(control.kind).c_str()), 0)
        << win32::Utf8(ClassOf(item.window));
    if (control.text && control.kind != win32::Kind::Page && control.kind != win32::Kind::Edit &&
        *control.text) {
      EXPECT_EQ(TextOf(item.window), Wide(form.Translated(control.text)));
    }

    const RECT at = RectIn(parent, item.window);
    if (control.kind == win32::Kind::Page) {
      RECT body;
      ::GetClientRect(parent, &body);
      ::SendMessageW(parent, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&body));
      EXPECT_TRUE(::EqualRect(&at, &body)) << Show(at) << " is not the tabs' body " << Show(body);
      continue;
    }
    const RECT wanted{scale(control.x), scale(control.y), scale(control.x + control.width),
                      scale(control.y + control.height)};
    const bool fitted = control.kind == win32::Kind::Label;
    const bool same = at.left == wanted.left && at.top == wanted.top &&
                      at.bottom == wanted.bottom &&
                      (fitted ? at.right >= wanted.right : at.right == wanted.right);
    EXPECT_TRUE(same) << "at " << Show(at) << ", the form has " << Show(wanted);
  }

  struct Children {
    const std::set<HWND>* made;
    std::vector<std::wstring> strays;
  } children{&made, {}};
  ::EnumChildWindows(
      form.Handle(),
      [](HWND child, LPARAM data) -> BOOL {
        auto& children = *reinterpret_cast<Children*>(data);
        if (!children.made->count(child)) children.strays.push_back(ClassOf(child));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  for (const std::wstring& stray : children.strays)
    ADD_FAILURE() << layout.name << " has a child window of its own: " << win32::Utf8(stray);
}

TEST_F(Win32Window, TheMainWindowHasItsFormsControlsAtTheirPlaces) {
  MainWindow& window = Open();
  EXPECT_EQ(TextOf(window.Handle()), Wide(win32::forms::kTForm1.caption));
  EXPECT_FALSE(::IsWindowVisible(window.Handle()));
  ExpectLaidOutAsItsForm(window, win32::forms::kTForm1, {});
  // The list holds the sizes of the logic, in its order.
  HWND list = H("ComboBox1");
  ASSERT_EQ(::SendMessageW(list, CB_GETCOUNT, 0, 0), std::size(window::kWindowSizes));
  for (std::size_t i = 0; i < std::size(window::kWindowSizes); ++i) {
    wchar_t item[64] = {};
    ::SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
    EXPECT_EQ(std::wstring(item), Wide(window::kWindowSizes[i].text)) << i;
  }
  // The join page's controls are where the form has them too, with the page shown.
  ClickTab(1);
  EXPECT_TRUE(::GetWindowLongW(H("TabSheet2"), GWL_STYLE) & WS_VISIBLE);
  ExpectLaidOutAsItsForm(window, win32::forms::kTForm1, {});
  // Moved to a monitor of 144 dpi: everything scaled by 3/2.
  RECT frame;
  ::GetWindowRect(window.Handle(), &frame);
  ::SendMessageW(window.Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                 reinterpret_cast<LPARAM>(&frame));
  ASSERT_EQ(window.Dpi(), 144u);
  ExpectLaidOutAsItsForm(window, win32::forms::kTForm1, {});
}

// Under an English user interface every text of the forms and of the boxes
// is English, and each control's caption fits the control in its font.
TEST_F(Win32Window, InEnglishEveryTextIsEnglishAndFitsItsControl) {
  ASSERT_TRUE(
      UseCatalogue(Language::English, std::string(kEnglishCatalogue, kEnglishCatalogueSize)));
  struct Japanese {
    ~Japanese() { UseLanguage(Language::Japanese); }
  } back;
  auto english = [](const std::wstring& text) {
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
  };
  MainWindow& window = Open();
  EXPECT_EQ(TextOf(window.Handle()), L"Kestrane");
  ExpectLaidOutAsItsForm(window, win32::forms::kTForm1, {});
  for (int i = 0; i < win32::forms::kTForm1.count; ++i) {
    const win32::ControlLayout& control = win32::forms::kTForm1.controls[i];
    SCOPED_TRACE(control.name);
    const std::wstring text = Wide(window.Translated(control.text));
    EXPECT_TRUE(english(text)) << win32::Utf8(text);
    for (int item = 0; item < control.itemCount; ++item)
      EXPECT_TRUE(english(Wide(window.Translated(control.items[item])))) << control.items[item];
    const bool captioned =
        control.kind == win32::Kind::Button || control.kind == win32::Kind::CheckBox ||
        control.kind == win32::Kind::RadioButton || control.kind == win32::Kind::GroupBox;
    if (!captioned || text.empty()) continue;
    HWND control_window = H(control.name);
    HDC dc = ::GetDC(control_window);
    HGDIOBJ old = ::SelectObject(
        dc, reinterpret_cast<HFONT>(::SendMessageW(control_window, WM_GETFONT, 0, 0)));
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    ::SelectObject(dc, old);
    ::ReleaseDC(control_window, dc);
    RECT at;
    ::GetClientRect(control_window, &at);
    // A check box or radio button spends about its height on the box itself.
    const LONG room = control.kind == win32::Kind::Button     ? at.right - 4
                      : control.kind == win32::Kind::GroupBox ? at.right - 16
                                                              : at.right - at.bottom - 2;
    EXPECT_LE(extent.cx, room) << win32::Utf8(text) << " is wider than its control";
  }
  // The engine's and the window's messages come in English too.
  boxes.clear();
  Click("Button2");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(english(boxes[0].text)) << win32::Utf8(boxes[0].text);
  EXPECT_TRUE(english(boxes[0].caption)) << win32::Utf8(boxes[0].caption);
}

TEST_F(Win32Window, StartStateOfTheControls) {
  Open();
  EXPECT_EQ(::SendMessageW(H("PageControl1"), TCM_GETCURSEL, 0, 0), 0);
  EXPECT_TRUE(::GetWindowLongW(H("TabSheet1"), GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(::GetWindowLongW(H("TabSheet2"), GWL_STYLE) & WS_VISIBLE);
  EXPECT_EQ(Text("Edit1"), L"");
  EXPECT_EQ(Text("Edit3"), L"");
  EXPECT_EQ(Text("Edit2"), L"2");
  EXPECT_TRUE(Checked("RadioButton1"));
  EXPECT_FALSE(Checked("RadioButton2"));
  EXPECT_TRUE(Enabled("Edit2"));
  EXPECT_FALSE(Enabled("ComboBox1"));
  EXPECT_EQ(::SendMessageW(H("ComboBox1"), CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_FALSE(Enabled("Edit4"));
  EXPECT_FALSE(Checked("CheckBox1"));
  EXPECT_TRUE(Checked("CheckBox3"));
  EXPECT_FALSE(Checked("CheckBox2"));
  EXPECT_FALSE(Checked("CheckBox4"));
  int low = 0, high = 0;
  ::SendMessageW(H("UpDown1"), UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low),
                 reinterpret_cast<LPARAM>(&high));
  EXPECT_EQ(low, 2);
  EXPECT_EQ(high, 99);
  EXPECT_EQ(reinterpret_cast<HWND>(::SendMessageW(H("UpDown1"), UDM_GETBUDDY, 0, 0)), H("Edit2"));
  EXPECT_TRUE(boxes.empty());
}

// The radio buttons and the list, clicked and chosen as a user does.
TEST_F(Win32Window, ModeButtonsAndTheSizeList) {
  Open();
  Click("RadioButton2");
  EXPECT_TRUE(Checked("RadioButton2"));
  EXPECT_FALSE(Checked("RadioButton1"));
  EXPECT_TRUE(Enabled("ComboBox1"));
  EXPECT_FALSE(Enabled("Edit2"));
  EXPECT_EQ(::SendMessageW(H("ComboBox1"), CB_GETCURSEL, 0, 0), 0);
  EXPECT_FALSE(Enabled("Edit4"));
  Choose("ComboBox1", window::kCustomSizeItem);
  EXPECT_TRUE(Enabled("Edit4"));
  Choose("ComboBox1", 4);
  EXPECT_FALSE(Enabled("Edit4"));
  // A second click on the selected button changes nothing.
  Choose("ComboBox1", 2);
  Click("RadioButton2");
  EXPECT_EQ(::SendMessageW(H("ComboBox1"), CB_GETCURSEL, 0, 0), 2);
  Click("RadioButton1");
  EXPECT_TRUE(Checked("RadioButton1"));
  EXPECT_FALSE(Checked("RadioButton2"));
  EXPECT_TRUE(Enabled("Edit2"));
  EXPECT_FALSE(Enabled("ComboBox1"));
  EXPECT_EQ(::SendMessageW(H("ComboBox1"), CB_GETCURSEL, 0, 0), 2);  // kept
  // The count's arrows step the count in its field.
  ::SendMessageW(H("UpDown1"), UDM_SETPOS32, 0, 5);
  EXPECT_EQ(Text("Edit2"), L"5");
  EXPECT_TRUE(boxes.empty());
}

// The split page's controls as typed, clicked and chosen, and 分割開始: the
// pieces beside the file, and the box that says so.
TEST_F(Win32Window, SplitWritesThePiecesBesideTheFile) {
  struct Case {
    const char* what;
    const wchar_t* count;       // typed into Edit2; null: by size
    const wchar_t* customSize;  // typed into Edit4, the custom item chosen
    bool batch;
    std::size_t size;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {"by count, 3", L"3", nullptr, true, 1000, {334, 333, 333}},
      {"by count, read as atol reads it", L"4x", nullptr, false, 10, {4, 2, 2, 2}},
      {"by size, custom 2K", nullptr, L"2K", true, 5000, {2048, 2048, 904}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewFolder();
    const std::string bytes = Pattern(c.size);
    WriteFile(Path("data.bin"), bytes);
    Open();
    boxes.clear();
    Type("Edit1", Wide(Path("data.bin")));
    if (c.count) {
      Type("Edit2", c.count);
    } else {
      Click("RadioButton2");
      Choose("ComboBox1", window::kCustomSizeItem);
      Type("Edit4", c.customSize);
    }
    if (!c.batch) Click("CheckBox3");
    EXPECT_EQ(Checked("CheckBox3"), c.batch);
    Click("Button2");

    const std::string last = std::to_string(c.pieces.size() - 1);
    const Box done =
        BoxOf(kConfirmCaption, Format(text::kSplitDone, std::string(2 - last.size(), '0') + last),
              kNoticeFlags);
    EXPECT_EQ(boxes, std::vector<Box>{done});
    std::string joined;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const std::string piece = ReadFile(Path("data.D0" + std::to_string(i)));
      EXPECT_EQ(piece.size(), c.pieces[i]) << i;
      joined += piece;
    }
    EXPECT_EQ(joined, bytes);
    EXPECT_EQ(::GetFileAttributesA(Path("data.bat").c_str()) != INVALID_FILE_ATTRIBUTES, c.batch);
    // The window takes input again once the operation is over.
    EXPECT_TRUE(::IsWindowEnabled(window_->Handle()));
  }
}

// A split written, its first piece dropped on the join page, 結合開始: the
// file comes back; asked first, No keeps the file there and Yes replaces it.
TEST_F(Win32Window, AJoinFromADroppedPieceRebuildsTheFile) {
  const std::string bytes = Pattern(3000);
  WriteFile(Path("report.doc"), bytes);
  Start();
  ShowWindow();  // files are dropped on a window on the screen
  boxes.clear();
  Drop({Wide(Path("report.doc"))});
  EXPECT_EQ(Text("Edit1"), Wide(Path("report.doc")));
  Click("Button2");
  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_TRUE(::DeleteFileA(Path("report.doc").c_str()));

  ClickTab(1);
  EXPECT_EQ(::SendMessageW(H("PageControl1"), TCM_GETCURSEL, 0, 0), 1);
  EXPECT_TRUE(::GetWindowLongW(H("TabSheet2"), GWL_STYLE) & WS_VISIBLE);
  Drop({Wide(Path("report.D00"))});
  EXPECT_EQ(Text("Edit3"), Wide(Path("report.D00")));
  EXPECT_EQ(Text("Edit1"), Wide(Path("report.doc")));  // the split page's field is left alone
  boxes.clear();
  Click("Button5");
  const Box done =
      BoxOf(kConfirmCaption, Format(text::kJoinDone, Path("report.doc")), kNoticeFlags);
  EXPECT_EQ(boxes, std::vector<Box>{done});
  EXPECT_TRUE(ReadFile(Path("report.doc")) == bytes);

  struct Case {
    int answer;
    std::string left;
  };
  const Case cases[] = {{IDNO, "mine"}, {IDYES, bytes}};
  Click("CheckBox2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer == IDNO ? "No" : "Yes");
    WriteFile(Path("report.doc"), "mine");
    boxes.clear();
    answers = {c.answer};
    Click("Button5");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0], BoxOf(kConfirmCaption, text::kOverwrite, kQuestionFlags));
    EXPECT_EQ(boxes.size(), c.answer == IDNO ? 1u : 2u);
    EXPECT_TRUE(ReadFile(Path("report.doc")) == c.left);
  }
}

TEST_F(Win32Window, ADropGoesIntoTheFieldOfThePageShownOrIsRefused) {
  struct Case {
    const char* what;
    bool onScreen;
    int page;
    std::vector<std::wstring> names;
    const char* field;    // that takes the name; null: none does
    std::string message;  // of a refusal
  };
  const std::wstring name = L"C:\\data\\report.D00";
  // Devanagari has no form in code page 932 or 1252.
  const std::wstring unspellable = L"C:\\data\\\x0915.txt";
  const Case cases[] = {
      {"split page", true, 0, {name}, "Edit1", ""},
      {"join page", true, 1, {name}, "Edit3", ""},
      {"two files", true, 0, {name, L"C:\\data\\b.txt"}, nullptr, text::kMultipleDrop},
      {"two files on the join page", true, 1, {name, name}, nullptr, text::kMultipleDrop},
      {"a name the code page can't spell",
       true,
       1,
       {unspellable},
       nullptr,
       win32::UnspellableName(unspellable)},
      // No page is showing while the window is not on the screen.
      {"a hidden window", false, 0, {name}, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MainWindow& window = Open();
    // The window takes drops from start-up on.
    EXPECT_FALSE(::GetWindowLongW(window.Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    window.FormCreate();
    EXPECT_TRUE(::GetWindowLongW(window.Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    if (c.onScreen) ShowWindow();
    if (c.page) ClickTab(c.page);
    Type("Edit1", L"before1");
    Type("Edit3", L"before3");
    boxes.clear();
    Drop(c.names);
    if (c.field) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(Text(c.field), name);
      EXPECT_EQ(Text(c.field == std::string("Edit1") ? "Edit3" : "Edit1"),
                c.field == std::string("Edit1") ? L"before3" : L"before1");
      continue;
    }
    if (c.message.empty()) {
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_EQ(boxes, std::vector<Box>{ErrorBox(c.message)});
    }
    EXPECT_EQ(Text("Edit1"), L"before1");
    EXPECT_EQ(Text("Edit3"), L"before3");
  }
}

// What a user gets wrong: the message box's exact text, caption and flags,
// and nothing written.
TEST_F(Win32Window, ErrorsAreShownInTheirBoxes) {
  struct Case {
    const char* what;
    const char* button;
    const char* field;
    std::wstring typed;
    Box box;
  };
  const std::wstring unspellable = Wide(Path("")) + L"\x0915.txt";
  const Case cases[] = {
      {"no file chosen", "Button2", "Edit1", L"", ErrorBox(text::kChooseSplitFile)},
      {"a missing file", "Button2", "Edit1", Wide(Path("missing.txt")),
       ErrorBox(Format(text::kCannotOpen, Path("missing.txt")))},
      {"a missing piece", "Button5", "Edit3", Wide(Path("missing.D00")),
       ErrorBox(Format(text::kFirstPieceMissing, Path("missing.D00")))},
      {"no piece chosen", "Button5", "Edit3", L"", ErrorBox(text::kChooseFirstPiece)},
      // The edit box's name has no form in the ANSI code page: the handler
      // stops, and the program's own caption says why.
      {"a typed name the code page can't spell", "Button2", "Edit1", unspellable,
       BoxOf(text::kApplicationTitle, win32::UnspellableName(unspellable), kErrorFlags)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    Type(c.field, c.typed);
    boxes.clear();
    Click(c.button);
    EXPECT_EQ(boxes, std::vector<Box>{c.box});
  }
  Open();
  WriteFile(Path("data.bin"), Pattern(5000));
  Type("Edit1", Wide(Path("data.bin")));
  Click("RadioButton2");
  Choose("ComboBox1", window::kCustomSizeItem);
  Type("Edit4", L"12x");
  boxes.clear();
  Click("Button2");
  EXPECT_EQ(boxes, std::vector<Box>{ErrorBox(Format(text::kBadSize, "12x"))});
  // Nothing written beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(Win32Window, BrowseRunsTheFileDialogWithThePagesFilter) {
  struct Case {
    const char* what;
    const char* button;
    const char* field;
    DWORD filterIndex;
    std::optional<std::wstring> chosen;  // none: cancelled
    std::wstring left;                   // in the field afterwards
    std::vector<Box> boxes;
  };
  const std::wstring chosen = Wide(Path("picked.D00"));
  const std::wstring unspellable = Wide(Path("")) + L"\x0915.D00";
  const Case cases[] = {
      {"split page, chosen", "Button1", "Edit1", 1, chosen, chosen, {}},
      {"split page, cancelled", "Button1", "Edit1", 1, std::nullopt, L"old", {}},
      {"join page, chosen", "Button4", "Edit3", 2, chosen, chosen, {}},
      {"a name the code page can't spell",
       "Button4",
       "Edit3",
       2,
       unspellable,
       L"old",
       {ErrorBox(win32::UnspellableName(unspellable))}},
  };
  std::wstring filter = Wide(text::kOpenFilter);
  for (wchar_t& ch : filter)
    if (ch == L'|') ch = L'\0';
  filter.push_back(L'\0');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    Type(c.field, L"old");
    boxes.clear();
    int asked = 0;
    win32::Modal().getOpenFileName = [&](LPOPENFILENAMEW open) {
      ++asked;
      EXPECT_EQ(open->hwndOwner, window_->Handle());
      EXPECT_EQ(open->nFilterIndex, c.filterIndex);
      EXPECT_EQ(std::wstring(open->lpstrFilter, filter.size() + 1), filter + L'\0');
      EXPECT_EQ(std::wstring(open->lpstrFile), L"");  // no name to start from
      EXPECT_EQ(open->Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST),
                static_cast<DWORD>(OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST));
      EXPECT_FALSE(open->Flags & OFN_NOCHANGEDIR);
      if (!c.chosen) return FALSE;
      wcsncpy(open->lpstrFile, c.chosen->c_str(), open->nMaxFile);
      return TRUE;
    };
    Click(c.button);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Text(c.field), c.left);
    EXPECT_EQ(boxes, c.boxes);
  }
}

// Start-up without an argument: the splash window, on top, as its form has
// it, gone once the event loop runs; "Version" = 2 in the settings.
TEST_F(Win32Window, StartUpShowsTheSplashAndStoresTheVersion) {
  MainWindow& window = Start();
  const std::vector<HWND> shown = ShownWindows(window.Handle());
  ASSERT_EQ(shown.size(), 1u);
  HWND splash = shown[0];
  EXPECT_EQ(::GetWindow(splash, GW_OWNER), window.Handle());
  EXPECT_TRUE(::GetWindowLongW(splash, GWL_EXSTYLE) & WS_EX_TOPMOST);
  FormWindow* form = FormWindow::FromHandle(splash);
  ASSERT_NE(form, nullptr);
  // Everything in it is drawn: its labels too.
  ExpectLaidOutAsItsForm(*form, win32::forms::kTForm3, {"Panel1", "Image1", "Label1", "Label2"});
  EXPECT_TRUE(Pump([&] { return !::IsWindow(splash); }));
  EXPECT_TRUE(window.ShowsAtStart());

  DWORD value = 0, type = 0, size = sizeof value;
  ASSERT_EQ(
      ::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, L"Version", RRF_RT_ANY, &type, &value, &size),
      ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(value, 2u);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Win32Window, AVersionThereIsLeftAsItIs) {
  const DWORD seven = 7;
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kSettingsKey, L"Version", REG_DWORD, &seven,
                              sizeof seven),
            ERROR_SUCCESS);
  Start();
  DWORD value = 0, size = sizeof value;
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, L"Version", RRF_RT_REG_DWORD, nullptr,
                           &value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 7u);
  EXPECT_TRUE(boxes.empty());
}

// A key the settings can't be stored under (its parent volatile, so that a
// lasting key can't be made in it): the error names the key, and start-up
// goes on.
TEST_F(Win32Window, SettingsThatCantBeStoredAreAnErrorAndStartUpGoesOn) {
  if (settings_.CompanyExisted())
    GTEST_SKIP() << "HKCU\\Software\\Brennic Corp is there already; it is not made volatile";
  HKEY company;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kCompanyKey, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &company, nullptr),
            ERROR_SUCCESS);
  ::RegCloseKey(company);
  MainWindow& window = Start();
  EXPECT_EQ(boxes, std::vector<Box>{
                       ErrorBox(Format(text::kCannotSaveSettings,
                                       "HKEY_CURRENT_USER\\Software\\Brennic Corp\\Kestrane"))});
  EXPECT_FALSE(SavedSettings::Exists(kSettingsKey));
  EXPECT_TRUE(::GetWindowLongW(window.Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  EXPECT_TRUE(window.ShowsAtStart());
}

// Start-up with an argument: the quick-action menu instead of the splash,
// at the pointer, with the menu's items; the chosen item runs from the
// event loop.
TEST_F(Win32Window, TheQuickActionMenuRunsTheChosenItem) {
  struct Case {
    const char* what;
    int command;  // what the menu returns: 1 + the item's place in the menu; 0 dismissed
    bool shows;   // the window is shown afterwards
    bool split;   // the argument is split
    const char* field;
  };
  const Case cases[] = {
      {"dismissed", 0, true, false, nullptr},
      {"K1: split and end", 1, false, true, nullptr},
      {"K3: into the split page's field", 4, true, false, "Edit1"},
      {"K4: into the join page's field, the join page shown", 5, true, false, "Edit3"},
      {"K5: end", 7, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewFolder();
    const std::string argument = Path("data.bin");
    WriteFile(argument, Pattern(100));
    std::vector<std::wstring> items;
    HWND owner = nullptr;
    UINT flags = 0;
    POINT at{-1, -1};
    win32::Modal().trackPopupMenu = [&](HMENU menu, UINT how, int x, int y, int, HWND window,
                                        const RECT*) {
      owner = window;
      flags = how;
      at = POINT{x, y};
      for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
        wchar_t item[64] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(i), item, 64, MF_BYPOSITION);
        items.push_back(item);
      }
      return static_cast<BOOL>(c.command);
    };
    quitCode_.reset();
    boxes.clear();
    MainWindow& window = Start(argument);
    EXPECT_EQ(owner, window.Handle());
    EXPECT_TRUE(flags & TPM_RETURNCMD);
    POINT pointer;
    ::GetCursorPos(&pointer);
    EXPECT_EQ(at.x, pointer.x);
    EXPECT_EQ(at.y, pointer.y);
    std::vector<std::wstring> wanted;
    for (const window::MenuEntry& entry : window::kPopupMenu1)
      wanted.push_back(entry.caption ? Wide(entry.caption) : L"");
    EXPECT_EQ(items, wanted);
    EXPECT_TRUE(ShownWindows(window.Handle()).empty()) << "no splash with an argument";
    EXPECT_EQ(window.ShowsAtStart(), c.shows);

    HWND handle = window.Handle();
    if (c.shows) {
      Pump([] { return false; }, 200);
      EXPECT_TRUE(::IsWindow(handle));
      EXPECT_FALSE(quitCode_);
    } else {
      EXPECT_TRUE(Pump([&] { return !::IsWindow(handle) && quitCode_; }));
      EXPECT_EQ(quitCode_, std::optional<WPARAM>(0));
    }
    if (c.field) {
      EXPECT_EQ(Text(c.field), Wide(argument));
      EXPECT_EQ(::SendMessageW(H("PageControl1"), TCM_GETCURSEL, 0, 0),
                c.field == std::string("Edit3") ? 1 : 0);
    }
    const bool split = ::GetFileAttributesA(Path("data.D00").c_str()) != INVALID_FILE_ATTRIBUTES;
    EXPECT_EQ(split, c.split);
    if (c.split) {
      EXPECT_EQ(boxes, std::vector<Box>{
                           BoxOf(kConfirmCaption, Format(text::kSplitDone, "01"), kNoticeFlags)});
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
}

// The about box, answered from inside its modal loop: a timer of this
// thread finds the box, looks at it and presses its OK button.
struct AboutSeen {
  HWND main = nullptr;
  HWND box = nullptr;
  bool ownerDisabled = false;
  bool topmost = false;
  bool focusOnOk = false;
  std::wstring version;
  ULONGLONG deadline = 0;
  bool gaveUp = false;
};
AboutSeen* about = nullptr;

void CALLBACK LookAtTheAboutBox(HWND, UINT, UINT_PTR, DWORD) {
  for (HWND window : ShownWindows(about->main)) {
    FormWindow* form = FormWindow::FromHandle(window);
    if (!form || TextOf(window) != Wide(win32::forms::kTForm2.caption)) continue;
    if (about->box) return;  // pressed already
    about->box = window;
    about->ownerDisabled = !::IsWindowEnabled(about->main);
    about->topmost = (::GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    about->focusOnOk = ::GetFocus() == form->At("Button1").window;
    about->version = TextOf(form->At("Label2").window);
    ExpectLaidOutAsItsForm(*form, win32::forms::kTForm2, {"Image1"});
    ::SendMessageW(form->At("Button1").window, BM_CLICK, 0, 0);
    return;
  }
  // Never a test that hangs: whatever is open is closed.
  if (::GetTickCount64() > about->deadline && !about->gaveUp) {
    about->gaveUp = true;
    for (HWND window : ShownWindows(about->main)) ::PostMessageW(window, WM_CLOSE, 0, 0);
  }
}

TEST_F(Win32Window, TheAboutBoxIsModalOnTopAndClosesWithOk) {
  MainWindow& window = Open();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    AboutSeen seen;
    seen.main = window.Handle();
    seen.deadline = ::GetTickCount64() + 10000;
    about = &seen;
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 10, &LookAtTheAboutBox);
    Click("Button6");
    ::KillTimer(nullptr, timer);
    about = nullptr;
    ASSERT_FALSE(seen.gaveUp) << "no about box came";
    ASSERT_NE(seen.box, nullptr);
    EXPECT_TRUE(seen.ownerDisabled);
    EXPECT_TRUE(seen.topmost);
    EXPECT_TRUE(seen.focusOnOk);
    EXPECT_EQ(seen.version, Wide(text::VersionText()));
    EXPECT_TRUE(::IsWindowEnabled(window.Handle()));
    // A fresh box each time: this one goes at the next turn of the event loop.
    EXPECT_TRUE(Pump([&] { return !::IsWindow(seen.box); }));
  }
  EXPECT_TRUE(boxes.empty());
}

// Names as the user types them, through the edit box, in the ANSI code
// page exactly: a name the code page spells is split where it is, one it
// can't is refused by name and nothing is written (no look-alike of it
// names another file).
TEST_F(Win32Window, ANameIsSplitWhereTheCodePageSpellsIt) {
  struct Case {
    const wchar_t* name;
    UINT codePage;  // where it is spelled; elsewhere refused
  };
  const Case cases[] = {{L"\x30C7\x30FC\x30BF.txt", 932},  // データ.txt
                        {L"caf\x00E9.txt", 1252},
                        {L"plain.txt", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf8(c.name));
    NewFolder();
    const std::wstring path = Wide(dir_) + L"\\" + c.name;
    std::wstring stem = path.substr(0, path.size() - 4);
    {
      HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      ::WriteFile(file, "0123456789", 10, &written, nullptr);
      ::CloseHandle(file);
    }
    // The look-alike beside it must never be taken for it.
    WriteFile(Path("data.txt"), "other");
    WriteFile(Path("cafe.txt"), "other");
    Open();
    Type("Edit1", path);
    Click("CheckBox3");  // no batch file, whose names are code page 932's
    boxes.clear();
    Click("Button2");
    const bool spelled = c.codePage == 0 || c.codePage == ::GetACP();
    if (spelled) {
      EXPECT_EQ(boxes, std::vector<Box>{
                           BoxOf(kConfirmCaption, Format(text::kSplitDone, "01"), kNoticeFlags)});
      EXPECT_NE(::GetFileAttributesW((stem + L".D00").c_str()), INVALID_FILE_ATTRIBUTES);
      EXPECT_NE(::GetFileAttributesW((stem + L".D01").c_str()), INVALID_FILE_ATTRIBUTES);
    } else {
      EXPECT_EQ(boxes, std::vector<Box>{BoxOf(text::kApplicationTitle, win32::UnspellableName(path),
                                              kErrorFlags)});
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                              std::filesystem::directory_iterator()),
                3)
          << "nothing written";
    }
  }
}

// While the split waits at its question, neither start button, 終了 nor the
// title bar's close does anything: the engine holds the files.
TEST_F(Win32Window, NothingElseRunsWhileTheSplitAsks) {
  WriteFile(Path("a.txt"), Pattern(100));
  WriteFile(Path("a.D00"), "keep me");
  WriteFile(Path("b.D00"), "12");
  WriteFile(Path("b.D01"), "34");
  WriteFile(Path("b.ext"), "txt02");
  MainWindow& window = Open();
  ShowWindow();
  Type("Edit1", Wide(Path("a.txt")));
  Click("CheckBox1");
  Type("Edit3", Wide(Path("b.D00")));
  HWND handle = window.Handle();
  bool stillOpen = false;
  auto answer = [&](const std::wstring& text) {
    if (text != Wide(text::kOverwrite)) return;
    Click("Button5");
    Click("Button2");
    Click("Button3");
    ::SendMessageW(handle, WM_CLOSE, 0, 0);
    stillOpen = ::IsWindow(handle) != FALSE;
  };
  win32::Modal().messageBoxA = [&](HWND owner, LPCSTR text, LPCSTR caption, UINT flags) {
    answer(win32::WideName(text));
    return Answer({owner, win32::WideName(text), win32::WideName(caption), flags, true});
  };
  win32::Modal().messageBoxW = [&](HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags) {
    answer(text);
    return Answer({owner, text, caption, flags, false});
  };
  answers = {IDNO};
  Click("Button2");
  EXPECT_EQ(boxes, std::vector<Box>{BoxOf(kConfirmCaption, text::kOverwrite, kQuestionFlags)});
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(ReadFile(Path("a.D00")), "keep me");
  EXPECT_EQ(::GetFileAttributesA(Path("b.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  // Once the split has returned, the window closes again.
  Click("Button3");
  EXPECT_FALSE(::IsWindow(handle));
}

// A long run shows its progress window over the main window, which takes
// no input meanwhile; キャンセル stops the split, and nothing of the set is
// left. The button is pressed as soon as it exists: the click waits in the
// queue for the first time the operation lets the window take its messages.
struct ProgressSeen {
  HWND window = nullptr;
  HWND cancel = nullptr;
  HWND main = nullptr;
  bool shown = false;
  bool mainDisabled = false;
  std::wstring title;
  std::vector<std::wstring> texts;
};
ProgressSeen* progress = nullptr;
HHOOK progressHook = nullptr;

LRESULT CALLBACK WatchTheProgressWindow(int code, WPARAM wParam, LPARAM lParam) {
  HWND window = reinterpret_cast<HWND>(wParam);
  if (code == HCBT_CREATEWND && progress) {
    const CREATESTRUCTW& made = *reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
    if (made.hwndParent && made.hwndParent == progress->window &&
        made.hMenu == reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL))) {
      progress->cancel = window;
      ::PostMessageW(window, BM_CLICK, 0, 0);
    } else if (ClassOf(window) == L"KestraneProgress") {
      progress->window = window;
    }
  }
  if (code == HCBT_ACTIVATE && progress && window == progress->window) {
    progress->shown = true;
    progress->mainDisabled = !::IsWindowEnabled(progress->main);
    progress->title = TextOf(window);
    for (HWND child = ::GetWindow(window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
      progress->texts.push_back(TextOf(child));
  }
  return ::CallNextHookEx(progressHook, code, wParam, lParam);
}

TEST_F(Win32Window, CancelStopsASplitAndLeavesNothingOfTheSet) {
  const std::string bytes = Pattern(32 << 20);
  WriteFile(Path("big.bin"), bytes);
  MainWindow& window = Open();
  window.SetProgressDelay(std::chrono::milliseconds(0));
  ShowWindow();
  Type("Edit1", Wide(Path("big.bin")));
  ProgressSeen seen;
  seen.main = window.Handle();
  progress = &seen;
  progressHook =
      ::SetWindowsHookExW(WH_CBT, &WatchTheProgressWindow, nullptr, ::GetCurrentThreadId());
  ASSERT_NE(progressHook, nullptr);
  Click("Button2");
  ::UnhookWindowsHookEx(progressHook);
  progress = nullptr;

  ASSERT_NE(seen.window, nullptr) << "no progress window";
  EXPECT_NE(seen.cancel, nullptr);
  EXPECT_TRUE(seen.shown);
  EXPECT_TRUE(seen.mainDisabled);
  EXPECT_EQ(seen.title, Wide(text::kApplicationTitle));
  EXPECT_EQ(seen.texts,
            (std::vector<std::wstring>{Wide(text::kProgressLabel), L"", Wide(text::kCancel)}));
  EXPECT_FALSE(::IsWindow(seen.window));
  EXPECT_TRUE(::IsWindowEnabled(window.Handle()));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1)
      << "only big.bin is left";
  EXPECT_TRUE(ReadFile(Path("big.bin")) == bytes);
}

// ヘルプ: the help file of the current directory in the help window, or the
// message naming the file that isn't there.
TEST_F(Win32Window, HelpOpensTheHelpWindow) {
  struct Case {
    const char* what;
    const char* file;  // Kestrane.hlp's text in the current directory; null: none
    std::string shown;
  };
  const std::string html =
      "<!DOCTYPE html><html><head><title>t</title></head><body><h1>見出し</h1>"
      "<p>本文です。</p></body></html>";
  const Case cases[] = {
      {"a text file", "一行目\n二行目\n", "一行目\n二行目\n"},
      {"an HTML file", html.c_str(), win32::HelpText(html)},
      {"no help file", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewFolder();
    ASSERT_TRUE(::SetCurrentDirectoryA(dir_.c_str()));
    if (c.file) WriteFile(Path(text::kHelpFile), c.file);
    MainWindow& window = Open();
    Click("Button8");
    HWND help = ::FindWindowW(L"KestraneHelp", nullptr);
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(::IsWindowVisible(help));
    EXPECT_EQ(::GetWindow(help, GW_OWNER), window.Handle());
    EXPECT_EQ(TextOf(help), Wide(text::kHelpTitle));
    HWND edit = ::FindWindowExW(help, nullptr, WC_EDITW, nullptr);
    ASSERT_NE(edit, nullptr);
    char current[MAX_PATH] = {};
    ::GetCurrentDirectoryA(sizeof current, current);
    const std::string missing = std::string(current) + "\\" + text::kHelpFile;
    const std::string shown = c.file ? c.shown : Format(text::kHelpMissing, missing);
    std::wstring wanted;
    for (wchar_t ch : Wide(shown)) {
      if (ch == L'\n') wanted += L'\r';
      wanted += ch;
    }
    EXPECT_EQ(TextOf(edit), wanted);
    EXPECT_TRUE(boxes.empty());
  }
}

// 終了 closes the window, and the program's event loop ends with status 0.
TEST_F(Win32Window, ExitClosesTheWindowAndEndsTheLoop) {
  MainWindow& window = Open();
  HWND handle = window.Handle();
  quitCode_.reset();
  Click("Button3");
  EXPECT_FALSE(::IsWindow(handle));
  EXPECT_TRUE(Pump([&] { return quitCode_.has_value(); }));
  EXPECT_EQ(quitCode_, std::optional<WPARAM>(0));
}

}  // namespace
}  // namespace kestrane::test
