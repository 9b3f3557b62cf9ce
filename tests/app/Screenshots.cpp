// Writes PNG pictures of the windows as a person would see them: the main
// window on each page, the split page by a size of the user's and its list
// of sizes open, the join page with a later piece, the about box and the
// splash window.
// Usage: kestrane_screenshots [folder]  (default out/screenshots)
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextStream>
#include <cstdio>

#include "Application.h"
#include "Language.h"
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
  // In the user's language, as the program shows itself.
  kestrane::UseLanguage(kestrane::UserLanguage());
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

  // By size: the sizes for today's media and one of the user's own.
  form.findChild<QRadioButton*>(QStringLiteral("RadioButton2"))->click();
  auto* sizes = form.findChild<QComboBox*>(QStringLiteral("ComboBox1"));
  sizes->setCurrentIndex(7);
  emit sizes->activated(7);
  form.findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(QStringLiteral("/data/movie.mkv"));
  form.findChild<QLineEdit*>(QStringLiteral("Edit4"))->setText(QStringLiteral("1.5G"));
  ok = Save(&form, folder, "main-split-size.png") && ok;
  // The list open, drawn into the window's picture where it drops down.
  sizes->showPopup();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  QWidget* popup = sizes->view()->window();
  QPixmap picture = form.grab();
  {
    QPainter painter(&picture);
    painter.drawPixmap(form.mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
  }
  sizes->hidePopup();
  const QString listPath = QDir(folder).filePath(QStringLiteral("main-split-sizes.png"));
  const bool listSaved = picture.save(listPath, "PNG");
  std::printf("%s %s\n", listSaved ? "wrote" : "FAILED", qPrintable(listPath));
  ok = listSaved && ok;

  pages->setCurrentIndex(1);
  ok = Save(&form, folder, "main-join.png") && ok;
  form.findChild<QLineEdit*>(QStringLiteral("Edit3"))
      ->setText(QStringLiteral("/data/movie.mkv.002"));
  ok = Save(&form, folder, "main-join-numbered.png") && ok;
  kestrane::TForm2 about(&form);
  ok = Save(&about, folder, "about.png") && ok;
  about.hide();
  kestrane::TForm3 splash(&form);
  ok = Save(&splash, folder, "splash.png") && ok;
  return ok ? 0 : 1;
}
