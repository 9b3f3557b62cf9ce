// The splash window: the splash picture with the program's name and version.
// The Qt view of the logic's TForm3.
#pragma once

#include <kestrane/window/TForm3.h>

#include <QWidget>
#include <memory>

#include "QtControls.h"

namespace Ui {
class TForm3;
}

namespace kestrane {

class TForm3 : public QWidget, private QtControls<window::TForm3View> {
  Q_OBJECT

 public:
  // A borderless window on top of the others, centred on the screen.
  explicit TForm3(QWidget* owner);
  ~TForm3() override;

  // What the main window's logic shows and releases.
  window::TForm3View& View() { return *this; }

 private:
  // Shows the window and lets the window system map it, so that it can be
  // painted before the splash wait.
  void Show() override;
  void Release() override;

  std::unique_ptr<Ui::TForm3> ui_;
  window::TForm3 logic_;
};

}  // namespace kestrane
