// The window in Japanese and in English. The forms keep their fixed sizes
// in every language: each caption, in its
// control's font, fits its control (with the room a check box's or radio
// button's indicator and a button's margins take), and each label, which
// grows to its text, stays inside its page. In English no Japanese is left,
// in the quick-action menu either.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include "AppTestSupport.h"
#include "Application.h"
#include "Language.h"
#include "MessageBox.h"
#include "PosixFileSystem.h"
#include "TForm1.h"
#include "TForm2.h"
#include "TForm3.h"

Q_DECLARE_METATYPE(kestrane::Language)

namespace kestrane {
namespace {

int Advance(const QWidget* widget, const QString& text) {
  return widget->fontMetrics().horizontalAdvance(text);
}

// The captions of `window` that don't fit, one line each, and in English
// those that are not English.
QStringList Misfits(QWidget* window, Language language) {
  QStringList problems;
  auto check = [&](const QWidget* widget, const QString& caption, int needed, int room) {
    if (caption.isEmpty()) return;
    if (needed > room)
      problems << QStringLiteral("%1 \"%2\": needs %3 px, has %4")
                      .arg(widget->objectName(), caption)
                      .arg(needed)
                      .arg(room);
    if (language == Language::English)
      for (const QChar c : caption)
        if (c.unicode() > 0x7e) {
          problems << QStringLiteral("%1 \"%2\": not English").arg(widget->objectName(), caption);
          break;
        }
  };
  const QStyle* style = window->style();
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
      check(widget, box->text(),
            style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) +
                Advance(box, box->text()),
            box->width());
    } else if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
      check(widget, radio->text(),
            style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, radio) +
                style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, radio) +
                Advance(radio, radio->text()),
            radio->width());
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      check(widget, button->text(),
            2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                Advance(button, button->text()),
            button->width());
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      check(widget, group->title(), Advance(group, group->title()), group->width());
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      // A label grows to its text (FitLabelWidths); its page must hold it.
      const QWidget* page = label->parentWidget();
      check(widget, label->text(), label->x() + Advance(label, label->text()),
            page ? page->width() : window->width());
    } else if (auto* menu = qobject_cast<QMenu*>(widget)) {
      // A menu is as wide as its items: only their language counts.
      for (const QAction* action : menu->actions())
        if (!action->isSeparator()) check(widget, action->text(), 0, 0);
    } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
      const QTabBar* bar = tabs->tabBar();
      for (int i = 0; i < tabs->count(); ++i)
        check(bar, tabs->tabText(i), bar->tabRect(i).right() + 1, tabs->width());
    }
  }
  if (language == Language::English) check(window, window->windowTitle(), 0, 0);
  return problems;
}

}  // namespace

class WindowLanguageTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() {
    UseLanguage(Language::Japanese);
    InstallTranslators(*qApp);
  }

  void captionsFitTheirControls_data() {
    QTest::addColumn<Language>("language");
    QTest::newRow("ja") << Language::Japanese;
    QTest::newRow("en") << Language::English;
  }

  void captionsFitTheirControls() {
    QFETCH(Language, language);
    // The catalogue the build puts where the tests' programs look for it.
    QVERIFY(UseLanguage(language));
    InstallTranslators(*qApp);
    PosixFileSystem files;
    TForm1 main(files);
    // The forms hold what the language says: the exit button is the check.
    QCOMPARE(test::Find<QPushButton>(&main, QStringLiteral("Button3"))->text(),
             language == Language::English ? QStringLiteral("Exit") : QStringLiteral("終了"));
    TForm2 about(&main);
    TForm3 splash(&main);
    QStringList problems;
    for (QWidget* window : {static_cast<QWidget*>(&main), static_cast<QWidget*>(&about),
                            static_cast<QWidget*>(&splash)})
      problems << Misfits(window, language);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
  }

  // The engine's and the window's own messages, with their boxes' captions.
  void messagesAreInTheLanguage_data() {
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("noFile");
    QTest::addColumn<QString>("badSize");
    QTest::newRow("ja") << Language::Japanese << QStringLiteral("エラーメッセージ")
                        << QStringLiteral("分割ファイルを選択してください。")
                        << QStringLiteral("2Xは分割サイズとして正しくありません。");
    QTest::newRow("en") << Language::English << QStringLiteral("Error")
                        << QStringLiteral("Choose the file to split.")
                        << QStringLiteral("2X is not a valid piece size.");
  }

  void messagesAreInTheLanguage() {
    QFETCH(Language, language);
    QFETCH(QString, caption);
    QFETCH(QString, noFile);
    QFETCH(QString, badSize);
    QVERIFY(UseLanguage(language));
    InstallTranslators(*qApp);
    MessageBox::StartRecording();
    PosixFileSystem files;
    TForm1 main(files);
    auto* split = test::Find<QPushButton>(&main, QStringLiteral("Button2"));
    QTest::mouseClick(split, Qt::LeftButton);
    test::Find<QLineEdit>(&main, QStringLiteral("Edit1"))
        ->setText(QStringLiteral("/nowhere/a.bin"));
    // On its indicator: a radio button takes clicks on its indicator and text only.
    auto* bySize = test::Find<QRadioButton>(&main, QStringLiteral("RadioButton2"));
    QTest::mouseClick(bySize, Qt::LeftButton, {}, QPoint(5, bySize->height() / 2));
    test::Find<QComboBox>(&main, QStringLiteral("ComboBox1"))->setCurrentIndex(7);
    test::Find<QLineEdit>(&main, QStringLiteral("Edit4"))->setText(QStringLiteral("2X"));
    QTest::mouseClick(split, Qt::LeftButton);
    const auto shown = MessageBox::TakeRecorded();
    MessageBox::StopRecording();
    QCOMPARE(shown.size(), size_t{2});
    for (const ShownMessage& message : shown) {
      QCOMPARE(message.kind, MessageKind::Error);
      QCOMPARE(message.caption, caption);
    }
    QCOMPARE(shown[0].text, noFile);
    QCOMPARE(shown[1].text, badSize);
  }
};

}  // namespace kestrane

KESTRANE_TEST_MAIN(kestrane::WindowLanguageTest)
#include "WindowLanguageTest.moc"
