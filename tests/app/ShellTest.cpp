// The message boxes, the exception display, the about box, the help
// viewer and the progress dialog.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <memory>
#include <stdexcept>

#include "AppTestSupport.h"
#include "Application.h"
#include "HelpViewer.h"
#include "MessageBox.h"
#include "PosixFileSystem.h"
#include "ProgressDialog.h"
#include "TForm1.h"
#include "TForm2.h"
#include "TForm3.h"

using namespace kestrane;
using kestrane::test::Find;

// Operates the real modal windows from inside their own event loops. A modal call blocks, so a
// test first hands test::WhenModal a lambda that notes what it sees and closes the window, then
// triggers the window, and checks the notes once the call has returned. Where a box is not the
// subject it is recorded instead; with no init or cleanup here, each test switches recording on
// and off for itself. The cancel and signal tests run real splits and joins, slowed down where
// they must be caught half-way, and compare the folder before and after.
Q_DECLARE_METATYPE(kestrane::MessageKind)
Q_DECLARE_METATYPE(kestrane::Answer)

namespace {

// Throws out of its event handler, as a faulty handler would.
class Thrower : public QObject {
 public:
  // Only QEvent::User throws. Other events go to the base class, so the same object can show that
  // delivery still works afterwards.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) throw std::runtime_error("処理中に例外が発生しました");
    return QObject::event(event);
  }
};

// Restores the process's current directory when it goes out of scope.
class CurrentDirectory {
 public:
  // The old directory is read in the initialiser, before the body changes it.
  explicit CurrentDirectory(const QString& path) : saved_(QDir::currentPath()) {
    QDir::setCurrent(path);
  }
  // Also runs when a failed check leaves the test early, so the tests that follow don't start in a
  // folder that is about to be deleted.
  ~CurrentDirectory() { QDir::setCurrent(saved_); }

 private:
  QString saved_;
};

}  // namespace

// Qt Test runs the slots in the order they are declared, and takes a slot ending in _data as the
// table for the test of the same name.
class ShellTest : public QObject {
  Q_OBJECT

 private slots:
  void realMessageBox_data();
  void realMessageBox();
  void recordedAnswers();
  void exceptionLeavingHandlerIsShown();
  void aboutBox_data();
  void aboutBox();
  void aboutBoxIsFreshEachTime();
  void aboutBoxAndSplashComponents_data();
  void aboutBoxAndSplashComponents();
  void splashLayers();
  void help_data();
  void help();
  void helpViewerReportsMissingFile();
  void helpViewerFetchesNothing();
  void progressDialog();
  void progressEndsWithTheOperation();
  void cancelRollsBack_data();
  void cancelRollsBack();
  void stopSignalRollsBackFirst_data();
  void stopSignalRollsBackFirst();
  void stopSignalOutsideARunEnds_data();
  void stopSignalOutsideARunEnds();
};

void ShellTest::realMessageBox_data() {
  // Table columns travel as QVariant, which is why MessageKind and Answer are declared as
  // metatypes above. The button and the icon are carried as int and cast or compared as such.
  QTest::addColumn<MessageKind>("kind");
  QTest::addColumn<int>("click");
  QTest::addColumn<Answer>("expected");
  QTest::addColumn<int>("icon");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QStringList>("buttons");
  const QStringList ok{"OK"};
  const QStringList yesNo{"はい", "いいえ"};
  QTest::newRow("error") << MessageKind::Error << int(QMessageBox::Ok) << Answer::Ok
                         << int(QMessageBox::Critical) << "エラーメッセージ" << ok;
  QTest::newRow("warning") << MessageKind::Warning << int(QMessageBox::Ok) << Answer::Ok
                           << int(QMessageBox::Warning) << "確認メッセージ" << ok;
  QTest::newRow("notice: no icon") << MessageKind::Notice << int(QMessageBox::Ok) << Answer::Ok
                                   << int(QMessageBox::NoIcon) << "確認メッセージ" << ok;
  // A question has the warning icon and the caption of a warning; its two buttons are what tell it
  // apart.
  QTest::newRow("question answered yes")
      << MessageKind::Question << int(QMessageBox::Yes) << Answer::Yes << int(QMessageBox::Warning)
      << "確認メッセージ" << yesNo;
  QTest::newRow("question answered no")
      << MessageKind::Question << int(QMessageBox::No) << Answer::No << int(QMessageBox::Warning)
      << "確認メッセージ" << yesNo;
}

// Opens a real box over a form that is never shown, reads it from inside its event loop and clicks
// the button of the row. That click is what makes Show return.
void ShellTest::realMessageBox() {
  QFETCH(MessageKind, kind);
  QFETCH(int, click);
  QFETCH(Answer, expected);
  QFETCH(int, icon);
  QFETCH(QString, caption);
  QFETCH(QStringList, buttons);
  // The box has to be real here, whatever state recording was in before.
  MessageBox::StopRecording();
  // A hidden main window must not hide the box.
  PosixFileSystem files;
  TForm1 form(files);
  QStringList seenButtons;
  QString seenCaption, seenText;
  // No icon has the value -1, and the flags below start as the opposite of what is expected, so
  // the checks fail if the lambda never sees a box.
  int seenIcon = -1;
  bool onTop = false, appModal = false, owned = true;
  test::WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) return;
    seenCaption = box->windowTitle();
    seenText = box->text();
    seenIcon = box->icon();
    onTop = box->windowFlags() & Qt::WindowStaysOnTopHint;
    appModal = box->windowModality() == Qt::ApplicationModal;
    owned = box->parentWidget() != nullptr;
    // Takes the shortcut marks out of the captions, both the bracketed form and a bare ampersand:
    // はい(&Y) becomes はい.
    for (QAbstractButton* button : box->buttons())
      seenButtons << button->text().remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
    box->button(QMessageBox::StandardButton(click))->click();
  });
  // The text contains a tag and a place marker to show that the box is given it unchanged.
  const Answer answer = MessageBox::Show(kind, QStringLiteral("<b>%1</b>の内容"));
  QCOMPARE(answer, expected);
  QCOMPARE(seenCaption, caption);
  QCOMPARE(seenText, QStringLiteral("<b>%1</b>の内容"));
  QCOMPARE(seenIcon, icon);
  QVERIFY(onTop);
  QVERIFY(appModal);
  QVERIFY(!owned);
  // The order of the buttons in a QMessageBox depends on the platform's style, so both lists are
  // sorted before they are compared.
  seenButtons.sort();
  buttons.sort();
  QCOMPARE(seenButtons, buttons);
}

// Queued answers are used up in order: No gives false, Ok gives true, and the third question finds
// the queue empty and gives true.
void ShellTest::recordedAnswers() {
  MessageBox::StartRecording();
  MessageBox::QueueAnswer(Answer::No);
  MessageBox::QueueAnswer(Answer::Ok);
  BoxMessages messages;
  QVERIFY(!messages.Ask("一つ目"));
  QVERIFY(messages.Ask("二つ目"));  // only No counts as no
  QVERIFY(messages.Ask("三つ目"));  // nothing queued: yes
  messages.Error("失敗");
  const auto shown = MessageBox::TakeRecorded();
  // Three questions and one error, in the order they were raised; an error is recorded in the same
  // list.
  QCOMPARE(shown.size(), size_t{4});
  QCOMPARE(shown[3].kind, MessageKind::Error);
  QCOMPARE(shown[3].caption, QStringLiteral("エラーメッセージ"));
  QCOMPARE(shown[0].caption, QStringLiteral("確認メッセージ"));
  MessageBox::StopRecording();
}

// The exception must not come out of sendEvent. It has to turn into a false result and one error
// box that shows the text of the exception.
void ShellTest::exceptionLeavingHandlerIsShown() {
  MessageBox::StartRecording();
  Thrower thrower;
  QEvent event(QEvent::User);
  QVERIFY(!QCoreApplication::sendEvent(&thrower, &event));
  const auto shown = MessageBox::TakeRecorded();
  QCOMPARE(shown.size(), size_t{1});
  QCOMPARE(shown[0].kind, MessageKind::Error);
  // The program's name, not the エラーメッセージ caption that error boxes otherwise have.
  QCOMPARE(shown[0].caption, QStringLiteral("Kestrane"));
  QCOMPARE(shown[0].text, QStringLiteral("処理中に例外が発生しました"));
  // The program goes on: the next event is delivered as usual.
  QEvent next(QEvent::None);
  QCoreApplication::sendEvent(&thrower, &next);
  QVERIFY(MessageBox::TakeRecorded().empty());
  MessageBox::StopRecording();
}

void ShellTest::aboutBox_data() {
  QTest::addColumn<int>("key");
  QTest::newRow("Enter closes it") << int(Qt::Key_Return);
  QTest::newRow("keypad Enter closes it") << int(Qt::Key_Enter);
  QTest::newRow("Space closes it") << int(Qt::Key_Space);
}

// The click on Button6 does not return until the about box closes, so everything about the open
// box is read in the lambda and checked afterwards.
void ShellTest::aboutBox() {
  QFETCH(int, key);
  PosixFileSystem files;
  TForm1 form(files);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QPointer<QWidget> box;
  QString name, focus, title, version, company;
  QSize size;
  bool modal = false, onTop = false, fixed = false, openAfterEscape = false, noMinMax = false;
  test::WhenModal([&](QWidget* open) {
    box = open;
    name = open->objectName();
    title = open->windowTitle();
    size = open->size();
    modal = open->isModal() && open->windowModality() == Qt::ApplicationModal;
    onTop = open->windowFlags() & Qt::WindowStaysOnTopHint;
    noMinMax =
        !(open->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes are what keep the user from resizing the box.
    fixed = open->minimumSize() == open->maximumSize();
    focus = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
    version = Find<QLabel>(open, "Label2")->text();
    company = Find<QLabel>(open, "Label3")->text();
    // Escape is tried first and has to leave the box open. Only then is the key of the row
    // pressed, or it would find the box already gone.
    QTest::keyClick(open, Qt::Key_Escape);
    openAfterEscape = open->isVisible();
    // A key goes to the widget with the focus, as it would from the keyboard. The box itself is
    // used if nothing has the focus.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : open;
    QTest::keyClick(target, Qt::Key(key));
    if (open->isVisible()) open->close();  // keeps the test from hanging
  });
  QTest::mouseClick(Find<QPushButton>(&form, "Button6"), Qt::LeftButton);
  QCOMPARE(name, QStringLiteral("Form2"));
  QCOMPARE(title, QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
  QCOMPARE(size, QSize(264, 212));
  QVERIFY(modal);
  QVERIFY(onTop);
  QVERIFY(noMinMax);
  QVERIFY(fixed);
  QCOMPARE(focus, QStringLiteral("Button1"));
  QCOMPARE(version, QStringLiteral("Ver 2.00"));
  QVERIFY(company.contains(QStringLiteral("Brennic Corp")));
  QVERIFY(openAfterEscape);
  // Closed but not yet destroyed: the pointer still holds here and turns null only after the
  // deferred deletes below.
  QVERIFY(box);
  QVERIFY(!box->isVisible());
  // Released at the next turn of the event loop.
  test::RunDeferredDeletes();
  QVERIFY(!box);
}

// Counts the about boxes under the form while each one is open. A box left over from the first
// click would make the second count 2, and one kept for reuse would make the last count 1.
void ShellTest::aboutBoxIsFreshEachTime() {
  PosixFileSystem files;
  TForm1 form(files);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QList<qsizetype> alive;
  for (int click = 0; click < 2; ++click) {
    test::WhenModal([&](QWidget* open) {
      alive << form.findChildren<TForm2*>().size();
      Find<QPushButton>(open, "Button1")->click();
    });
    QTest::mouseClick(Find<QPushButton>(&form, "Button6"), Qt::LeftButton);
    // A closed box stays a child of the form until its deferred delete runs, so this has to come
    // between the clicks.
    test::RunDeferredDeletes();
  }
  QCOMPARE(alive, (QList<qsizetype>{1, 1}));
  QCOMPARE(form.findChildren<TForm2*>().size(), 0);
}

void ShellTest::aboutBoxAndSplashComponents_data() {
  QTest::addColumn<bool>("splash");  // else the about box
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("text");  // empty: not checked
  QTest::addColumn<QString>("family");
  QTest::addColumn<int>("pixelSize");
  QTest::addColumn<bool>("bold");
  QTest::addColumn<bool>("italic");
  QTest::addColumn<QColor>("color");  // invalid: the window's
  // The families are compared with the font Qt really uses, so both have to be installed where the
  // test runs.
  const QString gothic = QStringLiteral("IPAPGothic"), mincho = QStringLiteral("IPAPMincho");
  // A default-constructed QColor is invalid, which the test takes as "don't compare".
  const QColor blue(0, 0, 255), black(0, 0, 0), aqua(0, 255, 255), none;
  // Keeps the column order in one place and turns the literals into QString; a value streamed into
  // a row must have the exact type of its column.
  const auto row = [](const char* title, bool splash, const char* name, QRect geometry,
                      const char* text, const QString& family, int pixelSize, bool bold,
                      bool italic, const QColor& color) {
    QTest::newRow(title) << splash << QString::fromLatin1(name) << geometry
                         << QString::fromUtf8(text) << family << pixelSize << bold << italic
                         << color;
  };
  row("about Image1", false, "Image1", {8, 16, 33, 33}, "", gothic, 12, false, false, none);
  row("about Label1", false, "Label1", {88, 16, 84, 19}, "Kestrane", mincho, 19, true, false, blue);
  row("about Label2", false, "Label2", {96, 40, 58, 13}, "Ver 2.00", mincho, 13, true, false,
      black);
  row("about Label3", false, "Label3", {40, 72, 192, 12}, "", gothic, 12, false, false, none);
  row("about Label7", false, "Label7", {40, 88, 208, 12}, "", gothic, 12, false, false, none);
  row("about Label5", false, "Label5", {65, 136, 87, 12}, "", gothic, 12, false, false, none);
  row("about Label6", false, "Label6", {56, 152, 156, 12}, "", gothic, 12, false, false, none);
  row("about Button1", false, "Button1", {96, 176, 75, 25}, "ＯＫ", gothic, 12, false, false, none);
  row("splash Panel1", true, "Panel1", {0, 0, 257, 145}, "", gothic, 12, false, false, none);
  row("splash Image1", true, "Image1", {8, 8, 153, 129}, "", gothic, 12, false, false, none);
  // The two labels of the splash have the same text, 3 pixels apart: blue at x = 54 and aqua at x
  // = 57.
  row("splash Label1", true, "Label1", {54, 104, 185, 21}, "Kestrane Ver 2.00", mincho, 21, true,
      true, blue);
  row("splash Label2", true, "Label2", {57, 104, 185, 21}, "Kestrane Ver 2.00", mincho, 21, true,
      true, aqua);
}

void ShellTest::aboutBoxAndSplashComponents() {
  QFETCH(bool, splash);
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);
  QFETCH(QString, family);
  QFETCH(int, pixelSize);
  QFETCH(bool, bold);
  QFETCH(bool, italic);
  QFETCH(QColor, color);
  PosixFileSystem files;
  TForm1 form(files);
  // Declared after the form, which is also the parent of the window, so it is destroyed first and
  // takes itself off the form's list of children. In the other order the window would be deleted
  // twice.
  std::unique_ptr<QWidget> window;
  if (splash)
    window = std::make_unique<TForm3>(&form);
  else
    window = std::make_unique<TForm2>(&form);
  auto* widget = Find<QWidget>(window.get(), name);
  QVERIFY(widget);
  auto* label = qobject_cast<QLabel*>(widget);
  // Labels with a text may grow with the font. Picture labels, whose text is empty, and all other
  // widgets have to match their rectangle exactly.
  if (label && !label->text().isEmpty()) {
    // A text label keeps its place and height and is at least as wide as laid out.
    QCOMPARE(widget->pos(), geometry.topLeft());
    QCOMPARE(widget->height(), geometry.height());
    QVERIFY(widget->width() >= geometry.width());
    QVERIFY(widget->width() >= widget->fontMetrics().horizontalAdvance(label->text()));
  } else {
    QCOMPARE(widget->geometry(), geometry);
  }
  if (!text.isEmpty()) {
    auto* button = qobject_cast<QAbstractButton*>(widget);
    // Only labels and buttons are asked for a text. Any other widget counts as empty and fails if
    // the row names one.
    QCOMPARE(label ? label->text() : button ? button->text() : QString(), text);
  }
  // QFontInfo describes the font actually in use, while the widget's own font is only the request.
  // A substituted family or size would show up here.
  const QFontInfo font(widget->font());
  QCOMPARE(font.family(), family);
  QCOMPARE(font.pixelSize(), pixelSize);
  QCOMPARE(font.bold(), bold);
  QCOMPARE(font.italic(), italic);
  if (color.isValid()) QCOMPARE(widget->palette().color(QPalette::WindowText), color);
}

void ShellTest::splashLayers() {
  PosixFileSystem files;
  TForm1 form(files);
  TForm3 splash(&form);
  QCOMPARE(splash.palette().color(QPalette::Window), QColor(192, 192, 192));
  auto* panel = Find<QFrame>(&splash, "Panel1");
  QCOMPARE(panel->frameShadow(), QFrame::Raised);
  // The picture, stretched to its area; the aqua text above the blue one.
  auto* picture = Find<QLabel>(&splash, "Image1");
  // The picture is 139 pixels high and its label 129 in the table above, so scaled contents are
  // what make it fit.
  QCOMPARE(picture->pixmap().size(), QSize(153, 139));
  QVERIFY(picture->hasScaledContents());
  // The order of a widget's children is also their stacking order, the last on top. Picture,
  // Label1, Label2 is therefore the order from back to front.
  const QObjectList layers = panel->children();
  QVERIFY(layers.indexOf(picture) < layers.indexOf(Find<QLabel>(&splash, "Label1")));
  QVERIFY(layers.indexOf(Find<QLabel>(&splash, "Label1")) <
          layers.indexOf(Find<QLabel>(&splash, "Label2")));
  // The about box's icon is drawn as it is, at the top left.
  TForm2 about(&form);
  auto* icon = Find<QLabel>(&about, "Image1");
  // 32 pixels in a label of 33, so there is a pixel to spare each way and the alignment matters.
  QCOMPARE(icon->pixmap().size(), QSize(32, 32));
  QVERIFY(!icon->hasScaledContents());
  QCOMPARE(icon->alignment() & (Qt::AlignLeft | Qt::AlignTop), Qt::AlignLeft | Qt::AlignTop);
}

void ShellTest::help_data() {
  QTest::addColumn<QString>("subdirectory");  // the current directory below the temporary one
  QTest::addColumn<QByteArray>("content");    // empty: no help file there
  QTest::addColumn<bool>("folderNamedLikeHelp");
  QTest::addColumn<bool>("installedCopy");
  QTest::addColumn<QString>("shows");
  QTest::addColumn<QString>("error");
  QTest::newRow("plain text in the current directory")
      << "" << QByteArray("ヘルプの本文です。") << false << false << "ヘルプの本文です。"
      << "";
  QTest::newRow("simple HTML in the current directory")
      << "" << QByteArray("<html><body><h1>見出し</h1><p>本文</p></body></html>") << false << false
      << "見出し"
      << "";
  // Five slashes, each replaced by 60 letters and a slash, give 5 × 61 = 305 characters. Each
  // folder name stays short enough for the file system; only the whole path is long.
  QTest::newRow("a long current directory is not cut short")
      << QString(5, QLatin1Char('/')).replace(QLatin1Char('/'), QString(60, QLatin1Char('d')) + "/")
      << QByteArray("奥のヘルプ") << false << false << "奥のヘルプ"
      << "";
  QTest::newRow("none here: the installed copy")
      << "" << QByteArray() << false << true << "Kestrane ヘルプ"
      << "";
  // The length is given because the content has zero bytes in it; without it the array would end
  // after the third byte.
  QTest::newRow("a binary file is refused")
      << "" << QByteArray("?_\x03\x00\x10\x00", 6) << false << false << ""
      << "はこのビューアで表示できない形式です。";
  // The folder counts as found: the viewer reports that it can't be read and does not fall back on
  // the installed copy.
  QTest::newRow("a folder of that name can't be read") << "" << QByteArray() << true << false << ""
                                                       << "が読み込めません。";
}

// Puts the row's file or folder in the current directory, clicks the help button and checks which
// path was chosen and what is shown.
void ShellTest::help() {
  QFETCH(QString, subdirectory);
  QFETCH(QByteArray, content);
  QFETCH(bool, folderNamedLikeHelp);
  QFETCH(bool, installedCopy);
  QFETCH(QString, shows);
  QFETCH(QString, error);
  QTemporaryDir root;
  const QString current = QDir(root.path()).filePath(subdirectory);
  QVERIFY(QDir().mkpath(current));
  const QString here = QDir(current).filePath(QStringLiteral("Kestrane.hlp"));
  if (!content.isEmpty()) test::WriteFile(here, content);
  if (folderNamedLikeHelp) QVERIFY(QDir().mkdir(here));
  // Has to come before the click, as the current directory is searched first. Being declared after
  // root, it changes back before the temporary folder is removed.
  CurrentDirectory cd(current);

  PosixFileSystem files;
  TForm1 form(files);
  QTest::mouseClick(Find<QPushButton>(&form, "Button8"), Qt::LeftButton);
  HelpViewer* viewer = form.Help();
  QVERIFY(viewer);
  QVERIFY(viewer->isVisible());
  QVERIFY(viewer->Browser()->isReadOnly());
  const QString expectedPath =
      installedCopy ? QDir(DataDirectory()).filePath(QStringLiteral("Kestrane.hlp")) : here;
  // Both sides are made absolute, so a path given relative to the current directory compares
  // equal.
  QCOMPARE(QFileInfo(viewer->Path()).absoluteFilePath(),
           QFileInfo(expectedPath).absoluteFilePath());
  if (error.isEmpty()) {
    QCOMPARE(viewer->Error(), QString());
    QVERIFY2(viewer->Browser()->toPlainText().contains(shows),
             qPrintable(viewer->Browser()->toPlainText().left(200)));
  } else {
    // The message starts with the path, so the row holds only its ending and the path is looked
    // for separately.
    QVERIFY2(viewer->Error().endsWith(error), qPrintable(viewer->Error()));
    QVERIFY(viewer->Error().contains(here));
    // The reason is also what the reader sees, in place of the help text.
    QCOMPARE(viewer->Browser()->toPlainText(), viewer->Error());
  }
}

// A failed Open must leave the viewer usable: the same object reports the missing file, then shows
// it once it exists.
void ShellTest::helpViewerReportsMissingFile() {
  QTemporaryDir dir;
  const QString missing = dir.filePath(QStringLiteral("Kestrane.hlp"));
  HelpViewer viewer;
  QVERIFY(!viewer.Open(missing));
  QCOMPARE(viewer.Error(), QStringLiteral("ヘルプファイル %1 が見つかりません。").arg(missing));
  QCOMPARE(viewer.Browser()->toPlainText(), viewer.Error());
  // The same viewer shows a file that appears later.
  test::WriteFile(missing, "あとから");
  QVERIFY(viewer.Open(missing));
  QCOMPARE(viewer.Browser()->toPlainText(), QStringLiteral("あとから"));
}

// Opens a page that asks for a style sheet and a picture and links to a web page, then checks that
// none of them is loaded or followed.
void ShellTest::helpViewerFetchesNothing() {
  QTemporaryDir dir;
  const QString picture = dir.filePath(QStringLiteral("p.png"));
  // The picture really exists, so an empty result below means it was refused and not that it was
  // missing.
  QImage(4, 4, QImage::Format_RGB32).save(picture);
  const QString help = dir.filePath(QStringLiteral("Kestrane.hlp"));
  // The three addresses are filled in by a single call of arg, so a percent sign inside one of
  // them can't be taken for a later place marker.
  test::WriteFile(help, QStringLiteral("<html><head><link rel=\"stylesheet\" href=\"%1\"></head>"
                                       "<body><p>本文</p><img src=\"%2\"><a href=\"%3\">外</a>"
                                       "</body></html>")
                            .arg(QUrl::fromLocalFile(dir.filePath("s.css")).toString(),
                                 QUrl::fromLocalFile(picture).toString(),
                                 QStringLiteral("https://example.com/"))
                            .toUtf8());
  HelpViewer viewer;
  QVERIFY(viewer.Open(help));
  SealedTextBrowser* browser = viewer.Browser();
  QVERIFY(
      browser->loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(picture)).isNull());
  // s.css is never written, so the help file stands in as a file that does exist.
  QVERIFY(
      browser->loadResource(QTextDocument::StyleSheetResource, QUrl::fromLocalFile(help)).isNull());
  QVERIFY(!browser->openExternalLinks());
  QVERIFY(!browser->openLinks());
  const QUrl before = browser->source();
  // The signal is emitted by hand in place of a click on the link; the page shown has to stay the
  // same.
  emit browser->anchorClicked(QUrl(QStringLiteral("https://example.com/")));
  QCOMPARE(browser->source(), before);
  QVERIFY(browser->toPlainText().contains(QStringLiteral("本文")));
}

// The dialog exists only between Begin and End, and one ProgressDialog can be used for several
// operations in turn.
void ShellTest::progressDialog() {
  ProgressDialog progress;
  QVERIFY(!progress.Dialog());
  // QProgressDialog counts in int, up to 2,147,483,647, so a total of ten thousand million has to
  // be scaled down.
  const std::uint64_t total = 10'000'000'000ULL;  // more than an int holds
  progress.Begin(total);
  QProgressDialog* dialog = progress.Dialog();
  QVERIFY(dialog);
  QCOMPARE(dialog->minimumDuration(), 500);
  QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
  auto* cancel = dialog->findChild<QPushButton*>();
  QVERIFY(cancel);
  QCOMPARE(cancel->text(), QStringLiteral("キャンセル"));
  QVERIFY(!progress.Cancelled());
  QCOMPARE(dialog->minimum(), 0);
  QCOMPARE(dialog->maximum(), progress.Scaled(total));
  // Scaling must not make the steps coarse: more than a thousand million of them are left.
  QVERIFY(dialog->maximum() > 1'000'000'000);
  progress.Advance(total / 2);
  // One step either way is allowed for rounding.
  QVERIFY(qAbs(dialog->value() - dialog->maximum() / 2) <= 1);
  progress.Advance(total);
  // By default a QProgressDialog resets itself on reaching its maximum, and the value would then
  // be lost.
  QCOMPARE(dialog->value(), dialog->maximum());
  progress.End();
  QVERIFY(!progress.Dialog());

  progress.Begin(1000);  // small totals are not scaled
  QCOMPARE(progress.Dialog()->maximum(), 1000);
  progress.End();
}

// Runs a whole split through the form. The click returns only when the split is done, so the
// notice is already recorded and the dialog gone.
void ShellTest::progressEndsWithTheOperation() {
  MessageBox::StartRecording();
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("big.bin"));
  test::WriteFile(source, test::Pattern(3 * 1024 * 1024));
  PosixFileSystem files;
  TForm1 form(files);
  // 3 MiB are 768 buffers of this size.
  files.SetBufferSize(4096);  // many progress steps
  Find<QLineEdit>(&form, "Edit1")->setText(source);
  QTest::mouseClick(Find<QPushButton>(&form, "Button2"), Qt::LeftButton);
  QCOMPARE(MessageBox::TakeRecorded().size(), size_t{1});
  QVERIFY(!form.Progress().Dialog());
  // Looks at all windows of the application, as a dialog could have left the form's hands and
  // still be on the screen.
  for (QWidget* window : QApplication::topLevelWidgets())
    QVERIFY(!qobject_cast<QProgressDialog*>(window) || !window->isVisible());
  MessageBox::StopRecording();
}

void ShellTest::cancelRollsBack_data() {
  QTest::addColumn<bool>("join");
  QTest::newRow("split") << false;
  QTest::newRow("join") << true;
}

// Cancel in the progress dialog leaves the folder as it was: an older set
// and an older joined file untouched, no temporaries, no message.
void ShellTest::cancelRollsBack() {
  QFETCH(bool, join);
  MessageBox::StartRecording();
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("big.bin"));
  // 48 MiB in buffers of 1024 bytes are 49,152 steps, long enough for the dialog to appear and be
  // clicked.
  const QByteArray bytes = test::Pattern(48 * 1024 * 1024);
  test::WriteFile(source, bytes);
  PosixFileSystem files;
  TForm1 form(files);
  Find<QLineEdit>(&form, "Edit1")->setText(source);
  // A join needs a real set, so one is split first, while copying is still fast. Its notice is
  // taken here, which leaves the later count of zero boxes to the cancelled run alone.
  if (join) {
    QTest::mouseClick(Find<QPushButton>(&form, "Button2"), Qt::LeftButton);
    QCOMPARE(MessageBox::TakeRecorded().size(), size_t{1});
    test::WriteFile(source, "older joined file");
  } else {
    test::WriteFile(dir.filePath(QStringLiteral("big.D00")), "older piece");
  }
  // Hidden entries are listed too, so a temporary file with a leading dot would be noticed
  // afterwards.
  const QStringList before =
      QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
  QMap<QString, QByteArray> contents;
  for (const QString& name : before) contents[name] = test::ReadFile(dir.filePath(name));

  // A copy made by the kernel would not go through the small buffer and could be finished before
  // anyone can cancel.
  files.SetKernelCopy(false);
  files.SetBufferSize(1024);  // slow enough to be stopped part-way
  // The dialog otherwise waits half a second before it appears.
  form.Progress().SetShowAfter(0);
  bool clicked = false;
  test::WhenModal([&](QWidget* window) {
    auto* dialog = qobject_cast<QProgressDialog*>(window);
    if (!dialog) return;
    QPushButton* cancel = dialog->findChild<QPushButton*>();
    if (!cancel) return;
    QTest::mouseClick(cancel, Qt::LeftButton);
    clicked = true;
  });
  if (join) {
    Find<QLineEdit>(&form, "Edit3")->setText(dir.filePath(QStringLiteral("big.D00")));
    Find<QTabWidget>(&form, "PageControl1")->setCurrentIndex(1);
    QTest::mouseClick(Find<QPushButton>(&form, "Button5"), Qt::LeftButton);
  } else {
    QTest::mouseClick(Find<QPushButton>(&form, "Button2"), Qt::LeftButton);
  }
  // Shows that the dialog really came up and was cancelled.
  QVERIFY(clicked);
  QCOMPARE(MessageBox::TakeRecorded().size(), size_t{0});
  // First the same names, then the same bytes under each: a file rewritten in place would pass the
  // first check but not the second.
  QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
           before);
  for (const QString& name : before) QCOMPARE(test::ReadFile(dir.filePath(name)), contents[name]);
  MessageBox::StopRecording();
}

void ShellTest::stopSignalRollsBackFirst_data() {
  QTest::addColumn<bool>("join");
  // State of the check box that belongs to the operation: CheckBox2 for a join, CheckBox1 for a
  // split.
  QTest::addColumn<bool>("ask");
  QTest::addColumn<QString>("modal");    // the window shown when the signal comes
  QTest::addColumn<bool>("setWritten");  // the operation had completed
  QTest::newRow("split, mid-copy") << false << false << "QProgressDialog" << false;
  QTest::newRow("join, mid-copy") << true << false << "QProgressDialog" << false;
  // The signal answers the question with No, so nothing has been written and the folder has to be
  // unchanged.
  QTest::newRow("join, at its question") << true << true << "QMessageBox" << false;
  // The notice comes after the pieces are in place, so there is nothing to roll back and the new
  // set stays.
  QTest::newRow("split, at its notice") << false << false << "QMessageBox" << true;
}

// SIGTERM during an operation, on whichever thread it lands: the operation
// stops as after キャンセル and rolls back, a box it waits on is answered (a
// question with No), the set's lock goes, and only then the program ends.
void ShellTest::stopSignalRollsBackFirst() {
  QFETCH(bool, join);
  QFETCH(bool, ask);
  QFETCH(QString, modal);
  QFETCH(bool, setWritten);
  // Mid-copy rows need the slow copy and recorded boxes. The others run at full speed up to a real
  // box, which the signal has to answer.
  const bool slow = modal == QLatin1String("QProgressDialog");
  MessageBox::StartRecording();
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("big.bin"));
  test::WriteFile(source, test::Pattern(48 * 1024 * 1024));
  PosixFileSystem files;
  TForm1 form(files);
  Find<QLineEdit>(&form, "Edit1")->setText(source);
  if (join) {
    QTest::mouseClick(Find<QPushButton>(&form, "Button2"), Qt::LeftButton);
    QCOMPARE(MessageBox::TakeRecorded().size(), size_t{1});
    test::WriteFile(source, "older joined file");
  } else {
    test::WriteFile(dir.filePath(QStringLiteral("big.D00")), "older piece");
  }
  const auto entries = [&] {
    return QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
  };
  const QStringList before = entries();
  QMap<QString, QByteArray> contents;
  for (const QString& name : before) contents[name] = test::ReadFile(dir.filePath(name));

  if (slow) {
    files.SetKernelCopy(false);
    files.SetBufferSize(1024);
    form.Progress().SetShowAfter(0);
  } else {
    MessageBox::StopRecording();  // real boxes, for the signal to find
  }
  int ended = 0;
  // The first function tells whether an operation is running, the second is called with the signal
  // when the program may end. Here it only notes the number, so the test process survives. It is
  // set up after the preparing split and destroyed before the form it refers to.
  StopSignals stop([&form] { return form.Busy(); }, [&](int signal) { ended = signal; });
  QString seen;
  // The signal goes to the whole process while the window is open. The class of the window is
  // noted first, to prove later that the signal came at the intended moment.
  test::WhenModal([&](QWidget* window) {
    seen = QString::fromLatin1(window->metaObject()->className());
    ::kill(::getpid(), SIGTERM);
  });
  // A box nobody answers fails the test instead of hanging it.
  bool unanswered = false;
  // Twenty seconds is only a limit: a box that the signal did answer is gone by then and the timer
  // finds nothing.
  QTimer::singleShot(20000, &form, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      unanswered = true;
      box->done(QMessageBox::No);
    }
  });
  Find<QCheckBox>(&form, join ? "CheckBox2" : "CheckBox1")->setChecked(ask);
  if (join) {
    Find<QLineEdit>(&form, "Edit3")->setText(dir.filePath(QStringLiteral("big.D00")));
    Find<QTabWidget>(&form, "PageControl1")->setCurrentIndex(1);
    QTest::mouseClick(Find<QPushButton>(&form, "Button5"), Qt::LeftButton);
  } else {
    QTest::mouseClick(Find<QPushButton>(&form, "Button2"), Qt::LeftButton);
  }
  QCOMPARE(seen, modal);
  QVERIFY(!unanswered);
  // The click has returned, so the operation is over, but the end is announced from the event loop
  // and that has not turned yet.
  QCOMPARE(ended, 0);  // not while the operation ran
  // Turns the event loop until the number arrives or the time for it runs out.
  QTRY_COMPARE(ended, SIGTERM);
  // Only the slow rows record, so only they can count the boxes.
  if (slow) QCOMPARE(MessageBox::TakeRecorded().size(), size_t{0});
  // No name with a leading dot may be left, such as a temporary or a lock. This is the check that
  // also covers the completed split, whose folder is not compared as a whole.
  for (const QString& name : entries())
    QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
  if (setWritten) {
    // The extension followed by two digits for the number of pieces: the new set of two was
    // written to the end.
    QCOMPARE(test::ReadFile(dir.filePath(QStringLiteral("big.ext"))), QByteArray("bin02"));
  } else {
    QCOMPARE(entries(), before);
    for (const QString& name : before) QCOMPARE(test::ReadFile(dir.filePath(name)), contents[name]);
  }
  MessageBox::StopRecording();
}

void ShellTest::stopSignalOutsideARunEnds_data() {
  QTest::addColumn<int>("signal");
  QTest::newRow("SIGINT") << SIGINT;
  QTest::newRow("SIGTERM") << SIGTERM;
  QTest::newRow("SIGHUP") << SIGHUP;
}

// With no operation running, a stop signal ends the program from the event
// loop; an operation that started now would stop at once.
void ShellTest::stopSignalOutsideARunEnds() {
  QFETCH(int, signal);
  int ended = 0;
  // Reports that nothing is running, so the signal has no operation to wait for.
  StopSignals stop([] { return false; }, [&](int caught) { ended = caught; });
  ProgressDialog progress;
  progress.Begin(100);
  // The rows share one process, so this also shows that a signal from an earlier row or test no
  // longer counts.
  QVERIFY(!progress.Cancelled());
  ::kill(::getpid(), signal);
  QTRY_COMPARE(ended, signal);
  // Nobody cancelled the dialog, and neither object was told of the other: the stop request is
  // shared across the process, and an operation in progress reads it through Cancelled.
  QVERIFY(progress.Cancelled());
  progress.End();
}

KESTRANE_TEST_MAIN(ShellTest)
#include "ShellTest.moc"
