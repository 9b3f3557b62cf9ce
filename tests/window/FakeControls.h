// A form's controls as plain values, for the window logic's tests: what the
// logic set, what it reads, and a journal of what it did to the form, in
// order. No toolkit.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kestrane/window/Controls.h"

namespace kestrane::test {

struct ControlState {
  std::string text;
  bool checked = false;
  bool enabled = true;
  bool visible = true;
  bool showing = false;
  int itemIndex = -1;
  int minimum = 0;
  int maximum = 0;
  int position = 0;
};

// What the forms of one test did, in order: "Form3.Show", "Sleep 2500", …
using Journal = std::vector<std::string>;

// The Controls of a logic view `View` over a fixed set of named controls;
// a name the form does not have fails the test. An up-down control writes
// its position into its buddy, as the real ones do.
template <class View>
class FakeControls : public View {
 public:
  FakeControls(std::string form, std::initializer_list<const char*> names, Journal& journal)
      : form_(std::move(form)), journal_(journal) {
    for (const char* name : names) controls_[name];
  }

  void SetBuddy(const std::string& upDown, const std::string& edit) { buddies_[upDown] = edit; }

  ControlState& operator[](std::string_view name) { return Get(name); }
  const std::string& Focus() const { return focus_; }

  std::string Text(std::string_view name) const override { return Get(name).text; }
  void SetText(std::string_view name, const std::string& text) override { Get(name).text = text; }
  bool Checked(std::string_view name) const override { return Get(name).checked; }
  void SetChecked(std::string_view name, bool checked) override { Get(name).checked = checked; }
  bool Enabled(std::string_view name) const override { return Get(name).enabled; }
  void SetEnabled(std::string_view name, bool enabled) override { Get(name).enabled = enabled; }
  int ItemIndex(std::string_view name) const override { return Get(name).itemIndex; }
  void SetItemIndex(std::string_view name, int index) override { Get(name).itemIndex = index; }
  bool Visible(std::string_view name) const override { return Get(name).visible; }
  bool Showing(std::string_view name) const override { return Get(name).showing; }
  void SetRange(std::string_view name, int minimum, int maximum) override {
    Get(name).minimum = minimum;
    Get(name).maximum = maximum;
  }
  void SetPosition(std::string_view name, int position) override {
    Get(name).position = position;
    const auto buddy = buddies_.find(std::string(name));
    if (buddy != buddies_.end()) Get(buddy->second).text = std::to_string(position);
  }
  void SetFocus(std::string_view name) override {
    Get(name);
    focus_ = std::string(name);
  }

 protected:
  // Notes a step of the form in the journal, as "FORM.STEP".
  void Note(const std::string& step) const { journal_.push_back(form_ + "." + step); }
  Journal& journal() const { return journal_; }

  ControlState& Get(std::string_view name) const {
    const auto found = controls_.find(name);
    if (found != controls_.end()) return found->second;
    ADD_FAILURE() << form_ << " has no control " << name;
    return unknown_;
  }

 private:
  std::string form_;
  Journal& journal_;
  mutable std::map<std::string, ControlState, std::less<>> controls_;
  std::map<std::string, std::string> buddies_;
  std::string focus_;
  mutable ControlState unknown_;
};

}  // namespace kestrane::test
