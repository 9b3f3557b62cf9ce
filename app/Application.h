// The application object and the start-up services every window relies on:
// data folder, fonts, translation.
#pragma once

#include <QApplication>
#include <QFont>
#include <QString>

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

// Title, icon, default font, font substitutions and Qt's own Japanese
// translation (message-box buttons, file dialog).
void SetUpApplication(QApplication& app);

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

}  // namespace kestrane
