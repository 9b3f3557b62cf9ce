// How far a split or join has come, as a modal progress dialog that only
// appears once the operation has run for about half a second (the window
// logic's Progress). Its cancel button stops the operation, which then rolls
// back without a message; so does a stop signal (StopSignals).
#pragma once

#include <kestrane/window/Progress.h>

#include <QProgressDialog>
#include <memory>

#include "Engine.h"

namespace kestrane {

class ProgressDialog final : public ProgressSink, private window::ProgressView {
 public:
  ProgressDialog();
  ~ProgressDialog() override;

  void Begin(std::uint64_t total) override { progress_.Begin(total); }
  void Advance(std::uint64_t done) override { progress_.Advance(done); }
  void End() override { progress_.End(); }
  bool Cancelled() override { return progress_.Cancelled(); }

  // Test seam: how long the operation runs before the dialog shows.
  void SetShowAfter(int ms) { progress_.SetShowAfter(std::chrono::milliseconds(ms)); }

  // The dialog of the running operation; null outside one.
  QProgressDialog* Dialog() const { return dialog_.get(); }
  // A byte count as a dialog value: halved until the total fits an int.
  int Scaled(std::uint64_t bytes) const { return progress_.Scaled(bytes); }

 private:
  void Open(const char* title, const char* label, const char* cancel, int maximum,
            std::chrono::milliseconds showAfter) override;
  void SetValue(int value) override;
  void Close() override;
  bool StopRequested() const override;

  std::unique_ptr<QProgressDialog> dialog_;
  window::Progress progress_{*this};
};

}  // namespace kestrane
