// The window logic's view of a form's controls (kestrane/window/Controls.h)
// over Qt widgets, found by their object names below the form's widget.
#pragma once

#include <kestrane/window/Controls.h>

#include <string>
#include <string_view>

class QWidget;

namespace kestrane {

namespace qt {
// The widget named `name`: `root` itself or one of its children; throws
// std::logic_error when there is none.
QWidget* Control(QWidget* root, std::string_view name);
std::string Text(QWidget* root, std::string_view name);
void SetText(QWidget* root, std::string_view name, const std::string& text);
bool Checked(QWidget* root, std::string_view name);
void SetChecked(QWidget* root, std::string_view name, bool checked);
int ItemIndex(QWidget* root, std::string_view name);
void SetItemIndex(QWidget* root, std::string_view name, int index);
bool Visible(QWidget* root, std::string_view name);
void SetRange(QWidget* root, std::string_view name, int minimum, int maximum);
void SetPosition(QWidget* root, std::string_view name, int position);
}  // namespace qt

// Implements the Controls part of a logic's view interface `View` over the
// children of `root`: edit boxes, buttons, check boxes, radio buttons,
// labels, group boxes, drop-down lists, page controls and UpDown.
template <class View>
class QtControls : public View {
 public:
  explicit QtControls(QWidget* root) : root_(root) {}

  std::string Text(std::string_view name) const override { return qt::Text(root_, name); }
  void SetText(std::string_view name, const std::string& text) override {
    qt::SetText(root_, name, text);
  }
  bool Checked(std::string_view name) const override { return qt::Checked(root_, name); }
  void SetChecked(std::string_view name, bool checked) override {
    qt::SetChecked(root_, name, checked);
  }
  bool Enabled(std::string_view name) const override;
  void SetEnabled(std::string_view name, bool enabled) override;
  int ItemIndex(std::string_view name) const override { return qt::ItemIndex(root_, name); }
  void SetItemIndex(std::string_view name, int index) override {
    qt::SetItemIndex(root_, name, index);
  }
  bool Visible(std::string_view name) const override { return qt::Visible(root_, name); }
  bool Showing(std::string_view name) const override;
  void SetRange(std::string_view name, int minimum, int maximum) override {
    qt::SetRange(root_, name, minimum, maximum);
  }
  void SetPosition(std::string_view name, int position) override {
    qt::SetPosition(root_, name, position);
  }
  void SetFocus(std::string_view name) override;

 private:
  QWidget* root_;
};

}  // namespace kestrane

#include <QWidget>

namespace kestrane {

template <class View>
bool QtControls<View>::Enabled(std::string_view name) const {
  return qt::Control(root_, name)->isEnabled();
}

template <class View>
void QtControls<View>::SetEnabled(std::string_view name, bool enabled) {
  qt::Control(root_, name)->setEnabled(enabled);
}

template <class View>
bool QtControls<View>::Showing(std::string_view name) const {
  return qt::Control(root_, name)->isVisible();
}

template <class View>
void QtControls<View>::SetFocus(std::string_view name) {
  qt::Control(root_, name)->setFocus();
}

}  // namespace kestrane
