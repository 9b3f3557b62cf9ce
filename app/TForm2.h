// The about box: program icon, name, version, notices and an OK button.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TForm2;
}

namespace kestrane {

class TForm2 : public QDialog {
  Q_OBJECT

 public:
  // A modal box that stays on top, centred on the screen; `owner` owns it.
  explicit TForm2(QWidget* owner);
  ~TForm2() override;

 public slots:
  // Closes the box (the cancel result).
  void Button1Click();

 protected:
  // Escape does not close the box: it has no cancel button.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::unique_ptr<Ui::TForm2> ui_;
};

}  // namespace kestrane
