/*
 * Adjusts widgets that already exist, each helper working from the geometry, font or palette the
 * widget has at the time of the call.
 */
#include "Forms.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QWidget>

namespace kestrane {

void CenterOnScreen(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // Half the window's size is taken off the centre, so its size must be final first: 400 by 300
  // around (960, 540) goes to (760, 390).
  window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

void FitLabelWidths(QWidget* window) {
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;
    const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 2;
    if (needed > label->width()) label->resize(needed, label->height());
  }
}

void SetTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

}  // namespace kestrane
