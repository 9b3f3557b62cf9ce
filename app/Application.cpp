#include "Application.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <kestrane/window/WindowTexts.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTranslator>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <filesystem>
#include <system_error>

#include "Language.h"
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

  InstallTranslators(app);
}

void InstallTranslators(QApplication& app) {
  // Those of another language before go.
  for (QTranslator* earlier :
       app.findChildren<QTranslator*>(QString(), Qt::FindDirectChildrenOnly)) {
    QCoreApplication::removeTranslator(earlier);
    delete earlier;
  }
  if (CurrentLanguage() == Language::English) {
    // The forms' and dialogs' English; Qt's own texts are English already.
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral(":/kestrane/i18n/kestrane_en.qm")))
      app.installTranslator(translator);
    else
      delete translator;
    return;
  }
  // The forms are Japanese as written; Qt's own buttons and dialogs in Japanese too.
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
    ShowException(QString::fromUtf8(Tr(text::kUnknownException)));
  }
  return false;
}

void ShowException(const QString& message) {
  MessageBox::Show(MessageKind::Error, QString::fromUtf8(text::kApplicationTitle), message);
}

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kRetryMs = 20;

// Set by the handler on whichever thread the signal lands, read by the
// window's thread: lock-free, so safe in a handler.
std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The pipe that wakes the event loop; its write end does not block.
int wakeRead = -1;
std::atomic<int> wakeWrite{-1};

void NoteStopSignal(int signal) {
  const int savedErrno = errno;
  caughtSignal.store(signal);
  const int fd = wakeWrite.load();
  const char byte = 0;
  if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
    // A full pipe wakes the loop all the same.
  }
  errno = savedErrno;
}

void SetAction(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // The engine's calls and Qt's go on after the handler.
  action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
  for (int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
}

// Answers the message box an operation waits on: a question with No,
// another box with OK. The progress dialog stays: the operation sees the
// signal at its next step.
void AnswerBox(QWidget* modal) {
  auto* box = qobject_cast<QMessageBox*>(modal);
  if (!box) return;
  QAbstractButton* button = box->button(QMessageBox::No);
  if (!button) button = box->button(QMessageBox::Ok);
  if (button)
    button->click();
  else
    box->reject();
}

}  // namespace

StopSignals::StopSignals(std::function<bool()> busy, std::function<void(int)> end)
    : busy_(std::move(busy)), end_(std::move(end)) {
  caughtSignal.store(0);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = ends[0];
    wakeWrite.store(ends[1]);
    notifier_ = std::make_unique<QSocketNotifier>(wakeRead, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, &StopSignals::Check);
  }
  retry_.setSingleShot(true);
  retry_.setInterval(kRetryMs);
  QObject::connect(&retry_, &QTimer::timeout, this, &StopSignals::Check);
  SetAction(NoteStopSignal);
}

StopSignals::~StopSignals() {
  SetAction(SIG_DFL);
  notifier_.reset();
  const int fd = wakeWrite.exchange(-1);
  if (fd >= 0) ::close(fd);
  if (wakeRead >= 0) ::close(wakeRead);
  wakeRead = -1;
  caughtSignal.store(0);
}

int StopSignals::Caught() { return caughtSignal.load(); }

void StopSignals::EndBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action ends the process
}

void StopSignals::Check() {
  char bytes[64];
  while (wakeRead >= 0 && ::read(wakeRead, bytes, sizeof bytes) > 0) {
  }
  const int signal = caughtSignal.load();
  if (signal == 0) return;
  if (busy_ && busy_()) {
    AnswerBox(QApplication::activeModalWidget());
    retry_.start();
    return;
  }
  end_(signal);
}

}  // namespace kestrane
