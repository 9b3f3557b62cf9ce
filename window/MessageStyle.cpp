/*
 * Maps each kind of message to its caption, icon, buttons and Win32 flags, and turns the button
 * pressed back into an answer. StyleOf and AnswerOf must agree that Question is the one kind with
 * a choice.
 */
#include "kestrane/window/MessageStyle.h"

namespace kestrane::window {
namespace {

// Win32's values, so that no Windows header is needed here.
constexpr unsigned kTopmost = 0x00040000;    // MB_TOPMOST
constexpr unsigned kIconError = 0x00000010;  // MB_ICONERROR
constexpr unsigned kIconWarning = 0x00000030;
constexpr unsigned kYesNo = 0x00000004;  // MB_YESNO

}  // namespace

MessageStyle StyleOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Error:
      return {Tr(kErrorCaption), MessageIcon::Error, false, kTopmost | kIconError};
    case MessageKind::Warning:
      return {Tr(kConfirmCaption), MessageIcon::Warning, false, kTopmost | kIconWarning};
    case MessageKind::Question:
      // The flags add up to 0x40034.
      return {Tr(kConfirmCaption), MessageIcon::Warning, true, kTopmost | kIconWarning | kYesNo};
    case MessageKind::Notice:
      break;
  }
  return {Tr(kConfirmCaption), MessageIcon::None, false, kTopmost};
}

Answer AnswerOf(MessageKind kind, bool pressedNo) {
  // Without a choice of buttons, pressedNo has no meaning and is ignored.
  if (kind != MessageKind::Question) return Answer::Ok;
  return pressedNo ? Answer::No : Answer::Yes;
}

}  // namespace kestrane::window
