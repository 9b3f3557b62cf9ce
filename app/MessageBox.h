// The one way the window shows a message: an application-modal box that
// stays on top and has no owner window, so it shows while the main window
// is hidden.
#pragma once

#include <QString>
#include <deque>
#include <string>
#include <vector>

#include "Messages.h"

namespace kestrane {

struct ShownMessage {
  MessageKind kind;
  QString caption;
  QString text;
};

class MessageBox {
 public:
  // Shows the box and waits for it. Errors have the critical icon, warnings
  // and questions the warning icon, notices none; questions have Yes and No,
  // the others an OK button. Result: No only when a question was answered
  // No, Yes for any other answer to a question, else Ok.
  static Answer Show(MessageKind kind, const QString& caption, const QString& text);
  // The same with the caption of the kind.
  static Answer Show(MessageKind kind, const QString& text);

  // Test seam. While recording, Show opens no box: it records the message
  // and returns the next queued answer, or Ok (Yes for a question) when
  // none is queued.
  static void StartRecording();
  static void StopRecording();
  static bool Recording();
  static void QueueAnswer(Answer answer);
  // The messages recorded since the last call, oldest first.
  static std::vector<ShownMessage> TakeRecorded();
};

// The engine's messages as message boxes.
class BoxMessages final : public Messages {
 public:
  using Messages::Show;
  // The window shows the engine's text alone, as the Part writes it.
  Answer Show(const Message& message) override;
};

}  // namespace kestrane
