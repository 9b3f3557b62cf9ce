// The main window's start-up steps, the launch argument's quick actions and
// dropped files, over a fake view.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "FakeViews.h"
#include "Texts.h"
#include "WindowTestSupport.h"
#include "kestrane/window/TForm1.h"
#include "kestrane/window/WindowTexts.h"

namespace kestrane::test {
namespace {

using Shown = RecordedMessages::Shown;
using window::QuickAction;

// A main window started with `argument`, or without one.
struct Started {
  // Stops at the start state and leaves FormCreate to the test, which can first set up the
  // settings, the menu choice or the callbacks of the view. The form is declared last because it
  // is built from the other members.
  explicit Started(std::optional<std::string> argument = std::nullopt)
      : form(view, files, messages, std::move(argument)) {
    form.SetStartState();
  }
  Journal journal;
  FakeForm1 view{journal};
  RecordedMessages messages;
  PlatformFileSystem files;
  window::TForm1 form;
};

// The steps for settings that have no Version yet. With one present, the write is expected to be
// left out.
const Journal kSettingsSteps{"Form1.OpenSettingsKey", "Settings.ValueExists Version",
                             "Settings.WriteInteger Version 2", "Settings.CloseKey"};

// Flattens the groups of steps into one list, so that order is checked across the groups as well
// as within them.
Journal Concat(std::initializer_list<Journal> parts) {
  Journal all;
  for (const Journal& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(StartUp, WithoutAnArgumentTheSplashIsPaintedThenWaitedOnBeforeTheOtherSteps) {
  Started s;
  s.form.FormCreate();
  // The messages are processed before the sleep because the splash could not paint itself during
  // it. The whole journal is compared, so the settings and the drops must wait until the splash is
  // released.
  EXPECT_EQ(s.journal, Concat({{"Form1.CreateTForm3", "Form3.Show", "Form1.ProcessMessages",
                                "Form1.Sleep 2500", "Form3.Release"},
                               kSettingsSteps,
                               {"Form1.AcceptDrops"}}));
  ASSERT_EQ(s.view.splashes.size(), 1u);
  EXPECT_EQ(s.view.splashes[0]->Text("Label1"), "Kestrane Ver 2.00");
  EXPECT_TRUE(s.form.ShowsAtStart());
  EXPECT_TRUE(s.messages.shown.empty());
}

TEST(StartUp, WithAnArgumentNoSplashAndTheMenuLastOnTheStartState) {
  Started s(std::string("/tmp/x"));
  // Neither value is one the start state has, so the checks fail if the menu never opens.
  std::string fields = "unset";
  int page = -1;
  // Runs at the moment the menu opens and records what the window holds then: the argument must
  // not have reached a field yet.
  s.view.onPopup = [&] {
    fields = s.view.Text("Edit1") + s.view.Text("Edit3");
    page = s.view.ItemIndex("PageControl1");
  };
  s.form.FormCreate();
  EXPECT_EQ(s.journal, Concat({kSettingsSteps, {"Form1.AcceptDrops", "Form1.PopupMenu1"}}));
  EXPECT_EQ(fields, "");
  EXPECT_EQ(page, 0);
  EXPECT_TRUE(s.view.splashes.empty());
  EXPECT_TRUE(s.form.ShowsAtStart());  // dismissed
}

TEST(StartUp, SettingsKeepAnExistingVersionAndAFailureIsToldWhileStartUpGoesOn) {
  Started kept;
  // Differs from the 2 that start-up would write, so an overwritten version shows. The map is
  // compared as a whole, which also rules out extra values.
  kept.view.settings.values["Version"] = 7;
  // Without an argument this start shows the splash, and its wait has no part in this test.
  kept.form.SetSplashTime(std::chrono::milliseconds(0));
  kept.form.FormCreate();
  EXPECT_EQ(kept.view.settings.values, (std::map<std::string, int>{{"Version", 7}}));
  EXPECT_TRUE(kept.messages.shown.empty());

  Started failed(std::string("/tmp/x"));
  // Serves as the failure and as the file name that the message is expected to give.
  failed.view.settings.failure = "/home/u/.config/Brennic Corp/Kestrane.conf";
  failed.form.FormCreate();
  EXPECT_EQ(failed.messages.shown,
            (std::vector<Shown>{
                {MessageKind::Error, Format(text::kCannotSaveSettings,
                                            "/home/u/.config/Brennic Corp/Kestrane.conf")}}));
  EXPECT_EQ(failed.journal.back(), "Form1.PopupMenu1");  // drops and the menu all the same
}

TEST(QuickActions, EachItemRunsFromTheEventLoopAndEndsOrOpensTheWindow) {
  struct Case {
    const char* what;
    QuickAction item;
    bool argumentIsPiece;
    bool windowStays;
    const char* field;  // which field holds the argument; "" none
    int page;
    Journal window;  // what the item did to the window
  };
  // The items are compared in three stages: what FormCreate leaves behind, what the posted call
  // does to the window, and what is on disk afterwards. K3 and K4 only fill a field and choose a
  // page, so their window steps are empty; K1, K2 and K5 hide the window first and close it last.
  const Case cases[] = {
      {"K1 splits by count into 2 with the batch file and ends",
       QuickAction::K1,
       false,
       false,
       "Edit1",
       0,
       {"Form1.Hide", "Form1.Close"}},
      {"K2 joins without asking, keeps the set and ends",
       QuickAction::K2,
       true,
       false,
       "Edit3",
       0,
       {"Form1.Hide", "Form1.Close"}},
      {"K3 opens the split page", QuickAction::K3, false, true, "Edit1", 0, {}},
      {"K4 opens the join page", QuickAction::K4, true, true, "Edit3", 1, {}},
      {"K5 ends at once", QuickAction::K5, false, false, "", 0, {"Form1.Hide", "Form1.Close"}},
      {"dismissed: the window with empty fields", QuickAction::None, false, true, "", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir;
    // An odd size makes the two pieces differ: 1001 / 2 = 500 with 1 left over for the first, so
    // 501 and 500.
    const std::string bytes(1001, 'r');
    dir.Write("report.txt", bytes);
    if (c.argumentIsPiece) {
      dir.Write("report.D00", bytes.substr(0, 501));
      dir.Write("report.D01", bytes.substr(501));
      dir.Write("report.ext", "txt02");
      // With this file in the way, K2 has to replace it, and the single message expected later
      // shows that it did so without a question.
      dir.Write("report.txt", "an older copy");
    }
    const std::string argument = dir.Path(c.argumentIsPiece ? "report.D00" : "report.txt");
    Started s(argument);
    s.view.popupChoice = c.item;
    s.form.FormCreate();
    EXPECT_EQ(s.form.ShowsAtStart(), c.windowStays);
    // Nothing of the item has run before the event loop.
    EXPECT_EQ(s.view.Text("Edit1") + s.view.Text("Edit3"), "");
    // An item is handed to the event loop as the last step of start-up. A dismissed menu posts
    // nothing, so the menu itself stays the last entry.
    EXPECT_EQ(s.journal.back(), c.item == QuickAction::None ? "Form1.PopupMenu1" : "Form1.Post");
    // From here the journal holds just the item's own steps, which is what the case lists.
    s.journal.clear();
    // Takes the place of the event loop and runs what FormCreate posted.
    s.view.RunPosted();

    EXPECT_EQ(s.journal, c.window);
    EXPECT_EQ(s.view.closed, !c.windowStays);
    // The argument must be in the field the case names and the other field must stay empty; with
    // no field named, both are empty.
    EXPECT_EQ(s.view.Text("Edit1"), std::string(c.field) == "Edit1" ? argument : "");
    EXPECT_EQ(s.view.Text("Edit3"), std::string(c.field) == "Edit3" ? argument : "");
    EXPECT_EQ(s.view.ItemIndex("PageControl1"), c.page);
    if (c.item == QuickAction::K1) {
      // "01" is the number of the second and last piece, as numbering starts at 0.
      EXPECT_EQ(s.messages.shown,
                (std::vector<Shown>{{MessageKind::Notice, Format(text::kSplitDone, "01")}}));
      EXPECT_EQ(dir.Read("report.D00"), bytes.substr(0, 501));
      EXPECT_EQ(dir.Read("report.D01"), bytes.substr(501));
      EXPECT_TRUE(dir.Exists("report.bat"));
      EXPECT_FALSE(dir.Exists("report.D02"));
    } else if (c.item == QuickAction::K2) {
      EXPECT_EQ(s.messages.shown,
                (std::vector<Shown>{
                    {MessageKind::Notice, Format(text::kJoinDone, dir.Path("report.txt"))}}));
      EXPECT_EQ(dir.Read("report.txt"), bytes);
      // The joined set is still there, so the quick join does not delete its pieces.
      EXPECT_TRUE(dir.Exists("report.D00"));
    } else {
      EXPECT_TRUE(s.messages.shown.empty());
      if (!c.argumentIsPiece) {
        EXPECT_FALSE(dir.Exists("report.D00"));  // nothing was split
      }
    }
  }
}

// Nobody is looking at a window in a quick action, so a failure must still close it or the program
// would stay running unseen. The missing file does reach the field and is reported by its path,
// while an unresolved shortcut leaves the field empty and gives the message for no file chosen.
TEST(QuickActions, AQuickSplitOrJoinOfAnUnusableArgumentStillEnds) {
  struct Case {
    const char* what;
    QuickAction item;
    const char* name;
    bool notShortcut;  // the argument is a text file named like a shortcut
    std::string message;
  };
  const Case cases[] = {
      {"quick split of a missing file", QuickAction::K1, "gone.zip", false, ""},
      {"quick split of a shortcut that can't be resolved", QuickAction::K1, "Text.LNK", true,
       text::kChooseSplitFile},
      {"quick join of a shortcut that can't be resolved", QuickAction::K2, "Text.LNK", true,
       text::kChooseFirstPiece},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir;
    if (c.notShortcut) dir.Write(c.name, "not a shortcut\r\n");
    Started s(dir.Path(c.name));
    s.view.popupChoice = c.item;
    s.form.FormCreate();
    EXPECT_FALSE(s.form.ShowsAtStart());
    s.view.RunPosted();
    const std::string expected =
        c.message.empty() ? Format(text::kCannotOpen, dir.Path(c.name)) : c.message;
    EXPECT_EQ(s.messages.shown, (std::vector<Shown>{{MessageKind::Error, expected}}));
    EXPECT_TRUE(s.view.closed);
    // The folder holds just what the test put there, so the failed action has left no pieces or
    // other files behind.
    EXPECT_EQ(dir.Count(), c.notShortcut ? 1 : 0);
  }
}

// K4 moves on by one page instead of naming the join page, so where it ends depends on where it
// starts. From page 0 with the join tab hidden, the search passes page 1 and comes back to 0.
TEST(QuickActions, K4TurnsToTheNextPageWithAVisibleTabWrappingAround) {
  struct Case {
    const char* what;
    int active;
    bool joinTabVisible;
    int expected;
  };
  const Case cases[] = {{"from the split page to the join page", 0, true, 1},
                        {"from the join page around to the split page", 1, true, 0},
                        {"past a hidden tab", 0, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Started s(std::string("/nothing/here.txt"));
    s.view.SetItemIndex("PageControl1", c.active);
    s.view["TabSheet2"].visible = c.joinTabVisible;
    // Called directly, without start-up or the menu, so the page set above is the one it starts
    // from.
    s.form.K4Click();
    EXPECT_EQ(s.view.ItemIndex("PageControl1"), c.expected);
    // The argument goes to the join field whichever page ends up in front.
    EXPECT_EQ(s.view.Text("Edit3"), "/nothing/here.txt");
  }
}

// The target 201 is the one special value; 202 and 0 take the same way to the join field. A
// shortcut that can't be resolved keeps the old text and is not reported at this point.
TEST(LaunchArgument, GoesToTheSplitFieldFor201AndTheJoinFieldOtherwise) {
  ScratchFolder dir;
  dir.Write("Report.txt", "report");
  dir.Write("Text.LNK", "not a shortcut\r\n");
  struct Case {
    const char* what;
    const char* name;
    int target;
    const char* field;  // the field that changes; "" none
  };
  const Case cases[] = {
      {"201: the split field", "Report.txt", 201, "Edit1"},
      {"202: the join field", "Report.txt", 202, "Edit3"},
      {"any other target: the join field", "Report.txt", 0, "Edit3"},
      {"a shortcut that can't be resolved leaves the field", "Text.LNK", 201, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Started s(dir.Path(c.name));
    // Old text in both fields makes it visible when the wrong one is written or when one is
    // emptied.
    s.view.SetText("Edit1", "old 1");
    s.view.SetText("Edit3", "old 3");
    s.form.TakeLaunchArgument(c.target);
    EXPECT_EQ(s.view.Text("Edit1"), std::string(c.field) == "Edit1" ? dir.Path(c.name) : "old 1");
    EXPECT_EQ(s.view.Text("Edit3"), std::string(c.field) == "Edit3" ? dir.Path(c.name) : "old 3");
    EXPECT_TRUE(s.messages.shown.empty());
  }
}

TEST(Drops, OneFileLandsInTheFieldOfThePageShownAnyOtherNumberIsRefused) {
  // 6 + 300 + 4 = 310 characters, more than the 260 of Win32's MAX_PATH, so a fixed buffer of that
  // size would cut it.
  const std::string longName = "/data/" + std::string(300, 'n') + ".zip";
  struct Case {
    const char* what;
    int page;
    bool windowShown;
    std::vector<std::string> names;
    std::string edit1;
    std::string edit3;
    bool refused;
  };
  // The number of names is what decides on a refusal, so an empty drop is refused like one of two
  // or three files. With the window hidden, a single name is dropped silently: no field changes
  // and no message appears.
  const Case cases[] = {
      {"one file on the split page", 0, true, {"/data/a b.zip"}, "/data/a b.zip", "old 3", false},
      {"one file on the join page", 1, true, {"/data/a.D00"}, "old 1", "/data/a.D00", false},
      {"a shortcut is taken as it is",
       0,
       true,
       {"/data/link.LNK"},
       "/data/link.LNK",
       "old 3",
       false},
      {"a long path is not cut short", 0, true, {longName}, longName, "old 3", false},
      {"neither page showing: the name is not used",
       0,
       false,
       {"/data/a"},
       "old 1",
       "old 3",
       false},
      {"two files are refused", 0, true, {"/data/a", "/data/b"}, "old 1", "old 3", true},
      {"three on the join page are refused", 1, true, {"/a", "/b", "/c"}, "old 1", "old 3", true},
      {"no file at all is refused", 0, true, {}, "old 1", "old 3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Started s;
    s.view.SetItemIndex("PageControl1", c.page);
    s.view.shown = c.windowShown;
    s.view.SetText("Edit1", "old 1");
    s.view.SetText("Edit3", "old 3");
    // Passes the names straight to the form, so what is tested is the choice of field and not the
    // platform's way of delivering a drop.
    s.form.FormDropFiles(c.names);
    EXPECT_EQ(s.view.Text("Edit1"), c.edit1);
    EXPECT_EQ(s.view.Text("Edit3"), c.edit3);
    const std::vector<Shown> refusal{{MessageKind::Error, text::kMultipleDrop}};
    // An accepted or unused name must show no message at all, so the empty list is compared as
    // strictly as the refusal.
    EXPECT_EQ(s.messages.shown, c.refused ? refusal : std::vector<Shown>{});
  }
}

}  // namespace
}  // namespace kestrane::test
