// The about box's and the splash window's logic, over fake controls.
#include <gtest/gtest.h>

#include "FakeControls.h"
#include "kestrane/window/TForm2.h"
#include "kestrane/window/TForm3.h"
#include "kestrane/window/WindowTexts.h"

namespace kestrane::test {
namespace {

class FakeForm2 : public FakeControls<window::TForm2View> {
 public:
  explicit FakeForm2(Journal& journal)
      : FakeControls(
            "Form2",
            {"Image1", "Label1", "Label2", "Label3", "Label7", "Label5", "Label6", "Button1"},
            journal) {}
  void ShowModal() override { Note("ShowModal"); }
  void Close() override { Note("Close"); }
  void Release() override { Note("Release"); }
};

class FakeForm3 : public FakeControls<window::TForm3View> {
 public:
  explicit FakeForm3(Journal& journal)
      : FakeControls("Form3", {"Panel1", "Image1", "Label1", "Label2"}, journal) {}
  void Show() override { Note("Show"); }
  void Release() override { Note("Release"); }
};

TEST(AboutBox, ShowsVersionAndNoticesWithTheFocusOnOk) {
  Journal journal;
  FakeForm2 view(journal);
  window::TForm2 form(view);
  form.SetStartState();
  EXPECT_EQ(view.Text("Label2"), "Ver 2.00");
  EXPECT_NE(view.Text("Label3").find("Brennic Corp"), std::string::npos) << view.Text("Label3");
  EXPECT_EQ(view.Text("Label7"), text::kAuthorNotice);
  EXPECT_EQ(view.Text("Label5"), text::kMemberId);
  EXPECT_EQ(view.Text("Label6"), text::kMailAddress);
  EXPECT_EQ(view.Focus(), "Button1");
  EXPECT_TRUE(journal.empty());  // setting up shows nothing

  form.Button1Click();
  EXPECT_EQ(journal, Journal{"Form2.Close"});
}

TEST(SplashWindow, BothLabelsCarryNameAndVersion) {
  Journal journal;
  FakeForm3 view(journal);
  window::TForm3 form(view);
  form.SetStartState();
  EXPECT_EQ(view.Text("Label1"), "Kestrane Ver 2.00");
  EXPECT_EQ(view.Text("Label2"), "Kestrane Ver 2.00");
  EXPECT_TRUE(journal.empty());
}

}  // namespace
}  // namespace kestrane::test
