// How each kind of message is shown, and how its answer is read.
#include <gtest/gtest.h>

#include <string>

#include "kestrane/window/MessageStyle.h"

namespace kestrane::test {
namespace {

using window::MessageIcon;

// The flags are those of the Win32 MessageBox call. 0x00040000 is topmost and is in all four; 0x10
// is the error icon, 0x30 the warning icon and 0x04 the Yes and No buttons, so a question has 0x30
// + 0x04 = 0x34.
TEST(MessageStyle, EachKindHasItsCaptionIconButtonsAndTopmostFlags) {
  const struct {
    MessageKind kind;
    std::string caption;
    MessageIcon icon;
    bool yesNo;
    unsigned flags;
  } cases[] = {
      {MessageKind::Error, "エラーメッセージ", MessageIcon::Error, false, 0x00040010},
      {MessageKind::Warning, "確認メッセージ", MessageIcon::Warning, false, 0x00040030},
      {MessageKind::Question, "確認メッセージ", MessageIcon::Warning, true, 0x00040034},
      {MessageKind::Notice, "確認メッセージ", MessageIcon::None, false, 0x00040000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const window::MessageStyle style = window::StyleOf(c.kind);
    EXPECT_EQ(style.caption, c.caption);
    EXPECT_EQ(style.icon, c.icon);
    EXPECT_EQ(style.yesNo, c.yesNo);
    EXPECT_EQ(style.win32Flags, c.flags);
  }
}

// The second argument says whether No was chosen. For the three kinds without Yes and No buttons
// it must make no difference, so both values are tried and both give Ok.
TEST(MessageStyle, OnlyNoToAQuestionIsNo) {
  EXPECT_EQ(window::AnswerOf(MessageKind::Question, true), Answer::No);
  EXPECT_EQ(window::AnswerOf(MessageKind::Question, false), Answer::Yes);
  for (MessageKind kind : {MessageKind::Error, MessageKind::Warning, MessageKind::Notice}) {
    EXPECT_EQ(window::AnswerOf(kind, true), Answer::Ok);
    EXPECT_EQ(window::AnswerOf(kind, false), Answer::Ok);
  }
}

}  // namespace
}  // namespace kestrane::test
