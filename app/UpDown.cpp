/*
 * Keeps a number within a range and steps it with two arrow buttons or the buddy's Up and Down
 * keys, all of which meet in Step(). Step() takes over what was typed, then SetPosition() clamps
 * the result and writes it back, so the buddy's text and position_ agree after a step.
 */
#include "UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>
#include <tuple>

namespace kestrane {

UpDown::UpDown(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  for (auto [button, arrow, name] :
       {std::tuple{up_, Qt::UpArrow, "UpButton"}, std::tuple{down_, Qt::DownArrow, "DownButton"}}) {
    button->setObjectName(QString::fromLatin1(name));
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus);
  }
  connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
  setFocusPolicy(Qt::NoFocus);
}

void UpDown::SetBuddy(QLineEdit* buddy) {
  if (buddy_) buddy_->removeEventFilter(this);
  buddy_ = buddy;
  if (buddy_) buddy_->installEventFilter(this);
}

void UpDown::SetRange(int minimum, int maximum) {
  minimum_ = std::min(minimum, maximum);
  maximum_ = std::max(minimum, maximum);
  // The buddy's text is left alone here; only position_ is brought into the new range.
  position_ = Clamp(position_);
}

void UpDown::SetPosition(int position) {
  position_ = Clamp(position);
  if (buddy_) buddy_->setText(QString::number(position_));
}

void UpDown::Step(int delta) {
  if (buddy_) {
    bool ok = false;
    const int typed = buddy_->text().trimmed().toInt(&ok);
    // With the range 0 to 100 and 150 typed, this gives 100; a step down then shows 99, and a step
    // up stays at 100.
    if (ok) position_ = Clamp(typed);
  }
  SetPosition(position_ + delta);
}

int UpDown::Clamp(int value) const { return std::clamp(value, minimum_, maximum_); }

bool UpDown::eventFilter(QObject* watched, QEvent* event) {
  if (watched == buddy_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      Step(key == Qt::Key_Up ? 1 : -1);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void UpDown::resizeEvent(QResizeEvent* event) {
  // An odd height gives the spare pixel to the lower button: 25 splits into 12 and 13.
  const int half = height() / 2;
  up_->setGeometry(0, 0, width(), half);
  down_->setGeometry(0, half, width(), height() - half);
  QWidget::resizeEvent(event);
}

}  // namespace kestrane
