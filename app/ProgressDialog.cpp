#include "ProgressDialog.h"

#include <kestrane/window/WindowTexts.h>

#include <climits>

#include "Application.h"

namespace kestrane {

ProgressDialog::ProgressDialog() = default;
ProgressDialog::~ProgressDialog() = default;

int ProgressDialog::Scaled(std::uint64_t bytes) const {
  const std::uint64_t scaled = bytes >> shift_;
  return scaled > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(scaled);
}

void ProgressDialog::Begin(std::uint64_t total) {
  shift_ = 0;
  while ((total >> shift_) > static_cast<std::uint64_t>(INT_MAX)) ++shift_;
  // A QProgressDialog starts its show timer when it is made, so it is made
  // here for one operation and dropped at End.
  dialog_ = std::make_unique<QProgressDialog>();
  dialog_->setObjectName(QStringLiteral("ProgressDialog"));
  dialog_->setWindowTitle(QString::fromUtf8(text::kApplicationTitle));
  dialog_->setLabelText(QString::fromUtf8(text::kProgressLabel));
  dialog_->setCancelButtonText(QString::fromUtf8(text::kCancel));
  dialog_->setWindowModality(Qt::ApplicationModal);
  dialog_->setAutoReset(false);
  dialog_->setAutoClose(false);
  dialog_->setMinimumDuration(showAfterMs_);
  dialog_->setRange(0, Scaled(total));
  dialog_->setValue(0);
}

void ProgressDialog::Advance(std::uint64_t done) {
  if (dialog_) dialog_->setValue(Scaled(done));
}

bool ProgressDialog::Cancelled() {
  return StopSignals::Caught() != 0 || (dialog_ && dialog_->wasCanceled());
}

void ProgressDialog::End() {
  if (!dialog_) return;
  dialog_->hide();
  dialog_.reset();
}

}  // namespace kestrane
