// A pair of arrow buttons that step the number in a buddy edit box.
#pragma once

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace kestrane {

class UpDown : public QWidget {
  Q_OBJECT

 public:
  explicit UpDown(QWidget* parent = nullptr);

  // The edit whose text the arrows step; its Up and Down keys step it too.
  void SetBuddy(QLineEdit* buddy);
  void SetRange(int minimum, int maximum);
  int Minimum() const { return minimum_; }
  int Maximum() const { return maximum_; }
  // Sets the position and writes it into the buddy.
  void SetPosition(int position);
  int Position() const { return position_; }

  // Steps by `delta` from the buddy's number (the kept position when the
  // buddy holds none), staying inside the range without wrapping, and
  // writes the result into the buddy. Works while the buddy is disabled.
  void Step(int delta);

  QToolButton* UpButton() const { return up_; }
  QToolButton* DownButton() const { return down_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int Clamp(int value) const;

  QToolButton* up_;
  QToolButton* down_;
  QPointer<QLineEdit> buddy_;
  int minimum_ = 0;
  int maximum_ = 100;
  int position_ = 0;
};

}  // namespace kestrane
