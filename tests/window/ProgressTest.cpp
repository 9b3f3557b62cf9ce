// The engine's progress as the window shows it.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "kestrane/window/Progress.h"
#include "kestrane/window/WindowTexts.h"

namespace kestrane::test {
namespace {

// Writes each call down as a line of text, so a test can compare order, arguments and number of
// calls in one step. StopRequested leaves no line; it returns the flag that the test sets.
class FakeProgressView : public window::ProgressView {
 public:
  void Open(const char* title, const char* label, const char* cancel, int maximum,
            std::chrono::milliseconds showAfter) override {
    calls.push_back("Open " + std::string(title) + "|" + label + "|" + cancel + " " +
                    std::to_string(maximum) + " after " + std::to_string(showAfter.count()));
  }
  void SetValue(int value) override { calls.push_back("SetValue " + std::to_string(value)); }
  void Close() override { calls.push_back("Close"); }
  bool StopRequested() const override { return stop; }

  std::vector<std::string> calls;
  bool stop = false;
};

TEST(Progress, OpensWithItsTextsAfterHalfASecondAndClosesOnce) {
  FakeProgressView view;
  window::Progress progress(view);
  progress.Advance(5);  // outside an operation: nothing to show
  progress.End();
  EXPECT_TRUE(view.calls.empty());

  // A second End after the first must add no second Close, and the delay is passed to the view as
  // 500 ms instead of being waited out here.
  progress.Begin(1000);
  progress.Advance(400);
  progress.Advance(1000);
  progress.End();
  progress.End();
  const std::string open = std::string("Open ") + text::kApplicationTitle + "|" +
                           text::kProgressLabel + "|" + text::kCancel + " 1000 after 500";
  EXPECT_EQ(view.calls, (std::vector<std::string>{open, "SetValue 400", "SetValue 1000", "Close"}));
}

TEST(Progress, TotalsBeyondAnIntAreHalvedUntilTheyFit) {
  struct Case {
    std::uint64_t total;
    int shift;
  };
  // The shift is the smallest that brings the total down to INT_MAX. For 10,000,000,000, two
  // halvings leave 2,500,000,000, still too large, and the third leaves 1,250,000,000. The largest
  // 64-bit total needs 33, which gives exactly INT_MAX.
  const Case cases[] = {{0, 0},
                        {static_cast<std::uint64_t>(INT_MAX), 0},
                        {static_cast<std::uint64_t>(INT_MAX) + 1, 1},
                        {10'000'000'000ULL, 3},
                        {~std::uint64_t{0}, 33}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    FakeProgressView view;
    window::Progress progress(view);
    progress.Begin(c.total);
    EXPECT_EQ(progress.Scaled(c.total), static_cast<int>(c.total >> c.shift));
    EXPECT_GE(progress.Scaled(c.total), 0);
    // Positions have to be shifted by the same amount as the total, or the bar would run at a
    // different scale from its maximum.
    progress.Advance(c.total / 2);
    EXPECT_EQ(view.calls.back(), "SetValue " + std::to_string((c.total / 2) >> c.shift));
  }
}

// The flag is changed between two questions to the same object, so the answer has to come from the
// view at the time of asking.
TEST(Progress, AStopRequestCancelsTheOperation) {
  FakeProgressView view;
  window::Progress progress(view);
  EXPECT_FALSE(progress.Cancelled());
  view.stop = true;
  EXPECT_TRUE(progress.Cancelled());
}

}  // namespace
}  // namespace kestrane::test
