// The main window: start state, mode buttons, the count's arrows, the
// browse buttons, split and join from the buttons, one operation at a time,
// closing, the settings value.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <memory>

#include "AppTestSupport.h"
#include "HelpViewer.h"
#include "MessageBox.h"
#include "PosixFileSystem.h"
#include "TForm1.h"
#include "UpDown.h"

using namespace kestrane;
using kestrane::test::Find;

namespace {

// The casts may stand in any order, since none of these classes derives from another. Any other
// widget gives an empty string, which is why the rows for PageControl1 and UpDown1 expect "". A
// combo box with no current item gives an empty string too.
QString TextOf(QWidget* widget) {
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
  return {};
}

// The folder and file name are those of the QSettings object in settingsValue, which checks that
// both paths agree. settingsThatCannotBeWritten deletes the folder of this path, so the tests must
// run under RunTests, which supplies a temporary config folder.
QString SettingsPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Brennic Corp/Kestrane.conf");
}

}  // namespace

// Qt Test calls init and cleanup around each test function, and around each row of those with a
// _data function, so no test sees the widget state another one left. Message boxes are recorded
// meanwhile: a test queues answers beforehand, clicks, then reads what would have been shown with
// TakeRecorded. The config folder and the current directory are shared by the whole process, so
// tests that change them must put them back or set their own starting state.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Recording starts before the form exists, so that a box raised during construction would be
  // recorded as well and not wait for a user.
  void init() {
    MessageBox::StartRecording();
    form_ = std::make_unique<TForm1>(files_);
  }
  // Runs after a failed check too, because a failing QCOMPARE merely returns from the test
  // function. The form goes first, while boxes are still recorded. oneOperationAtATime may fail
  // after it has stopped recording, so StopRecording can be called here a second time.
  void cleanup() {
    form_.reset();
    MessageBox::StopRecording();
  }

  void startState_data();
  void startState();
  void windowIsFixed();
  void tabOrder();
  void fontsResolveToJapaneseFaces();
  void modeButtons();
  void countArrows_data();
  void countArrows();
  void countEditTakesTwoCharacters();
  void browse_data();
  void browse();
  void browseOpensWithPageFilterEachTime();
  void realBrowseDialog_data();
  void realBrowseDialog();
  void splitAndJoinFromButtons_data();
  void splitAndJoinFromButtons();
  void overwriteQuestionAnsweredNo();
  void enterStartsTheShownPagesOperation();
  void oneOperationAtATime();
  void closing_data();
  void closing();
  void settingsValue_data();
  void settingsValue();
  void settingsThatCannotBeWritten();

 private:
  // Must stay above form_: the form is constructed with it, and members are destroyed in reverse
  // order, so it outlives the form.
  PosixFileSystem files_;
  std::unique_ptr<TForm1> form_;
};

// Positions are relative to the parent widget, so GroupBox1 and GroupBox2 can have the same
// rectangle on different pages. UpDown1 touches the right edge of Edit2: 152 + 25 = 177.
void MainWindowTest::startState_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<bool>("checked");
  // The name serves twice, as the row's title and as the objectName to look up. The last two
  // arguments default to an enabled, unchecked widget, so just the exceptions spell them out.
  const auto row = [](const char* name, QRect geometry, const char* text, bool enabled = true,
                      bool checked = false) {
    QTest::newRow(name) << QString::fromLatin1(name) << geometry << QString::fromUtf8(text)
                        << enabled << checked;
  };
  row("PageControl1", {8, 8, 393, 305}, "");
  row("GroupBox1", {8, 16, 369, 65}, "分割ファイル名");
  row("Edit1", {16, 24, 249, 20}, "");
  row("Button1", {280, 24, 75, 25}, "参照...");
  row("GroupBox3", {8, 88, 369, 81}, "オプション");
  row("CheckBox1", {16, 24, 257, 17}, "同名ファイルが存在するとき、メッセージを出力");
  row("CheckBox3", {16, 48, 257, 17}, "結合用バッチファイルを作成", true, true);
  row("RadioGroup1", {8, 176, 281, 89}, "分割指定");
  row("RadioButton1", {24, 200, 113, 17}, "ファイル数", true, true);
  row("RadioButton2", {24, 232, 113, 17}, "ファイルサイズ");
  row("Edit2", {152, 200, 25, 20}, "2");
  row("UpDown1", {177, 200, 14, 20}, "");
  row("ComboBox1", {152, 232, 73, 20}, "", false);
  row("Edit4", {229, 232, 56, 20}, "", false);
  row("Button2", {296, 240, 75, 25}, "分割開始");
  row("GroupBox2", {8, 16, 369, 65}, "結合ファイル名（*.D00）");
  row("Edit3", {16, 24, 249, 20}, "");
  row("Button4", {280, 24, 75, 25}, "参照...");
  row("GroupBox4", {8, 88, 369, 81}, "オプション");
  row("CheckBox2", {16, 24, 265, 17}, "同名ファイルが存在するとき、メッセージを出力");
  row("CheckBox4", {16, 48, 137, 17}, "分割後ファイルを削除");
  row("Label1", {16, 184, 310, 12}, "結合ファイル名は拡張子がD00のファイルを選択してください。");
  row("Label3", {16, 200, 244, 12}, "先頭ファイル（*.D00）が存在するディレクトリ内の");
  row("Label2", {16, 216, 218, 12}, "同じファイル名の拡張子D00からD99までの");
  row("Label4", {16, 232, 162, 12}, "ファイルを自動的に結合します。");
  row("Button5", {296, 240, 75, 25}, "結合開始");
  row("Button3", {16, 320, 91, 25}, "終了");
  row("Button6", {208, 320, 91, 25}, "ﾊﾞｰｼﾞｮﾝ情報");
  row("Button8", {304, 320, 91, 25}, "ヘルプ");
}

void MainWindowTest::startState() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);
  QFETCH(bool, enabled);
  QFETCH(bool, checked);
  auto* widget = Find<QWidget>(form_.get(), name);
  // Find merely warns and returns null for a missing child; this check ends the test before the
  // pointer is used.
  QVERIFY(widget);
  if (qobject_cast<QLabel*>(widget)) {
    // A label keeps its place and height and is at least as wide as laid out.
    QCOMPARE(widget->pos(), geometry.topLeft());
    QCOMPARE(widget->height(), geometry.height());
    QVERIFY(widget->width() >= geometry.width());
    // The text has to fit in the font really in use, whose advance may exceed the width in the
    // table.
    QVERIFY(widget->width() >= widget->fontMetrics().horizontalAdvance(text));
  } else {
    QCOMPARE(widget->geometry(), geometry);
  }
  QCOMPARE(TextOf(widget), text);
  QCOMPARE(widget->isEnabled(), enabled);
  // Other widgets have no checked state, so the column is ignored for them.
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) QCOMPARE(button->isChecked(), checked);
}

void MainWindowTest::windowIsFixed() {
  QCOMPARE(form_->objectName(), QStringLiteral("Form1"));
  QCOMPARE(form_->windowTitle(), QStringLiteral("Kestrane"));
  QCOMPARE(form_->size(), QSize(408, 350));
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  QCOMPARE(form_->minimumSize(), QSize(408, 350));
  QCOMPARE(form_->maximumSize(), QSize(408, 350));
  QVERIFY(!(form_->windowFlags() & Qt::WindowMaximizeButtonHint));
  QVERIFY(form_->windowFlags() & Qt::WindowMinimizeButtonHint);
  QVERIFY(!form_->windowIcon().isNull());
  // Centred on the screen.
  const QPoint offset = form_->geometry().center() - form_->screen()->availableGeometry().center();
  // Allows for rounding, as QRect::center works in whole pixels. The two distances are added: an
  // offset of (1,1) passes, (2,1) does not.
  QVERIFY2(offset.manhattanLength() <= 2,
           qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));

  auto* pages = Find<QTabWidget>(form_.get(), "PageControl1");
  QCOMPARE(pages->count(), 2);
  QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("TabSheet1"));
  QCOMPARE(pages->tabText(0), QStringLiteral("分割"));
  QCOMPARE(pages->tabText(1), QStringLiteral("結合"));

  auto* list = Find<QComboBox>(form_.get(), "ComboBox1");
  // With no current item the list shows no text, in line with its row in startState_data. The
  // first item is chosen when size mode is entered, see modeButtons.
  QCOMPARE(list->currentIndex(), -1);
  QVERIFY(!list->isEditable());
  const QStringList items{"1.44MB",     "1.25MB",    "720KB",     "640KB",
                          "CD-R 700MB", "DVD 4.7GB", "FAT32 4GB", "サイズ指定"};
  // A missing item gives an empty text and fails here with its index; the count afterwards catches
  // surplus items.
  for (int i = 0; i < items.size(); ++i) QCOMPARE(list->itemText(i), items[i]);
  QCOMPARE(list->count(), items.size());
  // Both pages have a default button of their own. Which one Enter starts is tested in
  // enterStartsTheShownPagesOperation.
  QVERIFY(Find<QPushButton>(form_.get(), "Button2")->isDefault());
  QVERIFY(Find<QPushButton>(form_.get(), "Button5")->isDefault());
}

// Follows the focus chain once round from Edit1 and keeps the named controls that Tab can reach.
// ComboBox1 and Edit4 are in the list although they start disabled, because the chain does not
// depend on the enabled state.
void MainWindowTest::tabOrder() {
  const QStringList expected{"Edit1",        "Button1", "CheckBox1", "CheckBox3", "RadioButton1",
                             "RadioButton2", "Edit2",   "ComboBox1", "Edit4",     "Button2",
                             "Edit3",        "Button4", "CheckBox2", "CheckBox4", "Button5",
                             "Button3",      "Button6", "Button8"};
  QStringList chain;
  QWidget* widget = Find<QWidget>(form_.get(), "Edit1");
  do {
    // The chain also runs through containers, labels and Qt's internal child widgets; matching the
    // object names leaves those out.
    static const QRegularExpression component(
        QStringLiteral("^(Edit|Button|CheckBox|RadioButton|ComboBox)[0-9]+$"));
    if ((widget->focusPolicy() & Qt::TabFocus) && component.match(widget->objectName()).hasMatch())
      chain << widget->objectName();
    // The chain is a ring, so the walk ends when it is back at Edit1. The test comes at the end of
    // the loop because the start is also the end mark.
    widget = widget->nextInFocusChain();
  } while (widget && widget != Find<QWidget>(form_.get(), "Edit1"));
  // Joined into one string, a failure prints both orders in full and not just the first
  // difference.
  QCOMPARE(chain.join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
}

void MainWindowTest::fontsResolveToJapaneseFaces() {
  // QFontInfo tells which font was really matched, while QFont would just repeat the family that
  // was asked for.
  const QFontInfo gothic(Find<QLineEdit>(form_.get(), "Edit1")->font());
  QCOMPARE(gothic.family(), QStringLiteral("IPAPGothic"));
  QCOMPARE(gothic.pixelSize(), 12);
  // Asked for by name and not through a widget, so this checks the alias itself.
  QFont mincho(QStringLiteral("ＭＳ Ｐ明朝"));
  QCOMPARE(QFontInfo(mincho).family(), QStringLiteral("IPAPMincho"));
  // Every character of the window's texts has a glyph in the font it is shown in.
  for (QWidget* widget : form_->findChildren<QWidget*>()) {
    const QString text = TextOf(widget);
    const QFontMetrics metrics(widget->font());
    // Looks at one UTF-16 unit at a time, which is enough as long as the window's texts contain no
    // surrogate pairs.
    for (QChar c : text)
      QVERIFY2(c.isSpace() || metrics.inFontUcs4(c.unicode()),
               qPrintable(widget->objectName() + QStringLiteral(": ") + c));
  }
}

void MainWindowTest::modeButtons() {
  auto* byCount = Find<QRadioButton>(form_.get(), "RadioButton1");
  auto* bySize = Find<QRadioButton>(form_.get(), "RadioButton2");
  auto* count = Find<QLineEdit>(form_.get(), "Edit2");
  auto* list = Find<QComboBox>(form_.get(), "ComboBox1");
  auto* arrows = Find<UpDown>(form_.get(), "UpDown1");

  // The form is not shown in this test; QTest hands the mouse events straight to the widget.
  // Entering size mode swaps which input is enabled and selects the first list item, while the
  // arrows stay enabled in both modes.
  QTest::mouseClick(bySize, Qt::LeftButton);
  QVERIFY(bySize->isChecked() && !byCount->isChecked());
  QVERIFY(list->isEnabled());
  QVERIFY(!count->isEnabled());
  QVERIFY(arrows->isEnabled());
  QCOMPARE(list->currentText(), QStringLiteral("1.44MB"));

  // Moves away from the first item, so that a reset by the next click would show. The reset
  // belongs to the change of mode, not to every click on the button.
  list->setCurrentIndex(3);
  QTest::mouseClick(bySize, Qt::LeftButton);  // already selected: nothing changes
  QCOMPARE(list->currentIndex(), 3);

  QTest::mouseClick(byCount, Qt::LeftButton);
  QVERIFY(count->isEnabled());
  QVERIFY(!list->isEnabled());
  QCOMPARE(list->currentIndex(), 3);  // the list keeps its choice

  QTest::mouseClick(bySize, Qt::LeftButton);
  QCOMPARE(list->currentText(), QStringLiteral("1.44MB"));  // reset on entering the mode

  // The size field opens with the custom item the user picks, and closes again.
  auto* field = Find<QLineEdit>(form_.get(), "Edit4");
  QVERIFY(!field->isEnabled());
  // Item 7 is the custom size. setCurrentIndex emits currentIndexChanged but not activated, which
  // Qt keeps for a choice made by the user, so the next step emits activated by hand.
  list->setCurrentIndex(7);
  QVERIFY(!field->isEnabled());  // set by the program: no choice of the user's
  emit list->activated(7);
  QVERIFY(field->isEnabled());
  field->setText(QStringLiteral("2K"));
  // Leaving size mode disables the field but keeps what was typed into it.
  QTest::mouseClick(byCount, Qt::LeftButton);
  QVERIFY(!field->isEnabled());
  QCOMPARE(field->text(), QStringLiteral("2K"));
}

void MainWindowTest::countArrows_data() {
  QTest::addColumn<QString>("start");
  QTest::addColumn<bool>("bySize");
  QTest::addColumn<QString>("steps");  // u/d: arrow buttons, U/D: arrow keys in Edit2
  QTest::addColumn<QString>("expected");
  QTest::newRow("up from the start") << "2" << false << "u"
                                     << "3";
  QTest::newRow("down stops at 2") << "2" << false << "dd"
                                   << "2";
  QTest::newRow("up stops at 99, no wrap") << "98" << false << "uuu"
                                           << "99";
  QTest::newRow("down from 99") << "99" << false << "d"
                                << "98";
  // 50 + 1 + 1 - 1 = 51: the arrows go on from the text in the edit and not from a position of
  // their own.
  QTest::newRow("typed value is stepped") << "50" << false << "uud"
                                          << "51";
  // The text "xx" is not a number. One step up gives 3, the same result as from the lower limit 2.
  QTest::newRow("typed value above range") << "xx" << false << "u"
                                           << "3";
  QTest::newRow("arrow keys in the edit") << "10" << false << "UUD"
                                          << "11";
  QTest::newRow("down key stops at 2") << "3" << false << "DDD"
                                       << "2";
  // Edit2 is disabled in size mode, yet the arrow buttons still change its text: 7 + 3 - 1 = 9.
  QTest::newRow("arrows while the edit is disabled") << "7" << true << "uuud"
                                                     << "9";
}

void MainWindowTest::countArrows() {
  QFETCH(QString, start);
  QFETCH(bool, bySize);
  QFETCH(QString, steps);
  QFETCH(QString, expected);
  auto* count = Find<QLineEdit>(form_.get(), "Edit2");
  auto* arrows = Find<UpDown>(form_.get(), "UpDown1");
  QCOMPARE(arrows->Minimum(), 2);
  QCOMPARE(arrows->Maximum(), 99);
  // Set by the program, without key events, so the arrows must pick up the new text at the next
  // step.
  count->setText(start);
  if (bySize) QTest::mouseClick(Find<QRadioButton>(form_.get(), "RadioButton2"), Qt::LeftButton);
  // Makes sure the row really tests the edit in the state it claims, enabled or disabled.
  QCOMPARE(count->isEnabled(), !bySize);
  // Steps run one after another on the same widgets, so a limit reached halfway counts: "uuu" from
  // 98 goes to 99 and stays there.
  for (QChar step : steps) {
    if (step == 'u') QTest::mouseClick(arrows->UpButton(), Qt::LeftButton);
    if (step == 'd') QTest::mouseClick(arrows->DownButton(), Qt::LeftButton);
    if (step == 'U') QTest::keyClick(count, Qt::Key_Up);
    if (step == 'D') QTest::keyClick(count, Qt::Key_Down);
  }
  QCOMPARE(count->text(), expected);
}

void MainWindowTest::countEditTakesTwoCharacters() {
  auto* count = Find<QLineEdit>(form_.get(), "Edit2");
  // Without the selection the initial "2" would use up one of the two places and the result would
  // be "2a". The "x" is dropped as the third character; letters as such are accepted.
  count->selectAll();
  QTest::keyClicks(count, QStringLiteral("a1x"));
  QCOMPARE(count->text(), QStringLiteral("a1"));
  QCOMPARE(count->maxLength(), 2);
}

void MainWindowTest::browse_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("field");
  QTest::addColumn<int>("filterIndex");
  QTest::addColumn<bool>("confirm");
  QTest::addColumn<QString>("expected");
  QTest::newRow("split page, confirmed") << "Button1"
                                         << "Edit1" << 1 << true << "/data/new.zip";
  QTest::newRow("split page, cancelled") << "Button1"
                                         << "Edit1" << 1 << false << "old text";
  QTest::newRow("join page, confirmed") << "Button4"
                                        << "Edit3" << 2 << true << "/data/new.zip";
  QTest::newRow("join page, cancelled") << "Button4"
                                        << "Edit3" << 2 << false << "old text";
}

// An executor stands in for the dialog's window, so the test sees the state the form prepared and
// decides the outcome. realBrowseDialog covers the same path with the actual window.
void MainWindowTest::browse() {
  QFETCH(QString, button);
  QFETCH(QString, field);
  QFETCH(int, filterIndex);
  QFETCH(bool, confirm);
  QFETCH(QString, expected);
  auto* edit = Find<QLineEdit>(form_.get(), field);
  edit->setText(QStringLiteral("old text"));
  int seenIndex = 0;
  // A start value that differs from the expected empty name, so that the comparison fails when the
  // executor was never called.
  QString seenName = QStringLiteral("unset");
  QString seenFilter;
  // The lambda holds references to this function's locals, so no browse may run once the function
  // has returned.
  form_->OpenDialog1().SetExecutor([&](OpenDialog& dialog) {
    seenIndex = dialog.FilterIndex();
    seenName = dialog.FileName();
    seenFilter = dialog.Filter();
    // The name is set just when confirming. On a false return the form must leave the edit as it
    // was, "old text".
    if (confirm) dialog.SetFileName(QStringLiteral("/data/new.zip"));
    return confirm;
  });
  QTest::mouseClick(Find<QPushButton>(form_.get(), button), Qt::LeftButton);
  QCOMPARE(seenIndex, filterIndex);
  QCOMPARE(seenName, QString());
  // Labels and patterns alternate between the bars, making three filters. FilterIndex counts from
  // 1, so 1 is all files and 2, used on the join page, is *.D00.
  QCOMPARE(seenFilter, QStringLiteral("すべてのﾌｧｲﾙ （*.*）|*.*|結合先頭ﾌｧｲﾙ （*.D00）|*.D00|"
                                      "番号付き先頭ﾌｧｲﾙ （*.001）|*.001"));
  QCOMPARE(edit->text(), expected);
}

// One dialog object serves both browse buttons, so whatever the user left in it must be reset
// before it opens again. The executor spoils filter and name on every call to prove this.
void MainWindowTest::browseOpensWithPageFilterEachTime() {
  QList<int> indexes;
  QStringList names;
  form_->OpenDialog1().SetExecutor([&](OpenDialog& dialog) {
    indexes << dialog.FilterIndex();
    names << dialog.FileName();
    // The user switches the filter and picks a file; the next browse starts over.
    dialog.SetFilterIndex(3 - dialog.FilterIndex());
    dialog.SetFileName(QStringLiteral("/data/picked.D00"));
    return true;
  });
  // The order covers a repeat on the same page as well as a change of page in both directions.
  for (const char* button : {"Button1", "Button1", "Button4", "Button4", "Button1"})
    QTest::mouseClick(Find<QPushButton>(form_.get(), button), Qt::LeftButton);
  QCOMPARE(indexes, (QList<int>{1, 1, 2, 2, 1}));
  // Five empty names, although each call before left /data/picked.D00 in the dialog.
  QCOMPARE(names, QStringList(5, QString()));

  const QStringList filters = OpenDialog::NameFilters(form_->OpenDialog1().Filter());
  QCOMPARE(filters.size(), 3);
  // The pattern *.* becomes *, which also matches names without a dot. The brackets within the
  // label are full-width, so Qt reads just the ASCII pair at the end as the pattern.
  QCOMPARE(filters[0], QStringLiteral("すべてのﾌｧｲﾙ （*.*） (*)"));
  // File names are case-sensitive on POSIX systems, so an extension with a letter is listed in
  // both cases. The digits of *.001 need no second form.
  QCOMPARE(filters[1], QStringLiteral("結合先頭ﾌｧｲﾙ （*.D00） (*.D00 *.d00)"));
  QCOMPARE(filters[2], QStringLiteral("番号付き先頭ﾌｧｲﾙ （*.001） (*.001)"));
}

void MainWindowTest::realBrowseDialog_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("filter");  // the filter the dialog opens with, as it shows it
  QTest::addColumn<bool>("confirm");
  // The dialog shows the label without the pattern in ASCII brackets that NameFilters appends.
  QTest::newRow("split page, confirmed") << "Button1"
                                         << "Edit1"
                                         << "すべてのﾌｧｲﾙ （*.*）" << true;
  QTest::newRow("join page, confirmed") << "Button4"
                                        << "Edit3"
                                        << "結合先頭ﾌｧｲﾙ （*.D00）" << true;
  QTest::newRow("join page, cancelled") << "Button4"
                                        << "Edit3"
                                        << "結合先頭ﾌｧｲﾙ （*.D00）" << false;
}

// Runs the real file dialog, which blocks the click until a timer answers it, and then checks that
// a confirmed choice also moves the current directory and so decides which help file is found.
void MainWindowTest::realBrowseDialog() {
  QFETCH(QString, button);
  QFETCH(QString, field);
  QFETCH(QString, filter);
  QFETCH(bool, confirm);
  QTemporaryDir dir;
  const QString chosen = dir.filePath(QStringLiteral("選んだ.D00"));
  test::WriteFile(chosen, "x");
  test::WriteFile(dir.filePath(QStringLiteral("Kestrane.hlp")), "ここのヘルプ");
  const QString before = QDir::currentPath();
  // The current directory belongs to the whole process and a confirmed dialog changes it. The
  // guard also runs when a check returns early, and, being declared after dir, it leaves the
  // temporary folder before that is deleted.
  const auto restore = qScopeGuard([&] { QDir::setCurrent(before); });
  auto* edit = Find<QLineEdit>(form_.get(), field);
  edit->setText(QStringLiteral("old text"));

  // Twice: the second browse starts over after the user switched the filter.
  for (int round = 0; round < 2; ++round) {
    QString seenFilter, seenName = QStringLiteral("unset");
    bool fileDialog = false;
    // Must be set up before the click, which does not return while the dialog is open.
    test::WhenModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      // Some other modal window is closed, so that the click returns and the test fails on
      // fileDialog instead of hanging.
      if (!dialog) {
        modal->close();
        return;
      }
      fileDialog = true;
      seenFilter = dialog->selectedNameFilter();
      // This is the object name inside Qt's own dialog. If the box is not found, the placeholder
      // text makes the later comparison fail, and the dialog is rejected so that the click still
      // returns.
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      seenName = name ? name->text() : QStringLiteral("no file name box");
      // The user switches to the other filter before choosing.
      dialog->selectNameFilter(button == QLatin1String("Button1")
                                   ? dialog->nameFilters().constLast()
                                   : dialog->nameFilters().constFirst());
      if (confirm && name) {
        // Typed into the file name box, as a user would.
        name->setText(chosen);
        // QFileDialog declares accept as protected, QDialog as public. The call is virtual, so the
        // file dialog's own version runs and checks the name typed.
        static_cast<QDialog*>(dialog)->accept();  // as the Open button does
      } else {
        dialog->reject();
      }
    });
    QTest::mouseClick(Find<QPushButton>(form_.get(), button), Qt::LeftButton);
    QVERIFY(fileDialog);
    QCOMPARE(seenFilter, filter);
    // In the second confirmed round the edit already holds the chosen path, and still the dialog
    // has to open with an empty name.
    QCOMPARE(seenName, QString());
  }
  // The temporary folder may be reached through a symbolic link, so the paths are compared in
  // canonical form.
  const QString canonicalDir = QFileInfo(dir.path()).canonicalFilePath();
  if (!confirm) {
    QCOMPARE(edit->text(), QStringLiteral("old text"));
    QCOMPARE(QDir::currentPath(), before);
    return;
  }
  QCOMPARE(edit->text(), QDir::toNativeSeparators(QFileInfo(chosen).absoluteFilePath()));
  // The chosen file's folder is now the current directory, where help looks.
  QCOMPARE(QDir::currentPath(), canonicalDir);
  // Help opens after the directory has changed, so it must find the Kestrane.hlp written next to
  // the chosen file. The text is checked as well, to tell it from another file of that name.
  QTest::mouseClick(Find<QPushButton>(form_.get(), "Button8"), Qt::LeftButton);
  QVERIFY(form_->Help());
  QCOMPARE(QFileInfo(form_->Help()->Path()).canonicalFilePath(),
           QDir(canonicalDir).filePath(QStringLiteral("Kestrane.hlp")));
  QVERIFY(form_->Help()->Browser()->toPlainText().contains(QStringLiteral("ここのヘルプ")));
}

// A preset of -1 marks the rows that split by count, where the list is not touched.
void MainWindowTest::splitAndJoinFromButtons_data() {
  QTest::addColumn<bool>("bySize");
  QTest::addColumn<QString>("countText");
  QTest::addColumn<int>("preset");
  QTest::addColumn<bool>("batch");
  QTest::addColumn<int>("sourceSize");
  QTest::addColumn<QList<int>>("pieceSizes");
  QTest::addColumn<QString>("notice");
  // 1000 / 3 is 333 with 1 left over, and the first piece takes the extra byte: 334, 333, 333.
  QTest::newRow("by count, 3 pieces, batch")
      << false << "3" << -1 << true << 1000 << QList<int>{334, 333, 333}
      << "ファイルを分割しました。（拡張子D00～D02）";
  // 11 bytes in two pieces: the odd byte again goes to the first, 6 and 5.
  QTest::newRow("by count, 2 pieces, no batch")
      << false << "2" << -1 << false << 11 << QList<int>{6, 5}
      << "ファイルを分割しました。（拡張子D00～D01）";
  // The preset counts 1000 bytes to the KB: 1500000 - 2 * 720000 leaves 60000 for the last piece.
  QTest::newRow("by size, 720KB") << true << "2" << 2 << true << 1500000
                                  << QList<int>{720000, 720000, 60000}
                                  << "ファイルを分割しました。（拡張子D00～D02）";
  // "x" would be no usable count, but size mode does not read it. Item 3 is 640KB, so 700000 bytes
  // give 640000 and 60000.
  QTest::newRow("by size ignores the count text")
      << true << "x" << 3 << false << 700000 << QList<int>{640000, 60000}
      << "ファイルを分割しました。（拡張子D00～D01）";
}

void MainWindowTest::splitAndJoinFromButtons() {
  QFETCH(bool, bySize);
  QFETCH(QString, countText);
  QFETCH(int, preset);
  QFETCH(bool, batch);
  QFETCH(int, sourceSize);
  QFETCH(QList<int>, pieceSizes);
  QFETCH(QString, notice);
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("データ.bin"));
  const QByteArray bytes = test::Pattern(sourceSize);
  test::WriteFile(source, bytes);

  Find<QLineEdit>(form_.get(), "Edit1")->setText(source);
  // The mode comes before the preset, because entering size mode resets the list to its first
  // item.
  if (bySize) {
    QTest::mouseClick(Find<QRadioButton>(form_.get(), "RadioButton2"), Qt::LeftButton);
    Find<QComboBox>(form_.get(), "ComboBox1")->setCurrentIndex(preset);
  }
  Find<QLineEdit>(form_.get(), "Edit2")->setText(countText);
  Find<QCheckBox>(form_.get(), "CheckBox3")->setChecked(batch);
  QTest::mouseClick(Find<QPushButton>(form_.get(), "Button2"), Qt::LeftButton);

  auto shown = MessageBox::TakeRecorded();
  // Exactly one box: the notice of success and no question or error besides.
  QCOMPARE(shown.size(), size_t{1});
  QCOMPARE(shown[0].kind, MessageKind::Notice);
  QCOMPARE(shown[0].caption, QStringLiteral("確認メッセージ"));
  QCOMPARE(shown[0].text, notice);
  QByteArray joined;
  // Piece numbers are padded to two digits: 0 gives D00, 2 gives D02. Adding the pieces up in this
  // order must give the source again.
  for (int i = 0; i < pieceSizes.size(); ++i) {
    const QByteArray piece =
        test::ReadFile(dir.filePath(QStringLiteral("データ.D%1").arg(i, 2, 10, QLatin1Char('0'))));
    QCOMPARE(piece.size(), pieceSizes[i]);
    joined += piece;
  }
  QCOMPARE(joined, bytes);
  // The name after the last piece must be free: with three pieces, no D03.
  QVERIFY(!QFile::exists(
      dir.filePath(QStringLiteral("データ.D%1").arg(pieceSizes.size(), 2, 10, QLatin1Char('0')))));
  QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("データ.bat"))), batch);
  // The .ext file keeps the source's extension and the two-digit number of pieces, "bin03" for
  // three. The join needs it to name its result, as the pieces no longer carry the extension.
  QCOMPARE(test::ReadFile(dir.filePath(QStringLiteral("データ.ext"))),
           QStringLiteral("bin%1").arg(pieceSizes.size(), 2, 10, QLatin1Char('0')).toUtf8());

  // Join the set back, deleting it afterwards.
  QVERIFY(QFile::remove(source));
  Find<QLineEdit>(form_.get(), "Edit3")->setText(dir.filePath(QStringLiteral("データ.D00")));
  Find<QCheckBox>(form_.get(), "CheckBox4")->setChecked(true);
  QTest::mouseClick(Find<QPushButton>(form_.get(), "Button5"), Qt::LeftButton);
  shown = MessageBox::TakeRecorded();
  // Again one box, since TakeRecorded has removed the split's notice from the record.
  QCOMPARE(shown.size(), size_t{1});
  QCOMPARE(shown[0].kind, MessageKind::Notice);
  QCOMPARE(shown[0].text, QStringLiteral("ファイルを結合しました。（%1）").arg(source));
  QCOMPARE(test::ReadFile(source), bytes);
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("データ.D00"))));
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("データ.ext"))));
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("データ.bat"))));
}

void MainWindowTest::overwriteQuestionAnsweredNo() {
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("a.txt"));
  test::WriteFile(source, test::Pattern(100));
  test::WriteFile(dir.filePath(QStringLiteral("a.D00")), "keep me");
  Find<QLineEdit>(form_.get(), "Edit1")->setText(source);
  Find<QCheckBox>(form_.get(), "CheckBox1")->setChecked(true);
  // The answer has to be queued before the click, because a recorded box is answered during the
  // click itself.
  MessageBox::QueueAnswer(Answer::No);
  QTest::mouseClick(Find<QPushButton>(form_.get(), "Button2"), Qt::LeftButton);
  const auto shown = MessageBox::TakeRecorded();
  QCOMPARE(shown.size(), size_t{1});
  QCOMPARE(shown[0].kind, MessageKind::Question);
  QCOMPARE(shown[0].text, QStringLiteral("同名ファイルが存在します。上書きしますか？"));
  // No must stop the split before it writes: the old D00 is unchanged and no D01 appears.
  QCOMPARE(test::ReadFile(dir.filePath(QStringLiteral("a.D00"))), QByteArray("keep me"));
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("a.D01"))));

  // The join's own option asks too; No leaves the existing file.
  test::WriteFile(dir.filePath(QStringLiteral("b.D00")), "12");
  test::WriteFile(dir.filePath(QStringLiteral("b.D01")), "34");
  // Extension txt and two pieces, so the join's target is b.txt, which is created next to provoke
  // the question.
  test::WriteFile(dir.filePath(QStringLiteral("b.ext")), "txt02");
  test::WriteFile(dir.filePath(QStringLiteral("b.txt")), "old");
  Find<QLineEdit>(form_.get(), "Edit3")->setText(dir.filePath(QStringLiteral("b.D00")));
  Find<QCheckBox>(form_.get(), "CheckBox2")->setChecked(true);
  MessageBox::QueueAnswer(Answer::No);
  QTest::mouseClick(Find<QPushButton>(form_.get(), "Button5"), Qt::LeftButton);
  QCOMPARE(MessageBox::TakeRecorded().at(0).kind, MessageKind::Question);
  QCOMPARE(test::ReadFile(dir.filePath(QStringLiteral("b.txt"))), QByteArray("old"));
}

void MainWindowTest::enterStartsTheShownPagesOperation() {
  form_->show();
  // Keys reach the default button through the focused widget, so this test needs the window really
  // on screen.
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  auto* path = Find<QLineEdit>(form_.get(), "Edit1");
  path->setFocus();
  // The path is empty, so the message asking for a file to split shows that the split was started.
  // The join page has a message of its own, which tells the two apart.
  QTest::keyClick(path, Qt::Key_Return);
  auto shown = MessageBox::TakeRecorded();
  QCOMPARE(shown.size(), size_t{1});
  QCOMPARE(shown[0].text, QStringLiteral("分割ファイルを選択してください。"));

  Find<QTabWidget>(form_.get(), "PageControl1")->setCurrentIndex(1);
  auto* first = Find<QLineEdit>(form_.get(), "Edit3");
  first->setFocus();
  // Key_Enter is the key on the number pad; the first half used Key_Return, so both keys are
  // covered.
  QTest::keyClick(first, Qt::Key_Enter);
  shown = MessageBox::TakeRecorded();
  QCOMPARE(shown.size(), size_t{1});
  QCOMPARE(shown[0].text, QStringLiteral("結合先頭ファイルを選択してください。"));
}

// Holds a split at its overwrite question and, from within that wait, tries a join, a second split
// and closing the window. None of them may take effect. Afterwards the same join and close must
// work, which shows that the block is lifted.
void MainWindowTest::oneOperationAtATime() {
  MessageBox::StopRecording();  // the split waits at a real box
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("a.txt"));
  test::WriteFile(source, test::Pattern(100));
  test::WriteFile(dir.filePath(QStringLiteral("a.D00")), "keep me");
  // A complete set for the join. If the join ran during the split it would create b.txt, which is
  // checked for further down.
  test::WriteFile(dir.filePath(QStringLiteral("b.D00")), "12");
  test::WriteFile(dir.filePath(QStringLiteral("b.D01")), "34");
  test::WriteFile(dir.filePath(QStringLiteral("b.ext")), "txt02");
  const QString joined = dir.filePath(QStringLiteral("b.txt"));
  Find<QLineEdit>(form_.get(), "Edit1")->setText(source);
  Find<QCheckBox>(form_.get(), "CheckBox1")->setChecked(true);
  Find<QLineEdit>(form_.get(), "Edit3")->setText(dir.filePath(QStringLiteral("b.D00")));
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  QSignalSpy closed(form_.get(), &TForm1::Closed);

  // A box other than the split's question means a second operation ran:
  // it is noted and dismissed, so that the test goes on.
  QPointer<QMessageBox> question;
  QStringList otherBoxes;
  QTimer watcher;
  watcher.setInterval(10);
  // Timers keep running inside the event loop of a modal box. Without this one, a second box would
  // block the calls made in the answer below, and the test would hang.
  connect(&watcher, &QTimer::timeout, &watcher, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box && question && box != question) {
      otherBoxes << box->text();
      box->buttons().constFirst()->click();
    }
  });
  QString questionText;
  bool questionStillUp = false, windowStillUp = false;
  test::WhenModal([&](QWidget* modal) {
    question = qobject_cast<QMessageBox*>(modal);
    if (!question) return;
    questionText = question->text();
    // Started before the calls below, since each of them could open a box and block.
    watcher.start();
    // While the split waits: a join, another split and closing the window.
    form_->Button5Click();
    form_->Button2Click();
    form_->close();
    QCoreApplication::processEvents();
    // The state is stored and checked after the click has returned. A failing QVERIFY here would
    // just leave the lambda, with the question still open and the split waiting.
    questionStillUp = question->isVisible() && QApplication::activeModalWidget() == question;
    windowStillUp = form_->isVisible();
    // Ends the split without overwriting, which lets the mouse click below return.
    question->button(QMessageBox::No)->click();
  });
  QTest::mouseClick(Find<QPushButton>(form_.get(), "Button2"), Qt::LeftButton);
  watcher.stop();
  QCOMPARE(questionText, QStringLiteral("同名ファイルが存在します。上書きしますか？"));
  QCOMPARE(otherBoxes, QStringList());
  QVERIFY(questionStillUp);
  QVERIFY(windowStillUp);
  QCOMPARE(closed.count(), 0);
  QVERIFY(!QFile::exists(joined));
  QCOMPARE(test::ReadFile(dir.filePath(QStringLiteral("a.D00"))), QByteArray("keep me"));

  // Once the split has returned, a join runs and the window closes.
  MessageBox::StartRecording();
  QTest::mouseClick(Find<QPushButton>(form_.get(), "Button5"), Qt::LeftButton);
  QCOMPARE(MessageBox::TakeRecorded().size(), size_t{1});
  QCOMPARE(test::ReadFile(joined), QByteArray("1234"));
  form_->close();
  // The spy has counted from the start, so 1 also means that the refused close sent no signal
  // later on.
  QCOMPARE(closed.count(), 1);
}

void MainWindowTest::closing_data() {
  QTest::addColumn<bool>("exitButton");  // else the window's close box
  QTest::newRow("exit button") << true;
  QTest::newRow("close box") << false;
}

void MainWindowTest::closing() {
  QFETCH(bool, exitButton);
  // The close box is imitated through windowHandle, and the native window behind it exists once
  // the form has been shown.
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  QSignalSpy closed(form_.get(), &TForm1::Closed);
  if (exitButton)
    QTest::mouseClick(Find<QPushButton>(form_.get(), "Button3"), Qt::LeftButton);
  else
    QVERIFY(form_->windowHandle()->close());
  // Both ways must lead to a single Closed signal, with the window hidden and no box asking back.
  QCOMPARE(closed.count(), 1);
  QVERIFY(!form_->isVisible());
  QVERIFY(MessageBox::TakeRecorded().empty());
}

void MainWindowTest::settingsValue_data() {
  QTest::addColumn<QVariant>("before");  // invalid: no value
  QTest::addColumn<QVariant>("after");
  QTest::newRow("missing value is written as 2") << QVariant() << QVariant(2);
  QTest::newRow("another number is kept") << QVariant(7) << QVariant(7);
  QTest::newRow("a text is kept") << QVariant(QStringLiteral("abc"))
                                  << QVariant(QStringLiteral("abc"));
  QTest::newRow("a list is kept") << QVariant(QStringList{"a", "b"})
                                  << QVariant(QStringList{"a", "b"});
}

// Puts the Version value into the wanted state, runs the start-up and reads it back. Only a
// missing value may be filled in; an existing one stays, whatever its type.
void MainWindowTest::settingsValue() {
  QFETCH(QVariant, before);
  QFETCH(QVariant, after);
  {
    // The inner block destroys this object, which writes pending changes out before FormCreate
    // looks at the settings.
    QSettings settings(QStringLiteral("Brennic Corp"), QStringLiteral("Kestrane"));
    QCOMPARE(settings.fileName(), SettingsPath());
    if (before.isValid())
      settings.setValue(QStringLiteral("Version"), before);
    else
      settings.remove(QStringLiteral("Version"));
  }
  // No waiting time for the splash, so the test is not held up.
  form_->SetSplashTime(std::chrono::milliseconds(0));
  form_->FormCreate();
  QVERIFY(MessageBox::TakeRecorded().empty());
  QSettings settings(QStringLiteral("Brennic Corp"), QStringLiteral("Kestrane"));
  QVariant value = settings.value(QStringLiteral("Version"));
  // The settings file stores text, so a number may come back as a string; it is converted before
  // the comparison.
  if (after.typeId() == QMetaType::Int) value = value.toInt();
  QCOMPARE(value, after);
  // Start-up must not leave any other key behind.
  QCOMPARE(settings.allKeys(), QStringList{QStringLiteral("Version")});
  // Destroys what the start-up handed to deleteLater while the form still exists.
  test::RunDeferredDeletes();
}

void MainWindowTest::settingsThatCannotBeWritten() {
  // A file where the settings folder should be: nothing can be written there.
  const QString folder = QFileInfo(SettingsPath()).absolutePath();
  QDir(folder).removeRecursively();
  // A plain file in place of the folder makes creating the folder fail even for root, whom missing
  // write permission would not stop.
  test::WriteFile(folder, "not a folder");
  form_->SetSplashTime(std::chrono::milliseconds(0));
  form_->FormCreate();
  const auto shown = MessageBox::TakeRecorded();
  // Removed before the checks, because a failing one returns at once and would leave the file in
  // the way of any later settings test.
  QVERIFY(QFile::remove(folder));
  test::RunDeferredDeletes();
  QCOMPARE(shown.size(), size_t{1});
  QCOMPARE(shown[0].kind, MessageKind::Error);
  // Just the start of the text is fixed; the rest contains the path, which differs from run to
  // run.
  QVERIFY2(shown[0].text.startsWith(QStringLiteral("設定ファイルに書き込めません。")),
           qPrintable(shown[0].text));
  QVERIFY(shown[0].text.contains(SettingsPath()));
  // The start-up went on: drops are taken.
  QVERIFY(form_->acceptDrops());
}

// The test object is created inside RunTests, after the application object, which widgets need.
// The moc file is included after it because the Q_OBJECT class is defined in a .cpp file and not
// in a header.
KESTRANE_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
