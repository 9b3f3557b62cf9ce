/*
 * Stands in for the three windows, the settings key and the message boxes, so window logic runs
 * without a toolkit. Each form builds its logic object over itself, and the steps it is asked for
 * go into the one journal the test passes in, which gives a single order across forms. FakeForm1
 * creates the other two forms and the settings key and hands them that same journal. Where a real
 * window would wait for the user, a callback or preset value set by the test answers at once.
 */
#include "FakeViews.h"

#include <utility>

namespace kestrane::test {
namespace {

// Holds references only, so the form's settings and the journal must outlive the key. Values
// therefore persist from one opened key to the next.
class FakeSettingsKey final : public window::SettingsKey {
 public:
  FakeSettingsKey(FakeSettings& settings, Journal& journal)
      : settings_(settings), journal_(journal) {}
  bool ValueExists(const std::string& name) override {
    journal_.push_back("Settings.ValueExists " + name);
    return settings_.values.count(name) > 0;
  }
  void WriteInteger(const std::string& name, int value) override {
    journal_.push_back("Settings.WriteInteger " + name + " " + std::to_string(value));
    settings_.values[name] = value;
  }
  std::optional<std::string> CloseKey() override {
    journal_.push_back("Settings.CloseKey");
    // Reports the failure without undoing anything: values written before it stay in the map.
    return settings_.failure;
  }

 private:
  FakeSettings& settings_;
  Journal& journal_;
};

}  // namespace

FakeForm2::FakeForm2(Journal& journal)
    : FakeControls(
          "Form2",
          {"Image1", "Label1", "Label2", "Label3", "Label7", "Label5", "Label6", "Button1"},
          journal) {
  // The base's controls and the `logic` member are built before this body runs, so the logic finds
  // its controls in place.
  logic.SetStartState();
}

void FakeForm2::ShowModal() {
  Note("ShowModal");
  // Plays the modal loop: the call returns when the callback does, or at once without one.
  if (whileShown) whileShown(*this);
}

FakeForm3::FakeForm3(Journal& journal)
    : FakeControls("Form3", {"Panel1", "Image1", "Label1", "Label2"}, journal) {
  logic.SetStartState();
}

Answer RecordedMessages::Show(const Message& message) {
  shown.push_back({message.kind, message.text});
  // Runs before the queue is read, so the callback can still queue the answer to this very
  // message.
  if (onShow) onShow(message);
  if (message.kind != MessageKind::Question) return Answer::Ok;
  if (answers.empty()) return Answer::Yes;
  const Answer answer = answers.front();
  answers.pop_front();
  return answer;
}

FakeForm1::FakeForm1(Journal& journal)
    : FakeControls(
          "Form1",
          {"Form1",        "PageControl1", "TabSheet1", "TabSheet2", "GroupBox1",   "Edit1",
           "Button1",      "GroupBox3",    "CheckBox1", "CheckBox3", "RadioGroup1", "RadioButton1",
           "RadioButton2", "Edit2",        "UpDown1",   "ComboBox1", "Edit4",       "Button2",
           "GroupBox2",    "Edit3",        "Button4",   "GroupBox4", "CheckBox2",   "CheckBox4",
           "Button5",      "Button3",      "Button6",   "Button8"},
          journal) {
  // From here on, setting UpDown1 to position 5 also puts "5" into Edit2.
  SetBuddy("UpDown1", "Edit2");
  // Controls the logic must set before anything reads them start off wrong.
  (*this)["PageControl1"].itemIndex = 1;
  (*this)["ComboBox1"].itemIndex = 2;
  (*this)["Edit2"].text = "junk";
  (*this)["Edit1"].text = "junk";
  (*this)["Edit3"].text = "junk";
  (*this)["Edit4"].text = "junk";
  (*this)["Edit4"].enabled = true;
}

// Page visibility is worked out from PageControl1's index, so a page's own `showing` flag is
// ignored; other controls need that flag, which starts off false.
bool FakeForm1::Showing(std::string_view name) const {
  if (name == "TabSheet1") return shown && ItemIndex("PageControl1") == 0;
  if (name == "TabSheet2") return shown && ItemIndex("PageControl1") == 1;
  return shown && FakeControls::Showing(name);
}

void FakeForm1::Hide() {
  Note("Hide");
  shown = false;
}

void FakeForm1::Close() {
  Note("Close");
  shown = false;
  closed = true;
}

void FakeForm1::Post(std::function<void()> step) {
  Note("Post");
  posted_.push_back(std::move(step));
}

void FakeForm1::RunPosted() {
  // Emptying the queue first means a step posted by a running step waits for the next RunPosted
  // and can't disturb this loop.
  auto steps = std::exchange(posted_, {});
  for (auto& step : steps) step();
}

void FakeForm1::Sleep(std::chrono::milliseconds time) {
  Note("Sleep " + std::to_string(time.count()));
}

window::QuickAction FakeForm1::PopupMenu1AtPointer() {
  Note("PopupMenu1");
  if (onPopup) onPopup();
  return popupChoice;
}

bool FakeForm1::ExecuteOpenDialog1(window::OpenDialogState& dialog) {
  Note("OpenDialog1");
  return openDialog ? openDialog(dialog) : false;
}

window::TForm2View& FakeForm1::CreateTForm2() {
  Note("CreateTForm2");
  // Held by pointer, so the returned reference stays valid as the vector grows and tests can
  // inspect a box after its release.
  aboutBoxes.push_back(std::make_unique<FakeForm2>(journal()));
  return *aboutBoxes.back();
}

window::TForm3View& FakeForm1::CreateTForm3() {
  Note("CreateTForm3");
  splashes.push_back(std::make_unique<FakeForm3>(journal()));
  return *splashes.back();
}

void FakeForm1::ShowHelp(const std::string& path) {
  Note("ShowHelp");
  helpShown.push_back(path);
}

std::unique_ptr<window::SettingsKey> FakeForm1::OpenSettingsKey() {
  Note("OpenSettingsKey");
  return std::make_unique<FakeSettingsKey>(settings, journal());
}

}  // namespace kestrane::test
