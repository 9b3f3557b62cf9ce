// How far a split or join has come, as a modal window with a progress bar
// and a cancel button that only appears once the operation has run for a
// while (the window logic's Progress decides when and what). While it is
// open the main window takes no input; the operation's own thread pumps the
// messages, so that the window paints and its button can be pressed.
#pragma once

#include <kestrane/window/Progress.h>
#include <windows.h>

#include <chrono>

namespace kestrane::win32 {

class ProgressDialog final : public window::ProgressView {
 public:
  // `owner` is the main window, which must outlive the dialog.
  explicit ProgressDialog(HWND owner) : owner_(owner) {}
  ~ProgressDialog() override;
  ProgressDialog(const ProgressDialog&) = delete;
  ProgressDialog& operator=(const ProgressDialog&) = delete;

  void Open(const char* title, const char* label, const char* cancel, int maximum,
            std::chrono::milliseconds showAfter) override;
  void SetValue(int value) override;
  void Close() override;
  bool StopRequested() const override { return stop_; }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND owner_;
  HWND window_ = nullptr;
  HWND bar_ = nullptr;
  HFONT font_ = nullptr;
  bool stop_ = false;
  bool shown_ = false;
  bool ownerWasEnabled_ = false;
  std::chrono::steady_clock::time_point showAt_;
};

}  // namespace kestrane::win32
