// The main window's logic over a fake view: start state, mode buttons,
// browse, split and join from the controls, one operation at a time,
// Enter, the about box, help and closing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeViews.h"
#include "PieceSet.h"
#include "Texts.h"
#include "WindowTestSupport.h"
#include "kestrane/window/TForm1.h"
#include "kestrane/window/WindowTexts.h"

namespace kestrane::test {
namespace {

using Shown = RecordedMessages::Shown;

// The form is handed the view, the files and the messages, and the view is handed the journal.
// Members are built in the order they are declared, so each has to stand after those it uses, with
// the form last. GoogleTest makes a new fixture for each test, so nothing carries over between
// tests, though it does between the cases of a loop inside one.
class MainForm : public ::testing::Test {
 protected:
  // The body runs once the members exist, so each test begins in the start state without asking
  // for it.
  MainForm() { form.SetStartState(); }

  Journal journal;
  FakeForm1 view{journal};
  RecordedMessages messages;
  PlatformFileSystem files;
  window::TForm1 form{view, files, messages};
};

TEST_F(MainForm, StartState) {
  EXPECT_EQ(view.ItemIndex("PageControl1"), 0);
  EXPECT_EQ(view.Text("Edit1"), "");
  EXPECT_EQ(view.Text("Edit3"), "");
  EXPECT_TRUE(view.Checked("RadioButton1"));
  EXPECT_FALSE(view.Checked("RadioButton2"));
  EXPECT_EQ(view.Text("Edit2"), "2");
  EXPECT_TRUE(view.Enabled("Edit2"));
  EXPECT_EQ(view["UpDown1"].minimum, 2);
  EXPECT_EQ(view["UpDown1"].maximum, 99);
  EXPECT_TRUE(view.Enabled("UpDown1"));
  // No item is selected yet; the first click on the by-size button selects item 0.
  EXPECT_EQ(view.ItemIndex("ComboBox1"), -1);
  EXPECT_FALSE(view.Enabled("ComboBox1"));
  EXPECT_FALSE(view.Checked("CheckBox1"));
  EXPECT_TRUE(view.Checked("CheckBox3"));
  EXPECT_FALSE(view.Checked("CheckBox2"));
  EXPECT_FALSE(view.Checked("CheckBox4"));
  EXPECT_EQ(form.OpenDialog1().filter, text::kOpenFilter);
  EXPECT_TRUE(journal.empty());  // nothing is shown before start-up
  EXPECT_TRUE(messages.shown.empty());
}

// The limits are not all powers of ten times the label: 720KB is 720,000, but the CD-R item is 700
// x 1,048,576 = 734,003,200. Item 7 has limit 0 because its size comes from the size field. An
// index outside the list, here -1 and 8, gives the same preset as item 3.
TEST(SizePresets, ItemIndexGivesTheDecimalLimit) {
  const struct {
    int index;
    std::uint64_t limit;
    std::string text;
  } cases[] = {{0, 1440000, "1.44MB"},       {1, 1250000, "1.25MB"},
               {2, 720000, "720KB"},         {3, 640000, "640KB"},
               {4, 734003200, "CD-R 700MB"}, {5, 4700000000, "DVD 4.7GB"},
               {6, 4294967295, "FAT32 4GB"}, {7, 0, "サイズ指定"},
               {-1, 640000, "640KB"},        {8, 640000, "640KB"}};
  for (const auto& c : cases) {
    EXPECT_EQ(window::PresetAt(c.index).limit, c.limit) << c.index;
    EXPECT_EQ(window::PresetAt(c.index).text, c.text) << c.index;
  }
}

TEST_F(MainForm, BySizeResetsTheListToItsFirstItemEveryTimeByCountKeepsIt) {
  form.RadioButton2Click();
  EXPECT_TRUE(view.Enabled("ComboBox1"));
  EXPECT_FALSE(view.Enabled("Edit2"));
  EXPECT_TRUE(view.Enabled("UpDown1"));  // the arrows still step the count text
  EXPECT_EQ(view.ItemIndex("ComboBox1"), 0);

  // Any item other than the first would do; it shows that going to by-count leaves the choice
  // alone and that coming back resets it.
  view.SetItemIndex("ComboBox1", 3);
  form.RadioButton1Click();
  EXPECT_TRUE(view.Enabled("Edit2"));
  EXPECT_FALSE(view.Enabled("ComboBox1"));
  EXPECT_EQ(view.ItemIndex("ComboBox1"), 3);

  form.RadioButton2Click();
  EXPECT_EQ(view.ItemIndex("ComboBox1"), 0);
}

// The size field is for the custom item only, and only in by-size mode.
TEST_F(MainForm, TheSizeFieldFollowsTheCustomItem) {
  EXPECT_FALSE(view.Enabled("Edit4"));
  EXPECT_EQ(view.Text("Edit4"), "");
  form.RadioButton2Click();
  EXPECT_FALSE(view.Enabled("Edit4"));
  // The test plays the user in two steps, choosing the item and then calling the change handler,
  // which is what enables the field.
  view.SetItemIndex("ComboBox1", window::kCustomSizeItem);
  form.ComboBox1Change();
  EXPECT_TRUE(view.Enabled("Edit4"));
  view.SetText("Edit4", "100M");
  form.RadioButton1Click();
  EXPECT_FALSE(view.Enabled("Edit4"));
  EXPECT_EQ(view.Text("Edit4"), "100M");  // kept for the next time
  form.RadioButton2Click();               // back to 1.44MB
  EXPECT_FALSE(view.Enabled("Edit4"));
  // Item 4 is a fixed size, so a change to it leaves the field disabled even though by-size mode
  // is on.
  view.SetItemIndex("ComboBox1", 4);
  form.ComboBox1Change();
  EXPECT_FALSE(view.Enabled("Edit4"));
}

// A custom size in the command line's forms; one that is none is named and
// nothing is written; too many pieces say how many the size makes.
TEST_F(MainForm, ACustomSizeSplitsOrIsNamedInTheError) {
  struct Case {
    const char* text;
    std::vector<std::size_t> pieces;  // empty: refused
    std::string message;              // of a refusal
  };
  // All cases split 5000 bytes. "2K" is 2048, which gives 2048 + 2048 + 904, and "1.5k" is 1536,
  // which gives three full pieces and 392. "4KB" is decimal, so its pieces are 4000 and 1000. "50"
  // is a valid size but would need 5000 / 50 = 100 pieces, so it is refused with the count in the
  // message.
  const Case cases[] = {
      {"2K", {2048, 2048, 904}, ""},
      {"1.5k", {1536, 1536, 1536, 392}, ""},
      {"2500", {2500, 2500}, ""},
      {"4KB", {4000, 1000}, ""},
      {"", {}, Format(text::kBadSize, "")},
      {"12x", {}, Format(text::kBadSize, "12x")},
      {"0", {}, Format(text::kBadSize, "0")},
      {"1.5.5M", {}, Format(text::kBadSize, "1.5.5M")},
      {"-2K", {}, Format(text::kBadSize, "-2K")},
      {"50", {}, std::string(text::kTooManyPieces) + "\n" + Format(text::kPiecesNeeded, "100")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScratchFolder dir;
    dir.Write("data.bin", std::string(5000, 'd'));
    // The form and view are shared by all cases of the loop, so each one goes back to the start
    // state before it sets its own controls.
    form.SetStartState();
    view.SetText("Edit1", dir.Path("data.bin"));
    view.SetChecked("RadioButton1", false);
    view.SetChecked("RadioButton2", true);
    // This click selects the first preset, so the custom item has to be chosen after it; the other
    // way round the choice would be lost.
    form.RadioButton2Click();
    view.SetItemIndex("ComboBox1", window::kCustomSizeItem);
    form.ComboBox1Change();
    view.SetText("Edit4", c.text);
    // Shown messages pile up over the loop, and the check below expects exactly one from this
    // case.
    messages.shown.clear();
    form.Button2Click();
    // An ASSERT rather than an EXPECT, because the next lines read element 0 and must not run on
    // an empty list.
    ASSERT_EQ(messages.shown.size(), 1u);
    if (c.pieces.empty()) {
      EXPECT_EQ(messages.shown[0], (Shown{MessageKind::Error, c.message}));
      // The first piece is the first thing a split would leave behind, so its absence shows the
      // refusal came before any writing.
      EXPECT_FALSE(dir.Exists("data.D00"));
      continue;
    }
    // The notice names the last piece by its number, counted from 0 and padded to two digits:
    // three pieces give "02".
    const std::string last = std::to_string(c.pieces.size() - 1);
    EXPECT_EQ(messages.shown[0],
              (Shown{MessageKind::Notice,
                     Format(text::kSplitDone, std::string(2 - last.size(), '0') + last)}));
    // The names are built with a fixed "D0" and one digit, which holds as long as a case has at
    // most ten pieces.
    for (std::size_t i = 0; i < c.pieces.size(); ++i)
      EXPECT_EQ(dir.Read("data.D0" + std::to_string(i)).size(), c.pieces[i]) << i;
  }
}

// The fake view calls openDialog in place of a real dialog, and the callback's result says whether
// the user confirmed. The split page must offer filter 1 and the join page filter 2, each with an
// empty file name.
TEST_F(MainForm, BrowseStartsOverWithThePagesFilterAndReplacesTheFieldOnlyWhenConfirmed) {
  struct Case {
    const char* what;
    bool join;
    bool confirm;
    const char* expected;
  };
  const Case cases[] = {{"split page, confirmed", false, true, "/data/picked.D00"},
                        {"split page, cancelled", false, false, "old text"},
                        {"join page, confirmed", true, true, "/data/picked.D00"},
                        {"join page, cancelled", true, false, "old text"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const char* field = c.join ? "Edit3" : "Edit1";
    view.SetText(field, "old text");
    window::OpenDialogState seen;
    view.openDialog = [&](window::OpenDialogState& dialog) {
      // Copied before the callback changes anything, so the checks see what the form passed in and
      // not what the user left behind.
      seen = dialog;
      // The user switches the filter and types a name; the next browse starts over.
      dialog.filterIndex = 3 - dialog.filterIndex;
      dialog.fileName = "/data/picked.D00";
      return c.confirm;
    };
    // The first round leaves the other filter selected (3 - 1 = 2 and 3 - 2 = 1) and a name filled
    // in. The second round would see both if the form did not reset the dialog.
    for (int round = 0; round < 2; ++round) {
      c.join ? form.Button4Click() : form.Button1Click();
      EXPECT_EQ(seen.filterIndex, c.join ? 2 : 1);
      EXPECT_EQ(seen.fileName, "");
      EXPECT_EQ(seen.filter, text::kOpenFilter);
    }
    EXPECT_EQ(view.Text(field), c.expected);
    // The field of the other page must be untouched by this browse.
    EXPECT_EQ(view.Text(c.join ? "Edit1" : "Edit3"), "");
    // Emptied because this field is the other page's field in later cases, where it is expected to
    // be empty.
    view.SetText(field, "");
  }
}

// What the start buttons hand the engine: each control read at the click.
TEST_F(MainForm, SplitReadsTheControlsOfTheSplitPage) {
  struct Case {
    const char* what;
    bool bySize;
    const char* count;
    int preset;
    bool batch;
    std::size_t sourceSize;
    std::vector<std::size_t> pieces;
  };
  // By count, the remainder goes to the first piece as a whole: 10 bytes in 4 pieces are 10 / 4 =
  // 2 each with 2 left over, so 4, 2, 2, 2. 1000 in 3 leaves 1, so 334, 333, 333. By size, the
  // last piece takes what is left: 1,500,000 - 2 x 720,000 = 60,000. The preset of -1 in the
  // by-count cases is not used.
  const Case cases[] = {
      {"by count, 3 pieces, batch", false, "3", -1, true, 1000, {334, 333, 333}},
      {"a count is read as atol reads it", false, "4x", -1, false, 10, {4, 2, 2, 2}},
      {"by size, 720KB", true, "2", 2, true, 1500000, {720000, 720000, 60000}},
      {"by size ignores the count text", true, "x", 3, false, 700000, {640000, 60000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir;
    std::string bytes(c.sourceSize, '\0');
    // i * 7 alone would repeat every 256 bytes. The i / 251 term shifts the pattern as it goes, so
    // pieces that are swapped or cut at the wrong place are likely to show when they are put
    // together again.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    dir.Write("data.bin", bytes);
    form.SetStartState();
    view.SetText("Edit1", dir.Path("data.bin"));
    // By-count cases need no setup here, since the start state already has that button checked.
    if (c.bySize) {
      view.SetChecked("RadioButton1", false);
      view.SetChecked("RadioButton2", true);
      form.RadioButton2Click();
      // Set after the click, which would otherwise put the list back to its first item.
      view.SetItemIndex("ComboBox1", c.preset);
    }
    view.SetText("Edit2", c.count);
    view.SetChecked("CheckBox3", c.batch);
    messages.shown.clear();
    form.Button2Click();

    const std::string last = std::to_string(c.pieces.size() - 1);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0],
              (Shown{MessageKind::Notice,
                     Format(text::kSplitDone, std::string(2 - last.size(), '0') + last)}));
    std::string joined;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const std::string piece = dir.Read("data.D0" + std::to_string(i));
      EXPECT_EQ(piece.size(), c.pieces[i]) << i;
      joined += piece;
    }
    EXPECT_EQ(joined, bytes);
    // Numbering starts at 0, so the piece count is itself the first number that must not exist. A
    // surplus piece, even an empty one, fails here.
    EXPECT_FALSE(dir.Exists("data.D0" + std::to_string(c.pieces.size())));
    EXPECT_EQ(dir.Exists("data.bat"), c.batch);
  }
}

// Any piece of a set names it: a later piece of ours in any case, a member
// of another tool's numbered set.
TEST_F(MainForm, AJoinStartsFromAnyPieceOfASet) {
  struct Case {
    const char* field;
    const char* joined;
  };
  const Case cases[] = {{"b.D01", "b.txt"},
                        {"b.d00", "b.txt"},
                        {"movie.mkv.002", "movie.mkv"},
                        {"movie.mkv.001", "movie.mkv"}};
  // Both sets lie in the folder for each case, so a join has to tell them apart by the name it is
  // given. The lower-case b.d00 has to find pieces that were written as b.D00 and b.D01.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ScratchFolder dir;
    dir.Write("b.D00", "12");
    dir.Write("b.D01", "34");
    // The set's pieces don't carry the original extension; the joined name b.txt depends on this
    // file.
    dir.Write("b.ext", "txt02");
    dir.Write("movie.mkv.001", "ab");
    dir.Write("movie.mkv.002", "cd");
    view.SetText("Edit3", dir.Path(c.field));
    messages.shown.clear();
    form.Button5Click();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0],
              (Shown{MessageKind::Notice, Format(text::kJoinDone, dir.Path(c.joined))}));
    // Both sides would be plain pointers without the std::string, and the comparison would then be
    // of addresses instead of text.
    EXPECT_EQ(dir.Read(c.joined), c.joined == std::string("b.txt") ? "1234" : "abcd");
  }
}

TEST_F(MainForm, JoinReadsTheControlsOfTheJoinPage) {
  ScratchFolder dir;
  dir.Write("b.D00", "12");
  dir.Write("b.D01", "34");
  dir.Write("b.ext", "txt02");
  // An older file under the joined name gives the question something to ask about, and its content
  // tells afterwards whether it was replaced.
  dir.Write("b.txt", "old");
  view.SetText("Edit3", dir.Path("b.D00"));

  view.SetChecked("CheckBox2", true);  // ask first: No keeps the older file
  messages.answers = {Answer::No};
  form.Button5Click();
  // One message means the question alone: after a No there is no notice that the join is done.
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].kind, MessageKind::Question);
  EXPECT_EQ(dir.Read("b.txt"), "old");

  view.SetChecked("CheckBox2", false);  // no question; the set is deleted afterwards
  view.SetChecked("CheckBox4", true);
  // Drops the question from the first join, so the single message expected next can only be the
  // second join's notice.
  messages.shown.clear();
  form.Button5Click();
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0],
            (Shown{MessageKind::Notice, Format(text::kJoinDone, dir.Path("b.txt"))}));
  // The joined content is checked together with the deletion, so a run that deleted the pieces
  // without joining them would fail.
  EXPECT_EQ(dir.Read("b.txt"), "1234");
  EXPECT_FALSE(dir.Exists("b.D00"));
  EXPECT_FALSE(dir.Exists("b.ext"));
}

// While the split waits at its question, nothing starts another operation
// and the window does not close.
TEST_F(MainForm, OneOperationAtATime) {
  ScratchFolder dir;
  dir.Write("a.txt", std::string(100, 'a'));
  // This piece is in the way of the split, and with CheckBox1 set the split has to ask before
  // replacing it. That question is the moment at which the other actions are tried.
  dir.Write("a.D00", "keep me");
  dir.Write("b.D00", "12");
  dir.Write("b.D01", "34");
  // The second set is complete on purpose: a join that did start would succeed and write b.txt, so
  // its absence below means something.
  dir.Write("b.ext", "txt02");
  view.SetText("Edit1", dir.Path("a.txt"));
  view.SetChecked("CheckBox1", true);
  view.SetText("Edit3", dir.Path("b.D00"));
  // Starts as true so that the test also fails if the question is never shown and the callback
  // never runs.
  bool couldClose = true;
  messages.answers = {Answer::No};
  // Called while the form is still inside Button2Click, which is how the test reaches the controls
  // in the middle of an operation without a second thread.
  messages.onShow = [&](const Message& message) {
    if (message.kind != MessageKind::Question) return;
    messages.onShow = nullptr;
    form.Button5Click();
    form.Button2Click();
    form.EnterPressed();
    couldClose = form.CanClose();
  };
  form.Button2Click();
  // One message covers two rules: the attempts made during the question showed nothing, and the
  // refused split gave no notice of success.
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0], (Shown{MessageKind::Question, text::kOverwrite}));
  EXPECT_FALSE(couldClose);
  EXPECT_FALSE(dir.Exists("b.txt"));
  EXPECT_EQ(dir.Read("a.D00"), "keep me");

  // Once the split has returned, the join runs and the window may close.
  EXPECT_TRUE(form.CanClose());
  // The same click that did nothing during the question works now, so the form does not stay
  // blocked after a split that was answered with No.
  form.Button5Click();
  EXPECT_EQ(dir.Read("b.txt"), "1234");
}

// Both file fields are empty, so each operation stops at once with the message of its own page,
// and the message tells which operation Enter started. The result is true even though the
// operation was refused.
TEST_F(MainForm, EnterStartsTheOperationOfThePageShown) {
  EXPECT_TRUE(form.EnterPressed());
  view.SetItemIndex("PageControl1", 1);
  EXPECT_TRUE(form.EnterPressed());
  EXPECT_EQ(messages.shown, (std::vector<Shown>{{MessageKind::Error, text::kChooseSplitFile},
                                                {MessageKind::Error, text::kChooseFirstPiece}}));
  // With the window not shown, Enter is not taken and the count of messages stays at two.
  view.shown = false;
  EXPECT_FALSE(form.EnterPressed());
  EXPECT_EQ(messages.shown.size(), 2u);
}

// The whole journal is compared, so the button may ask the view for nothing besides the close.
TEST_F(MainForm, ExitClosesTheWindow) {
  form.Button3Click();
  EXPECT_EQ(journal, Journal{"Form1.Close"});
  EXPECT_TRUE(messages.shown.empty());
}

// Messages are processed between the modal run and the release, and the two clicks must give the
// same four steps twice, one box finished before the next is made.
TEST_F(MainForm, EachClickOpensAFreshAboutBoxModallyAndReleasesIt) {
  for (int click = 0; click < 2; ++click) form.Button6Click();
  const Journal once{"Form1.CreateTForm2", "Form2.ShowModal", "Form1.ProcessMessages",
                     "Form2.Release"};
  Journal twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(journal, twice);
  ASSERT_EQ(view.aboutBoxes.size(), 2u);
  // The view still holds both boxes, so different addresses do prove two objects; a freed box
  // could have had its address used again.
  EXPECT_NE(view.aboutBoxes[0].get(), view.aboutBoxes[1].get());
}

// The order is the current directory, then the installed copy, then the current directory's path
// even though nothing is there. If the current directory can't be read, which the fake gives as an
// empty string, the installed path is used whether or not it exists.
TEST_F(MainForm, HelpLooksInTheCurrentDirectoryAtTheClick) {
  // Paths are put together with the platform's separator so that the expected strings match on
  // each platform.
  const std::string sep(1, kSeparator);
  const std::string here = sep + "work" + sep + "docs";
  const std::string installed = sep + "opt" + sep + "share";
  struct Case {
    const char* what;
    std::string current;
    bool helpHere;
    bool helpInstalled;
    std::string expected;
  };
  const Case cases[] = {
      {"a help file here", here, true, true, here + sep + "Kestrane.hlp"},
      {"none here: the installed copy", here, false, true, installed + sep + "Kestrane.hlp"},
      {"none anywhere: the current directory's, for the viewer to report", here, false, false,
       here + sep + "Kestrane.hlp"},
      {"the root directory takes no second separator", sep, true, false, sep + "Kestrane.hlp"},
      {"a current directory that can't be read", "", false, false,
       installed + sep + "Kestrane.hlp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Changed between clicks on the same form, so a directory remembered from an earlier click
    // would show up as a wrong path.
    view.currentDirectory = c.current;
    view.dataDirectory = installed;
    view.existing.clear();
    // The root directory already ends in the separator. Adding another would register a name the
    // form is not expected to ask for.
    if (c.helpHere)
      view.existing.insert(c.current + (c.current == sep ? "" : sep) + "Kestrane.hlp");
    if (c.helpInstalled) view.existing.insert(installed + sep + "Kestrane.hlp");
    view.helpShown.clear();
    form.Button8Click();
    EXPECT_EQ(view.helpShown, std::vector<std::string>{c.expected});
  }
  EXPECT_TRUE(messages.shown.empty());  // the viewer reports a missing file
}

// In English the English help file, here or installed, before the Japanese one.
TEST_F(MainForm, HelpInEnglishIsTheEnglishFileWhereThereIsOne) {
  // A catalogue with no texts: little-endian magic, revision 0, no strings,
  // both tables and the (empty) hash table at offset 28.
  const std::string empty("\xde\x12\x04\x95\0\0\0\0\0\0\0\0\x1c\0\0\0\x1c\0\0\0\0\0\0\0\x1c\0\0\0",
                          28);
  // The cases below mean nothing unless English is in use, so the test stops if the catalogue is
  // not accepted.
  ASSERT_TRUE(UseCatalogue(Language::English, empty));
  const std::string sep(1, kSeparator);
  const std::string here = sep + "work" + sep + "docs";
  const std::string installed = sep + "opt" + sep + "share";
  // The language counts for more than the place: an installed English file wins over a Japanese
  // one in the current directory. The Japanese search, with its own fallback, follows when neither
  // place has an English file.
  struct Case {
    const char* what;
    std::vector<std::string> existing;
    std::string expected;
  } cases[] = {
      {"English here",
       {here + sep + "Kestrane.en.hlp", installed + sep + "Kestrane.en.hlp"},
       here + sep + "Kestrane.en.hlp"},
      {"English installed, Japanese here",
       {here + sep + "Kestrane.hlp", installed + sep + "Kestrane.en.hlp"},
       installed + sep + "Kestrane.en.hlp"},
      {"no English: the Japanese one",
       {installed + sep + "Kestrane.hlp"},
       installed + sep + "Kestrane.hlp"},
      {"none at all: the current directory's Japanese, for the viewer to report",
       {},
       here + sep + "Kestrane.hlp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view.currentDirectory = here;
    view.dataDirectory = installed;
    view.existing = {c.existing.begin(), c.existing.end()};
    view.helpShown.clear();
    form.Button8Click();
    EXPECT_EQ(view.helpShown, std::vector<std::string>{c.expected});
  }
  // The language is set through a free function and is not part of the fixture, so it is put back
  // for the tests that follow. The last check then has both files in one folder and expects the
  // English one to be passed over.
  UseLanguage(Language::Japanese);
  view.existing = {here + sep + "Kestrane.en.hlp", here + sep + "Kestrane.hlp"};
  view.helpShown.clear();
  form.Button8Click();
  EXPECT_EQ(view.helpShown, std::vector<std::string>{here + sep + "Kestrane.hlp"});
}

}  // namespace
}  // namespace kestrane::test
