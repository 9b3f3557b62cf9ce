// The splash window: the splash picture with the program's name and version.
#pragma once

#include "Controls.h"

namespace kestrane::window {

// What the splash window's logic does to its window, beside its controls.
class TForm3View : public Controls {
 public:
  // Makes the window visible and brings it to the front.
  virtual void Show() = 0;
  // Destroys the window at the next turn of the event loop.
  virtual void Release() = 0;
};

class TForm3 {
 public:
  // `view` must outlive the logic. Nothing is set until SetStartState.
  explicit TForm3(TForm3View& view) : view_(view) {}

  // "Kestrane Ver 2.00" in both labels: the aqua one over the blue one, 3
  // pixels to its right, so that the blue text shows as its shadow.
  void SetStartState();

 private:
  TForm3View& view_;
};

}  // namespace kestrane::window
