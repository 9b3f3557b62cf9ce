/*
 * Builds the fixed-size splash window, with a silver background, a picture and two coloured
 * labels, and leaves showing and deletion to logic_ through the view. Show() waits briefly for the
 * window to appear before it returns, and Release() defers deletion to the event loop.
 */
#include "TForm3.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPalette>
#include <QPixmap>
#include <QWindow>

#include "Application.h"
#include "Forms.h"
#include "ui_TForm3.h"

namespace kestrane {

TForm3::TForm3(QWidget* owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      QtControls(this),
      ui_(std::make_unique<Ui::TForm3>()),
      logic_(*this) {
  ui_->setupUi(this);
  setFixedSize(257, 145);
  const QColor silver(192, 192, 192);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, silver);
  palette.setColor(QPalette::Button, silver);
  setPalette(palette);
  setAutoFillBackground(true);
  ui_->Panel1->setPalette(palette);
  ui_->Image1->setPixmap(QPixmap(QStringLiteral(":/kestrane/splash.png")));
  for (auto [label, color] :
       {std::pair{ui_->Label1, QColor(0, 0, 255)}, std::pair{ui_->Label2, QColor(0, 255, 255)}}) {
    label->setFont(UiFont(kMinchoFamily, 21, true, true));
    label->setAttribute(Qt::WA_TranslucentBackground);
    SetTextColor(label, color);
  }
  logic_.SetStartState();
  ui_->Label2->raise();
  CenterOnScreen(this);
}

TForm3::~TForm3() = default;

void TForm3::Show() {
  show();
  QElapsedTimer shown;
  shown.start();
  // Ends as soon as the window is exposed, or after about 250 ms if it is not; the 10 ms limit on
  // each pass lets the time be checked often.
  while (windowHandle() && !windowHandle()->isExposed() && shown.elapsed() < 250)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void TForm3::Release() { deleteLater(); }

}  // namespace kestrane
