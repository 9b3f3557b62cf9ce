// What the Win32 window knows of a form: the rows that app/win32/forms.py
// writes from resources/*.ui at build time (FormTables.h).
#pragma once

namespace kestrane::win32 {

enum class Kind {
  PageControl,  // a tab control; its pages follow as rows of kind Page
  Page,         // a page of a tab control: a window of its own over the tab's body
  GroupBox,
  Edit,
  Button,
  CheckBox,
  RadioButton,
  ComboBox,  // a drop-down list, no typing
  UpDown,
  Label,
  Image,  // a picture, drawn by the form
  Panel,  // a raised frame, drawn by the form
};

// A font as a form gives it; a null family is the form's own font.
struct FontStyle {
  const char* family;
  int pixelSize;  // character height at 96 dots per inch
  bool bold;
  bool italic;
};

struct ControlLayout {
  const char* name;  // the component name, as the logic names the control
  Kind kind;
  const char* parent;  // the form, a page, or for a page its tab control
  // In the parent's client area at 96 dots per inch (a page's are 0: it
  // fills its tab control's body).
  int x, y, width, height;
  const char* text;  // caption, title, page title or edit text; null for none
  int tabOrder;      // place in the form's tab order; -1 for none
  FontStyle font;
  bool checked;
  bool isDefault;  // the default push button
  bool enabled;
  int maxLength;  // of an edit box; 0 for no limit
  bool stretch;   // a picture drawn stretched to the control
  const char* const* items;
  int itemCount;
};

// A text of a form and its English.
struct FormText {
  const char* japanese;
  const char* english;
};

struct FormLayout {
  const char* name;
  const char* caption;
  int width, height;  // client area at 96 dots per inch
  FontStyle font;
  const ControlLayout* controls;
  int count;
  const FormText* english;  // the English of its texts, where they have one
  int englishCount;
};

// The families that stand in for `family` where it is not installed, in
// order of preference.
struct FontFallback {
  const char* family;
  const char* const* fallbacks;
  int count;
};

}  // namespace kestrane::win32
