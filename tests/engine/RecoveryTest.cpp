// Sets split with PAR2 recovery files: what the split writes, the joins and
// repairs that rebuild lost or damaged pieces, and what stops them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "Engine.h"
#include "Sha256.h"
#include "TestSupport.h"

namespace kestrane {
namespace {

using test::FaultyFileSystem;
using test::ReadFile;
using test::RecordingMessages;
using test::ScratchDir;
using test::WriteFile;
using Names = std::vector<std::string>;

bool Has(const Names& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string LastText(const RecordingMessages& messages) {
  return messages.shown.empty() ? std::string() : messages.shown.back().text;
}

// The kinds of harm done to a set before its join.
enum class Harm { Delete, Flip, Truncate, Grow };

struct Hurt {
  std::string name;  // a file of the set
  Harm harm;
};

void Apply(const ScratchDir& dir, const Hurt& hurt) {
  const std::string path = dir / hurt.name;
  switch (hurt.harm) {
    case Harm::Delete:
      std::filesystem::remove(path);
      break;
    case Harm::Flip: {
      // An empty file gets a byte.
      std::string bytes = ReadFile(path);
      if (bytes.empty())
        bytes = "x";
      else
        bytes[bytes.size() / 2] = static_cast<char>(~bytes[bytes.size() / 2]);
      WriteFile(path, bytes);
      break;
    }
    case Harm::Truncate:
      std::filesystem::resize_file(path, std::filesystem::file_size(path) / 3);
      break;
    case Harm::Grow:
      WriteFile(path, ReadFile(path) + "x");
      break;
  }
}

struct SetForm {
  const char* what;
  bool numbered;
  bool byCount;
  int count;              // by count
  std::uint64_t size;     // by size
  int recovery, percent;  // what --recovery asks for
  bool manifest;
  const char* source;  // its name
  std::size_t bytes;
};

// The forms a protected set takes: ours and numbered, by count and by size
// (a short last piece), pieces' worth or a share, with a manifest or not.
const SetForm kForms[] = {
    {"ours, 5 pieces, 2 recovery", false, true, 5, 0, 2, 0, true, "data.bin", 50001},
    {"numbered, 6 pieces, 2 recovery", true, true, 6, 0, 2, 0, true, "movie.mkv", 60000},
    {"by size, short last piece", false, false, 0, 7000, 2, 0, true, "notes.txt", 30001},
    {"40% of 5 pieces", false, true, 5, 0, 0, 40, true, "share.dat", 5003},
    {"no manifest", false, true, 4, 0, 2, 0, false, "plain.doc", 4099},
    // Slices of a few bytes, fewer than the coding's threads.
    {"7 bytes in 5 pieces", false, true, 5, 0, 2, 0, true, "tiny.txt", 7},
    // Empty pieces, which PAR2 files leave out: the manifest tells them.
    {"3 bytes in 5 pieces, 4 empty", false, true, 5, 0, 2, 0, true, "few.txt", 3},
};

std::string Piece(const SetForm& form, int i) {
  const PathTriple triple = SplitPath(form.source);
  if (form.numbered) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", i + 1);
    return std::string(form.source) + "." + digits;
  }
  return triple.base + ".D" + (i < 10 ? "0" : "") + std::to_string(i);
}

std::string Index(const SetForm& form) {
  return (form.numbered ? std::string(form.source) : SplitPath(form.source).base) + ".par2";
}

int Split(const ScratchDir& dir, const SetForm& form, const std::string& bytes,
          RecordingMessages& messages, FileSystem& files) {
  WriteFile(dir / form.source, bytes);
  PieceSetEngine engine(files, messages);
  SplitRequest split;
  split.source = dir / form.source;
  split.numbered = form.numbered;
  split.byCount = form.byCount;
  split.count = form.count;
  split.sizeLimit = form.size;
  split.sizeText = std::to_string(form.size);
  split.recovery = form.recovery;
  split.recoveryPercent = form.percent;
  split.writeManifest = form.manifest;
  return engine.Split(split);
}

int Pieces(const SetForm& form, std::size_t bytes) {
  return form.byCount ? form.count : static_cast<int>((bytes + form.size - 1) / form.size);
}

// Up to N pieces lost or damaged, whichever they are, and the index too:
// the join gives the file back byte for byte, names what it rebuilt and
// leaves the set as it found it.
TEST(Recovery, JoinRebuildsUpToNPiecesWhicheverAreLost) {
  struct Damage {
    const char* what;
    std::function<std::vector<Hurt>(const SetForm&, int)> hurts;
    std::vector<int> rebuilt;  // pieces named rebuilt; -1 stands for the last
  };
  const std::vector<Damage> damages = {
      {"first gone",
       [](const SetForm& f, int) {
         return std::vector<Hurt>{{Piece(f, 0), Harm::Delete}};
       },
       {0}},
      {"last gone",
       [](const SetForm& f, int n) {
         return std::vector<Hurt>{{Piece(f, n - 1), Harm::Delete}};
       },
       {-1}},
      {"middle flipped",
       [](const SetForm& f, int) {
         return std::vector<Hurt>{{Piece(f, 1), Harm::Flip}};
       },
       {1}},
      {"middle truncated",
       [](const SetForm& f, int) {
         return std::vector<Hurt>{{Piece(f, 2), Harm::Truncate}};
       },
       {2}},
      {"middle grown",
       [](const SetForm& f, int) {
         return std::vector<Hurt>{{Piece(f, 1), Harm::Grow}};
       },
       {1}},
      {"first and last gone",
       [](const SetForm& f, int n) {
         return std::vector<Hurt>{{Piece(f, 0), Harm::Delete}, {Piece(f, n - 1), Harm::Delete}};
       },
       {0, -1}},
      {"one gone, one flipped",
       [](const SetForm& f, int) {
         return std::vector<Hurt>{{Piece(f, 1), Harm::Delete}, {Piece(f, 3), Harm::Flip}};
       },
       {1, 3}},
      {"index and a piece gone",
       [](const SetForm& f, int) {
         return std::vector<Hurt>{{Index(f), Harm::Delete}, {Piece(f, 2), Harm::Delete}};
       },
       {2}},
      {"nothing wrong", [](const SetForm&, int) { return std::vector<Hurt>{}; }, {}},
  };
  PosixFileSystem files;
  unsigned seed = 7;
  for (const SetForm& form : kForms) {
    for (const Damage& damage : damages) {
      const int count = Pieces(form, form.bytes);
      // A share of 40% of 5 pieces rebuilds two.
      SCOPED_TRACE(std::string(form.what) + ", " + damage.what);
      ScratchDir dir;
      const std::string bytes = test::RandomBytes(form.bytes, seed++);
      RecordingMessages messages;
      ASSERT_EQ(Split(dir, form, bytes, messages, files), 1)
          << testing::PrintToString(messages.shown);
      std::filesystem::rename(dir / form.source, dir / "original");
      const std::vector<Hurt> hurts = damage.hurts(form, count);
      // An empty piece can't be cut short.
      if (std::any_of(hurts.begin(), hurts.end(), [&](const Hurt& hurt) {
            return hurt.harm == Harm::Truncate && std::filesystem::file_size(dir / hurt.name) == 0;
          }))
        continue;
      for (const Hurt& hurt : hurts) Apply(dir, hurt);
      const Names before = dir.List();

      PieceSetEngine engine(files, messages);
      JoinRequest join;
      join.firstPiece = dir / Piece(form, 3);  // any piece names its set
      join.anyPiece = true;
      ASSERT_EQ(engine.Join(join), 1) << testing::PrintToString(messages.shown);
      EXPECT_EQ(ReadFile(dir / form.source), bytes);
      Names after = dir.List();
      after.erase(std::find(after.begin(), after.end(), form.source));
      EXPECT_EQ(after, before) << "the join leaves the set as it was, and no temporary";
      std::string line;
      for (int i : damage.rebuilt) {
        if (!line.empty()) line += "、";
        line += dir / Piece(form, i < 0 ? count - 1 : i);
      }
      const std::string notice = LastText(messages);
      if (line.empty())
        EXPECT_EQ(notice.find('\n'), std::string::npos) << notice;
      else
        EXPECT_NE(notice.find("\n（" + line + "を回復ファイルから修復しました。）"),
                  std::string::npos)
            << notice;
    }
  }
}

// More lost than the recovery files hold: the message names every missing
// or damaged piece and what is present and needed, and nothing is written.
TEST(Recovery, TooFewRecoverySlicesNameThePiecesAndWriteNothing) {
  struct Row {
    const char* what;
    std::vector<Hurt> hurts;
    std::string lost;  // as named
    const char* counts;
  };
  const Row rows[] = {
      {"three gone of two",
       {{"data.D00", Harm::Delete}, {"data.D02", Harm::Delete}, {"data.D04", Harm::Delete}},
       "data.D00、data.D02、data.D04",
       "96個必要ですが、65個"},
      // Each piece is 32 slices, and two pieces' worth of them are written,
      // and one for the info file.
      {"two gone, half the recovery gone",
       {{"data.D01", Harm::Delete},
        {"data.D03", Harm::Delete},
        {"data.vol31+32.par2", Harm::Delete}},
       "data.D01、data.D03",
       "64個必要ですが、33個"},
  };
  PosixFileSystem files;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    const std::string bytes = test::RandomBytes(50001, 3);
    RecordingMessages messages;
    ASSERT_EQ(Split(dir, kForms[0], bytes, messages, files), 1);
    std::filesystem::remove(dir / "data.bin");
    for (const Hurt& hurt : row.hurts) Apply(dir, hurt);
    const Names before = dir.List();
    PieceSetEngine engine(files, messages);
    JoinRequest join;
    join.firstPiece = dir / "data.D00";
    join.anyPiece = true;
    EXPECT_EQ(engine.Join(join), 0);
    std::string lost;
    for (std::size_t at = 0; at <= row.lost.size();) {
      const std::size_t end = std::min(row.lost.find("、", at), row.lost.size());
      if (!lost.empty()) lost += "、";
      lost += dir / row.lost.substr(at, end - at);
      at = end + std::string("、").size();
    }
    EXPECT_EQ(LastText(messages),
              lost + "がないか壊れています。\n回復ファイルで修復するには回復スライスが" +
                  row.counts + "しかありません。");
    EXPECT_EQ(dir.List(), before);
    EXPECT_EQ(engine.Repair(join), 0);
    EXPECT_EQ(dir.List(), before);
  }
}

// Reads that take their time, so that a coding runs long enough to be seen.
class SlowReads : public PosixFileSystem {
 public:
  std::error_code ReadAt(const File& file, std::uint64_t offset, void* buffer, std::size_t length,
                         std::size_t& got) override {
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(15));
    return PosixFileSystem::ReadAt(file, offset, buffer, length, got);
  }
  bool slow = false;
};

// Each span of progress: its total and the most reported of it.
class Spans : public ProgressSink {
 public:
  void Begin(std::uint64_t total) override { spans.push_back({total, 0}); }
  void Advance(std::uint64_t done) override {
    if (!spans.empty()) spans.back().second = std::max(spans.back().second, done);
  }
  void End() override {}
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
};

// Recovery slices coded after the copy (without a manifest the pieces are
// copied by the kernel, unseen), and a repair's checking and coding, show
// their progress, each its own span that never passes its total.
TEST(Recovery, CodingAfterTheCopyAndRepairShowTheirProgress) {
  SlowReads files;
  ScratchDir dir;
  RecordingMessages messages;
  Spans split;
  const std::size_t size = std::size_t{3} << 20;
  const SetForm& plain = kForms[4];  // no manifest
  WriteFile(dir / plain.source, test::RandomBytes(size, 5));
  {
    PieceSetEngine engine(files, messages);
    engine.SetProgress(&split);
    SplitRequest request;
    request.source = dir / plain.source;
    request.byCount = true;
    request.count = plain.count;
    request.recovery = plain.recovery;
    request.writeManifest = false;
    files.slow = true;
    ASSERT_EQ(engine.Split(request), 1) << testing::PrintToString(messages.shown);
    files.slow = false;
  }
  ASSERT_EQ(split.spans.size(), 2u);
  const std::size_t info = ReadFile(dir / "plain.ext").size();
  EXPECT_EQ(split.spans[1].first, size + info)
      << "the coding reads every piece and the info file once";
  EXPECT_GT(split.spans[1].second, 0u);
  EXPECT_LE(split.spans[1].second, size + info);

  std::filesystem::remove(dir / plain.source);
  Apply(dir, {Piece(plain, 1), Harm::Delete});
  Spans repair;
  PieceSetEngine engine(files, messages);
  engine.SetProgress(&repair);
  JoinRequest request;
  request.firstPiece = dir / Piece(plain, 0);
  files.slow = true;
  ASSERT_EQ(engine.Join(request), 1) << testing::PrintToString(messages.shown);
  files.slow = false;
  ASSERT_FALSE(repair.spans.empty());
  for (const auto& [total, most] : repair.spans) EXPECT_LE(most, total);
  EXPECT_TRUE(std::any_of(repair.spans.begin(), repair.spans.end(),
                          [](const auto& span) { return span.second > 0; }));
}

// repair rebuilds in place: the pieces as split, the manifest agreeing; and
// verify rebuilds what it finds FAILED.
TEST(Recovery, RepairAndVerifyRebuildInPlace) {
  PosixFileSystem files;
  for (const bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verify" : "repair");
    ScratchDir dir;
    RecordingMessages messages;
    ASSERT_EQ(Split(dir, kForms[0], test::RandomBytes(50001, 11), messages, files), 1);
    const std::string d1 = ReadFile(dir / "data.D01"), d4 = ReadFile(dir / "data.D04");
    const Names whole = dir.List();
    Apply(dir, {"data.D01", Harm::Delete});
    Apply(dir, {"data.D04", Harm::Flip});
    PieceSetEngine engine(files, messages);
    JoinRequest request;
    request.firstPiece = dir / "data.D02";
    request.anyPiece = true;
    std::vector<PieceSetEngine::PieceCheck> checks;
    ASSERT_EQ(verify ? engine.Verify(request, checks) : engine.Repair(request), 1)
        << testing::PrintToString(messages.shown);
    EXPECT_EQ(ReadFile(dir / "data.D01"), d1);
    EXPECT_EQ(ReadFile(dir / "data.D04"), d4);
    EXPECT_EQ(dir.List(), whole);
    if (verify) {
      ASSERT_EQ(checks.size(), 5u);
      EXPECT_FALSE(checks[1].ok);
      EXPECT_FALSE(checks[4].ok);
      EXPECT_TRUE(checks[0].ok && checks[2].ok && checks[3].ok);
    } else {
      EXPECT_EQ(LastText(messages), "分割ファイルを修復しました。（" + (dir / "data.D01") + "、" +
                                        (dir / "data.D04") + "）");
    }
    EXPECT_EQ(engine.Verify(request, checks), 1);
    EXPECT_EQ(engine.Repair(request), 1);
    EXPECT_EQ(LastText(messages), "修復の必要はありません。すべての分割ファイルが正常です。");
  }
}

// Standard output gets the joined bytes whole: a missing piece rebuilt
// first, a damaged one found before any of its bytes go out.
TEST(Recovery, JoinToStandardOutputRebuildsToo) {
  struct Row {
    const char* what;
    std::vector<Hurt> hurts;
  };
  const Row rows[] = {
      {"a piece gone", {{"data.D02", Harm::Delete}}},
      {"a piece flipped", {{"data.D03", Harm::Flip}}},
      {"one gone, one flipped", {{"data.D00", Harm::Delete}, {"data.D04", Harm::Flip}}},
  };
  PosixFileSystem files;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    RecordingMessages messages;
    const std::string bytes = test::RandomBytes(50001, 51);
    ASSERT_EQ(Split(dir, kForms[0], bytes, messages, files), 1);
    std::filesystem::remove(dir / "data.bin");
    for (const Hurt& hurt : row.hurts) Apply(dir, hurt);
    const Names before = dir.List();
    PieceSetEngine engine(files, messages);
    JoinRequest join;
    join.firstPiece = dir / "data.D01";
    join.anyPiece = true;
    std::string out;
    ASSERT_EQ(engine.JoinTo(join,
                            [&](const unsigned char* data, std::size_t length) {
                              out.append(reinterpret_cast<const char*>(data), length);
                              return true;
                            }),
              1)
        << testing::PrintToString(messages.shown);
    EXPECT_TRUE(out == bytes);
    EXPECT_EQ(dir.List(), before);
  }
}

// A join into another folder (-C) rebuilds there, so that a set on a
// medium nobody can write is repaired all the same; the set's folder is
// not written, nor is anything left beside the joined file.
TEST(Recovery, JoinElsewhereRebuildsWhereTheJoinedFileGoes) {
  PosixFileSystem plain;
  ScratchDir dir, out;
  RecordingMessages messages;
  const std::string bytes = test::RandomBytes(50001, 61);
  ASSERT_EQ(Split(dir, kForms[0], bytes, messages, plain), 1);
  std::filesystem::remove(dir / "data.bin");
  Apply(dir, {"data.D02", Harm::Delete});
  const Names before = dir.List();
  // No file can be made in the set's folder, as on a CD.
  struct ReadOnlySet : PosixFileSystem {
    std::error_code CreateTemporary(const Folder& in, const std::string& target, File& file,
                                    std::string& tempName) override {
      if (in.Path() == readOnly) return std::make_error_code(std::errc::read_only_file_system);
      return PosixFileSystem::CreateTemporary(in, target, file, tempName);
    }
    std::string readOnly;
  } files;
  files.readOnly = dir.Path();
  PieceSetEngine engine(files, messages);
  JoinRequest join;
  join.firstPiece = dir / "data.D00";
  EXPECT_EQ(engine.Join(join), 0);
  EXPECT_NE(LastText(messages).find("Read-only file system"), std::string::npos)
      << LastText(messages);
  join.outputDir = out.Path();
  ASSERT_EQ(engine.Join(join), 1) << testing::PrintToString(messages.shown);
  EXPECT_EQ(ReadFile(out / "data.bin"), bytes);
  EXPECT_EQ(out.List(), Names{"data.bin"});
  EXPECT_EQ(dir.List(), before);
}

// The PAR2 files are the set's: listed in its manifest, replaced by the
// next split with recovery, removed by one without and by join -d.
TEST(Recovery, PAR2FilesBelongToTheSet) {
  PosixFileSystem files;
  ScratchDir dir;
  RecordingMessages messages;
  ASSERT_EQ(Split(dir, kForms[0], test::RandomBytes(50001, 5), messages, files), 1);
  const Names names = dir.List();
  // Two pieces' worth of 32 slices each and the info file's, in volumes of
  // 1, 2, 4 … slices.
  const Names volumes{"data.vol00+01.par2", "data.vol01+02.par2", "data.vol03+04.par2",
                      "data.vol07+08.par2", "data.vol15+16.par2", "data.vol31+32.par2",
                      "data.vol63+02.par2"};
  for (const std::string& name : volumes) EXPECT_TRUE(Has(names, name)) << name;
  EXPECT_EQ(
      LastText(messages),
      "ファイルを分割しました。（拡張子D00～D04）\n（回復ファイルdata.par2ほかを作成しました。"
      "分割ファイル2本までの欠落・損傷を修復できます。）");
  // Each line as sha256sum -c reads it, the pieces first, each digest that
  // of its file (the recovery files' taken as they were written).
  const std::string manifest = ReadFile(dir / "data.sha256");
  std::vector<std::string> listed;
  for (std::size_t at = 0; at < manifest.size();) {
    const std::size_t end = manifest.find('\n', at);
    listed.push_back(manifest.substr(at + 66, end - at - 66));
    const std::string bytes = ReadFile(dir / listed.back());
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    EXPECT_EQ(manifest.substr(at, 64), hash.HexDigest()) << listed.back();
    at = end + 1;
  }
  Names expected{"data.D00", "data.D01", "data.D02", "data.D03", "data.D04", "data.par2"};
  expected.insert(expected.end(), volumes.begin(), volumes.end());
  EXPECT_EQ(listed, expected);

  // Three pieces' worth: other volumes, the older ones gone.
  SetForm three = kForms[0];
  three.recovery = 3;
  ASSERT_EQ(Split(dir, three, test::RandomBytes(50001, 6), messages, files), 1);
  Names now = dir.List();
  EXPECT_FALSE(Has(now, "data.vol63+02.par2"));
  EXPECT_TRUE(Has(now, "data.vol00+01.par2") && Has(now, "data.vol63+34.par2"))
      << testing::PrintToString(now);
  // Without recovery: none left.
  SetForm none = kForms[0];
  none.recovery = 0;
  ASSERT_EQ(Split(dir, none, test::RandomBytes(50001, 7), messages, files), 1);
  now = dir.List();
  for (const std::string& name : now) EXPECT_EQ(name.find(".par2"), std::string::npos) << name;

  ASSERT_EQ(Split(dir, kForms[0], test::RandomBytes(50001, 8), messages, files), 1);
  std::filesystem::remove(dir / "data.bin");
  PieceSetEngine engine(files, messages);
  JoinRequest join;
  join.firstPiece = dir / "data.D00";
  join.deleteSet = true;
  ASSERT_EQ(engine.Join(join), 1) << testing::PrintToString(messages.shown);
  EXPECT_EQ(dir.List(), Names{"data.bin"});
}

// What holds a PAR2 name decides: a file of someone else's, a link to one,
// a FIFO or a folder at a name the split writes stops it with nothing
// changed; one at a name it does not write stays.
TEST(Recovery, StrangersAtPAR2NamesAreLeftAlone) {
  struct Row {
    const char* what;
    const char* name;
    std::function<void(const ScratchDir&, const std::string&)> make;
    bool refused;
  };
  auto file = [](const ScratchDir& dir, const std::string& name) {
    WriteFile(dir / name, "someone's notes\n");
  };
  const Row rows[] = {
      {"a file at the index", "data.par2", file, true},
      {"a file at a volume", "data.vol31+32.par2", file, true},
      {"a link to someone's file", "data.par2",
       [](const ScratchDir& dir, const std::string& name) {
         WriteFile(dir / "elsewhere", "theirs");
         std::filesystem::create_symlink("elsewhere", dir / name);
       },
       true},
      {"a FIFO", "data.vol00+01.par2",
       [](const ScratchDir& dir, const std::string& name) {
         ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
       },
       true},
      {"a folder", "data.par2",
       [](const ScratchDir& dir, const std::string& name) {
         std::filesystem::create_directory(dir / name);
       },
       true},
      {"a file at a volume not written", "data.vol7+8.par2", file, false},
      {"a FIFO at a volume not written", "data.vol7+8.par2",
       [](const ScratchDir& dir, const std::string& name) {
         ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
       },
       false},
  };
  PosixFileSystem files;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    row.make(dir, row.name);
    const Names before = dir.List();
    RecordingMessages messages;
    const std::string bytes = test::RandomBytes(50001, 2);
    const int done = Split(dir, kForms[0], bytes, messages, files);
    EXPECT_EQ(done, row.refused ? 0 : 1) << testing::PrintToString(messages.shown);
    if (row.refused) {
      EXPECT_EQ(LastText(messages),
                (dir / row.name) + "は分割ファイルの回復ファイルではないため、上書きできません。");
      Names expected = before;
      expected.push_back("data.bin");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(dir.List(), expected);
    } else {
      EXPECT_TRUE(Has(dir.List(), row.name));
      // The join reads past it.
      std::filesystem::remove(dir / "data.bin");
      std::filesystem::remove(dir / "data.D02");
      PieceSetEngine engine(files, messages);
      JoinRequest join;
      join.firstPiece = dir / "data.D00";
      ASSERT_EQ(engine.Join(join), 1) << testing::PrintToString(messages.shown);
      EXPECT_EQ(ReadFile(dir / "data.bin"), bytes);
    }
    if (!std::filesystem::is_symlink(dir / row.name) &&
        std::filesystem::is_regular_file(dir / row.name)) {
      EXPECT_EQ(ReadFile(dir / row.name), "someone's notes\n");
    }
  }
  // The source itself may not hold the index's name.
  ScratchDir dir;
  WriteFile(dir / "data.par2", "x");
  RecordingMessages messages;
  PieceSetEngine engine(files, messages);
  SplitRequest split;
  split.source = dir / "data.par2";
  split.recovery = 1;
  EXPECT_EQ(engine.Split(split), 0);
  EXPECT_EQ(dir.List(), Names{"data.par2"});
}

// A split with recovery killed at any rename of its commit, over an older
// set with recovery: the next run finds the older set or the newer one,
// each whole, and it joins, rebuilding a lost piece.
TEST(Recovery, KilledSplitLeavesOneWholeSet) {
  bool sawOlder = false, sawNewer = false;
  // Past the last of the set's renames: its pieces, info, batch file and
  // manifest, the index and seven volumes.
  for (int kill = 1; kill <= 20; ++kill) {
    SCOPED_TRACE("killed at rename " + std::to_string(kill));
    ScratchDir dir;
    PosixFileSystem plain;
    RecordingMessages messages;
    const std::string older = test::RandomBytes(50001, 21), newer = test::RandomBytes(40003, 22);
    ASSERT_EQ(Split(dir, kForms[0], older, messages, plain), 1);
    WriteFile(dir / "data.bin", newer);
    const pid_t child = ::fork();
    if (child == 0) {
      FaultyFileSystem files;
      files.killAtRename = kill;
      RecordingMessages childMessages;
      PieceSetEngine engine(files, childMessages);
      SplitRequest split;
      split.source = dir / "data.bin";
      split.count = 5;
      split.recovery = 3;
      ::_exit(engine.Split(split) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 1) << "the split failed on its own";
    std::filesystem::rename(dir / "data.bin", dir / "source");
    std::filesystem::remove(dir / "data.D03");
    PieceSetEngine engine(plain, messages);
    JoinRequest join;
    join.firstPiece = dir / "data.D00";
    ASSERT_EQ(engine.Join(join), 1) << testing::PrintToString(messages.shown);
    const std::string joined = ReadFile(dir / "data.bin");
    EXPECT_TRUE(joined == older || joined == newer);
    (joined == older ? sawOlder : sawNewer) = true;
    for (const std::string& name : dir.List())
      EXPECT_EQ(name.find("kestrane-"), std::string::npos) << "a temporary left: " << name;
  }
  EXPECT_TRUE(sawOlder && sawNewer) << "kills both before and after the commit stood";
}

// A repair killed at any rename of its commit: the pieces are each as they
// were or rebuilt, never half-written, and the next run finishes the job.
TEST(Recovery, KilledRepairLeavesEachPieceWholeOrAsItWas) {
  bool sawBefore = false, sawAfter = false;
  for (int kill = 1; kill <= 6; ++kill) {
    SCOPED_TRACE("killed at rename " + std::to_string(kill));
    ScratchDir dir;
    PosixFileSystem plain;
    RecordingMessages messages;
    const std::string bytes = test::RandomBytes(50001, 41);
    ASSERT_EQ(Split(dir, kForms[0], bytes, messages, plain), 1);
    const std::string d1 = ReadFile(dir / "data.D01"), d3 = ReadFile(dir / "data.D03");
    Apply(dir, {"data.D01", Harm::Delete});
    Apply(dir, {"data.D03", Harm::Flip});
    const std::string flipped = ReadFile(dir / "data.D03");
    JoinRequest request;
    request.firstPiece = dir / "data.D00";
    const pid_t child = ::fork();
    if (child == 0) {
      FaultyFileSystem files;
      files.killAtRename = kill;
      RecordingMessages childMessages;
      PieceSetEngine engine(files, childMessages);
      ::_exit(engine.Repair(request) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 1) << "the repair failed on its own";
    // The next run rolls the commit back or finishes it first.
    std::filesystem::remove(dir / "data.bin");
    PieceSetEngine engine(plain, messages);
    ASSERT_EQ(engine.Join(request), 1) << testing::PrintToString(messages.shown);
    EXPECT_EQ(ReadFile(dir / "data.bin"), bytes);
    const bool repaired = std::filesystem::exists(dir / "data.D01");
    if (repaired) {
      EXPECT_EQ(ReadFile(dir / "data.D01"), d1);
      EXPECT_EQ(ReadFile(dir / "data.D03"), d3);
    } else {
      EXPECT_EQ(ReadFile(dir / "data.D03"), flipped);
    }
    (repaired ? sawAfter : sawBefore) = true;
    for (const std::string& name : dir.List())
      EXPECT_EQ(name.find("kestrane"), std::string::npos) << "left: " << name;
  }
  EXPECT_TRUE(sawBefore && sawAfter) << "kills both before and after the commit stood";
}

// A disk that fills while the recovery files are written: the split stops,
// and the older set is as it was.
TEST(Recovery, FailedRecoveryWriteLeavesTheOlderSet) {
  for (const char* name : {"data.par2", "data.vol31+32.par2"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    PosixFileSystem plain;
    RecordingMessages messages;
    ASSERT_EQ(Split(dir, kForms[0], test::RandomBytes(50001, 31), messages, plain), 1);
    const Names before = dir.List();
    const std::string d0 = ReadFile(dir / "data.D00");
    FaultyFileSystem files;
    files.failWrite = name;
    files.failError = ENOSPC;
    SetForm form = kForms[0];
    EXPECT_EQ(Split(dir, form, test::RandomBytes(50001, 32), messages, files), 0);
    EXPECT_NE(LastText(messages).find("回復ファイルが作成できません。"), std::string::npos)
        << LastText(messages);
    EXPECT_EQ(dir.List(), before);
    EXPECT_EQ(ReadFile(dir / "data.D00"), d0);
  }
}

}  // namespace
}  // namespace kestrane
