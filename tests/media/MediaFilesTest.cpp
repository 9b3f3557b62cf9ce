// The file services and the engine's commit on the medium of the run
// (Medium.h): what the medium answers about names and modes, and a split
// whose commit fails part-way where files can't be kept aside under a
// second name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Engine.h"
#include "FileSystem.h"
#include "Medium.h"
#include "PosixFileSystem.h"
#include "TestSupport.h"
#include "Texts.h"

namespace kestrane {
namespace {

using test::FaultyFileSystem;
using test::RecordingMessages;
using test::ScratchDir;
using test::Shown;
using test::Snapshot;
using test::TheMedium;
using test::WriteFile;

::testing::AssertionResult Succeeded(const std::error_code& error) {
  if (!error) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "failed with " << error.value() << " (" << error.message() << ")";
}

TEST(MediaFiles, NamesIgnoreCaseAsTheMediumDoes) {
  const auto& medium = TheMedium();
  struct Row {
    const char* what;
    std::vector<std::string> names;
    bool caseSensitiveMediaOnly = false;
  } rows[] = {
      {"an empty folder", {}},
      {"upper-case names", {"DATA.D00", "DATA.EXT"}},
      {"lower-case names", {"data.d00"}},
      {"names without letters", {"123", "_-~"}},
      {"names in both cases", {"data.d00", "DATA.D00"}, true},
  };
  for (const Row& row : rows) {
    if (row.caseSensitiveMediaOnly && medium.ignoresCase) continue;
    SCOPED_TRACE(std::string(row.what) + " on " + medium.kind);
    ScratchDir dir(medium.root);
    for (const std::string& name : row.names) WriteFile(dir / name, name);
    const auto before = Snapshot(dir.Path());
    PosixFileSystem files;
    Folder folder;
    ASSERT_TRUE(Succeeded(files.OpenFolder(dir.Path(), folder)));
    bool ignoresCase = !medium.ignoresCase;
    EXPECT_TRUE(Succeeded(files.NamesIgnoreCase(folder, ignoresCase)));
    EXPECT_EQ(ignoresCase, medium.ignoresCase);
    EXPECT_EQ(Snapshot(dir.Path()), before) << "the folder changed";
  }
}

// Only where a write past the end leaves a hole is a joined file written
// two pieces at a time; on FAT and exFAT the gap would be written with zeros
// first.
TEST(MediaFiles, HolesAreKeptWhereTheMediumKeepsThem) {
  const auto& medium = TheMedium();
  ScratchDir dir(medium.root);
  PosixFileSystem files;
  Folder folder;
  ASSERT_TRUE(Succeeded(files.OpenFolder(dir.Path(), folder)));
  File file;
  std::string name;
  ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, "joined", file, name)));
  bool keepsHoles = false;
  ASSERT_TRUE(Succeeded(files.KeepsHoles(file, keepsHoles)));
  if (medium.holes != test::Medium::Holes::Unknown) {
    EXPECT_EQ(keepsHoles, medium.holes == test::Medium::Holes::Kept) << medium.kind;
  }
  file = File();
  EXPECT_TRUE(Succeeded(files.Delete(folder, name)));
}

// A medium that holds no modes refuses fchmod (fusefat: ENOSYS) or ignores
// it; the permissions of a written file are then the medium's.
TEST(MediaFiles, PermissionsAreGivenOrLeftToTheMedium) {
  const auto& medium = TheMedium();
  SCOPED_TRACE(medium.kind);
  ScratchDir dir(medium.root);
  const mode_t umask = ::umask(022);
  ::umask(umask);
  PosixFileSystem files;
  Folder folder;
  ASSERT_TRUE(Succeeded(files.OpenFolder(dir.Path(), folder)));
  File file;
  std::string temp;
  ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, "p.D00", file, temp)));
  ASSERT_TRUE(Succeeded(files.WriteAll(file, "abc", 3)));
  EXPECT_TRUE(Succeeded(files.SetPermissions(file, 0640)));
  EXPECT_TRUE(Succeeded(file.Close()));
  EXPECT_EQ(test::ReadFile(dir / temp), "abc");
  if (medium.holdsModes) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / temp).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~umask);
  }
}

// Beside a file of the longest name the medium takes, its temporary and
// the name its older file is kept aside under fit, and are known for its
// own; a name one character longer gets no temporary.
TEST(MediaFiles, HiddenNamesFitBesideTheLongestNames) {
  const auto& medium = TheMedium();
  ScratchDir dir(medium.root);
  PosixFileSystem files;
  Folder folder;
  ASSERT_TRUE(Succeeded(files.OpenFolder(dir.Path(), folder)));
  for (const auto& [base, ext] : test::LongestNames()) {
    const std::string name = base + "." + ext;
    SCOPED_TRACE(std::to_string(name.size()) + " bytes on " + medium.kind);
    EXPECT_TRUE(Succeeded(files.NameFits(folder, name)));
    File file;
    std::string temp;
    ASSERT_TRUE(Succeeded(files.CreateTemporary(folder, name, file, temp)));
    EXPECT_TRUE(IsTemporaryOf(temp, name)) << temp;
    ASSERT_TRUE(Succeeded(files.WriteAll(file, "new", 3)));
    ASSERT_TRUE(Succeeded(file.Close()));
    ASSERT_TRUE(Succeeded(files.Rename(folder, temp, name)));
    EXPECT_EQ(test::ReadFile(dir / name), "new");
    // A second name where the medium has them; a move where it has not.
    std::string aside;
    if (medium.hardLinks) {
      ASSERT_TRUE(Succeeded(files.KeepAside(folder, name, aside)));
    } else {
      aside = files.FreshHiddenName(folder, name);
      ASSERT_TRUE(Succeeded(files.MoveAside(folder, name, aside)));
    }
    EXPECT_TRUE(IsTemporaryOf(aside, name)) << aside;
    EXPECT_EQ(test::ReadFile(dir / aside), "new");
    EXPECT_TRUE(Succeeded(files.Delete(folder, aside)));
    if (medium.hardLinks) {
      EXPECT_TRUE(Succeeded(files.Delete(folder, name)));
    }

    const std::string longer = name + (ext[0] == 'e' ? "e" : "え");
    EXPECT_EQ(files.NameFits(folder, longer).value(), ENAMETOOLONG);
    const std::error_code error = files.CreateTemporary(folder, longer, file, temp);
    EXPECT_EQ(error.value(), ENAMETOOLONG) << error.message();
    EXPECT_TRUE(Snapshot(dir.Path()).empty());
  }
}

// A split over an older set whose commit fails at one rename, and a join
// over an older joined file whose rename fails: everything that was there
// stays, with its bytes, also where nothing can be kept aside under a
// second name (no hard links on FAT and exFAT).
struct CommitRow {
  const char* name;
  bool join;
  const char* failRename;
};

void PrintTo(const CommitRow& row, std::ostream* out) { *out << row.name; }

// The first rename to `failRename` fails, as one rename of a commit can;
// the renames after it, those of the roll-back too, go through.
class OneRenameFails : public FaultyFileSystem {
 public:
  std::error_code Rename(const Folder& in, const std::string& from,
                         const std::string& to) override {
    const bool armed = !failRename.empty();
    const std::error_code error = FaultyFileSystem::Rename(in, from, to);
    if (armed && error) failRename.clear();
    return error;
  }
};

class MediaCommit : public ::testing::TestWithParam<CommitRow> {};

TEST_P(MediaCommit, LeavesEveryFileAsItWas) {
  const CommitRow& row = GetParam();
  const auto& medium = TheMedium();
  SCOPED_TRACE(medium.kind);
  ScratchDir dir(medium.root);
  ASSERT_TRUE(test::MakeSet(dir / "d.txt", test::RandomBytes(30000, 4), 3));
  test::WriteAnew(dir / "d.txt", row.join ? "an older joined file" : test::RandomBytes(40001, 5));
  // The medium is the one the row is about.
  WriteFile(dir / "linked", "x");
  const bool linked = ::link((dir / "linked").c_str(), (dir / "second name").c_str()) == 0;
  EXPECT_EQ(linked, medium.hardLinks) << std::strerror(errno);
  ::unlink((dir / "second name").c_str());
  ::unlink((dir / "linked").c_str());
  const auto before = Snapshot(dir.Path());

  OneRenameFails files;
  files.failRename = row.failRename;
  RecordingMessages messages;
  PieceSetEngine engine(files, messages);
  std::vector<Shown> expected;
  if (row.join) {
    JoinRequest join;
    join.firstPiece = dir / "d.D00";
    EXPECT_EQ(engine.Join(join), 0);
    expected = {{MessageKind::Error, dir / "d.txt" + text::kCannotWrite}};
  } else {
    SplitRequest split;
    split.source = dir / "d.txt";
    split.count = 3;
    EXPECT_EQ(engine.Split(split), 0);
    expected = {{MessageKind::Error, text::kCannotWrite}};
  }
  EXPECT_EQ(messages.shown, expected);

  const auto after = Snapshot(dir.Path());
  std::vector<std::string> namesBefore, namesAfter;
  for (const auto& [name, bytes] : before) namesBefore.push_back(name);
  for (const auto& [name, bytes] : after) namesAfter.push_back(name);
  EXPECT_EQ(namesAfter, namesBefore);
  for (const auto& [name, bytes] : before) {
    const auto it = after.find(name);
    if (it != after.end()) {
      EXPECT_TRUE(it->second == bytes) << name << " changed";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Renames, MediaCommit,
                         ::testing::Values(CommitRow{"SplitFirstPieceRenameFails", false, "d.D00"},
                                           CommitRow{"SplitLastPieceRenameFails", false, "d.D02"},
                                           CommitRow{"SplitManifestRenameFails", false, "d.sha256"},
                                           CommitRow{"SplitBatchRenameFails", false, "d.bat"},
                                           CommitRow{"SplitInfoRenameFails", false, "d.ext"},
                                           CommitRow{"JoinRenameFails", true, "d.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane
