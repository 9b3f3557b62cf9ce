// Hidden names of Windows names, which are bytes of the ANSI code page:
// shortened between whole characters, the double-byte ones of code page 932
// too, and the temporaries of the longest names a volume takes.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "Win32FileSystem.h"
#include "WindowsTestSupport.h"

namespace kestrane {
namespace {

using test::JapaneseCodePage;
using test::kOk;
using test::Win32Error;

std::string Times(const std::string& text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// Where each character of an ANSI name starts, and its end, as the system
// steps through it.
std::vector<std::size_t> CharacterStarts(const std::string& name) {
  std::vector<std::size_t> starts;
  const char* at = name.c_str();
  const char* const end = at + name.size();
  while (at < end) {
    starts.push_back(static_cast<std::size_t>(at - name.c_str()));
    const char* next = ::CharNextExA(CP_ACP, at, 0);
    at = next > at ? next : at + 1;
  }
  starts.push_back(name.size());
  return starts;
}

bool StartsACharacter(const std::vector<std::size_t>& starts, std::size_t at) {
  return std::find(starts.begin(), starts.end(), at) != starts.end();
}

struct NameRow {
  const char* what;
  std::string name;
  bool needs932;
};

// Kept of the name: its own start and end, each cut between characters.
TEST(Win32HiddenName, ShortensBetweenWholeCharacters) {
  const std::string lock = ".kestrane.lock";
  const NameRow rows[] = {
      {"ASCII", Times("a", 251), false},
      // ソ is 83 5C, × 81 7E: second bytes that read as '\' and '~' alone.
      {"double-byte, a separator second", Times("\x83\x5c", 125) + "x.D00", true},
      {"double-byte, a tilde second", Times("a", 1) + Times("\x81\x7e", 125), true},
      {"hiragana one byte off", Times("x", 1) + Times("\x82\xa0", 126), true},
      // ｱ: a single byte of code page 932.
      {"half-width katakana", Times("\xb1", 252), true},
  };
  for (const NameRow& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.needs932 && !JapaneseCodePage()) continue;
    const std::vector<std::size_t> starts = CharacterStarts(row.name);
    for (std::size_t room = 1 + lock.size() + 9; room <= kNameRoom; ++room) {
      SCOPED_TRACE("in " + std::to_string(room) + " bytes");
      const std::string hidden = HiddenName(row.name, lock, room);
      ASSERT_FALSE(hidden.empty());
      EXPECT_LE(hidden.size(), room);
      ASSERT_EQ(hidden.compare(hidden.size() - lock.size(), lock.size(), lock), 0);
      const std::string stem = hidden.substr(1, hidden.size() - 1 - lock.size());
      bool found = false;
      for (std::size_t at = stem.find('~'); at != std::string::npos && !found;
           at = stem.find('~', at + 1)) {
        if (stem.size() < at + 9) break;
        const std::size_t end = stem.size() - at - 9;
        found = row.name.compare(0, at, stem, 0, at) == 0 &&
                row.name.compare(row.name.size() - end, end, stem, at + 9, end) == 0 &&
                StartsACharacter(starts, at) && StartsACharacter(starts, row.name.size() - end);
      }
      EXPECT_TRUE(found) << "no start and end of whole characters around the checksum";
    }
  }
}

// A folder at the root of C:, so that a path of a name as long as the
// volume takes, or nearly, stays within MAX_PATH, which the ANSI calls are
// held to.
class Win32HiddenNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char id[16];
    std::snprintf(id, sizeof id, "%lx", static_cast<unsigned long>(::GetCurrentProcessId()));
    dir_ = std::string("C:\\k") + id;
    ASSERT_TRUE(::CreateDirectoryA(dir_.c_str(), nullptr)) << dir_;
    ASSERT_EQ(files_.OpenFolder(dir_, folder_), kOk) << dir_;
  }
  void TearDown() override {
    folder_.Close();
    EXPECT_TRUE(::RemoveDirectoryA(dir_.c_str())) << dir_ << " is left, or not empty";
  }

  // The most characters of a name in the folder: MAX_PATH, less the
  // folder's path, a backslash and the terminating null.
  std::size_t Longest() const {
    return std::min<std::size_t>(kNameRoom, MAX_PATH - dir_.size() - 2);
  }
  std::string Read(const std::string& name) {
    File file;
    FileInfo info;
    if (files_.OpenRead(folder_, name, file, &info) != kOk) return "(none)";
    std::string bytes(static_cast<std::size_t>(info.size), '\0');
    std::size_t got = 0;
    if (files_.ReadAt(file, 0, bytes.data(), bytes.size(), got) != kOk) return "(unreadable)";
    bytes.resize(got);
    return bytes;
  }
  bool Hidden(const std::string& name) {
    const DWORD attributes = ::GetFileAttributesA(Win32FileSystem::PathIn(folder_, name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  }

  std::string dir_;
  Win32FileSystem files_;
  Folder folder_;
};

// A name about as long as the volume takes (255 UTF-16 units, as far as
// MAX_PATH leaves room): its temporary and the names its older file is kept
// aside under fit, are known for its own, and the temporary takes its place.
TEST_F(Win32HiddenNameTest, TemporariesOfTheLongestNamesFit) {
  const std::size_t longest = Longest();
  ASSERT_GT(longest, 240u) << dir_;
  const std::string name = Times("a", longest - 55) + "." + Times("e", 54);
  File file;
  std::string temp;
  ASSERT_EQ(files_.CreateTemporary(folder_, name, file, temp), kOk);
  EXPECT_LE(temp.size(), files_.NameRoom(folder_));
  EXPECT_LE(temp.size(), name.size()) << "a path no longer than the file's";
  EXPECT_TRUE(IsTemporaryOf(temp, name)) << temp;
  EXPECT_TRUE(Hidden(temp));
  ASSERT_EQ(files_.WriteAll(file, "new", 3), kOk);
  ASSERT_EQ(file.Close(), kOk);
  ASSERT_EQ(files_.Rename(folder_, temp, name), kOk);
  EXPECT_EQ(Read(name), "new");
  EXPECT_FALSE(Hidden(name));

  std::string aside;
  if (files_.KeepAside(folder_, name, aside) == kOk) {
    EXPECT_TRUE(IsTemporaryOf(aside, name)) << aside;
    EXPECT_EQ(files_.Delete(folder_, aside), kOk);
  }
  aside = files_.FreshHiddenName(folder_, name);
  EXPECT_TRUE(IsTemporaryOf(aside, name)) << aside;
  ASSERT_EQ(files_.MoveAside(folder_, name, aside), kOk);
  EXPECT_EQ(Read(aside), "new");
  EXPECT_EQ(files_.Delete(folder_, aside), kOk);
}

// The volume counts a name in UTF-16 units, not in its bytes of the ANSI
// code page; one it can't take gets no temporary.
TEST_F(Win32HiddenNameTest, NamesFitByTheirCharacters) {
  const NameRow fit[] = {
      {"255 ASCII characters", Times("a", 255), false},
      // あ: 255 characters in 510 bytes.
      {"255 double-byte characters", Times("\x82\xa0", 255), true},
  };
  const NameRow tooLong[] = {
      {"256 ASCII characters", Times("a", 256), false},
      {"256 double-byte characters", Times("\x82\xa0", 256), true},
  };
  for (const NameRow& row : fit) {
    if (row.needs932 && !JapaneseCodePage()) continue;
    EXPECT_EQ(files_.NameFits(folder_, row.name), kOk) << row.what;
  }
  for (const NameRow& row : tooLong) {
    SCOPED_TRACE(row.what);
    if (row.needs932 && !JapaneseCodePage()) continue;
    EXPECT_EQ(files_.NameFits(folder_, row.name), Win32Error(ERROR_FILENAME_EXCED_RANGE));
    File file;
    std::string temp = "unchanged";
    EXPECT_EQ(files_.CreateTemporary(folder_, row.name, file, temp),
              Win32Error(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_FALSE(file);
    EXPECT_EQ(temp, "");
  }
}

}  // namespace
}  // namespace kestrane
