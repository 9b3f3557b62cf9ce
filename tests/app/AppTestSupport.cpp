/*
 * Shared helpers for tests of the Qt application: RunTests sets up the process and application
 * around a test run, and the others handle files, test data, modal windows and deferred deletion.
 * WhenModal must be called before the code that opens the dialog, since it only starts a timer and
 * returns.
 */
#include "AppTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <memory>

#include "Application.h"

namespace kestrane::test {

int RunTests(const std::function<int(int, char**)>& run, int argc, char** argv) {
  // With the signal ignored, a write beyond the file size limit fails with an error instead of
  // ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // Declared before the application, so the folder is removed only after the application is
  // destroyed.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  LoadFontAliases();
  KestraneApplication app(argc, argv);
  SetUpApplication(app);
  app.setQuitOnLastWindowClosed(false);
  return run(argc, argv);
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // On failure this returns from WriteFile only; the calling test records it but runs on.
  QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
  QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  // An unreadable file and an empty one give the same result.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

QByteArray Pattern(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  // i * 7 alone repeats every 256 bytes; the second term shifts it, so byte 0 is 0 but byte 256 is
  // 1, and misplaced blocks show.
  for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

void WhenModal(std::function<void(QWidget*)> answer, int timeoutMs) {
  struct Wait {
    QElapsedTimer clock;
    qint64 shownAt = -1;
  };
  auto* timer = new QTimer(qApp);
  auto wait = std::make_shared<Wait>();
  wait->clock.start();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, wait, answer, timeoutMs] {
    // On a real display the window takes the keyboard focus a moment after
    // it is shown; a second later it is answered anyway, so that the test's
    // own checks report what is missing instead of the test hanging.
    QWidget* modal = QApplication::activeModalWidget();
    const qint64 now = wait->clock.elapsed();
    if (modal && modal->isVisible()) {
      if (wait->shownAt < 0) wait->shownAt = now;
      if (modal->isActiveWindow() || now - wait->shownAt > 1000) {
        // Stopped before answering, since the answer may run an event loop in which the timer
        // would fire again.
        timer->stop();
        timer->deleteLater();
        answer(modal);
      }
    } else if (now > timeoutMs) {
      // Gives up without calling `answer`.
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

void RunDeferredDeletes() {
  // processEvents alone does not carry out deferred deletes, so they are sent explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

}  // namespace kestrane::test
