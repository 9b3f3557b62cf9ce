// Every message the program shows goes through this interface: errors,
// warnings, yes/no questions and completion notices. The window shows them
// as message boxes, the command-line tool on its streams, tests record them.
#pragma once

#include <cstdint>
#include <string>

namespace kestrane {

enum class MessageKind { Error, Warning, Question, Notice };

inline constexpr const char* kErrorCaption = "エラーメッセージ";
inline constexpr const char* kConfirmCaption = "確認メッセージ";

// The message-box flags each kind is shown with (topmost, icon, buttons).
inline constexpr std::uint32_t kErrorFlags = 0x00040010;
inline constexpr std::uint32_t kWarningFlags = 0x00040030;
inline constexpr std::uint32_t kQuestionFlags = 0x00040034;
inline constexpr std::uint32_t kNoticeFlags = 0x00040000;

const char* CaptionOf(MessageKind kind);
std::uint32_t FlagsOf(MessageKind kind);

enum class Answer { Ok, Yes, No };

class Messages {
 public:
  virtual ~Messages() = default;
  // Shows one message and waits for it to be dismissed. For a question the
  // result is Yes or No; only No counts as no.
  virtual Answer Show(MessageKind kind, const std::string& text) = 0;

  void Error(const std::string& text) { Show(MessageKind::Error, text); }
  void Warning(const std::string& text) { Show(MessageKind::Warning, text); }
  void Notice(const std::string& text) { Show(MessageKind::Notice, text); }
  // True unless the answer was No.
  bool Ask(const std::string& text) { return Show(MessageKind::Question, text) != Answer::No; }
};

// Replaces each "%s" of a message template with the next argument.
std::string Format(const char* pattern, const std::string& first);
std::string Format(const char* pattern, const std::string& first, const std::string& second);

}  // namespace kestrane
