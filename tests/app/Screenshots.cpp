// Writes PNG pictures of the windows as a person would see them: the main
// window on each page, the about box and the splash window.
// Usage: kestrane_screenshots [folder]  (default out/screenshots)
#include <QDir>
#include <QTabWidget>
#include <QTextStream>
#include <cstdio>

#include "Application.h"
#include "PosixFileSystem.h"
#include "TForm1.h"
#include "TForm2.h"
#include "TForm3.h"

namespace {

bool Save(QWidget* window, const QString& folder, const char* name) {
  window->show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const QString path = QDir(folder).filePath(QString::fromLatin1(name));
  const bool saved = window->grab().save(path, "PNG");
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  kestrane::LoadFontAliases();
  kestrane::KestraneApplication app(argc, argv);
  kestrane::SetUpApplication(app);
  const QString folder =
      argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("out/screenshots");
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "can't create %s\n", qPrintable(folder));
    return 1;
  }
  kestrane::PosixFileSystem files;
  kestrane::TForm1 form(files);
  auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
  bool ok = Save(&form, folder, "main-split.png");
  pages->setCurrentIndex(1);
  ok = Save(&form, folder, "main-join.png") && ok;
  kestrane::TForm2 about(&form);
  ok = Save(&about, folder, "about.png") && ok;
  about.hide();
  kestrane::TForm3 splash(&form);
  ok = Save(&splash, folder, "splash.png") && ok;
  return ok ? 0 : 1;
}
