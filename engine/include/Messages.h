// Every message the program shows goes through this interface: errors,
// warnings, yes/no questions and completion notices. The window shows them
// as message boxes, the command-line tool on its streams, tests record them.
#pragma once

#include <string>

#include "Language.h"

namespace kestrane {

enum class MessageKind { Error, Warning, Question, Notice };

inline constexpr const char* kErrorCaption = N_("エラーメッセージ");
inline constexpr const char* kConfirmCaption = N_("確認メッセージ");

// The caption of a message box of `kind`, in the language in use.
const char* CaptionOf(MessageKind kind);

enum class Answer { Ok, Yes, No };

struct Message {
  MessageKind kind = MessageKind::Notice;
  std::string text;       // as the user reads it
  std::string subject;    // the file the message is about, when there is one
  int systemError = 0;    // the system's reason, when a system call failed
  std::string errorText;  // that reason in words, when there is one
};

class Messages {
 public:
  virtual ~Messages() = default;
  // Shows one message and waits for it to be dismissed. For a question the
  // result is Yes or No; only No counts as no.
  virtual Answer Show(const Message& message) = 0;

  Answer Show(MessageKind kind, const std::string& text) {
    return Show(Message{kind, text, {}, 0, {}});
  }
  void Error(const std::string& text) { Show(MessageKind::Error, text); }
  void Warning(const std::string& text) { Show(MessageKind::Warning, text); }
  void Notice(const std::string& text) { Show(MessageKind::Notice, text); }
  // True unless the answer was No.
  bool Ask(const std::string& text) { return Show(MessageKind::Question, text) != Answer::No; }
};

// Replaces each "%s" of a message template with the next argument, and each
// "%1$s", "%2$s" with the first or second (for a translation that names them
// in another order).
std::string Format(const char* pattern, const std::string& first);
std::string Format(const char* pattern, const std::string& first, const std::string& second);
// The same for arguments that are texts of the program's own (in UTF-8,
// such as numbers or other messages), not names: on Windows, Format reads
// names in the ANSI code page.
std::string FormatText(const char* pattern, const std::string& first);
std::string FormatText(const char* pattern, const std::string& first, const std::string& second);

}  // namespace kestrane
