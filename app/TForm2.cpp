/*
 * Builds the fixed-size about box and routes its button through logic_, which drives the dialog
 * through ShowModal(), Close() and Release(). The controls must exist before SetStartState() runs.
 * ShowModal() holds its caller until the dialog closes; deletion is a separate step.
 */
#include "TForm2.h"

#include <QKeyEvent>
#include <QPixmap>

#include "Application.h"
#include "Forms.h"
#include "ui_TForm2.h"

namespace kestrane {

TForm2::TForm2(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      QtControls(this),
      ui_(std::make_unique<Ui::TForm2>()),
      logic_(*this) {
  ui_->setupUi(this);
  setFixedSize(264, 212);
  setWindowModality(Qt::ApplicationModal);
  setFont(UiFont(kGothicFamily, 12));
  ui_->Image1->setPixmap(QPixmap(QStringLiteral(":/kestrane/kestrane-32.png")));
  ui_->Label1->setFont(UiFont(kMinchoFamily, 19, true));
  SetTextColor(ui_->Label1, QColor(0, 0, 255));
  ui_->Label2->setFont(UiFont(kMinchoFamily, 13, true));
  SetTextColor(ui_->Label2, QColor(0, 0, 0));
  logic_.SetStartState();
  FitLabelWidths(this);
  ui_->Button1->setToolTip({});
  connect(ui_->Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
  CenterOnScreen(this);
}

TForm2::~TForm2() = default;

void TForm2::Button1Click() { logic_.Button1Click(); }

void TForm2::ShowModal() { exec(); }

void TForm2::Close() { close(); }

// Deletion waits for the event loop, so a handler of this box that is still running can finish
// first.
void TForm2::Release() { deleteLater(); }

void TForm2::keyPressEvent(QKeyEvent* event) {
  // QDialog's own handler would reject the dialog on Escape, so the key must not reach it.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace kestrane
