/*
 * Builds a top-level window from a form's table and runs it. The constructor creates the window,
 * CreateControls adds a child window for the table entries that have a window class, and Layout
 * sets fonts, sizes and positions at the window's DPI. items_ keeps the table's order, so ById
 * turns a command's id into an item by subtraction, while At finds one by name. The table's
 * measures stay in 96-dpi units and are scaled afresh on every Layout. Messages reach OnMessage
 * through WindowProc, those of a page's controls by way of PageProc. RegisterFormClasses must have
 * run before the first form is made.
 */
#include "Win32Forms.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>

#include "FormTables.h"
#include "Language.h"
#include "Win32Window.h"

namespace kestrane::win32 {
namespace {

constexpr wchar_t kFormClass[] = L"KestraneForm";
constexpr wchar_t kPageClass[] = L"KestranePage";
// Control ids are this plus the index in the form's table, so index 5 gets 105. Starting at 100
// keeps them clear of IDOK (1) and IDCANCEL (2), for which ById returns null.
constexpr int kFirstId = 100;
// The drop-down list shows at most this many items at a time.
constexpr int kListItems = 8;

// Asks GDI to enumerate the family and notes whether the callback ran at all. The answer is kept
// for the life of the process, so a font installed while the program runs is not noticed once its
// name has been asked for.
bool Installed(const std::wstring& family) {
  static std::map<std::wstring, bool> known;
  if (auto it = known.find(family); it != known.end()) return it->second;
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  // Copies at most LF_FACESIZE - 1 characters and always ends the name with a null.
  lstrcpynW(wanted.lfFaceName, family.c_str(), LF_FACESIZE);
  bool found = false;
  HDC screen = ::GetDC(nullptr);
  ::EnumFontFamiliesExW(
      screen, &wanted,
      [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM data) -> int {
        *reinterpret_cast<bool*>(data) = true;
        // Zero stops the enumeration: one match settles the question.
        return 0;
      },
      reinterpret_cast<LPARAM>(&found), 0);
  ::ReleaseDC(nullptr, screen);
  return known[family] = found;
}

// The family a form's font name stands for here: itself where Windows has
// it, else the first installed family the Linux window's font rules put in
// its place; empty when none is, for the system's message font.
std::wstring FamilyFor(const char* name) {
  // The name must not be null; Layout checks a control's family before it asks for a font.
  const std::wstring family = Wide(name);
  if (Installed(family)) return family;
  for (const FontFallback& fallback : forms::kFontFallbacks) {
    if (std::string_view(fallback.family) != name) continue;
    for (int i = 0; i < fallback.count; ++i)
      if (Installed(Wide(fallback.fallbacks[i]))) return Wide(fallback.fallbacks[i]);
  }
  return {};
}

// A null result means the control gets no window: CreateControls skips it, and its Item keeps a
// null handle.
const wchar_t* ClassOf(Kind kind) {
  switch (kind) {
    case Kind::PageControl:
      return WC_TABCONTROLW;
    case Kind::Page:
      return kPageClass;
    case Kind::GroupBox:
    case Kind::Button:
    case Kind::CheckBox:
    case Kind::RadioButton:
      return WC_BUTTONW;
    case Kind::Edit:
      return WC_EDITW;
    case Kind::ComboBox:
      return WC_COMBOBOXW;
    case Kind::UpDown:
      return UPDOWN_CLASSW;
    case Kind::Label:
      return WC_STATICW;
    case Kind::Image:
    case Kind::Panel:
      break;
  }
  return nullptr;
}

// `afterRadio` tells whether the window made just before was a radio button. For radio, radio,
// radio, check box in the table, the first radio starts a group, the next two join it, and the
// check box starts another, which ends the radios' group. The table's order therefore decides
// which buttons the arrow keys link.
DWORD StyleOf(const ControlLayout& layout, bool afterRadio) {
  DWORD style = WS_CHILD;
  // Pages start hidden; ShowActivePage shows the one whose tab is selected.
  if (layout.kind != Kind::Page) style |= WS_VISIBLE;
  if (layout.tabOrder >= 0) style |= WS_TABSTOP;
  // Arrow keys move among radio buttons up to the next control of a group.
  if (layout.kind != Kind::RadioButton || !afterRadio) style |= WS_GROUP;
  if (!layout.enabled) style |= WS_DISABLED;
  switch (layout.kind) {
    case Kind::PageControl:
      return style | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    case Kind::GroupBox:
      return (style & ~WS_TABSTOP) | BS_GROUPBOX;
    case Kind::Button:
      return style | (layout.isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    case Kind::CheckBox:
      return style | BS_AUTOCHECKBOX;
    case Kind::RadioButton:
      return style | BS_AUTORADIOBUTTON;
    case Kind::Edit:
      return style | ES_AUTOHSCROLL;
    case Kind::ComboBox:
      return style | CBS_DROPDOWNLIST | WS_VSCROLL;
    case Kind::UpDown:
      // Without UDS_NOTHOUSANDS the buddy would read "1,000" rather than "1000".
      return (style & ~WS_TABSTOP) | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS;
    case Kind::Label:
      // Text is neither wrapped nor searched for "&" prefixes, so what does not fit the width is
      // cut off; FitLabelWidths exists for that case.
      return style | SS_LEFT | SS_NOPREFIX | SS_LEFTNOWORDWRAP;
    default:
      return style;
  }
}

// A control sends its notifications to its parent, here the page, which has no handlers of its
// own. GA_ROOT climbs past the tab control to the form, and the parameters go on unchanged, so
// OnMessage still finds the control by its id or handle. The result is passed back because the
// colour messages return a brush.
LRESULT CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // The controls on a page report to their form.
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      return ::SendMessageW(::GetAncestor(page, GA_ROOT), message, wParam, lParam);
    default:
      return ::DefWindowProcW(page, message, wParam, lParam);
  }
}

}  // namespace

void RegisterFormClasses(HINSTANCE instance) {
  WNDCLASSEXW form{};
  form.cbSize = sizeof form;
  // Messages sent while CreateWindowExW runs get the default handling; the constructor puts
  // WindowProc in place afterwards, when there is an object to receive them.
  form.lpfnWndProc = ::DefWindowProcW;
  form.hInstance = instance;
  form.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // A class background may be a system colour's index plus one in place of a brush handle.
  form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  form.hIcon = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXICON),
                                               ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  form.hIconSm = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  form.lpszClassName = kFormClass;
  ::RegisterClassExW(&form);

  // Copied once the form class is filled in, so pages share its instance, cursor and background
  // colour.
  WNDCLASSEXW page = form;
  page.lpfnWndProc = PageProc;
  page.hIcon = page.hIconSm = nullptr;
  page.lpszClassName = kPageClass;
  ::RegisterClassExW(&page);
}

// Searches the form's table from the start; a text without an entry comes back in Japanese. The
// result points into the table or at the argument, so the caller frees nothing.
const char* FormWindow::Translated(const char* japanese) const {
  if (!japanese) return "";
  if (CurrentLanguage() == Language::Japanese) return japanese;
  for (int i = 0; i < layout_.englishCount; ++i)
    if (std::string_view(layout_.english[i].japanese) == japanese)
      return layout_.english[i].english;
  return japanese;
}

// Keeps a reference to `layout`, and the items point into its controls, so the table must outlive
// the form. The object pointer is stored before the window procedure is replaced, since WindowProc
// reads it on every message. Throws when the window or one of its controls cannot be created.
FormWindow::FormWindow(const FormLayout& layout, DWORD style, DWORD exStyle, HWND owner,
                       bool drawsLabels)
    : layout_(layout), style_(style), exStyle_(exStyle), drawsLabels_(drawsLabels) {
  items_.reserve(static_cast<std::size_t>(layout.count));
  for (int i = 0; i < layout.count; ++i) {
    Item item{&layout.controls[i], nullptr, Translated(layout.controls[i].text)};
    item.enabled = layout.controls[i].enabled;
    item.lastChecked = layout.controls[i].checked;
    item.id = kFirstId + i;
    items_.push_back(std::move(item));
  }
  // The size given here is provisional: Layout sets the real one, with the frame added and the DPI
  // applied.
  window_ = ::CreateWindowExW(exStyle, kFormClass, Wide(Translated(layout.caption)).c_str(), style,
                              CW_USEDEFAULT, CW_USEDEFAULT, layout.width, layout.height, owner,
                              nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!window_) throw std::runtime_error("ウィンドウを作成できません。");
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FormWindow::WindowProc));
  CreateControls();
  // The DPI is asked for only now because it belongs to the window, which has to exist first.
  Layout(DpiOf(window_));
}

// The stored pointer is cleared before DestroyWindow, so the messages it sends go to DefWindowProc
// and not to an object whose derived part is already gone. window_ is null here if the system
// destroyed the window earlier. The fonts go last, after the controls that use them.
FormWindow::~FormWindow() {
  if (window_) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  FreeFonts();
}

// The class name is checked first because another program part's window may keep something else in
// GWLP_USERDATA, which must not be taken for a FormWindow. The result is also null for a form
// whose pointer is not yet stored or already cleared.
FormWindow* FormWindow::FromHandle(HWND window) {
  if (!window) return nullptr;
  wchar_t name[32] = {};
  if (!::GetClassNameW(window, name, 32) || std::wstring_view(name) != kFormClass) return nullptr;
  return reinterpret_cast<FormWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Goes through the table in order, and that order carries meaning: a parent must stand before its
// children, because its window is looked up as each child is made; pages get their tabs in this
// order; and radio buttons are grouped by it. Sizes are unscaled and positions zero until Layout
// runs.
void FormWindow::CreateControls() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  bool afterRadio = false;
  for (Item& item : items_) {
    const ControlLayout& layout = *item.layout;
    const wchar_t* cls = ClassOf(layout.kind);
    // The null window left here marks the control as drawn by the form; Text, SetText, Enabled and
    // Layout all test for it.
    if (!cls || (drawsLabels_ && layout.kind == Kind::Label)) continue;
    HWND parent = window_;
    // A parent named like the form is the form's own window; another name must be a control of the
    // table, or At throws.
    if (std::string_view(layout.parent) != layout_.name) parent = At(layout.parent).window;
    DWORD exStyle = 0;
    if (layout.kind == Kind::Edit) exStyle = WS_EX_CLIENTEDGE;
    // Tab and the arrow keys go on into the controls of the tab control's pages.
    if (layout.kind == Kind::PageControl || layout.kind == Kind::Page)
      exStyle = WS_EX_CONTROLPARENT;
    // A page's title goes on its tab below, not into its window, which is why Text answers for
    // pages from item.text.
    const std::wstring text = layout.kind == Kind::Page ? L"" : Wide(Translated(layout.text));
    item.window = ::CreateWindowExW(
        exStyle, cls, text.c_str(), StyleOf(layout, afterRadio), 0, 0, layout.width, layout.height,
        parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), instance, nullptr);
    if (!item.window) throw std::runtime_error(std::string(layout.name) + " を作成できません。");
    afterRadio = layout.kind == Kind::RadioButton;
    switch (layout.kind) {
      case Kind::Page: {
        TCITEMW tab{};
        tab.mask = TCIF_TEXT;
        // TCITEMW wants a writable buffer, and it has to live until the insert message returns.
        std::wstring title = Wide(Translated(layout.text));
        tab.pszText = title.data();
        HWND pages = ::GetParent(item.window);
        // Inserting at the current count appends the tab, so tab n belongs to the n-th page of
        // this tab control, as ShowActivePage assumes.
        const int index = static_cast<int>(::SendMessageW(pages, TCM_GETITEMCOUNT, 0, 0));
        ::SendMessageW(pages, TCM_INSERTITEMW, index, reinterpret_cast<LPARAM>(&tab));
        break;
      }
      case Kind::CheckBox:
      case Kind::RadioButton:
        ::SendMessageW(item.window, BM_SETCHECK, layout.checked ? BST_CHECKED : BST_UNCHECKED, 0);
        break;
      case Kind::Edit:
        // A maxLength of 0 leaves the edit box's default limit. The limit holds for typing and
        // pasting, not for text put in by SetText.
        if (layout.maxLength > 0) ::SendMessageW(item.window, EM_LIMITTEXT, layout.maxLength, 0);
        break;
      case Kind::ComboBox:
        for (int i = 0; i < layout.itemCount; ++i)
          ::SendMessageW(item.window, CB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(Wide(Translated(layout.items[i])).c_str()));
        break;
      default:
        break;
    }
  }
  // A separate pass, because a tab control is created before its pages and can only choose among
  // them once they exist.
  for (Item& item : items_)
    if (item.layout->kind == Kind::PageControl) ShowActivePage(item);
}

// Starts from either the chosen family or the system's message font, then sets size, weight and
// slant over it, so a fallback differs in face but keeps the form's measures.
HFONT MakeFont(const FontStyle& font, UINT dpi) {
  LOGFONTW logFont{};
  const std::wstring family = FamilyFor(font.family);
  if (family.empty()) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    logFont = metrics.lfMessageFont;
  } else {
    lstrcpynW(logFont.lfFaceName, family.c_str(), LF_FACESIZE);
    logFont.lfCharSet = SHIFTJIS_CHARSET;
  }
  // A negative height is the character height, as the forms give it.
  logFont.lfHeight = -Scale(font.pixelSize, dpi);
  // Zero lets GDI choose the width that goes with the height, whatever width the message font
  // brought along.
  logFont.lfWidth = 0;
  logFont.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
  logFont.lfItalic = font.italic ? TRUE : FALSE;
  logFont.lfQuality = DEFAULT_QUALITY;
  return ::CreateFontIndirectW(&logFont);
}

// Controls may still hold these handles, so Layout follows up by sending each window its new font.
void FormWindow::FreeFonts() {
  for (auto& [layout, font] : fonts_) ::DeleteObject(font);
  fonts_.clear();
  if (formFont_) ::DeleteObject(formFont_);
  formFont_ = nullptr;
}

// Controls without a font of their own share the form's. The handle stays the form's property and
// is valid only until the next Layout.
HFONT FormWindow::FontOf(const Item& item) const {
  auto it = fonts_.find(item.layout);
  return it != fonts_.end() ? it->second : formFont_;
}

// Scales the edges, not the width, so controls that share an edge in the form still share it at
// other DPIs. At 192 dpi, x 10 and width 30 give left 20 and right 80. A width found by
// FitLabelWidths replaces the form's.
RECT FormWindow::RectOf(const Item& item) const {
  const ControlLayout& layout = *item.layout;
  auto fitted = fittedWidth_.find(item.layout);
  const int width = fitted != fittedWidth_.end() ? fitted->second : layout.width;
  return RECT{Scale(layout.x, dpi_), Scale(layout.y, dpi_), Scale(layout.x + width, dpi_),
              Scale(layout.y + layout.height, dpi_)};
}

// Runs at creation, on a DPI change and after label fitting, and works from the table each time,
// so rounding does not add up. Fonts come first, then the window's size, then the controls, and
// last the pages, whose area depends on the finished tab control.
void FormWindow::Layout(UINT dpi) {
  dpi_ = dpi;
  FreeFonts();
  formFont_ = MakeFont(layout_.font, dpi);
  for (Item& item : items_)
    if (item.layout->font.family) fonts_[item.layout] = MakeFont(item.layout->font, dpi);

  RECT frame{0, 0, Scale(layout_.width, dpi), Scale(layout_.height, dpi)};
  using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  // Looked up at run time because older Windows lacks the function, and a direct import would keep
  // the program from starting there. AdjustWindowRectEx stands in for it.
  static const auto adjust = reinterpret_cast<AdjustFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32"), "AdjustWindowRectExForDpi")));
  if (adjust)
    adjust(&frame, style_, FALSE, exStyle_, dpi);
  else
    ::AdjustWindowRectEx(&frame, style_, FALSE, exStyle_);
  ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The frame the system drew may differ from the one it computed (Wine
  // draws every frame at the system's DPI): the client area is measured and
  // the window sized again by what it is off.
  RECT client;
  ::GetClientRect(window_, &client);
  // If 400 pixels are wanted and the client area came out 396 wide, `wider` is 4 and the second
  // SetWindowPos adds it to the frame.
  const int wider = Scale(layout_.width, dpi) - client.right;
  const int higher = Scale(layout_.height, dpi) - client.bottom;
  if (wider || higher)
    ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left + wider,
                   frame.bottom - frame.top + higher, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  for (Item& item : items_) {
    if (!item.window) continue;
    ::SendMessageW(item.window, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(item)), FALSE);
    if (item.layout->kind == Kind::Page) continue;
    RECT at = RectOf(item);
    int height = at.bottom - at.top;
    // A combo box's window height includes its dropped list: 12 pixels an item and 4 more, at 96
    // dpi. Five items add 64 pixels; twenty are held to kListItems and add 100.
    if (item.layout->kind == Kind::ComboBox)
      height += Scale(12 * std::min(item.layout->itemCount, kListItems) + 4, dpi);
    ::SetWindowPos(item.window, nullptr, at.left, at.top, at.right - at.left, height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    if (item.layout->kind == Kind::ComboBox) {
      // The closed box as high as the form has it: its selection field
      // grows or shrinks by what the box is off, measured again after each
      // step (Wine's field comes out 2 pixels higher than the one set, and
      // reads back as set).
      int field = static_cast<int>(::SendMessageW(item.window, CB_GETITEMHEIGHT, -1, 0));
      for (int step = 0; step < 3; ++step) {
        RECT closed;
        ::GetWindowRect(item.window, &closed);
        // Negative when the box is too high: 20 wanted and 24 measured give -4, so a field of 18
        // becomes 14. The loop ends early when the height is right or the field would shrink to
        // nothing, and after three steps at the latest.
        const int off = (at.bottom - at.top) - (closed.bottom - closed.top);
        if (off == 0 || field + off <= 0) break;
        field += off;
        ::SendMessageW(item.window, CB_SETITEMHEIGHT, -1, field);
      }
      // The list's items 12 pixels high.
      ::SendMessageW(item.window, CB_SETITEMHEIGHT, 0, Scale(12, dpi));
    }
  }
  // Pages fill their tab control's body, which depends on the tabs' font.
  for (Item& item : items_) {
    // Needs the tab controls already sized and their fonts set by the loop above. TCM_ADJUSTRECT
    // with FALSE turns the control's whole client area into the part below the tabs.
    if (item.layout->kind != Kind::Page) continue;
    HWND pages = ::GetParent(item.window);
    RECT body;
    ::GetClientRect(pages, &body);
    ::SendMessageW(pages, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&body));
    ::SetWindowPos(item.window, nullptr, body.left, body.top, body.right - body.left,
                   body.bottom - body.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ::InvalidateRect(window_, nullptr, TRUE);
}

// Measures each label's text in its current font and notes a wider width where the form's is too
// small, then lays the form out again to apply it. Labels are never narrowed below the form's
// width.
void FormWindow::FitLabelWidths() {
  HDC dc = ::GetDC(window_);
  for (Item& item : items_) {
    if (item.layout->kind != Kind::Label || item.text.empty()) continue;
    const std::wstring text = item.window ? std::wstring() : Wide(item.text);
    std::wstring shown = text;
    if (item.window) {
      // One more than the length, for the terminating null; the second resize cuts the string to
      // the characters really copied.
      shown.resize(static_cast<std::size_t>(::GetWindowTextLengthW(item.window)) + 1);
      shown.resize(static_cast<std::size_t>(
          ::GetWindowTextW(item.window, shown.data(), static_cast<int>(shown.size()))));
    }
    HGDIOBJ old = ::SelectObject(dc, FontOf(item));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
    ::SelectObject(dc, old);
    // Back to 96 dpi, where the form's widths are.
    const int needed = ::MulDiv(size.cx, USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpi_)) + 2;
    if (needed > item.layout->width) fittedWidth_[item.layout] = needed;
  }
  ::ReleaseDC(window_, dc);
  Layout(dpi_);
}

void FormWindow::CenterOnScreen() {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  RECT frame;
  ::GetWindowRect(window_, &frame);
  // The work area leaves out the taskbar, and its origin is not always zero: on a monitor spanning
  // 1920 to 3840, a window 800 wide goes to 1920 + 560 = 2480.
  const RECT& area = monitor.rcWork;
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  ::SetWindowPos(window_, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Returns true only when it has moved the focus itself; the caller must then not pass the key on.
// Tab with Ctrl or Alt is left alone.
bool FormWindow::PreTranslate(MSG& message) {
  if (message.message != WM_KEYDOWN || message.wParam != VK_TAB ||
      (::GetKeyState(VK_CONTROL) & 0x8000) || (::GetKeyState(VK_MENU) & 0x8000))
    return false;
  // The controls that can take the focus now, in the form's tab order.
  std::vector<Item*> stops;
  // Gathered anew at each key press, because controls get disabled and pages hidden while the form
  // is in use. IsWindowVisible also leaves out the controls of hidden pages.
  for (Item& item : items_)
    if (item.layout->tabOrder >= 0 && item.window && ::IsWindowVisible(item.window) &&
        ::IsWindowEnabled(item.window))
      stops.push_back(&item);
  if (stops.empty()) return false;
  std::sort(stops.begin(), stops.end(),
            [](const Item* a, const Item* b) { return a->layout->tabOrder < b->layout->tabOrder; });
  HWND focus = ::GetFocus();
  int at = -1;
  // IsChild covers a focus that lies in a window inside the control. `at` stays -1 when the focus
  // is on none of the stops.
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (stops[i]->window == focus || ::IsChild(stops[i]->window, focus)) at = static_cast<int>(i);
  const int count = static_cast<int>(stops.size());
  const bool back = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
  // Going back adds count - 1 instead of subtracting 1, so the remainder never turns negative.
  // With 5 stops, back from 0 gives 4 and forward from 4 gives 0. Without a current stop, Tab
  // takes the first and Shift+Tab the last.
  const int next = at < 0 ? (back ? count - 1 : 0) : (at + (back ? count - 1 : 1)) % count;
  Item& target = *stops[static_cast<std::size_t>(next)];
  ::SetFocus(target.window);
  // An edit box taken with Tab has its text selected, as in a dialog.
  if (target.layout->kind == Kind::Edit) ::SendMessageW(target.window, EM_SETSEL, 0, -1);
  return true;
}

FormWindow::Item& FormWindow::At(std::string_view name) {
  for (Item& item : items_)
    if (name == item.layout->name) return item;
  throw std::logic_error(std::string(name) + " is not a control of this form");
}

const FormWindow::Item& FormWindow::At(std::string_view name) const {
  return const_cast<FormWindow*>(this)->At(name);
}

// Relies on items_ keeping the table's order and size after construction. Ids outside it, such as
// IDOK, give null.
FormWindow::Item* FormWindow::ById(int id) {
  const int index = id - kFirstId;
  if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
  return &items_[static_cast<std::size_t>(index)];
}

namespace {

// The length excludes the terminating null, hence the extra character, and may be more than what
// is copied, hence the cut to the returned count.
std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Being noreturn, it lets ItemIndex end with this call and no return value.
[[noreturn]] void NoSuch(std::string_view name, const char* what) {
  throw std::logic_error(std::string(name) + " is not " + what);
}

}  // namespace

std::string FormWindow::Text(std::string_view name) const {
  const Item& item = At(name);
  if (!item.window) return item.text;
  // An edit box holds a file name, in the encoding the engine takes names in.
  if (item.layout->kind == Kind::Edit) return AnsiName(WindowText(item.window));
  if (item.layout->kind == Kind::Page) return item.text;
  return Utf8(WindowText(item.window));
}

void FormWindow::SetText(std::string_view name, const std::string& text) {
  Item& item = At(name);
  if (!item.window) {
    item.text = text;
    ::InvalidateRect(window_, nullptr, TRUE);
    return;
  }
  if (item.layout->kind == Kind::Page || item.layout->kind == Kind::PageControl ||
      item.layout->kind == Kind::UpDown || item.layout->kind == Kind::ComboBox)
    NoSuch(name, "a control with a text");
  // Kept for windowed controls too, since FitLabelWidths skips labels whose item.text is empty.
  item.text = text;
  ::SetWindowTextW(item.window,
                   item.layout->kind == Kind::Edit ? WideName(text).c_str() : Wide(text).c_str());
}

bool FormWindow::Checked(std::string_view name) const {
  const Item& item = At(name);
  if (item.layout->kind != Kind::CheckBox && item.layout->kind != Kind::RadioButton)
    NoSuch(name, "a button");
  return ::SendMessageW(item.window, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// BM_SETCHECK neither sends BN_CLICKED nor clears the other radio buttons, as a click would. So
// the siblings are cleared here, OnCommand is not called, and lastChecked is brought up to date by
// hand.
void FormWindow::SetChecked(std::string_view name, bool checked) {
  Item& item = At(name);
  if (item.layout->kind != Kind::CheckBox && item.layout->kind != Kind::RadioButton)
    NoSuch(name, "a button");
  if (item.layout->kind == Kind::RadioButton && checked) {
    // Selecting a radio button clears its siblings.
    for (Item& other : items_) {
      // Siblings are the radio buttons with the same parent in the table, not those of a WS_GROUP
      // run.
      if (&other == &item || other.layout->kind != Kind::RadioButton ||
          std::string_view(other.layout->parent) != item.layout->parent)
        continue;
      ::SendMessageW(other.window, BM_SETCHECK, BST_UNCHECKED, 0);
      other.lastChecked = false;
    }
  }
  ::SendMessageW(item.window, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  item.lastChecked = checked;
}

bool FormWindow::Enabled(std::string_view name) const {
  const Item& item = At(name);
  return item.window ? ::IsWindowEnabled(item.window) != FALSE : item.enabled;
}

void FormWindow::SetEnabled(std::string_view name, bool enabled) {
  Item& item = At(name);
  item.enabled = enabled;
  if (item.window) ::EnableWindow(item.window, enabled ? TRUE : FALSE);
}

// -1 when nothing is selected. Throws for controls other than combo boxes and page controls.
int FormWindow::ItemIndex(std::string_view name) const {
  const Item& item = At(name);
  if (item.layout->kind == Kind::ComboBox)
    return static_cast<int>(::SendMessageW(item.window, CB_GETCURSEL, 0, 0));
  if (item.layout->kind == Kind::PageControl)
    return static_cast<int>(::SendMessageW(item.window, TCM_GETCURSEL, 0, 0));
  NoSuch(name, "a list or page control");
}

void FormWindow::SetItemIndex(std::string_view name, int index) {
  Item& item = At(name);
  if (item.layout->kind == Kind::ComboBox) {
    ::SendMessageW(item.window, CB_SETCURSEL, index, 0);
  } else if (item.layout->kind == Kind::PageControl) {
    ::SendMessageW(item.window, TCM_SETCURSEL, index, 0);
    // TCM_SETCURSEL sends no TCN_SELCHANGE, so the pages have to be switched here.
    ShowActivePage(item);
  } else {
    NoSuch(name, "a list or page control");
  }
}

// Pairs pages with tabs by counting: the n-th page of this control in the table belongs to tab n.
// With no tab selected, `active` is -1 and every page of the control is hidden.
void FormWindow::ShowActivePage(Item& pages) {
  const int active = static_cast<int>(::SendMessageW(pages.window, TCM_GETCURSEL, 0, 0));
  int index = 0;
  for (Item& item : items_) {
    if (item.layout->kind != Kind::Page ||
        std::string_view(item.layout->parent) != pages.layout->name)
      continue;
    ::ShowWindow(item.window, index == active ? SW_SHOWNA : SW_HIDE);
    ++index;
  }
}

bool FormWindow::Visible(std::string_view name) const {
  const Item& item = At(name);
  // Every page's tab is shown; the pages themselves are hidden but the active one.
  if (item.layout->kind == Kind::Page || !item.window) return true;
  // Reads the control's own style bit, so a control on a hidden page still counts as visible.
  // Showing asks IsWindowVisible, which takes the parents into account, and answers false for it.
  return (::GetWindowLongW(item.window, GWL_STYLE) & WS_VISIBLE) != 0;
}

bool FormWindow::Showing(std::string_view name) const {
  const Item& item = At(name);
  if (!item.window) return ::IsWindowVisible(window_) != FALSE;
  return ::IsWindowVisible(item.window) != FALSE;
}

void FormWindow::SetRange(std::string_view name, int minimum, int maximum) {
  Item& item = At(name);
  if (item.layout->kind != Kind::UpDown) NoSuch(name, "an up-down control");
  ::SendMessageW(item.window, UDM_SETRANGE32, minimum, maximum);
}

// The control moves a position outside its range to the nearest end, so SetRange has to come
// first. With a range of 0 to 100, 150 becomes 100, and reading the position back puts "100" in
// the buddy.
void FormWindow::SetPosition(std::string_view name, int position) {
  Item& item = At(name);
  if (item.layout->kind != Kind::UpDown) NoSuch(name, "an up-down control");
  ::SendMessageW(item.window, UDM_SETPOS32, 0, position);
  // The buddy shows the position, whatever the control did with it.
  if (HWND buddy = reinterpret_cast<HWND>(::SendMessageW(item.window, UDM_GETBUDDY, 0, 0)))
    ::SetWindowTextW(buddy,
                     std::to_wstring(::SendMessageW(item.window, UDM_GETPOS32, 0, 0)).c_str());
}

void FormWindow::SetFocus(std::string_view name) {
  Item& item = At(name);
  if (item.window) ::SetFocus(item.window);
}

// The stored pointer is null before the constructor has set it and after the destructor has
// cleared it; messages at those times get the default handling.
LRESULT CALLBACK FormWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* form = reinterpret_cast<FormWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!form) return ::DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // The last message a window gets. Clearing the handle keeps the destructor from destroying the
    // window again when the system did it first, for instance along with its owner.
    form->window_ = nullptr;
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  // No exception may cross the system's frames: one that leaves a handler
  // is shown, and the program goes on.
  try {
    return form->OnMessage(message, wParam, lParam);
  } catch (const std::exception& e) {
    ShowException(e.what());
  } catch (...) {
    ShowException("不明なエラーが発生しました。");
  }
  return 0;
}

LRESULT FormWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      // The id is handed on beside the item because for IDOK and IDCANCEL the item is null and
      // only the id tells them apart.
      const int id = LOWORD(wParam);
      OnCommand(ById(id), HIWORD(wParam), id);
      return 0;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      Item* item = ById(static_cast<int>(header->idFrom));
      if (item && item->layout->kind == Kind::PageControl && header->code == TCN_SELCHANGE)
        ShowActivePage(*item);
      return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      // lParam holds the control's window. The text background is set to the colour of the
      // returned brush, or the text would stand in a box of another colour. That brush belongs to
      // the system and is not deleted.
      for (Item& item : items_) {
        if (item.window != reinterpret_cast<HWND>(lParam)) continue;
        if (item.color != CLR_INVALID) ::SetTextColor(reinterpret_cast<HDC>(wParam), item.color);
        ::SetBkColor(reinterpret_cast<HDC>(wParam), ::GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint marks the area as painted; without it the system would keep sending WM_PAINT.
      // OnPaint must leave the DC to EndPaint.
      HDC dc = ::BeginPaint(window_, &paint);
      OnPaint(dc);
      ::EndPaint(window_, &paint);
      return 0;
    }
    case WM_DPICHANGED: {
      // The high word is the new DPI. Layout works out the window's size itself, so only the
      // position is taken from the rectangle the system suggests.
      Layout(HIWORD(wParam));
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace kestrane::win32
