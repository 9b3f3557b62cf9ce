/*
 * Connects the main window's Qt widgets to logic_, which makes the decisions. User input travels
 * from Qt signals and event overrides into logic_, and logic_ calls back through the view methods
 * for dialogs, the menu, delayed steps, settings and file checks. Paths cross that border as byte
 * strings and are converted on the way. The controls must exist before logic_ sets their start
 * state, and closing asks logic_ first, then emits Closed.
 */
#include "TForm1.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QUrl>
#include <thread>

#include "Application.h"
#include "Forms.h"
#include "HelpViewer.h"
#include "TForm2.h"
#include "TForm3.h"
#include "ui_TForm1.h"

namespace kestrane {
namespace {

// The logic handles paths as bytes. This and FileName() convert in opposite directions, both with
// Qt's file-name encoding.
std::string Bytes(const QString& text) { return QFile::encodeName(text).toStdString(); }

QString FileName(const std::string& bytes) {
  return QFile::decodeName(QByteArray::fromStdString(bytes));
}

// The drop carries files only, named by local paths.
bool CarriesFiles(const QMimeData* data) {
  if (!data || !data->hasUrls()) return false;
  // One URL that is not local refuses the whole drop: two local files and a web address give
  // false.
  for (const QUrl& url : data->urls())
    if (!url.isLocalFile()) return false;
  return true;
}

// The settings key as QSettings keeps it: a file under the user's
// configuration folder.
class QtSettingsKey final : public window::SettingsKey {
 public:
  QtSettingsKey() : settings_(QStringLiteral("Brennic Corp"), QStringLiteral("Kestrane")) {}
  bool ValueExists(const std::string& name) override {
    return settings_.contains(QString::fromStdString(name));
  }
  void WriteInteger(const std::string& name, int value) override {
    settings_.setValue(QString::fromStdString(name), value);
  }
  std::optional<std::string> CloseKey() override {
    // setValue() may leave a value in memory only; sync() forces it out before status() is read,
    // so a failed write shows here. The result is empty on success and names the settings file on
    // failure.
    settings_.sync();
    if (settings_.status() == QSettings::NoError) return std::nullopt;
    return Bytes(settings_.fileName());
  }

 private:
  QSettings settings_;
};

}  // namespace

// logic_ is declared last in the class, so messages_ is already built when logic_ receives it and
// outlives it when the members are destroyed in reverse order.
TForm1::TForm1(FileSystem& files, std::optional<std::string> launchArgument, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      QtControls(this),
      fileServices_(files),
      ui_(std::make_unique<Ui::TForm1>()),
      openDialog_(this),
      logic_(*this, files, messages_, std::move(launchArgument)) {
  ui_->setupUi(this);
  setFixedSize(408, 350);
  setFont(UiFont(kGothicFamily, 12));
  // The quick-action menu opens only at start-up, never on a right click.
  setContextMenuPolicy(Qt::PreventContextMenu);

  ui_->UpDown1->SetBuddy(ui_->Edit2);
  openDialog_.SetFilter(QString::fromStdString(logic_.OpenDialog1().filter));
  // Must follow setupUi(), which creates the controls, and comes before the connections below, so
  // setting a start value runs none of those handlers.
  logic_.SetStartState();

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
  // Only the user's choice: an item the logic selects is no change of the user's.
  connect(ui_->ComboBox1, &QComboBox::activated, this, [this] { logic_.ComboBox1Change(); });

  FitLabelWidths(this);
  BuildPopupMenu();
  logic_.SetProgress(&progress_);
  CenterOnScreen(this);
}

TForm1::~TForm1() { logic_.SetProgress(nullptr); }

HelpViewer* TForm1::Help() const { return help_; }

TForm3* TForm1::Splash() const { return splash_; }

void TForm1::BuildPopupMenu() {
  popupMenu_ = new QMenu(this);
  popupMenu_->setObjectName(QStringLiteral("PopupMenu1"));
  for (const window::MenuEntry& entry : window::kPopupMenu1) {
    // A null caption makes a separator. The entry's name goes onto the action because
    // PopupMenu1AtPointer() finds the entry again by it.
    QAction* action = entry.caption ? popupMenu_->addAction(QString::fromUtf8(Tr(entry.caption)))
                                    : popupMenu_->addSeparator();
    action->setObjectName(QString::fromLatin1(entry.name));
  }
}

void TForm1::Hide() { hide(); }

void TForm1::Close() { close(); }

void TForm1::AcceptDrops() { setAcceptDrops(true); }

void TForm1::Post(std::function<void()> step) {
  // Queued even when called from the window's own thread: the step runs later from the event loop,
  // never inside this call, and is dropped if the window is destroyed first.
  QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

void TForm1::ProcessMessages() { QCoreApplication::processEvents(); }

void TForm1::Sleep(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

window::QuickAction TForm1::PopupMenu1AtPointer() {
  const QPoint at = QCursor::pos();
  // exec() blocks until the menu closes and gives null when it is dismissed without a choice,
  // which becomes None below.
  QAction* chosen = popupRunner_ ? popupRunner_(*popupMenu_, at) : popupMenu_->exec(at);
  if (!chosen) return window::QuickAction::None;
  const QString name = chosen->objectName();
  for (const window::MenuEntry& entry : window::kPopupMenu1)
    if (name == QLatin1String(entry.name)) return entry.action;
  return window::QuickAction::None;
}

bool TForm1::ExecuteOpenDialog1(window::OpenDialogState& dialog) {
  openDialog_.SetFilter(QString::fromStdString(dialog.filter));
  openDialog_.SetFilterIndex(dialog.filterIndex);
  openDialog_.SetFileName(FileName(dialog.fileName));
  const bool confirmed = openDialog_.Execute();
  // The filter index goes back even after a cancel, while the file name changes only on
  // confirmation.
  dialog.filterIndex = openDialog_.FilterIndex();
  if (confirmed) dialog.fileName = Bytes(openDialog_.FileName());
  return confirmed;
}

window::TForm2View& TForm1::CreateTForm2() { return (new TForm2(this))->View(); }

window::TForm3View& TForm1::CreateTForm3() {
  // splash_ is a QPointer, so it turns null by itself once the splash is deleted and Splash() then
  // returns null.
  splash_ = new TForm3(this);
  return splash_->View();
}

void TForm1::ShowHelp(const std::string& path) {
  if (!help_) help_ = new HelpViewer(this);
  help_->Open(FileName(path));
  help_->show();
  help_->raise();
  help_->activateWindow();
}

std::unique_ptr<window::SettingsKey> TForm1::OpenSettingsKey() {
  return std::make_unique<QtSettingsKey>();
}

std::string TForm1::CurrentDirectory() const { return Bytes(QDir::currentPath()); }

std::string TForm1::DataDirectory() const { return Bytes(kestrane::DataDirectory()); }

bool TForm1::FileExists(const std::string& path) const { return QFileInfo::exists(FileName(path)); }

void TForm1::FormDropFiles(const QMimeData& data) {
  std::vector<std::string> names;
  // Expects local URLs only, which dropEvent() checks first: toLocalFile() gives an empty string
  // for any other URL, and that would enter the list as a name.
  for (const QUrl& url : data.urls())
    names.push_back(Bytes(QDir::toNativeSeparators(url.toLocalFile())));
  logic_.FormDropFiles(names);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Runs for the title-bar button as well as for Close(). An ignored event keeps the window open,
  // and Closed must wait for acceptance because main() quits the program on it.
  if (!logic_.CanClose()) {
    event->ignore();
    return;
  }
  event->accept();
  emit Closed();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // Enter that no control took starts the operation of the page shown.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && logic_.EnterPressed())
    return;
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
