// The main window's logic: the split page, the join page and the row of
// buttons below them, the start-up steps, the launch argument's quick
// actions and dropped files. The piece-set engine is a base of it, so that
// the start buttons hand the engine what the controls hold.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Controls.h"
#include "Engine.h"
#include "Messages.h"
#include "TForm2.h"
#include "TForm3.h"

namespace kestrane::window {

// ComboBox1's items: the four diskette sizes, then today's media, then the
// item that takes its size from Edit4.
inline constexpr SizePreset kWindowSizes[] = {{"1.44MB", 1440000},
                                              {"1.25MB", 1250000},
                                              {"720KB", 720000},
                                              {"640KB", 640000},
                                              {"CD-R 700MB", 734003200},
                                              {"DVD 4.7GB", 4700000000},
                                              {"FAT32 4GB", 4294967295ULL},
                                              {"サイズ指定", 0}};
inline constexpr int kCustomSizeItem = 7;

// The size preset of an item index of ComboBox1; index 3 and no item
// selected give 640KB; the custom item has no size of its own (0).
const SizePreset& PresetAt(int index);

// The items of the quick-action menu PopupMenu1 a user can choose; None
// when the menu was dismissed.
enum class QuickAction { None, K1, K2, K3, K4, K5 };

// PopupMenu1's entries in menu order: an item, or a separator (no caption,
// no action). No item has a shortcut key.
struct MenuEntry {
  const char* name;
  const char* caption;  // null for a separator; shown through Tr
  QuickAction action;
};
inline constexpr MenuEntry kPopupMenu1[] = {
    {"K1", N_("分割処理開始"), QuickAction::K1},
    {"K2", N_("結合処理開始"), QuickAction::K2},
    {"N1", nullptr, QuickAction::None},
    {"K3", N_("Kestrane（分割処理）起動"), QuickAction::K3},
    {"K4", N_("Kestrane（結合処理）起動"), QuickAction::K4},
    {"N2", nullptr, QuickAction::None},
    {"K5", N_("中止"), QuickAction::K5},
};

// OpenDialog1 as the browse buttons set it up and read it back.
struct OpenDialogState {
  // "label|pattern|label|pattern...", patterns in the *.EXT form.
  std::string filter;
  int filterIndex = 1;   // 1 is the filter's first entry
  std::string fileName;  // a file name as an edit box holds it
};

// One value of the per-user settings key, open for the time of a few calls.
class SettingsKey {
 public:
  virtual ~SettingsKey() = default;
  virtual bool ValueExists(const std::string& name) = 0;
  virtual void WriteInteger(const std::string& name, int value) = 0;
  // Ends the key's use; where the settings could not be stored (for the
  // message), or nothing when every write reached them.
  virtual std::optional<std::string> CloseKey() = 0;
};

// What the main window's logic does to its window and to the machine,
// beside its controls.
class TForm1View : public Controls {
 public:
  // Hides the window; it stays open.
  virtual void Hide() = 0;
  // Closes the window, which ends the program once TForm1::CanClose agrees.
  virtual void Close() = 0;
  // From now on files dropped on the window reach TForm1::FormDropFiles.
  virtual void AcceptDrops() = 0;
  // Runs `step` from the event loop, after the handler that asks for it and
  // after start-up have returned.
  virtual void Post(std::function<void()> step) = 0;
  // Handles every pending event once (painting among them).
  virtual void ProcessMessages() = 0;
  // Blocks the thread for `time`: nothing is repainted and no input taken.
  virtual void Sleep(std::chrono::milliseconds time) = 0;

  // Opens PopupMenu1 at the mouse pointer and waits until an item is
  // chosen or the menu is dismissed.
  virtual QuickAction PopupMenu1AtPointer() = 0;
  // Runs OpenDialog1 as `dialog` sets it up. True when the user confirmed
  // a file: its full path is then in dialog.fileName, and the process's
  // current directory is its folder. The filter index the user left is put
  // back into dialog.filterIndex.
  virtual bool ExecuteOpenDialog1(OpenDialogState& dialog) = 0;
  // A new about box or splash window owned by the main window, whose
  // logic has set its start state; valid until it is released.
  virtual TForm2View& CreateTForm2() = 0;
  virtual TForm3View& CreateTForm3() = 0;
  // Shows the help file at `path` in the help viewer; the viewer reports a
  // file it can't show.
  virtual void ShowHelp(const std::string& path) = 0;

  // The per-user settings key, created when missing.
  virtual std::unique_ptr<SettingsKey> OpenSettingsKey() = 0;
  // The process's current directory; empty when it can't be read.
  virtual std::string CurrentDirectory() const = 0;
  // The folder of the installed help file; empty when unknown.
  virtual std::string DataDirectory() const = 0;
  virtual bool FileExists(const std::string& path) const = 0;
  // The window the shell's own dialogs belong to while it resolves a
  // shortcut (an HWND on Windows); null where there is none to give.
  virtual const void* NativeWindow() const { return nullptr; }
};

class TForm1 : public PieceSetEngine {
 public:
  // Targets of TakeLaunchArgument.
  static constexpr int kSplitField = 201;
  static constexpr int kJoinField = 202;
  static constexpr std::chrono::milliseconds kSplashTime{2500};

  // `view`, `files` and `messages` must outlive the logic; the engine runs
  // on `files` and tells its outcome, as the logic tells its own, through
  // `messages`. `launchArgument` is the program's first argument as the
  // system gave it, if there is one. Nothing is set until SetStartState.
  TForm1(TForm1View& view, FileSystem& files, Messages& messages,
         std::optional<std::string> launchArgument = std::nullopt);

  // Every control in its start state: the split page active, by count
  // with the count "2", the size list disabled with no item, the batch
  // file on and the three other options off, both path fields empty.
  void SetStartState();

  // The start-up steps before the window is first shown, in this order:
  // without an argument the splash window for the splash time (released
  // when the event loop first runs); "Version" = 2 in the settings when
  // missing; drops accepted; with an argument the quick-action menu at the
  // mouse pointer, whose chosen item then runs from the event loop.
  void FormCreate();
  // False when the quick action chosen in FormCreate ends the program: the
  // window is then not shown at all.
  bool ShowsAtStart() const;

  // Puts the launch argument, as the launch-argument rules turn it into a
  // path, into Edit1 (201) or Edit3 (any other value); a shortcut that
  // can't be resolved leaves the field as it is.
  void TakeLaunchArgument(int target);
  // One dropped file goes into the path field of the page shown (the split
  // page is asked first); any other number of files is refused with an
  // error and changes nothing. Names are taken as they come.
  void FormDropFiles(const std::vector<std::string>& names);
  // Enter that no control took: starts the operation of the page shown.
  // False when neither page is shown.
  bool EnterPressed();
  // Whether the window may close now: not while an operation runs, whose
  // files the engine holds until it returns.
  bool CanClose() const { return !Busy(); }

  // Browse: OpenDialog1 with the page's filter (1 on the split page, 2 on
  // the join page) and no file name; a confirmed file replaces the text of
  // Edit1 or Edit3, a cancel changes nothing.
  void Button1Click();
  void Button4Click();
  // Entering by-count mode enables Edit2 and disables the size list, which
  // keeps its item; entering by-size mode does the opposite and selects
  // "1.44MB". The view calls them only when the button becomes selected.
  // The size field Edit4 is enabled only while the list is and shows the
  // custom item.
  void RadioButton1Click();
  void RadioButton2Click();
  // The list's item changed (by the user): Edit4 follows it.
  void ComboBox1Change();
  // The split of Edit1 and the join of Edit3, as the page's controls say;
  // nothing while an operation runs. A custom size is Edit4's text in the
  // command line's forms (100M, 1.5G, 25MB, bytes); one that is none is
  // named in an error. Any piece of a set starts a join: NAME.D05, a
  // numbered set's NAME.001 or NAME.000.
  void Button2Click();
  void Button5Click();
  // Exit: closes the window.
  void Button3Click();
  // A fresh about box, shown modally and released afterwards.
  void Button6Click();
  // The help file (HelpPath) in the help viewer.
  void Button8Click();
  // The quick actions: K1 and K2 put the argument into their page's field,
  // hide the window, split or join and close; K3 puts it into Edit1; K4
  // into Edit3 and turns to the next page with a visible tab; K5 hides and
  // closes.
  void K1Click();
  void K2Click();
  void K3Click();
  void K4Click();
  void K5Click();

  // The help file's path for Button8Click: in the current directory, or
  // the installed copy when there is none there (or the directory can't
  // be read).
  std::string HelpPath() const;

  // Test seams.
  void SetSplashTime(std::chrono::milliseconds time) { splashTime_ = time; }
  const OpenDialogState& OpenDialog1() const { return openDialog1_; }

 private:
  void ShowSplash();
  void EnsureSettings();
  void RunQuickAction(QuickAction action);
  void Browse(int filterIndex, const char* field);

  TForm1View& view_;
  Messages& messages_;
  std::optional<std::string> launchArgument_;
  OpenDialogState openDialog1_;
  QuickAction quickAction_ = QuickAction::None;
  std::chrono::milliseconds splashTime_ = kSplashTime;
};

}  // namespace kestrane::window
