// What the window's tests share: the process set-up, widget look-up, files
// and answering a real modal window from a timer.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTest>
#include <QWidget>
#include <functional>

namespace kestrane::test {

// Runs the test object T the way the program runs its windows: settings in
// a fresh temporary config folder, the font aliases, the application object
// with the program's fonts and Qt's Japanese translation.
int RunTests(const std::function<int(int, char**)>& run, int argc, char** argv);

// The child of `root` with this objectName; fails the test when missing.
template <class W>
W* Find(QWidget* root, const QString& name) {
  W* widget = root->findChild<W*>(name);
  if (!widget) qWarning("no child named %s", qPrintable(name));
  return widget;
}

void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);
// `size` bytes that differ from piece to piece, so that a misplaced byte shows.
QByteArray Pattern(qsizetype size);

// Once a modal window is open and active (or a second after it opened, when
// it does not become active), calls `answer` with it, from a timer that polls
// QApplication::activeModalWidget. Gives up when no modal window has opened
// `timeoutMs` after the call.
void WhenModal(std::function<void(QWidget*)> answer, int timeoutMs = 5000);

// Destroys the objects whose deleteLater is pending.
void RunDeferredDeletes();

}  // namespace kestrane::test

#define KESTRANE_TEST_MAIN(TestClass)        \
  int main(int argc, char** argv) {          \
    return kestrane::test::RunTests(         \
        [](int c, char** v) {                \
          TestClass tests;                   \
          return QTest::qExec(&tests, c, v); \
        },                                   \
        argc, argv);                         \
  }
