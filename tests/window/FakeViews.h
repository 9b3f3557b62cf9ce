// Fake views of the three forms and recorded messages, for the window
// logic's tests. What a form does to its window goes into a shared journal,
// in order: "Form1.Hide", "Form3.Show", "Form1.Sleep 2500", …
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FakeControls.h"
#include "Messages.h"
#include "kestrane/window/TForm1.h"
#include "kestrane/window/TForm2.h"
#include "kestrane/window/TForm3.h"

namespace kestrane::test {

class FakeForm2 : public FakeControls<window::TForm2View> {
 public:
  explicit FakeForm2(Journal& journal);
  void ShowModal() override;
  void Close() override { Note("Close"); }
  void Release() override { Note("Release"); }
  // Runs while the box is shown modally.
  std::function<void(FakeForm2&)> whileShown;
  window::TForm2 logic{*this};
};

class FakeForm3 : public FakeControls<window::TForm3View> {
 public:
  explicit FakeForm3(Journal& journal);
  void Show() override { Note("Show"); }
  void Release() override { Note("Release"); }
  window::TForm3 logic{*this};
};

// The settings as a map; CloseKey reports `failure` when it is set.
struct FakeSettings {
  std::map<std::string, int> values;
  std::optional<std::string> failure;
};

// Every message in order; questions take the queued answers, then Yes.
// `onShow` runs before a message is answered.
class RecordedMessages : public Messages {
 public:
  struct Shown {
    MessageKind kind;
    std::string text;
    bool operator==(const Shown&) const = default;
  };
  using Messages::Show;
  Answer Show(const Message& message) override;
  std::vector<Shown> shown;
  std::deque<Answer> answers;
  std::function<void(const Message&)> onShow;
};

// The main window over plain values. It starts shown on its first page.
class FakeForm1 : public FakeControls<window::TForm1View> {
 public:
  explicit FakeForm1(Journal& journal);

  void Hide() override;
  void Close() override;
  void AcceptDrops() override { Note("AcceptDrops"); }
  void Post(std::function<void()> step) override;
  void ProcessMessages() override { Note("ProcessMessages"); }
  void Sleep(std::chrono::milliseconds time) override;
  window::QuickAction PopupMenu1AtPointer() override;
  bool ExecuteOpenDialog1(window::OpenDialogState& dialog) override;
  window::TForm2View& CreateTForm2() override;
  window::TForm3View& CreateTForm3() override;
  void ShowHelp(const std::string& path) override;
  std::unique_ptr<window::SettingsKey> OpenSettingsKey() override;
  std::string CurrentDirectory() const override { return currentDirectory; }
  std::string DataDirectory() const override { return dataDirectory; }
  bool FileExists(const std::string& path) const override { return existing.count(path) > 0; }

  // A page is showing while the window is shown and the page is active.
  bool Showing(std::string_view name) const override;

  // Runs the steps Post queued, as the event loop would.
  void RunPosted();

  bool shown = true;
  bool closed = false;
  // What the quick-action menu returns; `onPopup` runs while it is open.
  window::QuickAction popupChoice = window::QuickAction::None;
  std::function<void()> onPopup;
  // Plays the open dialog; none: the dialog is cancelled.
  std::function<bool(window::OpenDialogState&)> openDialog;
  std::vector<std::string> helpShown;
  FakeSettings settings;
  std::string currentDirectory;
  std::string dataDirectory;
  std::set<std::string> existing;
  std::vector<std::unique_ptr<FakeForm2>> aboutBoxes;
  std::vector<std::unique_ptr<FakeForm3>> splashes;

 private:
  std::vector<std::function<void()>> posted_;
};

}  // namespace kestrane::test
