// How far a split or join has come, as a modal progress dialog that only
// appears once the operation has run for about half a second. Its cancel
// button stops the operation, which then rolls back without a message; so
// does a stop signal (StopSignals).
#pragma once

#include <QProgressDialog>
#include <memory>

#include "Engine.h"

namespace kestrane {

class ProgressDialog final : public ProgressSink {
 public:
  static constexpr int kShowAfterMs = 500;

  ProgressDialog();
  ~ProgressDialog() override;

  void Begin(std::uint64_t total) override;
  void Advance(std::uint64_t done) override;
  void End() override;
  bool Cancelled() override;

  // Test seam: how long the operation runs before the dialog shows.
  void SetShowAfter(int ms) { showAfterMs_ = ms; }

  // The dialog of the running operation; null outside one.
  QProgressDialog* Dialog() const { return dialog_.get(); }
  // A byte count as a dialog value: halved until the total fits an int.
  int Scaled(std::uint64_t bytes) const;

 private:
  std::unique_ptr<QProgressDialog> dialog_;
  int shift_ = 0;
  int showAfterMs_ = kShowAfterMs;
};

}  // namespace kestrane
