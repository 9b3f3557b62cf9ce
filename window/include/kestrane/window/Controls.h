// What the window logic sees of one of its forms: the controls, named by
// their component names (the object names of resources/*.ui), with the few
// states it reads or sets. Each front end implements it over its own
// widgets; the logic never names a toolkit.
//
// Texts are UTF-8, except an edit box's text, which is a file name in the
// encoding the engine takes names in (UTF-8 on Linux, the ANSI code page on
// Windows). A name the form does not have is a fault of the caller; a front
// end may throw std::logic_error for it.
#pragma once

#include <string>
#include <string_view>

namespace kestrane::window {

class Controls {
 public:
  virtual ~Controls() = default;

  // An edit box's text, or the caption of a label, button or check box.
  // Setting it replaces the whole text.
  virtual std::string Text(std::string_view name) const = 0;
  virtual void SetText(std::string_view name, const std::string& text) = 0;
  // A check box or radio button. Selecting a radio button clears its
  // siblings. Setting a state runs no handler: the logic's handlers run for
  // the user's input only.
  virtual bool Checked(std::string_view name) const = 0;
  virtual void SetChecked(std::string_view name, bool checked) = 0;
  virtual bool Enabled(std::string_view name) const = 0;
  virtual void SetEnabled(std::string_view name, bool enabled) = 0;
  // The selected item of a drop-down list, or the active page of a page
  // control; -1 for none.
  virtual int ItemIndex(std::string_view name) const = 0;
  virtual void SetItemIndex(std::string_view name, int index) = 0;
  // Whether a control is meant to be shown, as its form defines it; for a
  // page of a page control, whether its tab is.
  virtual bool Visible(std::string_view name) const = 0;
  // Whether a control is on the screen now: its form is shown and, for a
  // page, it is the active one.
  virtual bool Showing(std::string_view name) const = 0;
  // An up-down control: its range, and its position, which its buddy edit
  // box then shows.
  virtual void SetRange(std::string_view name, int minimum, int maximum) = 0;
  virtual void SetPosition(std::string_view name, int position) = 0;
  // Gives a control the keyboard focus.
  virtual void SetFocus(std::string_view name) = 0;
};

}  // namespace kestrane::window
