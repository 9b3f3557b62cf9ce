/*
 * Shows a message in a modal box and turns the button pressed into an Answer, or, while recording,
 * stores the message and takes the answer from a queue. Both ways end in window::AnswerOf with the
 * message's kind, so they follow the same rule. The recording state is one object shared by the
 * whole process, and nothing here locks it.
 */
#include "MessageBox.h"

#include <kestrane/window/MessageStyle.h>

#include <QMessageBox>

namespace kestrane {
namespace {

struct Seam {
  bool recording = false;
  std::deque<Answer> answers;
  std::vector<ShownMessage> shown;
};

Seam& TheSeam() {
  static Seam seam;
  return seam;
}

QMessageBox::Icon IconOf(window::MessageIcon icon) {
  switch (icon) {
    case window::MessageIcon::Error:
      return QMessageBox::Critical;
    case window::MessageIcon::Warning:
      return QMessageBox::Warning;
    case window::MessageIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

Answer MessageBox::Show(MessageKind kind, const QString& caption, const QString& text) {
  const window::MessageStyle style = window::StyleOf(kind);
  Seam& seam = TheSeam();
  if (seam.recording) {
    seam.shown.push_back({kind, caption, text});
    Answer answer = Answer::Yes;
    if (!seam.answers.empty()) {
      answer = seam.answers.front();
      // A message that is no question uses up an answer too, so the queue must follow the order of
      // all the boxes shown.
      seam.answers.pop_front();
    }
    return window::AnswerOf(kind, answer == Answer::No);
  }

  QMessageBox box(IconOf(style.icon), caption, text,
                  style.yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, nullptr,
                  Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
  box.setObjectName(QStringLiteral("KestraneMessageBox"));
  box.setWindowModality(Qt::ApplicationModal);
  // Setting the modality drops the stay-on-top hint; put it back afterwards.
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // File names are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
  // Escape counts as No, because Qt takes the only button with the No role as the escape button. A
  // box without a No button gives null here, so yesNo is tested first.
  return window::AnswerOf(kind, style.yesNo && box.clickedButton() == box.button(QMessageBox::No));
}

Answer MessageBox::Show(MessageKind kind, const QString& text) {
  return Show(kind, QString::fromUtf8(window::StyleOf(kind).caption), text);
}

void MessageBox::StartRecording() {
  // A fresh Seam also drops queued answers, so they must be queued after this call.
  TheSeam() = Seam{};
  TheSeam().recording = true;
}

void MessageBox::StopRecording() { TheSeam() = Seam{}; }

bool MessageBox::Recording() { return TheSeam().recording; }

void MessageBox::QueueAnswer(Answer answer) { TheSeam().answers.push_back(answer); }

std::vector<ShownMessage> MessageBox::TakeRecorded() {
  std::vector<ShownMessage> shown;
  shown.swap(TheSeam().shown);
  return shown;
}

Answer BoxMessages::Show(const Message& message) {
  return MessageBox::Show(message.kind, QString::fromStdString(message.text));
}

}  // namespace kestrane
