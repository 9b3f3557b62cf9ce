// The Win32 help window's plain-text layout of an HTML help file.
#include <gtest/gtest.h>

#include <string>

#include "HelpText.h"

namespace {

// Each case pairs an input string with the exact text HelpText must return, and one parameterised
// test compares the two. Input with no HTML opening comes back unchanged, angle brackets and blank
// lines included. The HTML inputs come back as laid-out lines with a single newline at the end.
struct Case {
  const char* what;
  std::string in;
  // Compared byte for byte, so the closing newline counts: a lone <p>x</p> after its doctype gives
  // "x\n", not "x".
  std::string out;
};

class HelpTextTest : public testing::TestWithParam<Case> {};

TEST_P(HelpTextTest, LaysOutAsABrowserReads) {
  EXPECT_EQ(kestrane::win32::HelpText(GetParam().in), GetParam().out);
}

// Tests are named by position, Case0 to Case6, since `what` holds spaces and punctuation that a
// test name can't. A case put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, HelpTextTest,
    testing::Values(
        Case{"plain text stays as it is", "a  <b>\n\n  c", "a  <b>\n\n  c"},
        Case{"head and title left out; heading and paragraph set apart",
             "<!DOCTYPE html><html><head><title>T</title></head><body><h1>Help</h1>"
             "<p>One\n   two</p><p>Three</p></body></html>",
             "Help\n\nOne two\n\nThree\n"},
        Case{"list items on lines of their own, numbered in <ol>, nested ones indented",
             "<html><ol><li>first<ul><li>inner</li></ul></li><li>second</li></ol><p>after</p>",
             "1. first\n  ・ inner\n2. second\n\nafter\n"},
        Case{"character references decoded; an unknown one shown as written",
             "<html><p>&lt;a&gt; &amp; &#65;&#x42; &mdash; &foo; & x</p>",
             "<a> & AB \xE2\x80\x94 &foo; & x\n"},
        Case{"byte-order mark, white space and upper-case doctype",
             "\xEF\xBB\xBF \n<!DOCTYPE HTML><p>x</p>", "x\n"},
        Case{"<br> breaks the line; comments and scripts left out",
             "<html><p>a<br>b<!-- <p>gone</p> --><script>if (a < b) x();</script>c</p>", "a\nbc\n"},
        Case{"markup inside a line is dropped, its words kept apart where spaced",
             "<html><p><b>bold</b> and <code>code</code>, <a href=\"#x\">link</a></p>",
             "bold and code, link\n"}),
    [](const testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

}  // namespace
