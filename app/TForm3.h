// The splash window: the splash picture with the program's name and version.
#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class TForm3;
}

namespace kestrane {

class TForm3 : public QWidget {
  Q_OBJECT

 public:
  // A borderless window on top of the others, centred on the screen.
  explicit TForm3(QWidget* owner);
  ~TForm3() override;

 private:
  std::unique_ptr<Ui::TForm3> ui_;
};

}  // namespace kestrane
