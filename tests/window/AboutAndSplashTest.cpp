// The about box's and the splash window's logic, over fake controls.
#include <gtest/gtest.h>

#include "FakeViews.h"
#include "kestrane/window/WindowTexts.h"

namespace kestrane::test {
namespace {

// FakeForm2's constructor has already run SetStartState, so the texts and the focus are checked
// without further setup.
TEST(AboutBox, ShowsVersionAndNoticesWithTheFocusOnOk) {
  Journal journal;
  FakeForm2 view(journal);
  EXPECT_EQ(view.Text("Label2"), "Ver 2.00");
  EXPECT_NE(view.Text("Label3").find("Brennic Corp"), std::string::npos) << view.Text("Label3");
  EXPECT_EQ(view.Text("Label7"), text::kAuthorNotice);
  EXPECT_EQ(view.Text("Label5"), text::kMemberId);
  EXPECT_EQ(view.Text("Label6"), text::kMailAddress);
  EXPECT_EQ(view.Focus(), "Button1");
  EXPECT_TRUE(journal.empty());  // setting up shows nothing

  // The whole journal is compared, so the click must close the box and do nothing else that is
  // noted.
  view.logic.Button1Click();
  EXPECT_EQ(journal, Journal{"Form2.Close"});
}

// The empty journal shows that the start state sets texts without showing the window.
TEST(SplashWindow, BothLabelsCarryNameAndVersion) {
  Journal journal;
  FakeForm3 view(journal);
  EXPECT_EQ(view.Text("Label1"), "Kestrane Ver 2.00");
  EXPECT_EQ(view.Text("Label2"), "Kestrane Ver 2.00");
  EXPECT_TRUE(journal.empty());
}

}  // namespace
}  // namespace kestrane::test
