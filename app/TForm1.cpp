#include "TForm1.h"

#include <kestrane/window/WindowTexts.h>

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QUrl>
#include <QWindow>
#include <thread>

#include "Application.h"
#include "Forms.h"
#include "HelpViewer.h"
#include "TForm2.h"
#include "TForm3.h"
#include "Texts.h"
#include "ui_TForm1.h"

namespace kestrane {
namespace {

std::string Bytes(const QString& text) { return QFile::encodeName(text).toStdString(); }

// The drop carries files only, named by local paths.
bool CarriesFiles(const QMimeData* data) {
  if (!data || !data->hasUrls()) return false;
  for (const QUrl& url : data->urls())
    if (!url.isLocalFile()) return false;
  return true;
}

}  // namespace

const SizePreset& PresetAt(int index) {
  if (index < 0 || index > 3) index = 3;
  return kSizePresets[index];
}

TForm1::TForm1(FileSystem& files, std::optional<std::string> launchArgument, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      PieceSetEngine(files, messages),
      fileServices_(files),
      ui_(std::make_unique<Ui::TForm1>()),
      launchArgument_(std::move(launchArgument)),
      openDialog_(this) {
  ui_->setupUi(this);
  setFixedSize(408, 350);
  setFont(UiFont(kGothicFamily, 12));
  // The quick-action menu opens only at start-up, never on a right click.
  setContextMenuPolicy(Qt::PreventContextMenu);

  ui_->PageControl1->setCurrentWidget(ui_->TabSheet1);
  ui_->UpDown1->SetBuddy(ui_->Edit2);
  ui_->UpDown1->SetRange(kMinPieces, kMaxPieces);
  ui_->UpDown1->SetPosition(kMinPieces);
  ui_->ComboBox1->setCurrentIndex(-1);
  openDialog_.SetFilter(QString::fromUtf8(text::kOpenFilter));

  connect(ui_->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(ui_->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(ui_->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(ui_->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(ui_->Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
  connect(ui_->Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
  // A radio button's handler runs only when it becomes the selected one.
  connect(ui_->RadioButton1, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RadioButton1Click();
  });
  connect(ui_->RadioButton2, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RadioButton2Click();
  });

  FitLabelWidths(this);
  BuildPopupMenu();
  SetProgress(&progress_);
  CenterOnScreen(this);
}

TForm1::~TForm1() { SetProgress(nullptr); }

HelpViewer* TForm1::Help() const { return help_; }

TForm3* TForm1::Splash() const { return splash_; }

void TForm1::BuildPopupMenu() {
  popupMenu_ = new QMenu(this);
  popupMenu_->setObjectName(QStringLiteral("PopupMenu1"));
  const auto item = [this](const char* name, const char* caption) {
    QAction* action = popupMenu_->addAction(QString::fromUtf8(caption));
    action->setObjectName(QString::fromLatin1(name));
  };
  const auto separator = [this](const char* name) {
    popupMenu_->addSeparator()->setObjectName(QString::fromLatin1(name));
  };
  item("K1", "分割処理開始");
  item("K2", "結合処理開始");
  separator("N1");
  item("K3", "Kestrane（分割処理）起動");
  item("K4", "Kestrane（結合処理）起動");
  separator("N2");
  item("K5", "中止");
}

void TForm1::FormCreate() {
  if (!launchArgument_) ShowSplash();
  EnsureSettings();
  setAcceptDrops(true);
  if (launchArgument_) {
    const QPoint at = QCursor::pos();
    QAction* chosen = popupRunner_ ? popupRunner_(*popupMenu_, at) : popupMenu_->exec(at);
    quickAction_ = chosen;
    // The chosen item runs once start-up is over, from the event loop.
    if (chosen)
      QMetaObject::invokeMethod(
          this, [this, chosen] { RunQuickAction(chosen); }, Qt::QueuedConnection);
  }
}

void TForm1::ShowSplash() {
  splash_ = new TForm3(this);
  splash_->show();
  // Let the window system map and paint the window before the wait.
  QElapsedTimer shown;
  shown.start();
  while (splash_->windowHandle() && !splash_->windowHandle()->isExposed() && shown.elapsed() < 250)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QCoreApplication::processEvents();
  std::this_thread::sleep_for(splashTime_);
  // Destroyed when the event loop next runs, after the window has come up.
  splash_->deleteLater();
}

void TForm1::EnsureSettings() {
  QSettings settings(QStringLiteral("Brennic Corp"), QStringLiteral("Kestrane"));
  if (!settings.contains(QStringLiteral("Version")))
    settings.setValue(QStringLiteral("Version"), 2);
  settings.sync();
  if (settings.status() != QSettings::NoError)
    MessageBox::Show(
        MessageKind::Error,
        QString::fromStdString(Format(text::kCannotSaveSettings, Bytes(settings.fileName()))));
}

bool TForm1::ShowsAtStart() const {
  if (!quickAction_) return true;
  const QString name = quickAction_->objectName();
  return name != QLatin1String("K1") && name != QLatin1String("K2") && name != QLatin1String("K5");
}

void TForm1::RunQuickAction(QAction* action) {
  const QString name = action->objectName();
  if (name == QLatin1String("K1")) K1Click();
  if (name == QLatin1String("K2")) K2Click();
  if (name == QLatin1String("K3")) K3Click();
  if (name == QLatin1String("K4")) K4Click();
  if (name == QLatin1String("K5")) K5Click();
}

void TForm1::Browse(int filterIndex, QLineEdit* field) {
  openDialog_.SetFilterIndex(filterIndex);
  openDialog_.SetFileName(QString());
  if (openDialog_.Execute()) field->setText(openDialog_.FileName());
}

void TForm1::Button1Click() { Browse(1, ui_->Edit1); }

void TForm1::Button4Click() { Browse(2, ui_->Edit3); }

void TForm1::RadioButton1Click() {
  ui_->Edit2->setEnabled(true);
  ui_->ComboBox1->setEnabled(false);
}

void TForm1::RadioButton2Click() {
  ui_->ComboBox1->setEnabled(true);
  ui_->Edit2->setEnabled(false);
  ui_->ComboBox1->setCurrentIndex(0);
}

void TForm1::Button2Click() {
  if (Busy()) return;
  SplitRequest request;
  request.source = Bytes(ui_->Edit1->text());
  request.byCount = ui_->RadioButton1->isChecked();
  // The field's text is read as the C library's atol reads it: 7x is 7.
  request.count = ParseLong(ui_->Edit2->text().toStdString());
  const SizePreset& preset = PresetAt(ui_->ComboBox1->currentIndex());
  request.sizeLimit = preset.limit;
  request.sizeText = preset.text;
  request.askBeforeOverwrite = ui_->CheckBox1->isChecked();
  request.writeBatch = ui_->CheckBox3->isChecked();
  Split(request);
}

void TForm1::Button5Click() {
  if (Busy()) return;
  JoinRequest request;
  request.firstPiece = Bytes(ui_->Edit3->text());
  request.askBeforeOverwrite = ui_->CheckBox2->isChecked();
  request.deleteSet = ui_->CheckBox4->isChecked();
  Join(request);
}

void TForm1::Button3Click() { close(); }

void TForm1::Button6Click() {
  auto* box = new TForm2(this);
  box->exec();
  QCoreApplication::processEvents();
  box->deleteLater();
}

void TForm1::Button8Click() {
  // The current directory at the moment of the click; the installed copy
  // serves when there is no help file there.
  const QString current = QDir::currentPath();
  QString path =
      current.isEmpty() ? QString() : QDir(current).filePath(QStringLiteral("Kestrane.hlp"));
  if (path.isEmpty() || !QFileInfo::exists(path)) {
    const QString installed = QDir(DataDirectory()).filePath(QStringLiteral("Kestrane.hlp"));
    if (QFileInfo::exists(installed) || path.isEmpty()) path = installed;
  }
  if (!help_) help_ = new HelpViewer(this);
  help_->Open(path);
  help_->show();
  help_->raise();
  help_->activateWindow();
}

void TForm1::K1Click() {
  TakeLaunchArgument(kSplitField);
  hide();
  Button2Click();
  close();
}

void TForm1::K2Click() {
  TakeLaunchArgument(kJoinField);
  hide();
  Button5Click();
  close();
}

void TForm1::K3Click() { TakeLaunchArgument(kSplitField); }

void TForm1::K4Click() {
  TakeLaunchArgument(kJoinField);
  QTabWidget* pages = ui_->PageControl1;
  // The next page whose tab is visible, wrapping from the last to the first.
  for (int step = 1; step <= pages->count(); ++step) {
    const int index = (pages->currentIndex() + step) % pages->count();
    if (pages->isTabVisible(index)) {
      pages->setCurrentIndex(index);
      break;
    }
  }
}

void TForm1::K5Click() {
  hide();
  close();
}

void TForm1::FormDropFiles(const QMimeData& data) {
  const QList<QUrl> urls = data.urls();
  if (urls.size() != 1) {
    MessageBox::Show(MessageKind::Error, QString::fromUtf8(text::kMultipleDrop));
    return;
  }
  const QString name = QDir::toNativeSeparators(urls.first().toLocalFile());
  if (ui_->TabSheet1->isVisible())
    ui_->Edit1->setText(name);
  else if (ui_->TabSheet2->isVisible())
    ui_->Edit3->setText(name);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The engine's file slot is in use until the operation returns.
  if (Busy()) {
    event->ignore();
    return;
  }
  event->accept();
  emit Closed();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // Enter that no control took starts the operation of the page shown.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (ui_->TabSheet1->isVisible()) {
      ui_->Button2->click();
      return;
    }
    if (ui_->TabSheet2->isVisible()) {
      ui_->Button5->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (CarriesFiles(event->mimeData())) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
  if (CarriesFiles(event->mimeData())) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  if (!CarriesFiles(event->mimeData())) return;
  event->acceptProposedAction();
  FormDropFiles(*event->mimeData());
}

}  // namespace kestrane
