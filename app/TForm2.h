// The about box: program icon, name, version, notices and an OK button. The
// Qt view of the logic's TForm2.
#pragma once

#include <kestrane/window/TForm2.h>

#include <QDialog>
#include <memory>

#include "QtControls.h"

namespace Ui {
class TForm2;
}

namespace kestrane {

class TForm2 : public QDialog, private QtControls<window::TForm2View> {
  Q_OBJECT

 public:
  // A modal box that stays on top, centred on the screen; `owner` owns it.
  explicit TForm2(QWidget* owner);
  ~TForm2() override;

  // What the main window's logic opens and releases.
  window::TForm2View& View() { return *this; }

 public slots:
  // Closes the box (the cancel result).
  void Button1Click();

 protected:
  // Escape does not close the box: it has no cancel button.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ShowModal() override;
  void Close() override;
  void Release() override;

  std::unique_ptr<Ui::TForm2> ui_;
  window::TForm2 logic_;
};

}  // namespace kestrane
