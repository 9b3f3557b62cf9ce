// What the help viewer is given for a help file: its text, or the message
// saying why it can't be shown.
#include <gtest/gtest.h>

#include <string>

#include "Messages.h"
#include "PieceSet.h"
#include "WindowTestSupport.h"
#include "kestrane/window/HelpFile.h"
#include "kestrane/window/WindowTexts.h"

namespace kestrane::test {
namespace {

// Each case prepares one name in its own scratch folder, reads it, and checks text and error
// together. A file that is shown must come with an empty error, and a refused one with empty text,
// so half-read content can't slip through beside a message.
TEST(HelpFile, TextIsShownAndAnythingElseIsRefusedWithTheViewersMessage) {
  enum Setup { Content, Missing, Folder };
  struct Case {
    const char* what;
    Setup setup;
    std::string content;
    std::string text;     // shown; or
    const char* message;  // the message naming the file
  };
  // The NUL case passes its length of 6, since building the string from the bare literal would
  // stop at the first NUL and leave three bytes. The malformed cases each break a different UTF-8
  // rule: ED A0 80 would come out as U+D800, and F4 90 80 80 as 0x110000, one past the last code
  // point.
  const Case cases[] = {
      {"plain text", Content, "ヘルプの本文です。\n", "ヘルプの本文です。\n", nullptr},
      {"simple HTML is text too", Content, "<html><p>本文</p></html>", "<html><p>本文</p></html>",
       nullptr},
      {"an empty file", Content, "", "", nullptr},
      {"a byte-order mark is dropped", Content, "\xEF\xBB\xBFtext", "text", nullptr},
      {"missing", Missing, "", "", text::kHelpMissing},
      {"a folder of that name", Folder, "", "", text::kHelpUnreadable},
      {"a NUL byte", Content, std::string("?_\x03\x00\x10\x00", 6), "", text::kHelpNotText},
      {"a byte that starts no UTF-8 character", Content, "ok \xFF", "", text::kHelpNotText},
      {"an overlong form", Content, "\xC0\xAF", "", text::kHelpNotText},
      {"a surrogate", Content, "\xED\xA0\x80", "", text::kHelpNotText},
      {"a character cut off at the end", Content, "ヘ\xE3\x83", "", text::kHelpNotText},
      {"past U+10FFFF", Content, "\xF4\x90\x80\x80", "", text::kHelpNotText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir;
    const std::string path = dir.Path("Kestrane.hlp");
    // The Missing setup matches neither condition, so the path then names nothing at all.
    if (c.setup == Content) dir.Write("Kestrane.hlp", c.content);
    if (c.setup == Folder) std::filesystem::create_directory(path);
    PlatformFileSystem files;
    const window::HelpFile help = window::ReadHelpFile(files, path);
    EXPECT_EQ(help.text, c.text);
    // A null message stands for success and expects an empty error. Otherwise the full path is
    // filled into the message.
    EXPECT_EQ(help.error, c.message ? Format(c.message, path) : "");
  }
}

// Relative to the current directory, as the help path is when the program
// does not know its data folder.
TEST(HelpFile, ARelativePathIsReadFromTheCurrentDirectory) {
  ScratchFolder dir;
  std::filesystem::create_directory(dir.Path("docs"));
  dir.Write((std::filesystem::path("docs") / "Kestrane.hlp").string(), "ここのヘルプ");
  // The current directory belongs to the whole process, so it is kept here and put back before the
  // checks; a failing check then can't leave later tests in another directory.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path(""));
  PlatformFileSystem files;
  const std::string sep(1, kSeparator);
  const window::HelpFile inFolder = window::ReadHelpFile(files, "docs" + sep + "Kestrane.hlp");
  std::filesystem::current_path(dir.Path("docs"));
  // A bare name has no folder part, so this read covers a path without any separator in it.
  const window::HelpFile bare = window::ReadHelpFile(files, "Kestrane.hlp");
  std::filesystem::current_path(before);
  EXPECT_EQ(inFolder.error, "");
  EXPECT_EQ(inFolder.text, "ここのヘルプ");
  EXPECT_EQ(bare.text, "ここのヘルプ");
}

// The limit itself is allowed: one byte more is refused with the same message as a folder, while a
// file of exactly that size is read in full.
TEST(HelpFile, OneLargerThanAHelpFileCanBeIsRefused) {
  ScratchFolder dir;
  PlatformFileSystem files;
  dir.Write("big.hlp", std::string(window::kLargestHelpFile + 1, 'a'));
  EXPECT_EQ(window::ReadHelpFile(files, dir.Path("big.hlp")).error,
            Format(text::kHelpUnreadable, dir.Path("big.hlp")));
  dir.Write("most.hlp", std::string(window::kLargestHelpFile, 'a'));
  EXPECT_EQ(window::ReadHelpFile(files, dir.Path("most.hlp")).text.size(),
            window::kLargestHelpFile);
}

}  // namespace
}  // namespace kestrane::test
