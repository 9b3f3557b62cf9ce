// How far a split or join has come, for the window: a modal progress
// display that only appears once the operation has run for a while, with a
// cancel button that stops the operation, which then rolls back without a
// message.
#pragma once

#include <chrono>
#include <cstdint>

#include "Engine.h"

namespace kestrane::window {

// The progress display a front end draws.
class ProgressView {
 public:
  virtual ~ProgressView() = default;
  // Opens the display of one operation: modal, with `title`, `label` and a
  // cancel button captioned `cancel`, values from 0 to `maximum`, at 0. It
  // appears only once the operation has run for `showAfter`.
  virtual void Open(const char* title, const char* label, const char* cancel, int maximum,
                    std::chrono::milliseconds showAfter) = 0;
  virtual void SetValue(int value) = 0;
  // Takes the display away; the next operation opens a new one.
  virtual void Close() = 0;
  // True once the user has asked the operation to stop: the cancel button,
  // or a request of the system's to end the program.
  virtual bool StopRequested() const = 0;
};

// The engine's progress as a ProgressView shows it. Byte counts are halved
// as often as it takes for the total to fit the view's int values.
class Progress final : public ProgressSink {
 public:
  static constexpr std::chrono::milliseconds kShowAfter{500};

  // `view` must outlive the object.
  explicit Progress(ProgressView& view) : view_(view) {}

  void Begin(std::uint64_t total) override;
  void Advance(std::uint64_t done) override;
  void End() override;
  bool Cancelled() override { return view_.StopRequested(); }

  // Test seam: how long the operation runs before the display shows.
  void SetShowAfter(std::chrono::milliseconds time) { showAfter_ = time; }
  // A byte count as a value of the display.
  int Scaled(std::uint64_t bytes) const;

 private:
  ProgressView& view_;
  int shift_ = 0;
  bool open_ = false;
  std::chrono::milliseconds showAfter_ = kShowAfter;
};

}  // namespace kestrane::window
