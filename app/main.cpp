// The program entry: application object, main window, event loop.
#include <kestrane/window/CommandLine.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "Application.h"
#include "Language.h"
#include "PosixFileSystem.h"
#include "TForm1.h"

int main(int argc, char** argv) {
  // The texts in the user's language (Language.h has the rule).
  kestrane::UseLanguage(kestrane::UserLanguage());
  // Before the application object: these need no display.
  if (const auto status = kestrane::AnswerInfoOption(argc, argv, std::cout)) return *status;
  // An over-size write then fails with an error instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  kestrane::LoadFontAliases();
  kestrane::KestraneApplication app(argc, argv);
  try {
    kestrane::SetUpApplication(app);
    // Qt has taken its own options out of argv by now.
    std::optional<std::string> argument;
    if (argc > 1) argument = argv[1];
    kestrane::PosixFileSystem files;
    kestrane::TForm1 form(files, argument);
    app.setQuitOnLastWindowClosed(false);
    QObject::connect(&form, &kestrane::TForm1::Closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    try {
      form.FormCreate();
    } catch (const std::exception& e) {
      kestrane::ShowException(QString::fromUtf8(e.what()));
    }
    if (form.ShowsAtStart()) form.show();
    // Operations run from the event loop only. Until it runs (splash window,
    // quick-action menu), a stop signal ends the program at once.
    kestrane::StopSignals stopSignals([&form] { return form.Busy(); });
    app.exec();
    // A signal that stopped the last operation ends the program once it
    // has rolled back, as one outside an operation does.
    if (const int signal = kestrane::StopSignals::Caught())
      kestrane::StopSignals::EndBySignal(signal);
  } catch (const std::exception& e) {
    kestrane::ShowException(QString::fromUtf8(e.what()));
  }
  return 0;
}
