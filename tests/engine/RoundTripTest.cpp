/*
 * Runs a split and then a join for a grid of names, sizes and modes on the real file system. Each
 * combination gets its own scratch folder and engine, so no state passes between them. The source
 * is renamed aside in between, so the join has to create the file from the pieces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Engine.h"
#include "TestSupport.h"

namespace kestrane {
namespace {

using test::ReadFile;
using test::RecordingMessages;
using test::ScratchDir;
using test::WriteFile;

struct Mode {
  const char* what;
  bool byCount;
  const char* count;
  // Index into kSizePresets. It is looked up in the count modes too, so it must be a valid index
  // there as well.
  int preset;
};

// Every source the split accepts comes back byte for byte from the join.
TEST(RoundTrip, SplitThenJoinGivesTheSourceBack) {
  const char* names[] = {"plain.doc",     "README",   "a.tar.gz",
                         "my report.txt", ".profile", "報告書.データ"};
  // 0, 1 and 5 are smaller than some of the counts, which makes empty pieces; 1440001 is one byte
  // over the first preset's limit.
  const std::size_t sizes[] = {0, 1, 5, 1440000, 1440001, 4093, 77777};
  const Mode modes[] = {{"count 2", true, "2", 0},   {"count 7", true, "7", 0},
                        {"count 99", true, "99", 0}, {"1.44MB", false, "", 0},
                        {"1.25MB", false, "", 1},    {"720KB", false, "", 2},
                        {"640KB", false, "", 3}};
  PosixFileSystem files;
  unsigned seed = 1;
  for (const char* name : names) {
    for (std::size_t size : sizes) {
      for (const Mode& mode : modes) {
        const SizePreset& preset = kSizePresets[mode.preset];
        if (!mode.byCount && size <= preset.limit) continue;  // not split: a warning
        SCOPED_TRACE(std::string(name) + ", " + std::to_string(size) + " bytes, " + mode.what);
        ScratchDir dir;
        const std::string source = test::RandomBytes(size, seed++);
        WriteFile(dir / name, source);
        RecordingMessages messages;
        PieceSetEngine engine(files, messages);
        SplitRequest split;
        split.source = dir / name;
        split.byCount = mode.byCount;
        split.count = ParseLong(mode.count);
        split.sizeLimit = preset.limit;
        split.sizeText = preset.text;
        ASSERT_EQ(engine.Split(split), 1);
        std::filesystem::rename(dir / name, dir / "original");

        JoinRequest join;
        join.firstPiece = SplitPath(dir / name).PieceName(0);
        // The join removes the set, so just the two names below may be left.
        join.deleteSet = true;
        ASSERT_EQ(engine.Join(join), 1);
        EXPECT_EQ(ReadFile(dir / name), source);
        std::vector<std::string> left{name, "original"};
        std::sort(left.begin(), left.end());
        EXPECT_EQ(dir.List(), left);
      }
    }
  }
}

}  // namespace
}  // namespace kestrane
