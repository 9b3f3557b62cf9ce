// The Win32 views of the three forms: the main window, the about box and
// the splash window. Each draws its controls and forwards the user's input
// to the window logic's TForm1, TForm2 or TForm3, which decide everything.
#pragma once

#include <windows.h>
// windows.h first: the shell header builds on it.
#include <kestrane/window/Progress.h>
#include <kestrane/window/TForm1.h>
#include <shellapi.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Engine.h"
#include "Win32Forms.h"
#include "Win32Progress.h"
#include "Win32Window.h"

namespace kestrane::win32 {

class HelpWindow;

class MainWindow final : public FormWindow, private FormControls<window::TForm1View> {
 public:
  // `files` are the file services the engine runs on, which must outlive the
  // window; `launchArgument` the program's first argument in the ANSI code
  // page. Every control is in its start state; nothing is shown yet.
  MainWindow(FileSystem& files, std::optional<std::string> launchArgument);
  ~MainWindow() override;

  void FormCreate() { logic_.FormCreate(); }
  bool ShowsAtStart() const { return logic_.ShowsAtStart(); }
  // Shows the window with the focus on the first control of the tab order.
  void Show();

  bool PreTranslate(MSG& message) override;

  // Test seams: how long the splash window stays (2500 ms), and how long an
  // operation runs before its progress window appears.
  void SetSplashTime(std::chrono::milliseconds time) { logic_.SetSplashTime(time); }
  void SetProgressDelay(std::chrono::milliseconds time) { progress_.SetShowAfter(time); }

 private:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnCommand(Item* item, int code, int id) override;
  void DropFiles(HDROP drop);
  void RunPosted();

  // window::TForm1View
  void Hide() override;
  void Close() override;
  void AcceptDrops() override;
  void Post(std::function<void()> step) override;
  void ProcessMessages() override;
  void Sleep(std::chrono::milliseconds time) override;
  window::QuickAction PopupMenu1AtPointer() override;
  bool ExecuteOpenDialog1(window::OpenDialogState& dialog) override;
  window::TForm2View& CreateTForm2() override;
  window::TForm3View& CreateTForm3() override;
  void ShowHelp(const std::string& path) override;
  std::unique_ptr<window::SettingsKey> OpenSettingsKey() override;
  std::string CurrentDirectory() const override;
  std::string DataDirectory() const override;
  bool FileExists(const std::string& path) const override;
  const void* NativeWindow() const override { return Handle(); }

  FileSystem& files_;
  BoxMessages messages_;
  std::deque<std::function<void()>> posted_;
  // The about boxes and splash windows until their release has run.
  std::vector<std::unique_ptr<FormWindow>> owned_;
  std::vector<FormWindow*> released_;
  std::unique_ptr<HelpWindow> help_;
  HWND focus_ = nullptr;
  ProgressDialog progressDialog_;
  window::Progress progress_{progressDialog_};
  window::TForm1 logic_;
};

}  // namespace kestrane::win32
