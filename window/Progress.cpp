/*
 * Shows 64-bit byte counts in a view that takes int values. Begin picks the shift that Advance
 * reuses, which keeps values in proportion to the total.
 */
#include "kestrane/window/Progress.h"

#include <climits>

#include "kestrane/window/WindowTexts.h"

namespace kestrane::window {

int Progress::Scaled(std::uint64_t bytes) const {
  const std::uint64_t scaled = bytes >> shift_;
  return scaled > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(scaled);
}

void Progress::Begin(std::uint64_t total) {
  if (open_) End();
  // A total of 3221225472 exceeds INT_MAX and gets shift 1, so the range is 1610612736.
  shift_ = 0;
  while ((total >> shift_) > static_cast<std::uint64_t>(INT_MAX)) ++shift_;
  view_.Open(text::kApplicationTitle, Tr(text::kProgressLabel), Tr(text::kCancel), Scaled(total),
             showAfter_);
  open_ = true;
}

void Progress::Advance(std::uint64_t done) {
  if (open_) view_.SetValue(Scaled(done));
}

void Progress::End() {
  if (!open_) return;
  open_ = false;
  view_.Close();
}

}  // namespace kestrane::window
