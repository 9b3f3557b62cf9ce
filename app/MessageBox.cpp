#include "MessageBox.h"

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

QMessageBox::Icon IconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Error:
      return QMessageBox::Critical;
    case MessageKind::Warning:
    case MessageKind::Question:
      return QMessageBox::Warning;
    case MessageKind::Notice:
      return QMessageBox::NoIcon;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

Answer MessageBox::Show(MessageKind kind, const QString& caption, const QString& text) {
  const bool question = kind == MessageKind::Question;
  Seam& seam = TheSeam();
  if (seam.recording) {
    seam.shown.push_back({kind, caption, text});
    Answer answer = question ? Answer::Yes : Answer::Ok;
    if (!seam.answers.empty()) {
      answer = seam.answers.front();
      seam.answers.pop_front();
    }
    if (!question) return Answer::Ok;
    return answer == Answer::No ? Answer::No : Answer::Yes;
  }

  QMessageBox box(IconOf(kind), caption, text,
                  question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, nullptr,
                  Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
  box.setObjectName(QStringLiteral("KestraneMessageBox"));
  box.setWindowModality(Qt::ApplicationModal);
  // Setting the modality drops the stay-on-top hint; put it back afterwards.
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // File names are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
  if (!question) return Answer::Ok;
  return box.clickedButton() == box.button(QMessageBox::No) ? Answer::No : Answer::Yes;
}

Answer MessageBox::Show(MessageKind kind, const QString& text) {
  return Show(kind, QString::fromUtf8(CaptionOf(kind)), text);
}

void MessageBox::StartRecording() {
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
