// The application object and the start-up services every window relies on:
// data folder, fonts, translation.
#pragma once

#include <QApplication>
#include <QFont>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace kestrane {

// The window fonts by the names the forms give them; LoadFontAliases and
// SetUpApplication make them resolve to the installed IPA P fonts.
inline constexpr const char* kGothicFamily = "ＭＳ Ｐゴシック";
inline constexpr const char* kMinchoFamily = "ＭＳ Ｐ明朝";

// A font of `family` with a character height of `pixelSize` pixels.
QFont UiFont(const char* family, int pixelSize, bool bold = false, bool italic = false);

// The folder of the program's data files (help file, font aliases):
// <folder of the executable>/../share/kestrane, in an installation as in the
// build tree (the build copies the files there). Empty when the executable's
// path is unknown.
QString DataDirectory();

// Adds kestrane-fonts.conf from the data folder to fontconfig's current
// configuration. Call before the QApplication exists, so that Qt's font
// database is built with it. False when the file is missing or rejected.
bool LoadFontAliases();

// Title, icon, default font, font substitutions and the translators.
void SetUpApplication(QApplication& app);

// The translators of the language in use (CurrentLanguage, Language.h): in
// English the forms' and dialogs' English (po/kestrane_en.ts); in Japanese
// Qt's own Japanese (message-box buttons, file dialog). Before the windows
// are made: a form takes its captions when it is set up.
void InstallTranslators(QApplication& app);

// The application object of the program. An exception that leaves an event
// handler is shown in a box with the title "Kestrane" and the critical icon;
// the program then goes on.
class KestraneApplication : public QApplication {
 public:
  KestraneApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Shows `message` the way an exception that left a handler is shown.
void ShowException(const QString& message);

// SIGINT, SIGTERM and SIGHUP end the program as they end any other, killed
// by the signal; but during a split or join they first stop it as the
// progress dialog's キャンセル does (ProgressDialog::Cancelled reads Caught),
// a message box the operation waits on is answered (a question with No), the
// engine rolls back, and only then does the program end. The handler only
// notes the signal and wakes the event loop through a pipe. One at a time;
// the signals have their default actions again when it goes.
class StopSignals final : public QObject {
 public:
  // `busy` tells whether an operation runs; `end` ends the program for the
  // signal (EndBySignal unless a test says otherwise).
  explicit StopSignals(std::function<bool()> busy,
                       std::function<void(int signal)> end = EndBySignal);
  ~StopSignals() override;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The stop signal that came last; 0 while none came.
  static int Caught();
  // Ends the process by the signal's default action.
  [[noreturn]] static void EndBySignal(int signal);

 private:
  // From the event loop after a signal: ends the program, or once the
  // running operation has rolled back.
  void Check();

  std::function<bool()> busy_;
  std::function<void(int)> end_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer retry_;
};

}  // namespace kestrane
