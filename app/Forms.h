// Small helpers the three windows share.
#pragma once

#include <QColor>

class QWidget;

namespace kestrane {

// Moves a top-level window so that it is centred on its screen.
void CenterOnScreen(QWidget* window);
// Widens the text labels among the children of `window` that are too narrow
// for their text in the font they show, keeping their place and height:
// the layout's widths were measured with fonts of slightly other metrics.
void FitLabelWidths(QWidget* window);
// Sets the text colour of a widget through its palette.
void SetTextColor(QWidget* widget, const QColor& color);

}  // namespace kestrane
