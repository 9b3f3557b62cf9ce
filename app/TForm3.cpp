#include "TForm3.h"

#include <QPalette>
#include <QPixmap>

#include "Application.h"
#include "Forms.h"
#include "ui_TForm3.h"

namespace kestrane {

TForm3::TForm3(QWidget* owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      ui_(std::make_unique<Ui::TForm3>()) {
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
  const QString caption = QStringLiteral("Kestrane ") + VersionText();
  // Label2 lies over Label1, 3 pixels to the right: the blue text shows as its shadow.
  for (auto [label, color] :
       {std::pair{ui_->Label1, QColor(0, 0, 255)}, std::pair{ui_->Label2, QColor(0, 255, 255)}}) {
    label->setFont(UiFont(kMinchoFamily, 21, true, true));
    label->setText(caption);
    label->setAttribute(Qt::WA_TranslucentBackground);
    SetTextColor(label, color);
  }
  ui_->Label2->raise();
  CenterOnScreen(this);
}

TForm3::~TForm3() = default;

}  // namespace kestrane
