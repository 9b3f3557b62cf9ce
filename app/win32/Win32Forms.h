// A form of the Win32 window: a top-level window and its controls, made
// from a form's table (FormTables.h, written from resources/*.ui), laid out
// at the DPI of the monitor it is on, and the window logic's Controls
// interface over them.
#pragma once

#include <kestrane/window/Controls.h>
#include <windows.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "FormLayout.h"

namespace kestrane::win32 {

// Registers the window classes of the forms and their pages; once, before
// the first form.
void RegisterFormClasses(HINSTANCE instance);

// A font as a form gives it, at `dpi`: its family where Windows has it, else
// the first installed stand-in of the Linux window's font rules, else the
// system's message font; the caller deletes it.
HFONT MakeFont(const FontStyle& font, UINT dpi);

class FormWindow {
 public:
  // Creates the window hidden, every control in the state its form gives it.
  // With `drawsLabels` the labels are no windows: the form draws them, over
  // what lies beneath (a static control would paint its own background).
  FormWindow(const FormLayout& layout, DWORD style, DWORD exStyle, HWND owner,
             bool drawsLabels = false);
  virtual ~FormWindow();
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  HWND Handle() const { return window_; }
  // The form of a top-level window of ours; null for any other window.
  static FormWindow* FromHandle(HWND window);
  // One of the form's texts (a caption, title or list item) in the language
  // in use: its English from the form's table, or itself; "" for null.
  const char* Translated(const char* japanese) const;
  // Keys the form takes before the dialog keyboard does; true when taken.
  // Tab and Shift+Tab follow the form's tab order (the dialog keyboard's
  // would follow the windows' nesting, and skip the pages' controls).
  virtual bool PreTranslate(MSG& message);

  // One control of the form.
  struct Item {
    const ControlLayout* layout;
    HWND window;                   // null for what the form draws itself
    std::string text;              // of a drawn control
    bool enabled = true;           // of a drawn control
    bool lastChecked = false;      // of a radio button, as the handlers last saw it
    COLORREF color = CLR_INVALID;  // text colour; CLR_INVALID for the system's
    int id = 0;
  };
  // Throws std::logic_error for a name the form does not have.
  Item& At(std::string_view name);
  const Item& At(std::string_view name) const;
  Item* ById(int id);

  // The Controls interface, over the items.
  std::string Text(std::string_view name) const;
  void SetText(std::string_view name, const std::string& text);
  bool Checked(std::string_view name) const;
  void SetChecked(std::string_view name, bool checked);
  bool Enabled(std::string_view name) const;
  void SetEnabled(std::string_view name, bool enabled);
  int ItemIndex(std::string_view name) const;
  void SetItemIndex(std::string_view name, int index);
  bool Visible(std::string_view name) const;
  bool Showing(std::string_view name) const;
  void SetRange(std::string_view name, int minimum, int maximum);
  void SetPosition(std::string_view name, int position);
  void SetFocus(std::string_view name);

  // Centres the window on the work area of its monitor.
  void CenterOnScreen();
  // Widens labels too narrow for their text in their font, as the Qt window
  // does: the forms' widths were measured with fonts of slightly other metrics.
  void FitLabelWidths();
  // The rectangle of a control in the form's client area, at the form's DPI.
  RECT RectOf(const Item& item) const;
  HFONT FontOf(const Item& item) const;
  UINT Dpi() const { return dpi_; }

 protected:
  // The form's messages; the default handles commands, notifications,
  // colours, painting and DPI changes, and hands the rest to DefWindowProc.
  virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // A control's command (BN_CLICKED, CBN_SELCHANGE...), or IDOK and IDCANCEL
  // from the keyboard (item null).
  virtual void OnCommand(Item*, int /*code*/, int /*id*/) {}
  // Draws what the form draws itself, after the background.
  virtual void OnPaint(HDC) {}
  // Shows the page control's active page, hiding the others.
  void ShowActivePage(Item& pages);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void Layout(UINT dpi);
  void FreeFonts();

  const FormLayout& layout_;
  HWND window_ = nullptr;
  std::vector<Item> items_;
  std::map<const ControlLayout*, HFONT> fonts_;
  HFONT formFont_ = nullptr;
  std::map<const ControlLayout*, int> fittedWidth_;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  DWORD style_, exStyle_;
  bool drawsLabels_;
};

// Implements the Controls part of a logic's view interface `View` over a
// FormWindow's controls.
template <class View>
class FormControls : public View {
 public:
  explicit FormControls(FormWindow& form) : form_(form) {}

  std::string Text(std::string_view name) const override { return form_.Text(name); }
  void SetText(std::string_view name, const std::string& text) override {
    form_.SetText(name, text);
  }
  bool Checked(std::string_view name) const override { return form_.Checked(name); }
  void SetChecked(std::string_view name, bool checked) override { form_.SetChecked(name, checked); }
  bool Enabled(std::string_view name) const override { return form_.Enabled(name); }
  void SetEnabled(std::string_view name, bool enabled) override { form_.SetEnabled(name, enabled); }
  int ItemIndex(std::string_view name) const override { return form_.ItemIndex(name); }
  void SetItemIndex(std::string_view name, int index) override { form_.SetItemIndex(name, index); }
  bool Visible(std::string_view name) const override { return form_.Visible(name); }
  bool Showing(std::string_view name) const override { return form_.Showing(name); }
  void SetRange(std::string_view name, int minimum, int maximum) override {
    form_.SetRange(name, minimum, maximum);
  }
  void SetPosition(std::string_view name, int position) override {
    form_.SetPosition(name, position);
  }
  void SetFocus(std::string_view name) override { form_.SetFocus(name); }

 private:
  FormWindow& form_;
};

}  // namespace kestrane::win32
