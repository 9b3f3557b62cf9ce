// Writing a PAR2 set and repairing the files from it, on small sets in a
// scratch folder: files lost, damaged, cut short or grown, recovery files
// damaged, too little recovery, and bad options.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Par2.h"
#include "PosixFileSystem.h"
#include "TestSupport.h"

namespace kestrane::par2 {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// A set of pieces in a scratch folder and the PAR2 files made for it.
class Recovery : public ::testing::Test {
 protected:
  void MakePieces(const std::vector<std::size_t>& sizes) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      names_.push_back("data.D0" + std::to_string(i));
      contents_.push_back(RandomBytes(sizes[i], static_cast<unsigned>(i + 1)));
      WriteFile(dir_ / names_.back(), contents_.back());
    }
  }

  Outcome Create(const CreateOptions& options) {
    Folder folder;
    EXPECT_FALSE(files_.OpenFolder(dir_.Path(), folder));
    std::vector<File> opened(names_.size());
    std::vector<CreateInput> inputs;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      EXPECT_FALSE(files_.OpenRead(folder, names_[i], opened[i]));
      inputs.push_back({&opened[i], names_[i], contents_[i].size()});
    }
    TemporaryOutputs outputs(files_, folder);
    Outcome outcome = par2::Create(files_, inputs, "data", options, outputs);
    std::string failed;
    if (outcome) {
      EXPECT_FALSE(outputs.Commit(failed)) << failed;
    }
    return outcome;
  }

  Outcome Check(SetCheck& set) {
    Folder folder;
    EXPECT_FALSE(files_.OpenFolder(dir_.Path(), folder));
    return par2::Check(files_, folder, "data.par2", {}, set);
  }

  // Checks and repairs; the outcome of the repair (or of the check).
  Outcome Repair(SetCheck& set) { return RepairOn(set, 0); }
  // The same on `threads` threads (0: the default).
  Outcome RepairOn(SetCheck& set, unsigned threads) {
    Folder folder;
    EXPECT_FALSE(files_.OpenFolder(dir_.Path(), folder));
    CheckOptions options;
    options.threads = threads;
    Outcome outcome = par2::Check(files_, folder, "data.par2", options, set);
    if (!outcome) return outcome;
    TemporaryOutputs outputs(files_, folder);
    outcome = par2::Repair(files_, folder, set, options, outputs);
    std::string failed;
    if (outcome) {
      EXPECT_FALSE(outputs.Commit(failed)) << failed;
    }
    return outcome;
  }

  void ExpectPiecesWhole() {
    for (std::size_t i = 0; i < names_.size(); ++i)
      EXPECT_TRUE(ReadFile(dir_ / names_[i]) == contents_[i]) << names_[i] << " differs";
  }

  std::string Par2Bytes() {
    std::string all;
    for (const auto& name : dir_.List())
      if (name.ends_with(".par2")) all += name + ":" + ReadFile(dir_ / name);
    return all;
  }

  PosixFileSystem files_;
  ScratchDir dir_;
  std::vector<std::string> names_;
  std::vector<std::string> contents_;
};

// What happens to the set before the repair.
struct Harm {
  enum Kind { Delete, Overwrite, Truncate, Append } kind;
  std::size_t piece;
  std::size_t at = 0;      // Overwrite, Truncate: where
  std::size_t length = 0;  // Overwrite, Append: how many bytes
};

struct RepairCase {
  const char* name;
  std::vector<std::size_t> sizes;
  std::uint64_t sliceSize;
  std::uint32_t recovery;
  std::vector<Harm> harms;
  std::uint64_t lostSlices;
};

std::ostream& operator<<(std::ostream& out, const RepairCase& c) { return out << c.name; }

class Repairs : public Recovery, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(Repairs, RebuildEveryByte) {
  const RepairCase& c = GetParam();
  MakePieces(c.sizes);
  CreateOptions options;
  options.sliceSize = c.sliceSize;
  options.recoverySlices = c.recovery;
  ASSERT_TRUE(Create(options));
  for (const Harm& harm : c.harms) {
    const std::string path = dir_ / names_[harm.piece];
    std::string bytes = ReadFile(path);
    switch (harm.kind) {
      case Harm::Delete:
        std::filesystem::remove(path);
        continue;
      case Harm::Overwrite:
        for (std::size_t i = harm.at; i < harm.at + harm.length; ++i) bytes[i] ^= 0x5a;
        break;
      case Harm::Truncate:
        bytes.resize(harm.at);
        break;
      case Harm::Append:
        bytes += std::string(harm.length, 'x');
        break;
    }
    WriteFile(path, bytes);
  }
  SetCheck set;
  Outcome outcome = Repair(set);
  ASSERT_TRUE(outcome) << Describe(outcome, files_);
  EXPECT_EQ(set.MissingSlices(), c.lostSlices);
  ExpectPiecesWhole();
  SetCheck after;
  ASSERT_TRUE(Check(after));
  EXPECT_TRUE(after.Complete());
  for (const auto& file : after.files)
    EXPECT_EQ(file.status, FileStatus::Complete) << file.entry.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Repairs,
    ::testing::Values(
        RepairCase{"one_piece_lost_of_ten",
                   std::vector<std::size_t>(10, 4000),
                   4000,
                   1,
                   {{Harm::Delete, 3}},
                   1},
        RepairCase{"three_pieces_lost_of_ten",
                   std::vector<std::size_t>(10, 4000),
                   4000,
                   3,
                   {{Harm::Delete, 0}, {Harm::Delete, 5}, {Harm::Delete, 9}},
                   3},
        RepairCase{"every_piece_lost",
                   {4000, 4000, 3999},
                   4000,
                   3,
                   {{Harm::Delete, 0}, {Harm::Delete, 1}, {Harm::Delete, 2}},
                   3},
        RepairCase{"short_last_piece_lost", {4000, 4000, 1234}, 4000, 1, {{Harm::Delete, 2}}, 1},
        RepairCase{"bytes_damaged_in_two_slices",
                   {20000, 20000},
                   4096,
                   2,
                   {{Harm::Overwrite, 0, 4090, 10}},
                   2},
        RepairCase{"damage_and_loss_together",
                   {20000, 20000, 20000},
                   4096,
                   8,
                   {{Harm::Overwrite, 1, 0, 1}, {Harm::Delete, 2}, {Harm::Overwrite, 0, 19999, 1}},
                   7},
        RepairCase{"cut_short", {10000, 10000}, 1000, 4, {{Harm::Truncate, 1, 6500}}, 4},
        RepairCase{"grown_at_the_end", {10000, 10002}, 1000, 1, {{Harm::Append, 1, 17}}, 0},
        RepairCase{"more_recovery_than_lost",
                   std::vector<std::size_t>(4, 3000),
                   1024,
                   12,
                   {{Harm::Delete, 1}},
                   3},
        RepairCase{
            "slices_larger_than_the_pieces", {100, 200, 300}, 4096, 1, {{Harm::Delete, 1}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Recovery, TooFewRecoverySlicesSayHowManyAndChangeNothing) {
  MakePieces(std::vector<std::size_t>(5, 8192));
  CreateOptions options;
  options.sliceSize = 4096;
  options.recoverySlices = 3;
  ASSERT_TRUE(Create(options));
  std::filesystem::remove(dir_ / names_[1]);
  std::filesystem::remove(dir_ / names_[4]);
  const std::vector<std::string> before = dir_.List();
  SetCheck set;
  Outcome outcome = Repair(set);
  EXPECT_EQ(outcome.problem, Problem::NotEnough);
  EXPECT_EQ(set.MissingSlices(), 4u);
  EXPECT_EQ(set.recovery.size(), 3u);
  EXPECT_FALSE(set.Repairable());
  const std::vector<std::string> lines = Describe(set);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], names_[1] + "が見つかりません。");
  EXPECT_EQ(lines[1], names_[4] + "が見つかりません。");
  EXPECT_EQ(
      lines[2],
      "失われたスライス4個に対し、回復スライスは3個しかありません。修復にはあと1個必要です。");
  EXPECT_EQ(dir_.List(), before);
}

TEST_F(Recovery, DamagedRecoveryFilesLeaveTheOthersToRepairWith) {
  MakePieces({9000, 9000, 9000});
  CreateOptions options;
  options.sliceSize = 3000;
  options.recoverySlices = 7;  // vol0+1, vol1+2, vol3+4
  ASSERT_TRUE(Create(options));
  // The index lost, one volume's slice damaged: its packet no longer counts.
  std::filesystem::remove(dir_ / "data.par2");
  std::string volume = ReadFile(dir_ / "data.vol3+4.par2");
  volume[100] ^= 1;
  WriteFile(dir_ / "data.vol3+4.par2", volume);
  std::filesystem::remove(dir_ / names_[0]);
  std::filesystem::remove(dir_ / names_[2]);
  SetCheck set;
  Outcome outcome = Repair(set);
  ASSERT_TRUE(outcome) << Describe(outcome, files_);
  EXPECT_EQ(set.recovery.size(), 6u);
  EXPECT_EQ(set.MissingSlices(), 6u);
  ExpectPiecesWhole();
}

// The coding shares each stripe out between its threads: whatever their
// count, and whatever stripe the memory allows, every byte of every slice
// is coded, and the files are those of one thread. Slice sizes that no
// thread count divides into whole 64-byte runs are the ones that show it.
TEST_F(Recovery, TheSameBytesWhateverTheThreadsAndMemory) {
  MakePieces({4099, 4096, 1030});
  const struct {
    std::uint64_t sliceSize;
    std::size_t memory;  // 0: the default
  } rows[] = {
      {1028, 0}, {1364, 0}, {4100, 0}, {8192, 0}, {1028, 3 * 64}, {4100, 3 * 64 + 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sliceSize);
    CreateOptions options;
    options.sliceSize = row.sliceSize;
    options.recoverySlices = 3;
    options.threads = 1;
    ASSERT_TRUE(Create(options));
    const std::string one = Par2Bytes();
    for (const unsigned threads : {2u, 3u, 5u, 7u, 8u, 13u, 16u}) {
      SCOPED_TRACE(threads);
      options.threads = threads;
      if (row.memory) options.memory = row.memory;
      ASSERT_TRUE(Create(options));
      EXPECT_TRUE(Par2Bytes() == one);
      // And a repair on as many threads rebuilds what the set lost.
      std::filesystem::remove(dir_ / names_[2]);
      SetCheck set;
      Outcome outcome = RepairOn(set, threads);
      ASSERT_TRUE(outcome) << Describe(outcome, files_);
      ExpectPiecesWhole();
    }
  }
}

// Create takes each file's checksums itself, several files side by side
// on a thread where slices are a multiple of 64 bytes, one by one
// otherwise: files empty, shorter than a block, a block and a byte off,
// one slice or many, a short last slice, more files than go side by side.
// The check finds every file whole, and the set is the same bytes on any
// number of threads.
TEST_F(Recovery, ChecksumsOfFilesOfAnyLengthOnAnyNumberOfThreads) {
  MakePieces({50000, 8192, 12001, 0, 40001, 3, 63, 64, 65, 4096 * 3});
  for (const std::uint64_t sliceSize : {64u, 4096u, 4100u, 8192u, 50000u, 65536u}) {
    SCOPED_TRACE(sliceSize);
    std::string first;
    for (const unsigned threads : {1u, 2u, 3u, 7u}) {
      SCOPED_TRACE(threads);
      CreateOptions options;
      options.sliceSize = sliceSize;
      options.recoverySlices = 3;
      options.firstExponent = 2;
      options.threads = threads;
      ASSERT_TRUE(Create(options));
      if (first.empty()) first = Par2Bytes();
      EXPECT_TRUE(Par2Bytes() == first);
      SetCheck set;
      ASSERT_TRUE(Check(set));
      ASSERT_TRUE(set.Complete());
      for (const auto& file : set.files)
        EXPECT_EQ(file.status, FileStatus::Complete) << file.entry.name;
    }
  }
}

TEST(Volumes, NamedAndSizedAsPar2cmdlineNamesThem) {
  // par2cmdline 0.8.1's names for these counts.
  const std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::string>>>
      cases{
          {{0, 1}, {"b.vol0+1.par2"}},
          {{0, 2}, {"b.vol0+1.par2", "b.vol1+1.par2"}},
          {{0, 9}, {"b.vol0+1.par2", "b.vol1+2.par2", "b.vol3+4.par2", "b.vol7+2.par2"}},
          {{0, 10}, {"b.vol00+1.par2", "b.vol01+2.par2", "b.vol03+4.par2", "b.vol07+3.par2"}},
          {{0, 100},
           {"b.vol000+01.par2", "b.vol001+02.par2", "b.vol003+04.par2", "b.vol007+08.par2",
            "b.vol015+16.par2", "b.vol031+32.par2", "b.vol063+37.par2"}},
          {{95, 20},
           {"b.vol095+1.par2", "b.vol096+2.par2", "b.vol098+4.par2", "b.vol102+8.par2",
            "b.vol110+5.par2"}},
      };
  for (const auto& [range, names] : cases) {
    std::vector<std::string> got;
    for (const Volume& volume : PlanVolumes("b", range.first, range.second))
      got.push_back(volume.name);
    EXPECT_EQ(got, names) << "from " << range.first << ", " << range.second << " slices";
  }
}

TEST_F(Recovery, BadOptionsWriteNothing) {
  MakePieces({1000, 1000});
  struct Bad {
    std::uint64_t sliceSize;
    std::uint32_t first, recovery;
  };
  for (const Bad& bad : {Bad{0, 0, 1}, Bad{1002, 0, 1}, Bad{4, 65000, 600}}) {
    CreateOptions options;
    options.sliceSize = bad.sliceSize;
    options.firstExponent = bad.first;
    options.recoverySlices = bad.recovery;
    EXPECT_EQ(Create(options).problem, Problem::BadOptions) << bad.sliceSize << ", " << bad.first;
    EXPECT_EQ(dir_.List(), (std::vector<std::string>{"data.D00", "data.D01"}));
  }
  // The same name twice.
  Folder folder;
  ASSERT_FALSE(files_.OpenFolder(dir_.Path(), folder));
  File file;
  ASSERT_FALSE(files_.OpenRead(folder, names_[0], file));
  TemporaryOutputs outputs(files_, folder);
  CreateOptions options;
  options.sliceSize = 4;
  EXPECT_EQ(par2::Create(files_, {{&file, "a", 1000}, {&file, "a", 1000}}, "data", options, outputs)
                .problem,
            Problem::BadOptions);
}

TEST_F(Recovery, TooManySlicesForPar2AreRefused) {
  MakePieces({32769 * 4});
  CreateOptions options;
  options.sliceSize = 4;
  options.recoverySlices = 1;
  Outcome outcome = Create(options);
  EXPECT_EQ(outcome.problem, Problem::BadOptions);
  EXPECT_NE(outcome.detail.find("32769"), std::string::npos) << outcome.detail;
}

// A read or a write that fails part-way: the outcome names the file, and no
// PAR2 file is left, not even the ones that were written whole.
TEST_F(Recovery, AFailedReadOrWriteNamesItsFileAndLeavesNoPar2File) {
  MakePieces({5000, 5000});
  struct Fault {
    const char* readAt;
    const char* write;
    Problem problem;
    const char* name;
    const char* text;
  };
  for (const Fault& fault :
       {Fault{"", "data.vol1+2.par2", Problem::WriteFailed, "data.vol1+2.par2",
              "に書き込めません。（"},
        Fault{"data.D01", "", Problem::ReadFailed, "data.D01", "が読み込めません。（"}}) {
    test::FaultyFileSystem faulty;
    faulty.failWrite = fault.write;
    faulty.failReadAt = fault.readAt;
    Folder folder;
    ASSERT_FALSE(faulty.OpenFolder(dir_.Path(), folder));
    std::vector<File> opened(2);
    std::vector<CreateInput> inputs;
    for (std::size_t i = 0; i < 2; ++i) {
      ASSERT_FALSE(faulty.OpenRead(folder, names_[i], opened[i]));
      inputs.push_back({&opened[i], names_[i], 5000});
    }
    CreateOptions options;
    options.sliceSize = 1000;
    options.recoverySlices = 3;
    {
      TemporaryOutputs outputs(faulty, folder);
      Outcome outcome = par2::Create(faulty, inputs, "data", options, outputs);
      EXPECT_EQ(outcome.problem, fault.problem) << fault.name;
      EXPECT_EQ(outcome.name, fault.name);
      EXPECT_EQ(Describe(outcome, faulty).rfind(std::string(fault.name) + fault.text, 0), 0u)
          << Describe(outcome, faulty);
    }
    EXPECT_EQ(dir_.List(), (std::vector<std::string>{"data.D00", "data.D01"}));
  }
}

TEST_F(Recovery, ACompleteSetNeedsNoRepairAndAMissingIndexIsSaid) {
  MakePieces({3000, 3000});
  SetCheck set;
  Outcome outcome = Check(set);
  EXPECT_EQ(outcome.problem, Problem::NoIndex);
  EXPECT_EQ(Describe(outcome, files_), "data.par2に回復情報が見つかりません。");
  CreateOptions options;
  options.sliceSize = 1000;
  options.recoverySlices = 2;
  ASSERT_TRUE(Create(options));
  ASSERT_TRUE(Check(set));
  EXPECT_TRUE(set.Complete());
  EXPECT_EQ(Describe(set), std::vector<std::string>{"すべてのファイルが正常です。"});
}

// A PAR2 set that names a file outside the folder is not read as one: no
// repair reads or writes there.
TEST_F(Recovery, NamesLeadingOutOfTheFolderAreRefused) {
  for (const char* name : {"../outside.bin", "sub/inner.bin", "..", "a\\b"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    Folder folder;
    ASSERT_FALSE(files_.OpenFolder(dir.Path(), folder));
    WriteFile(dir / "data.D00", RandomBytes(3000, 1));
    File piece;
    ASSERT_FALSE(files_.OpenRead(folder, "data.D00", piece));
    std::vector<CreateInput> inputs{{&piece, "data.D00", 3000}, {&piece, name, 3000}};
    TemporaryOutputs outputs(files_, folder);
    CreateOptions options;
    options.sliceSize = 1000;
    options.recoverySlices = 3;
    ASSERT_TRUE(par2::Create(files_, inputs, "data", options, outputs));
    std::string failed;
    ASSERT_FALSE(outputs.Commit(failed));
    SetCheck set;
    EXPECT_EQ(par2::Check(files_, folder, "data.par2", {}, set).problem, Problem::NoIndex);
  }
}

}  // namespace
}  // namespace kestrane::par2
