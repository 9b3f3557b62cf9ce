// The about box: program icon, name, version, notices and an OK button.
#pragma once

#include "Controls.h"

namespace kestrane::window {

// What the about box's logic does to its window, beside its controls.
class TForm2View : public Controls {
 public:
  // Shows the box modally (on top, the program's other windows taking no
  // input) and returns once it is closed.
  virtual void ShowModal() = 0;
  // Closes the box with the cancel result, ending ShowModal.
  virtual void Close() = 0;
  // Destroys the box at the next turn of the event loop.
  virtual void Release() = 0;
};

class TForm2 {
 public:
  // `view` must outlive the logic. Nothing is set until SetStartState.
  explicit TForm2(TForm2View& view) : view_(view) {}

  // The texts the form definition leaves to the program (version, notices)
  // and the focus on the OK button.
  void SetStartState();

  // OK: closes the box; its modal result is ignored.
  void Button1Click();

 private:
  TForm2View& view_;
};

}  // namespace kestrane::window
