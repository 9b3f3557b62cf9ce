// The window's own options, answered before any window exists.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kestrane/version.h"
#include "kestrane/window/CommandLine.h"

namespace kestrane::test {
namespace {

// An empty status means the option was not answered and startup goes on; a number is the exit
// status to end with.
TEST(CommandLine, HelpAndVersionAreAnsweredAnythingElseNamesAFile) {
  struct Case {
    std::vector<const char*> argv;
    std::optional<int> status;
    std::string starts;  // of what is written
  };
  // The option has to match as a whole word in first place, so "./--help" stays available for a
  // file of that name.
  const Case cases[] = {
      {{"kestrane"}, std::nullopt, ""},
      {{"kestrane", "--help"}, 0, "使い方: kestrane [FILE]\n"},
      {{"kestrane", "--version"}, 0, std::string("kestrane ") + version::kVersion + "\n"},
      {{"kestrane", "report.doc"}, std::nullopt, ""},
      {{"kestrane", "./--help"}, std::nullopt, ""},
      {{"kestrane", "report.doc", "--help"}, std::nullopt, ""},  // only the first counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(none)");
    std::ostringstream out;
    EXPECT_EQ(AnswerInfoOption(static_cast<int>(c.argv.size()), c.argv.data(), out), c.status);
    EXPECT_EQ(out.str().substr(0, c.starts.size()), c.starts);
    // An empty `starts` matches whatever was written, so unanswered cases need this separate check
    // that the output stayed empty.
    if (!c.status) {
      EXPECT_EQ(out.str(), "");
    }
  }
}

TEST(CommandLine, AnAnswerThatCantBeWrittenFails) {
  std::ostringstream out;
  // With badbit set every insertion fails, so the version text can't get out and the status must
  // be 1, not 0.
  out.setstate(std::ios::badbit);
  const char* argv[] = {"kestrane", "--version"};
  EXPECT_EQ(AnswerInfoOption(2, argv, out), 1);
}

}  // namespace
}  // namespace kestrane::test
