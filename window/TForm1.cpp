/*
 * Runs the main window through view_, which finds controls by name. The button handlers read the
 * fields into a request and pass it to Split or Join. FormCreate shows the splash when there is no
 * launch argument, otherwise the popup menu, whose choice it stores in quickAction_ and posts to
 * the event loop. RunQuickAction then calls the matching K handler, which may copy the argument
 * into a field and reuse a button's handler. ShowsAtStart reads the stored choice, so it has to be
 * asked after FormCreate.
 */
#include "kestrane/window/TForm1.h"

#include <iterator>

#include "LaunchArgument.h"
#include "PieceSet.h"
#include "kestrane/window/WindowTexts.h"

namespace kestrane::window {
namespace {

// `name` in the folder `dir`, with the system's separator unless `dir`
// already ends in one; `name` alone when `dir` is empty.
std::string InFolder(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == kSeparator || dir.back() == '/') return dir + name;
  return dir + kSeparator + name;
}

}  // namespace

const SizePreset& PresetAt(int index) {
  // An index outside the table, such as the -1 of a list with nothing selected, gives entry 3, so
  // callers need not check first.
  if (index < 0 || index >= static_cast<int>(std::size(kWindowSizes))) index = 3;
  return kWindowSizes[index];
}

TForm1::TForm1(TForm1View& view, FileSystem& files, Messages& messages,
               std::optional<std::string> launchArgument)
    : PieceSetEngine(files, messages),
      view_(view),
      messages_(messages),
      launchArgument_(std::move(launchArgument)),
      openDialog1_{Tr(text::kOpenFilter), 1, {}} {}

void TForm1::SetStartState() {
  view_.SetItemIndex("PageControl1", 0);
  view_.SetText("Edit1", "");
  view_.SetText("Edit3", "");
  view_.SetChecked("RadioButton1", true);
  view_.SetChecked("RadioButton2", false);
  view_.SetRange("UpDown1", kMinPieces, kMaxPieces);
  view_.SetPosition("UpDown1", kMinPieces);
  view_.SetEnabled("Edit2", true);
  // No size is selected while splitting goes by count; RadioButton2Click selects the first one.
  view_.SetItemIndex("ComboBox1", -1);
  view_.SetEnabled("ComboBox1", false);
  view_.SetText("Edit4", "");
  view_.SetEnabled("Edit4", false);
  view_.SetChecked("CheckBox1", false);
  view_.SetChecked("CheckBox3", true);
  view_.SetChecked("CheckBox2", false);
  view_.SetChecked("CheckBox4", false);
}

void TForm1::FormCreate() {
  if (!launchArgument_) ShowSplash();
  EnsureSettings();
  view_.AcceptDrops();
  if (launchArgument_) {
    // The menu is shown during start-up, so the choice is known before ShowsAtStart is asked,
    // while the action itself waits.
    quickAction_ = view_.PopupMenu1AtPointer();
    // The chosen item runs once start-up is over, from the event loop.
    if (quickAction_ != QuickAction::None)
      view_.Post([this, action = quickAction_] { RunQuickAction(action); });
  }
}

void TForm1::ShowSplash() {
  TForm3View& splash = view_.CreateTForm3();
  splash.Show();
  // Waiting messages are handled before the pause, so that the splash can be drawn before Sleep
  // holds up this method.
  view_.ProcessMessages();
  view_.Sleep(splashTime_);
  // Destroyed when the event loop next runs, after the main window has come up.
  splash.Release();
}

void TForm1::EnsureSettings() {
  const std::unique_ptr<SettingsKey> key = view_.OpenSettingsKey();
  // An existing "Version" is left alone, whatever it holds.
  if (!key->ValueExists("Version")) key->WriteInteger("Version", 2);
  // A failure to save is reported when the key is closed, and start-up goes on after the message.
  if (const std::optional<std::string> failed = key->CloseKey())
    messages_.Error(Format(Tr(text::kCannotSaveSettings), *failed));
}

bool TForm1::ShowsAtStart() const {
  // These are the choices whose handlers hide the window themselves; K3, K4 and None leave it to
  // be shown.
  return quickAction_ != QuickAction::K1 && quickAction_ != QuickAction::K2 &&
         quickAction_ != QuickAction::K5;
}

void TForm1::RunQuickAction(QuickAction action) {
  switch (action) {
    case QuickAction::K1:
      return K1Click();
    case QuickAction::K2:
      return K2Click();
    case QuickAction::K3:
      return K3Click();
    case QuickAction::K4:
      return K4Click();
    case QuickAction::K5:
      return K5Click();
    case QuickAction::None:
      return;
  }
}

void TForm1::TakeLaunchArgument(int target) {
  const std::optional<std::string> text =
      TakeLaunchArgumentText(launchArgument_.value_or(""), view_.NativeWindow());
  // Without a text the field keeps what it held.
  if (!text) return;
  view_.SetText(target == kSplitField ? "Edit1" : "Edit3", *text);
}

void TForm1::FormDropFiles(const std::vector<std::string>& names) {
  // An empty list is refused as well, so front() below has exactly one name to return.
  if (names.size() != 1) {
    messages_.Error(Tr(text::kMultipleDrop));
    return;
  }
  if (view_.Showing("TabSheet1"))
    view_.SetText("Edit1", names.front());
  else if (view_.Showing("TabSheet2"))
    view_.SetText("Edit3", names.front());
}

// The result tells the caller whether a page took the key; with neither page showing, nothing is
// started.
bool TForm1::EnterPressed() {
  if (view_.Showing("TabSheet1")) {
    Button2Click();
    return true;
  }
  if (view_.Showing("TabSheet2")) {
    Button5Click();
    return true;
  }
  return false;
}

void TForm1::Browse(int filterIndex, const char* field) {
  // Each browse starts over: the page's filter and no file name, whatever
  // the user left in the dialog the last time.
  openDialog1_.filterIndex = filterIndex;
  openDialog1_.fileName.clear();
  // When the dialog returns false, the field stays as it was.
  if (view_.ExecuteOpenDialog1(openDialog1_)) view_.SetText(field, openDialog1_.fileName);
}

void TForm1::Button1Click() { Browse(1, "Edit1"); }

void TForm1::Button4Click() { Browse(2, "Edit3"); }

void TForm1::RadioButton1Click() {
  view_.SetEnabled("Edit2", true);
  view_.SetEnabled("ComboBox1", false);
  view_.SetEnabled("Edit4", false);
}

void TForm1::RadioButton2Click() {
  view_.SetEnabled("ComboBox1", true);
  view_.SetEnabled("Edit2", false);
  view_.SetItemIndex("ComboBox1", 0);
  // This comes last because ComboBox1Change reads both the enabled state and the item set above to
  // decide on Edit4.
  ComboBox1Change();
}

void TForm1::ComboBox1Change() {
  view_.SetEnabled("Edit4",
                   view_.Enabled("ComboBox1") && view_.ItemIndex("ComboBox1") == kCustomSizeItem);
}

void TForm1::Button2Click() {
  // While Busy() holds, a click is dropped before any field is read.
  if (Busy()) return;
  SplitRequest request;
  request.source = view_.Text("Edit1");
  request.byCount = view_.Checked("RadioButton1");
  // The field's text is read as the C library's atol reads it: 7x is 7.
  request.count = ParseLong(view_.Text("Edit2"));
  // The preset is looked up even when splitting by count, where the list may have no selection;
  // PresetAt accepts that.
  const SizePreset& preset = PresetAt(view_.ItemIndex("ComboBox1"));
  request.sizeLimit = preset.limit;
  request.sizeText = preset.text;
  // The custom item replaces both preset values with what Edit4 holds.
  if (request.byCount == false && view_.ItemIndex("ComboBox1") == kCustomSizeItem) {
    request.sizeText = view_.Text("Edit4");
    request.sizeLimit = ParseSizeLimit(request.sizeText);
    // A limit of 0 stands for a size that cannot be used: the message quotes the text as typed and
    // no split starts.
    if (request.sizeLimit == 0) {
      messages_.Error(Format(Tr(text::kBadSize), request.sizeText));
      return;
    }
  }
  request.askBeforeOverwrite = view_.Checked("CheckBox1");
  request.writeBatch = view_.Checked("CheckBox3");
  Split(request);
}

void TForm1::Button5Click() {
  if (Busy()) return;
  JoinRequest request;
  request.firstPiece = view_.Text("Edit3");
  request.anyPiece = true;
  request.askBeforeOverwrite = view_.Checked("CheckBox2");
  request.deleteSet = view_.Checked("CheckBox4");
  Join(request);
}

void TForm1::Button3Click() { view_.Close(); }

void TForm1::Button6Click() {
  // A fresh box for every click, gone at the next turn of the event loop.
  TForm2View& box = view_.CreateTForm2();
  box.ShowModal();
  view_.ProcessMessages();
  box.Release();
}

std::string TForm1::HelpPath() const {
  // The current directory at the moment of the click.
  const std::string current = view_.CurrentDirectory();
  // In English the English help file, where there is one.
  if (CurrentLanguage() == Language::English) {
    // The current directory is tried before the data directory, and a missing English file falls
    // through to the search below.
    for (const std::string& folder : {current, view_.DataDirectory()}) {
      if (folder.empty()) continue;
      const std::string english = InFolder(folder, text::kEnglishHelpFile);
      if (view_.FileExists(english)) return english;
    }
  }
  std::string path = current.empty() ? std::string() : InFolder(current, text::kHelpFile);
  if (path.empty() || !view_.FileExists(path)) {
    const std::string installed = InFolder(view_.DataDirectory(), text::kHelpFile);
    // When neither place has the file, the path in the current directory is kept, so ShowHelp
    // still gets a name to report. With no current directory, the installed path is returned
    // unchecked.
    if (path.empty() || view_.FileExists(installed)) path = installed;
  }
  return path;
}

void TForm1::Button8Click() { view_.ShowHelp(HelpPath()); }

void TForm1::K1Click() {
  // The argument has to be in Edit1 before Button2Click reads it. The remaining settings come from
  // the controls as they stand, and the window closes once the handler returns, whether or not a
  // split was started.
  TakeLaunchArgument(kSplitField);
  view_.Hide();
  Button2Click();
  view_.Close();
}

void TForm1::K2Click() {
  TakeLaunchArgument(kJoinField);
  view_.Hide();
  // Button5Click reads Edit3, which the first step fills.
  Button5Click();
  view_.Close();
}

void TForm1::K3Click() { TakeLaunchArgument(kSplitField); }

void TForm1::K4Click() {
  TakeLaunchArgument(kJoinField);
  // The next page whose tab is visible, wrapping from the last to the first.
  static constexpr const char* kPages[] = {"TabSheet1", "TabSheet2"};
  constexpr int count = static_cast<int>(std::size(kPages));
  const int active = view_.ItemIndex("PageControl1");
  // From page 1 the first step gives (1 + 1) % 2 = 0. The last step comes back to the active page,
  // so the loop ends there if no other tab is visible.
  for (int step = 1; step <= count; ++step) {
    const int index = (active + step) % count;
    if (view_.Visible(kPages[index])) {
      view_.SetItemIndex("PageControl1", index);
      return;
    }
  }
}

void TForm1::K5Click() {
  view_.Hide();
  view_.Close();
}

}  // namespace kestrane::window
