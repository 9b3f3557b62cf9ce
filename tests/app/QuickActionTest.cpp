// The launch argument's quick-action menu, the splash at start-up, the
// context menu that does not open, and files dropped on the window.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "AppTestSupport.h"
#include "LinkBuilder.h"
#include "MessageBox.h"
#include "PosixFileSystem.h"
#include "TForm1.h"
#include "TForm3.h"

using namespace kestrane;
using kestrane::test::Find;

namespace {

// Builds the real main form over temporary folders and checks what start-up, the quick-action menu
// and drops leave in the fields, the message boxes and the disk. Message boxes are recorded for
// the whole of a test, and a test takes the list afterwards to compare it. Except where the real
// menu is tested, a popup runner is installed before FormCreate, because the menu opens inside
// that call. The chosen item then runs from the event loop, so a test has to process events before
// it looks at the result.
QByteArray Bytes(const std::vector<unsigned char>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

}  // namespace

// Qt Test calls init and cleanup around every row of a table as well as around every plain test,
// so no row depends on boxes recorded by the one before.
class QuickActionTest : public QObject {
  Q_OBJECT

 private slots:
  // Recording has to be on before a form is built: a real box would be modal and wait for a click
  // that nobody makes.
  void init() { MessageBox::StartRecording(); }
  // Objects released with deleteLater go while recording is still on, and are gone before the next
  // row builds its form.
  void cleanup() {
    test::RunDeferredDeletes();
    MessageBox::StopRecording();
  }

  void menuItems();
  void quickAction_data();
  void quickAction();
  void quickSplitOfANameNoBatchFileCanHold_data();
  void quickSplitOfANameNoBatchFileCanHold();
  void launchArgumentReachesTheField_data();
  void launchArgumentReachesTheField();
  void startUpStepsBeforeTheMenu();
  void quickActionOnUnusableArgumentStillEnds_data();
  void quickActionOnUnusableArgumentStillEnds();
  void realMenuOpensAtPointerAndDismisses();
  void splashOnlyWithoutArgument();
  void rightClickShowsNoMenu();
  void drop_data();
  void drop();
  void dropOfOtherThanFilesIsRefused();
};

// Each action becomes "name=text", with "-" as the text of a separator, so one comparison covers
// names, captions and order. FormCreate is not called: the menu is complete once the form is
// constructed. The names matter to the other tests too, which pick an item by looking up K1, K2
// and so on.
void QuickActionTest::menuItems() {
  PosixFileSystem files;
  TForm1 form(files, std::string("/tmp/x"));
  QStringList items;
  for (QAction* action : form.PopupMenu1()->actions())
    items << action->objectName() + QLatin1Char('=') +
                 (action->isSeparator() ? QStringLiteral("-") : action->text());
  QCOMPARE(items,
           (QStringList{"K1=分割処理開始", "K2=結合処理開始", "N1=-", "K3=Kestrane（分割処理）起動",
                        "K4=Kestrane（結合処理）起動", "N2=-", "K5=中止"}));
}

void QuickActionTest::quickAction_data() {
  QTest::addColumn<QString>("item");  // empty: the menu is dismissed
  // True: the argument is report.D00 of a ready-made set of two. False: it is report.txt, still
  // whole.
  QTest::addColumn<bool>("argumentIsPiece");
  // False also means that Closed is emitted, exactly once.
  QTest::addColumn<bool>("windowStays");
  QTest::addColumn<QString>("split");  // which field holds the argument: "Edit1", "Edit3" or ""
  QTest::addColumn<int>("page");
  // Empty: no box at all may appear. A %1 stands for the path of the joined file, which is known
  // only when the row runs in its temporary folder.
  QTest::addColumn<QString>("notice");
  QTest::newRow("K1 splits by count into 2 with the batch file and ends")
      << "K1" << false << false << "Edit1" << 0 << "ファイルを分割しました。（拡張子D00～D01）";
  QTest::newRow("K2 joins without asking, keeps the set and ends")
      << "K2" << true << false << "Edit3" << 0 << "ファイルを結合しました。（%1）";
  QTest::newRow("K3 opens the split page") << "K3" << false << true << "Edit1" << 0 << "";
  QTest::newRow("K4 opens the join page") << "K4" << true << true << "Edit3" << 1 << "";
  QTest::newRow("K5 ends at once") << "K5" << false << false << "" << 0 << "";
  QTest::newRow("dismissed: window with empty fields") << "" << false << true << "" << 0 << "";
}

// Looks at the form twice: after FormCreate, when the item has been chosen but has not run, and
// after one turn of the event loop, when it has.
void QuickActionTest::quickAction() {
  QFETCH(QString, item);
  QFETCH(bool, argumentIsPiece);
  QFETCH(bool, windowStays);
  QFETCH(QString, split);
  QFETCH(int, page);
  QFETCH(QString, notice);

  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("report.txt"));
  const QByteArray bytes = test::Pattern(1001);
  test::WriteFile(source, bytes);
  // A set as a split by two would leave it: 1001 bytes as 501 and 500, and report.ext with the old
  // extension followed by the number of pieces. The file under the joined name gets other
  // contents, so a join that left it alone would fail the comparison at the end.
  if (argumentIsPiece) {
    test::WriteFile(dir.filePath(QStringLiteral("report.D00")), bytes.left(501));
    test::WriteFile(dir.filePath(QStringLiteral("report.D01")), bytes.mid(501));
    test::WriteFile(dir.filePath(QStringLiteral("report.ext")), "txt02");
    test::WriteFile(source, "an older copy");
  }
  const QString argument = argumentIsPiece ? dir.filePath(QStringLiteral("report.D00")) : source;

  PosixFileSystem files;
  // The form takes the argument as bytes in the file system's encoding, which encodeName makes
  // from the QString.
  TForm1 form(files, QFile::encodeName(argument).toStdString());
  QSignalSpy closed(&form, &TForm1::Closed);
  QPoint openedAt;
  // Stands in for the modal menu: it gets the menu and the place to open at, and returns the
  // chosen action or null for a dismissal.
  form.SetPopupRunner([&](QMenu& menu, const QPoint& at) -> QAction* {
    openedAt = at;
    return item.isEmpty() ? nullptr : menu.findChild<QAction*>(item);
  });
  form.FormCreate();
  QCOMPARE(openedAt, QCursor::pos());
  // A launch argument means no splash, whichever item is chosen.
  QVERIFY(!form.Splash());
  // Start-up shows the window unless the action ends the program.
  QCOMPARE(form.ShowsAtStart(), windowStays);
  if (form.ShowsAtStart()) form.show();
  QCOMPARE(closed.count(), 0);  // the item runs from the event loop
  QCoreApplication::processEvents();

  QCOMPARE(form.isVisible(), windowStays);
  QCOMPARE(closed.count(), windowStays ? 0 : 1);
  auto* edit1 = Find<QLineEdit>(&form, "Edit1");
  auto* edit3 = Find<QLineEdit>(&form, "Edit3");
  // Both fields are checked in every row, so an argument put into the wrong one, or into both,
  // fails. After K5 and after a dismissal both have to be empty.
  QCOMPARE(edit1->text(), split == "Edit1" ? argument : QString());
  QCOMPARE(edit3->text(), split == "Edit3" ? argument : QString());
  QCOMPARE(Find<QTabWidget>(&form, "PageControl1")->currentIndex(), page);

  const auto shown = MessageBox::TakeRecorded();
  if (notice.isEmpty()) {
    QCOMPARE(shown.size(), size_t{0});
  } else {
    QCOMPARE(shown.size(), size_t{1});
    // arg is called only where there is a %1, since QString::arg logs a warning for a text without
    // a place marker.
    QCOMPARE(shown[0].text, notice.contains("%1") ? notice.arg(source) : notice);
  }
  // The odd byte of the 1001 goes to the first piece: 501 and 500. That no D02 exists shows the
  // split stopped at two.
  if (item == "K1") {
    QCOMPARE(test::ReadFile(dir.filePath(QStringLiteral("report.D00"))), bytes.left(501));
    QCOMPARE(test::ReadFile(dir.filePath(QStringLiteral("report.D01"))), bytes.mid(501));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("report.bat"))));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("report.D02"))));
  }
  // The source has to hold all 1001 bytes in place of the older copy, and the piece has to be
  // there still, since a quick join keeps the set.
  if (item == "K2") {
    QCOMPARE(test::ReadFile(source), bytes);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("report.D00"))));
  }
  // Applies to K3, K5 and the dismissal. The rows for K2 and K4 are left out because the test
  // wrote their pieces itself.
  if (item != "K1" && !argumentIsPiece)
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("report.D00"))));  // nothing was split
}

// One character is enough to rule a name out. In the third row the kanji and digits do have code
// page 932 forms; the code page maps its wave dash to U+FF5E, so U+301C has none.
void QuickActionTest::quickSplitOfANameNoBatchFileCanHold_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("Korean") << QStringLiteral("한국어.txt");
  QTest::newRow("accented Latin") << QStringLiteral("café.txt");
  QTest::newRow("wave dash U+301C") << QStringLiteral("資料〜2023.pdf");
}

// K1 splits a name without a code page 932 form all the same: no batch file,
// a second line in the notice; K2 joins it back.
void QuickActionTest::quickSplitOfANameNoBatchFileCanHold() {
  QFETCH(QString, name);
  QTemporaryDir dir;
  const QString source = dir.filePath(name);
  const QByteArray bytes = test::Pattern(1001);
  test::WriteFile(source, bytes);
  // completeBaseName drops the last suffix only, which gives the stem the pieces are named by:
  // 資料〜2023.pdf becomes 資料〜2023.D00 and so on.
  const QString base = QFileInfo(source).completeBaseName();
  // Each call is a launch of its own, with a new form, and returns the boxes of that launch.
  // TakeRecorded empties the list, so the notice of the split is not counted again with the join.
  auto run = [&](const QString& argument, const char* item) {
    PosixFileSystem files;
    TForm1 form(files, QFile::encodeName(argument).toStdString());
    form.SetPopupRunner(
        [&](QMenu& menu, const QPoint&) { return menu.findChild<QAction*>(QString(item)); });
    form.FormCreate();
    QCoreApplication::processEvents();
    return MessageBox::TakeRecorded();
  };
  const auto split = run(source, "K1");
  QCOMPARE(split.size(), size_t{1});
  QCOMPARE(split[0].text, QStringLiteral("ファイルを分割しました。（拡張子D00～D01）\n"
                                         "（ファイル名をコードページ932で表せないため、"
                                         "結合用バッチファイルは作成していません。）"));
  QVERIFY(!QFile::exists(dir.filePath(base + ".bat")));
  QVERIFY(QFile::exists(dir.filePath(base + ".D01")));
  // With the original still there, the comparison at the end would pass even if the join wrote
  // nothing.
  QFile::remove(source);
  const auto join = run(dir.filePath(base + ".D00"), "K2");
  QCOMPARE(join.size(), size_t{1});
  QCOMPARE(test::ReadFile(source), bytes);
}

void QuickActionTest::launchArgumentReachesTheField_data() {
  QTest::addColumn<QString>("argument");  // a name in the test's folder
  QTest::addColumn<int>("target");
  QTest::addColumn<QString>("expected");  // a name in the folder; empty: the field keeps its text
  // Only the case differs: no file is spelled REPORT2024.TXT, and the field has to get the
  // spelling found in the folder.
  QTest::newRow("the last component as the folder spells it")
      << "REPORT2024.TXT" << int(TForm1::kSplitField) << "Report2024.txt";
  // Two files in the folder fit the pattern, Report2024.txt and データ.txt. The row fixes which one
  // is taken.
  QTest::newRow("a pattern gives the first entry it matches")
      << "*.txt" << int(TForm1::kJoinField) << "Report2024.txt";
  QTest::newRow("any other target fills the join field") << "データ.txt" << 0 << "データ.txt";
  QTest::newRow("a name in Japanese") << "データ.txt" << int(TForm1::kSplitField) << "データ.txt";
  // Link.lnk holds the same bytes as Good.LNK, so the case of the extension alone decides whether
  // a shortcut is followed.
  QTest::newRow("lower-case .lnk is a plain name")
      << "Link.lnk" << int(TForm1::kSplitField) << "Link.lnk";
  QTest::newRow("a shortcut gives its target")
      << "Good.LNK" << int(TForm1::kJoinField) << "Report2024.txt";
  QTest::newRow("a file that is not a shortcut leaves the field")
      << "Text.LNK" << int(TForm1::kJoinField) << "";
  QTest::newRow("a shortcut to nothing leaves the field")
      << "Missing.LNK" << int(TForm1::kSplitField) << "";
}

// Calls TakeLaunchArgument directly, without FormCreate, so no menu or splash takes part. Both
// fields start with a text of their own; that way a field that was left alone can be told from one
// that was cleared.
void QuickActionTest::launchArgumentReachesTheField() {
  QFETCH(QString, argument);
  QFETCH(int, target);
  QFETCH(QString, expected);
  QTemporaryDir dir;
  const QDir folder(dir.path());
  test::WriteFile(folder.filePath(QStringLiteral("Report2024.txt")), "report");
  test::WriteFile(folder.filePath(QStringLiteral("データ.txt")), "data");
  // The target is given relative to the shortcut and with a backslash, yet the field has to end up
  // with the full path inside the test's folder.
  const QByteArray toReport = Bytes(test::BuildLink({.relativePath = ".\\Report2024.txt"}));
  test::WriteFile(folder.filePath(QStringLiteral("Link.lnk")), toReport);
  test::WriteFile(folder.filePath(QStringLiteral("Good.LNK")), toReport);
  // Well-formed link data whose target is not in the folder, against Text.LNK below, which is no
  // link data at all. Both have to leave the field as it was.
  test::WriteFile(folder.filePath(QStringLiteral("Missing.LNK")),
                  Bytes(test::BuildLink({.relativePath = ".\\nothing.bin"})));
  test::WriteFile(folder.filePath(QStringLiteral("Text.LNK")), "not a shortcut\r\n");

  PosixFileSystem files;
  TForm1 form(files, QFile::encodeName(folder.filePath(argument)).toStdString());
  auto* edit1 = Find<QLineEdit>(&form, "Edit1");
  auto* edit3 = Find<QLineEdit>(&form, "Edit3");
  edit1->setText(QStringLiteral("old 1"));
  edit3->setText(QStringLiteral("old 3"));
  form.TakeLaunchArgument(target);
  // The same choice as the form has to make: the split field for kSplitField, the join field for
  // any other number.
  QLineEdit* field = target == TForm1::kSplitField ? edit1 : edit3;
  QLineEdit* other = field == edit1 ? edit3 : edit1;
  const QString old = field == edit1 ? QStringLiteral("old 1") : QStringLiteral("old 3");
  QCOMPARE(field->text(), expected.isEmpty() ? old : folder.filePath(expected));
  QCOMPARE(other->text(), field == edit1 ? QStringLiteral("old 3") : QStringLiteral("old 1"));
  // A shortcut that leads nowhere is passed over in silence here. The complaint comes later, when
  // an action finds its field empty.
  QVERIFY(MessageBox::TakeRecorded().empty());
}

// Takes its readings inside the popup runner, at the moment the menu would open, and checks them
// after FormCreate returns. A QVERIFY in the lambda could only leave the lambda, not the test.
void QuickActionTest::startUpStepsBeforeTheMenu() {
  // A Version left by an earlier run would satisfy the check below even if FormCreate wrote
  // nothing.
  QSettings(QStringLiteral("Brennic Corp"), QStringLiteral("Kestrane"))
      .remove(QStringLiteral("Version"));
  PosixFileSystem files;
  TForm1 form(files, std::string("/tmp/x"));
  // Every starting value is the opposite of what is expected, or impossible like page -1, so a
  // runner that is never called can't pass.
  bool opened = false, settingsWritten = false, dropsTaken = false, windowShown = true;
  QString fields = QStringLiteral("unset");
  int page = -1;
  form.SetPopupRunner([&](QMenu&, const QPoint&) -> QAction* {
    opened = true;
    settingsWritten = QSettings(QStringLiteral("Brennic Corp"), QStringLiteral("Kestrane"))
                          .value(QStringLiteral("Version"))
                          .toInt() == 2;
    dropsTaken = form.acceptDrops();
    windowShown = form.isVisible();
    fields = Find<QLineEdit>(&form, "Edit1")->text() + Find<QLineEdit>(&form, "Edit3")->text();
    page = Find<QTabWidget>(&form, "PageControl1")->currentIndex();
    return nullptr;
  });
  form.FormCreate();
  QVERIFY(opened);
  QVERIFY(settingsWritten);
  QVERIFY(dropsTaken);
  QVERIFY(!windowShown);
  QCOMPARE(fields, QString());
  QCOMPARE(page, 0);
}

void QuickActionTest::quickActionOnUnusableArgumentStillEnds_data() {
  QTest::addColumn<QString>("item");
  QTest::addColumn<QString>("name");      // the argument, in the test's folder
  QTest::addColumn<bool>("notShortcut");  // the argument is a text file named like a shortcut
  QTest::addColumn<QString>("message");   // %1: the argument
  // gone.zip is never created, so the split gets as far as opening its source and fails there,
  // naming the full path.
  QTest::newRow("quick split of a missing file")
      << "K1"
      << "gone.zip" << false << "%1がオープンできません。";
  // The unresolved shortcut leaves the field empty, so the action complains that no file was
  // chosen and does not name the argument.
  QTest::newRow("quick split of a shortcut that can't be resolved")
      << "K1"
      << "Text.LNK" << true << "分割ファイルを選択してください。";
  QTest::newRow("quick join of a shortcut that can't be resolved")
      << "K2"
      << "Text.LNK" << true << "結合先頭ファイルを選択してください。";
}

// A failing quick action has to end the program just as a successful one does: one error box, one
// Closed, and a window that never stays open.
void QuickActionTest::quickActionOnUnusableArgumentStillEnds() {
  QFETCH(QString, item);
  QFETCH(QString, name);
  QFETCH(bool, notShortcut);
  QFETCH(QString, message);
  QTemporaryDir dir;
  const QString argument = dir.filePath(name);
  if (notShortcut) test::WriteFile(argument, "not a shortcut\r\n");
  PosixFileSystem files;
  TForm1 form(files, QFile::encodeName(argument).toStdString());
  QSignalSpy closed(&form, &TForm1::Closed);
  form.SetPopupRunner([&](QMenu& menu, const QPoint&) { return menu.findChild<QAction*>(item); });
  form.FormCreate();
  QVERIFY(!form.ShowsAtStart());
  QCoreApplication::processEvents();
  const auto shown = MessageBox::TakeRecorded();
  QCOMPARE(shown.size(), size_t{1});
  QCOMPARE(shown[0].kind, MessageKind::Error);
  QCOMPARE(shown[0].text, message.contains(QLatin1String("%1")) ? message.arg(argument) : message);
  QCOMPARE(closed.count(), 1);
  QVERIFY(!form.isVisible());
  // The folder holds what the test put there and nothing else, so no piece, batch file or
  // half-written result was left behind.
  QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
           notShortcut ? QStringList{name} : QStringList());
}

// No runner is set, so FormCreate opens the real menu and does not return until it is dismissed.
// The timer has to be running beforehand: it ticks in the menu's own event loop, finds the popup
// and sends Escape.
void QuickActionTest::realMenuOpensAtPointerAndDismisses() {
  // Near the top left there is room for the menu to the right and below. Qt moves a popup that
  // would not fit the screen, and its position would then differ from the pointer's.
  QCursor::setPos(120, 90);
  PosixFileSystem files;
  TForm1 form(files, std::string("/tmp/some file"));
  // Null if the menu had been destroyed, so the check after FormCreate also shows that the menu
  // outlives its dismissal.
  QPointer<QWidget> popup;
  QPoint popupAt;
  auto* timer = new QTimer(&form);
  timer->setInterval(10);
  connect(timer, &QTimer::timeout, timer, [&] {
    if (QWidget* open = QApplication::activePopupWidget()) {
      // Stopped before the key is sent, so a further tick can't send a second Escape.
      timer->stop();
      popup = open;
      popupAt = open->pos();
      QTest::keyClick(open, Qt::Key_Escape);
    }
  });
  timer->start();
  form.FormCreate();
  QVERIFY(popup);
  QCOMPARE(popup->objectName(), QStringLiteral("PopupMenu1"));
  QCOMPARE(popupAt, QCursor::pos());
  // A dismissed menu is not a reason to end: the window opens as it would with no argument.
  QVERIFY(form.ShowsAtStart());
  QCoreApplication::processEvents();
  QVERIFY(Find<QLineEdit>(&form, "Edit1")->text().isEmpty());
  QVERIFY(Find<QLineEdit>(&form, "Edit3")->text().isEmpty());
}

void QuickActionTest::splashOnlyWithoutArgument() {
  PosixFileSystem files;
  TForm1 form(files);
  form.SetSplashTime(std::chrono::milliseconds(1));
  form.FormCreate();
  // A QPointer turns null when the splash is destroyed, which the last check relies on; a plain
  // pointer would be left dangling.
  QPointer<TForm3> splash = form.Splash();
  QVERIFY(splash);
  QVERIFY(splash->isVisible());
  QCOMPARE(splash->objectName(), QStringLiteral("Form3"));
  QCOMPARE(splash->size(), QSize(257, 145));
  QVERIFY(splash->windowFlags() & Qt::WindowStaysOnTopHint);
  QVERIFY(splash->windowFlags() & Qt::FramelessWindowHint);
  QCOMPARE(splash->parentWidget(), &form);
  // Released when the event loop first runs.
  test::RunDeferredDeletes();
  QVERIFY(!splash);
}

// Sends the context-menu event straight to the form and to three widgets inside it, and looks for
// an open popup after each.
void QuickActionTest::rightClickShowsNoMenu() {
  PosixFileSystem files;
  TForm1 form(files);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  for (const char* name : {"Form1", "TabSheet1", "GroupBox1", "Button2"}) {
    // Find looks among the children of the form, and the form is not its own child, so it is
    // handled apart.
    QWidget* target = name == QStringLiteral("Form1") ? &form : Find<QWidget>(&form, name);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2),
                            target->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(target, &event);
    QCoreApplication::processEvents();
    QVERIFY2(!QApplication::activePopupWidget(), name);
  }
}

void QuickActionTest::drop_data() {
  QTest::addColumn<int>("page");
  QTest::addColumn<QStringList>("files");
  QTest::addColumn<QString>("edit1");
  QTest::addColumn<QString>("edit3");
  QTest::addColumn<bool>("refused");
  // 6 + 300 + 4 = 310 characters. The file name alone is longer than the 255 bytes common file
  // systems allow, so the row also shows that a drop fills the field without looking for the file.
  const QString longName = QStringLiteral("/data/") + QString(300, QLatin1Char('n')) + ".zip";
  QTest::newRow("one file on the split page")
      << 0 << QStringList{"/data/a b.zip"} << "/data/a b.zip"
      << "old 3" << false;
  QTest::newRow("one file on the join page") << 1 << QStringList{"/data/a.D00"} << "old 1"
                                             << "/data/a.D00" << false;
  // A drop differs from a launch argument here: the path of the shortcut itself goes into the
  // field, not its target.
  QTest::newRow("a shortcut is taken as it is")
      << 0 << QStringList{"/data/link.LNK"} << "/data/link.LNK"
      << "old 3" << false;
  QTest::newRow("a long path is not cut short")
      << 0 << QStringList{longName} << longName << "old 3" << false;
  QTest::newRow("two files are refused") << 0 << QStringList{"/data/a", "/data/b"} << "old 1"
                                         << "old 3" << true;
  QTest::newRow("two files on the join page are refused")
      << 1 << QStringList{"/data/a", "/data/b", "/data/c"} << "old 1"
      << "old 3" << true;
}

// The current page decides which field a drop fills, so the page is set first. The old texts go in
// after FormCreate, and a refused drop has to leave both of them.
void QuickActionTest::drop() {
  QFETCH(int, page);
  QFETCH(QStringList, files);
  QFETCH(QString, edit1);
  QFETCH(QString, edit3);
  QFETCH(bool, refused);
  PosixFileSystem fileServices;
  TForm1 form(fileServices);
  form.SetSplashTime(std::chrono::milliseconds(0));
  form.FormCreate();
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  Find<QTabWidget>(&form, "PageControl1")->setCurrentIndex(page);
  Find<QLineEdit>(&form, "Edit1")->setText("old 1");
  Find<QLineEdit>(&form, "Edit3")->setText("old 3");

  // The drag events keep only a pointer to the data, so it has to live until both have been sent.
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& file : files) urls << QUrl::fromLocalFile(file);
  data.setUrls(urls);
  const QPoint at(200, 150);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  // Several files are accepted at this stage too. They are refused with a message only when they
  // are dropped.
  QVERIFY(enter.isAccepted());
  QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &dropped);

  QCOMPARE(Find<QLineEdit>(&form, "Edit1")->text(), edit1);
  QCOMPARE(Find<QLineEdit>(&form, "Edit3")->text(), edit3);
  const auto shown = MessageBox::TakeRecorded();
  QCOMPARE(shown.size(), size_t{refused ? 1u : 0u});
  if (refused) {
    QCOMPARE(shown[0].kind, MessageKind::Error);
    QCOMPARE(shown[0].caption, QStringLiteral("エラーメッセージ"));
    QCOMPARE(shown[0].text, QStringLiteral("複数のファイルをドロップすることはできません。"));
  }
}

// Anything without local files is turned away as it enters the window, so no drop and no message
// follow.
void QuickActionTest::dropOfOtherThanFilesIsRefused() {
  PosixFileSystem files;
  TForm1 form(files);
  form.SetSplashTime(std::chrono::milliseconds(0));
  form.FormCreate();
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QMimeData data;
  // A URL, but not one of a local file.
  data.setUrls({QUrl(QStringLiteral("https://example.com/a.zip"))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  QVERIFY(!enter.isAccepted());
  QMimeData textOnly;
  // Looks like a path, but plain text carries no URL and is not taken for a file.
  textOnly.setText(QStringLiteral("/data/a.zip"));
  QDragEnterEvent enterText(QPoint(10, 10), Qt::CopyAction, &textOnly, Qt::LeftButton,
                            Qt::NoModifier);
  QApplication::sendEvent(&form, &enterText);
  QVERIFY(!enterText.isAccepted());
}

// The moc output is included below because the Q_OBJECT class is defined in a .cpp file.
KESTRANE_TEST_MAIN(QuickActionTest)
#include "QuickActionTest.moc"
