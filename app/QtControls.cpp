/*
 * Lets code that knows controls only by name read and change Qt widgets. Each public call looks
 * the widget up afresh through Control, then casts it to the types that have the property asked
 * for. An unknown name or a widget of the wrong type ends in std::logic_error from NoSuch, not in
 * a default value. Text passes as UTF-8, except in edit boxes, which use the encoding of file
 * names.
 */
#include "QtControls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTabWidget>
#include <stdexcept>

#include "UpDown.h"

namespace kestrane::qt {
namespace {

QString NameOf(std::string_view name) {
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// Marked noreturn, so a function that ends in this call needs no return value after it.
[[noreturn]] void NoSuch(std::string_view name, const char* what) {
  throw std::logic_error(std::string(name) + " is not " + what);
}

template <class W>
W* As(QWidget* root, std::string_view name, const char* what) {
  W* widget = qobject_cast<W*>(Control(root, name));
  if (!widget) NoSuch(name, what);
  return widget;
}

// The page control that holds `page` as one of its pages, and its index there.
QTabWidget* PageControlOf(QWidget* root, QWidget* page, int& index) {
  for (QTabWidget* pages : root->findChildren<QTabWidget*>()) {
    index = pages->indexOf(page);
    // indexOf knows only the pages themselves: a control lying on a page gives -1, and the search
    // goes on.
    if (index >= 0) return pages;
  }
  return nullptr;
}

}  // namespace

QWidget* Control(QWidget* root, std::string_view name) {
  const QString wanted = NameOf(name);
  // findChild looks only below root, so root's own name is compared first.
  if (root->objectName() == wanted) return root;
  QWidget* widget = root->findChild<QWidget*>(wanted);
  if (!widget) NoSuch(name, "a control of this form");
  return widget;
}

std::string Text(QWidget* root, std::string_view name) {
  QWidget* widget = Control(root, name);
  // An edit box holds a file name, in the encoding the engine takes names in.
  if (auto* edit = qobject_cast<QLineEdit*>(widget))
    return QFile::encodeName(edit->text()).toStdString();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text().toStdString();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
  if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title().toStdString();
  NoSuch(name, "a control with a text");
}

void SetText(QWidget* root, std::string_view name, const std::string& text) {
  QWidget* widget = Control(root, name);
  const QString utf8 = QString::fromStdString(text);
  if (auto* edit = qobject_cast<QLineEdit*>(widget))
    edit->setText(QFile::decodeName(QByteArray::fromStdString(text)));
  else if (auto* button = qobject_cast<QAbstractButton*>(widget))
    button->setText(utf8);
  else if (auto* label = qobject_cast<QLabel*>(widget))
    label->setText(utf8);
  else if (auto* group = qobject_cast<QGroupBox*>(widget))
    group->setTitle(utf8);
  else
    NoSuch(name, "a control with a text");
}

bool Checked(QWidget* root, std::string_view name) {
  return As<QAbstractButton>(root, name, "a button")->isChecked();
}

void SetChecked(QWidget* root, std::string_view name, bool checked) {
  auto* button = As<QAbstractButton>(root, name, "a button");
  // Keeps the logic's own change from coming back as a toggled signal. A radio button that gets
  // unchecked by this is another object and still emits its own.
  const QSignalBlocker quiet(button);
  button->setChecked(checked);
}

int ItemIndex(QWidget* root, std::string_view name) {
  QWidget* widget = Control(root, name);
  if (auto* list = qobject_cast<QComboBox*>(widget)) return list->currentIndex();
  if (auto* pages = qobject_cast<QTabWidget*>(widget)) return pages->currentIndex();
  NoSuch(name, "a list or page control");
}

void SetItemIndex(QWidget* root, std::string_view name, int index) {
  QWidget* widget = Control(root, name);
  // Blocks only the signals of the widget itself; a tab widget's inner tab bar still emits, so the
  // page does switch.
  const QSignalBlocker quiet(widget);
  if (auto* list = qobject_cast<QComboBox*>(widget))
    list->setCurrentIndex(index);
  else if (auto* pages = qobject_cast<QTabWidget*>(widget))
    pages->setCurrentIndex(index);
  else
    NoSuch(name, "a list or page control");
}

bool Visible(QWidget* root, std::string_view name) {
  QWidget* widget = Control(root, name);
  int index = -1;
  // A tab widget hides the pages that are not in front, so a page is judged by its tab: the second
  // page counts as visible while the first is shown.
  if (QTabWidget* pages = PageControlOf(root, widget, index)) return pages->isTabVisible(index);
  // isVisibleTo leaves out whether root itself is shown, so a control can count as visible before
  // the form opens. One lying on a page that is not in front does not.
  return widget == root ? !widget->isHidden() : !widget->isHidden() && widget->isVisibleTo(root);
}

void SetRange(QWidget* root, std::string_view name, int minimum, int maximum) {
  As<UpDown>(root, name, "an up-down control")->SetRange(minimum, maximum);
}

void SetPosition(QWidget* root, std::string_view name, int position) {
  As<UpDown>(root, name, "an up-down control")->SetPosition(position);
}

}  // namespace kestrane::qt
