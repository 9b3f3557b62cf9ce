#include "TForm2.h"

#include <kestrane/version.h>

#include <QKeyEvent>
#include <QPixmap>

#include "AppTexts.h"
#include "Application.h"
#include "Forms.h"
#include "ui_TForm2.h"

namespace kestrane {

TForm2::TForm2(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::TForm2>()) {
  ui_->setupUi(this);
  setFixedSize(264, 212);
  setWindowModality(Qt::ApplicationModal);
  setFont(UiFont(kGothicFamily, 12));
  ui_->Image1->setPixmap(QPixmap(QStringLiteral(":/kestrane/kestrane-32.png")));
  ui_->Label1->setFont(UiFont(kMinchoFamily, 19, true));
  SetTextColor(ui_->Label1, QColor(0, 0, 255));
  ui_->Label2->setFont(UiFont(kMinchoFamily, 13, true));
  ui_->Label2->setText(VersionText());
  SetTextColor(ui_->Label2, QColor(0, 0, 0));
  ui_->Label3->setText(QString::fromUtf8(version::kLegalCopyright));
  ui_->Label7->setText(QString::fromUtf8(text::kAuthorNotice));
  ui_->Label5->setText(QString::fromUtf8(text::kMemberId));
  ui_->Label6->setText(QString::fromUtf8(text::kMailAddress));
  FitLabelWidths(this);
  ui_->Button1->setToolTip({});
  ui_->Button1->setFocus();
  connect(ui_->Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
  CenterOnScreen(this);
}

TForm2::~TForm2() = default;

void TForm2::Button1Click() { close(); }

void TForm2::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace kestrane
