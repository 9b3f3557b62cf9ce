#include "ProgressDialog.h"

#include "Application.h"

namespace kestrane {

ProgressDialog::ProgressDialog() = default;
ProgressDialog::~ProgressDialog() = default;

void ProgressDialog::Open(const char* title, const char* label, const char* cancel, int maximum,
                          std::chrono::milliseconds showAfter) {
  // A QProgressDialog starts its show timer when it is made, so it is made
  // here for one operation and dropped at Close.
  dialog_ = std::make_unique<QProgressDialog>();
  dialog_->setObjectName(QStringLiteral("ProgressDialog"));
  dialog_->setWindowTitle(QString::fromUtf8(title));
  dialog_->setLabelText(QString::fromUtf8(label));
  dialog_->setCancelButtonText(QString::fromUtf8(cancel));
  dialog_->setWindowModality(Qt::ApplicationModal);
  dialog_->setAutoReset(false);
  dialog_->setAutoClose(false);
  dialog_->setMinimumDuration(static_cast<int>(showAfter.count()));
  dialog_->setRange(0, maximum);
  dialog_->setValue(0);
}

void ProgressDialog::SetValue(int value) {
  if (dialog_) dialog_->setValue(value);
}

bool ProgressDialog::StopRequested() const {
  return StopSignals::Caught() != 0 || (dialog_ && dialog_->wasCanceled());
}

void ProgressDialog::Close() {
  if (!dialog_) return;
  dialog_->hide();
  dialog_.reset();
}

}  // namespace kestrane
