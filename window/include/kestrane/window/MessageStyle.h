// How each kind of message is shown in a box: its caption, icon and
// buttons, and how the user's answer is read. Every box is modal, stays on
// top and has no owner window, so that it shows while the main window is
// hidden.
#pragma once

#include "Messages.h"

namespace kestrane::window {

enum class MessageIcon { None, Error, Warning };

struct MessageStyle {
  const char* caption;
  MessageIcon icon;
  bool yesNo;  // Yes and No buttons; else one OK button
  // The same as the flags of Win32's MessageBox: MB_TOPMOST with the icon
  // and the buttons.
  unsigned win32Flags;
};

// Errors: the critical icon; warnings and questions: the warning icon;
// notices: none. Questions have Yes and No, the others OK.
MessageStyle StyleOf(MessageKind kind);

// The answer to a box of `kind`: for a question No only when the user
// pressed No (closing the box some other way counts as Yes); Ok for any
// other kind.
Answer AnswerOf(MessageKind kind, bool pressedNo);

}  // namespace kestrane::window
