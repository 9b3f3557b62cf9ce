#include "Application.h"

#include <fontconfig/fontconfig.h>

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <exception>
#include <filesystem>
#include <system_error>

#include "AppTexts.h"
#include "MessageBox.h"

namespace kestrane {

QFont UiFont(const char* family, int pixelSize, bool bold, bool italic) {
  QFont font(QString::fromUtf8(family));
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

QString DataDirectory() {
  // /proc/self/exe works before the QApplication exists.
  std::error_code error;
  const auto exe = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return {};
  const auto data = exe.parent_path().parent_path() / "share" / "kestrane";
  return QString::fromStdString(data.string());
}

bool LoadFontAliases() {
  const QByteArray path = QFile::encodeName(DataDirectory() + "/kestrane-fonts.conf");
  if (!QFileInfo::exists(QString::fromUtf8(path))) return false;
  FcConfig* config = FcConfigGetCurrent();
  return config &&
         FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(path.constData()), FcTrue);
}

void SetUpApplication(QApplication& app) {
  app.setApplicationName(QString::fromUtf8(text::kApplicationTitle));
  app.setOrganizationName(QStringLiteral("Brennic Corp"));
  app.setDesktopFileName(QStringLiteral("com.example.kestrane"));  // the installed .desktop file

  QIcon icon;
  for (int size : {32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/kestrane/kestrane-%1.png").arg(size), QSize(size, size));
  app.setWindowIcon(icon);

  // The fontconfig aliases cover Qt's fallback search; the substitutions
  // cover the lookup by family name, also when the alias file is missing.
  QFont::insertSubstitutions(
      QString::fromUtf8(kGothicFamily),
      {QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック"), QStringLiteral("IPAGothic")});
  QFont::insertSubstitutions(
      QString::fromUtf8(kMinchoFamily),
      {QStringLiteral("IPAPMincho"), QStringLiteral("IPA P明朝"), QStringLiteral("IPAMincho")});
  app.setFont(UiFont(kGothicFamily, 12));

  auto* translator = new QTranslator(&app);
  if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                       QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    app.installTranslator(translator);
  else
    delete translator;
}

KestraneApplication::KestraneApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KestraneApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowException(QString::fromUtf8(text::kUnknownException));
  }
  return false;
}

void ShowException(const QString& message) {
  MessageBox::Show(MessageKind::Error, QString::fromUtf8(text::kApplicationTitle), message);
}

}  // namespace kestrane
