// What a check and a repair meet in sets from other people: PAR2 files made
// to harm (each packet crafted with a valid MD5), pieces swapped or renamed,
// a stop part-way, and repairs that solve for many lost slices at once.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Galois.h"
#include "Par2.h"
#include "PosixFileSystem.h"
#include "TestSupport.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KESTRANE_SANITIZED 1
#endif
#endif

namespace kestrane::par2 {
namespace {

using test::RandomBytes;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// A packet as it lies in a PAR2 file.
struct Raw {
  Md5Digest setId{};
  std::string type;  // its 16 bytes
  std::string body;
};

std::string TypeName(PacketType type) {
  return std::string(reinterpret_cast<const char*>(TypeBytes(type)), 16);
}

void PutLe(std::string& bytes, std::size_t at, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The packet's bytes, with the MD5 that makes it valid.
std::string Packed(const Raw& raw) {
  std::string packet(kMagic, kMagic + 8);
  packet.resize(kHeaderSize);
  PutLe(packet, 8, kHeaderSize + raw.body.size(), 8);
  std::memcpy(packet.data() + 32, raw.setId.data(), 16);
  std::memcpy(packet.data() + 48, raw.type.data(), 16);
  packet += raw.body;
  const Md5Digest md5 = Md5::Of(packet.data() + 32, packet.size() - 32);
  std::memcpy(packet.data() + 16, md5.data(), 16);
  return packet;
}

// The packets of a well-formed PAR2 file, in order.
std::vector<Raw> Unpacked(const std::string& file) {
  std::vector<Raw> packets;
  for (std::size_t at = 0; at + kHeaderSize <= file.size();) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(file.data() + at);
    const std::uint64_t length = ReadLe64(p + 8);
    Raw raw;
    std::memcpy(raw.setId.data(), p + 32, 16);
    raw.type = file.substr(at + 48, 16);
    raw.body = file.substr(at + kHeaderSize, length - kHeaderSize);
    packets.push_back(std::move(raw));
    at += length;
  }
  return packets;
}

// The first packet of `type`.
Raw& First(std::vector<Raw>& packets, PacketType type) {
  for (Raw& raw : packets)
    if (raw.type == TypeName(type)) return raw;
  ADD_FAILURE() << "no such packet";
  return packets.front();
}

std::string RandomId(std::mt19937& random) {
  std::string id(16, '\0');
  for (char& c : id) c = static_cast<char>(random());
  return id;
}

#ifndef KESTRANE_SANITIZED
// Runs `run` in a child process whose address space may grow by `limit`
// bytes at most; the child's exit code, or -1 when it died of a signal.
int InBoundedChild(std::size_t limit, const std::function<int()>& run) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    rlimit bound{now + limit, now + limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &bound) != 0) _exit(100);
    _exit(run());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
// The sanitizers reserve terabytes of address space: no limit can be put on it.
#endif

class Crafted : public ::testing::Test {
 protected:
  // Three pieces and a set of 1000-byte slices with 4 recovery slices.
  void MakeSet(const std::vector<std::size_t>& sizes = {5000, 5000, 3000},
               std::uint64_t sliceSize = 1000, std::uint32_t recovery = 4) {
    ASSERT_FALSE(files_.OpenFolder(dir_.Path(), folder_));
    names_.clear();
    contents_.clear();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      names_.push_back("data.D0" + std::to_string(i));
      contents_.push_back(RandomBytes(sizes[i], static_cast<unsigned>(i + 7)));
      WriteFile(dir_ / names_.back(), contents_.back());
    }
    std::vector<File> opened(names_.size());
    std::vector<CreateInput> inputs;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      ASSERT_FALSE(files_.OpenRead(folder_, names_[i], opened[i]));
      inputs.push_back({&opened[i], names_[i], contents_[i].size()});
    }
    CreateOptions options;
    options.sliceSize = sliceSize;
    options.recoverySlices = recovery;
    TemporaryOutputs outputs(files_, folder_);
    ASSERT_TRUE(par2::Create(files_, inputs, "data", options, outputs));
    std::string failed;
    ASSERT_FALSE(outputs.Commit(failed)) << failed;
  }

  // Rewrites the PAR2 files (the index alone, with `indexOnly`) with their
  // packets changed by `craft`, each packet's MD5 made right again.
  void Craft(const std::function<void(std::vector<Raw>&)>& craft, bool indexOnly = false) {
    for (const std::string& name : dir_.List()) {
      if (!name.ends_with(".par2") || (indexOnly && name != "data.par2")) continue;
      std::vector<Raw> packets = Unpacked(ReadFile(dir_ / name));
      craft(packets);
      std::string bytes;
      for (const Raw& raw : packets) bytes += Packed(raw);
      WriteFile(dir_ / name, bytes);
    }
  }

  CheckOptions Options() {
    CheckOptions options;
    options.threads = 2;
    options.stop = &stop_;
    return options;
  }

  // Checks, and repairs what the check found; the first outcome that failed.
  Outcome CheckAndRepair(SetCheck& set) {
    Outcome outcome = par2::Check(files_, folder_, "data.par2", Options(), set);
    if (!outcome) return outcome;
    TemporaryOutputs outputs(files_, folder_);
    outcome = par2::Repair(files_, folder_, set, Options(), outputs);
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

  std::atomic<bool> stop_{false};
  PosixFileSystem files_;
  ScratchDir dir_;
  Folder folder_;
  std::vector<std::string> names_, contents_;
};

// ------------------------------------------------------- crafted packets

struct CraftCase {
  const char* name;
  std::function<void(std::vector<Raw>&)> craft;
  Problem problem;
  // The run is held to 64 MiB more than the test had: what it reads is not
  // what it keeps.
  bool bounded = false;
  bool indexOnly = false;  // else every PAR2 file is crafted
};

std::ostream& operator<<(std::ostream& out, const CraftCase& c) { return out << c.name; }

void SetSliceSize(std::vector<Raw>& packets, std::uint64_t size) {
  PutLe(First(packets, PacketType::Main).body, 0, size, 8);
}

void SetLength(std::vector<Raw>& packets, std::uint64_t length) {
  PutLe(First(packets, PacketType::FileDescription).body, 48, length, 8);
}

// A main packet listing `count` files, in the place of every main packet.
void ListFiles(std::vector<Raw>& packets, std::uint32_t count) {
  Raw& main = First(packets, PacketType::Main);
  std::string body = main.body.substr(0, 12);
  PutLe(body, 8, count, 4);
  std::mt19937 random(1);
  body.reserve(12 + 16 * std::size_t{count});
  for (std::uint32_t i = 0; i < count; ++i) body += RandomId(random);
  main.body = std::move(body);
  Raw listing = std::move(main);
  std::erase_if(packets, [](const Raw& raw) { return raw.type == TypeName(PacketType::Main); });
  packets.insert(packets.begin(), std::move(listing));
}

// `count` more packets of `bytes` each: of a type no reader knows, or file
// descriptions of no file of the set.
void Append(std::vector<Raw>& packets, bool unknown, int count, std::size_t bytes) {
  std::mt19937 random(2);
  for (int i = 0; i < count; ++i) {
    Raw raw;
    raw.setId = packets.front().setId;
    raw.type =
        unknown ? std::string("PAR 2.0\0Unknown!", 16) : TypeName(PacketType::FileDescription);
    raw.body = RandomId(random) + std::string(bytes - 16, 'n');
    packets.push_back(std::move(raw));
  }
}

class Crafts : public Crafted, public ::testing::WithParamInterface<CraftCase> {};

// The outcome names the index and says what is wrong, nothing is written,
// and a run out of memory or killed would show as another exit.
TEST_P(Crafts, EndWithAProblemNamingTheFileAndWriteNothing) {
  const CraftCase& c = GetParam();
  MakeSet();
  std::filesystem::remove(dir_ / names_[1]);  // so that a repair has something to do
  Craft(c.craft, c.indexOnly);
  const std::vector<std::string> before = dir_.List();
  SetCheck set;
  Outcome outcome = CheckAndRepair(set);
  EXPECT_EQ(outcome.problem, c.problem) << outcome.detail;
  EXPECT_EQ(outcome.name, "data.par2");
  EXPECT_NE(Describe(outcome, files_).find("data.par2"), std::string::npos);
  EXPECT_EQ(dir_.List(), before);
#ifndef KESTRANE_SANITIZED
  if (c.bounded) {
    const int code = InBoundedChild(std::size_t{64} << 20, [&] {
      SetCheck bounded;
      return static_cast<int>(CheckAndRepair(bounded).problem);
    });
    EXPECT_EQ(code, static_cast<int>(c.problem))
        << "-1: killed, " << static_cast<int>(Problem::NoMemory) << ": out of memory";
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Crafts,
    ::testing::Values(
        CraftCase{"checksums_with_no_entries",
                  [](std::vector<Raw>& p) {
                    Raw& sums = First(p, PacketType::SliceChecksums);
                    sums.body.resize(16);
                  },
                  Problem::Invalid},
        CraftCase{"slice_size_2_to_the_40",
                  [](std::vector<Raw>& p) { SetSliceSize(p, std::uint64_t{1} << 40); },
                  Problem::Invalid, true},
        CraftCase{"slice_size_not_a_multiple_of_4",
                  [](std::vector<Raw>& p) { SetSliceSize(p, 1001); }, Problem::Invalid},
        CraftCase{"length_2_to_the_40",
                  [](std::vector<Raw>& p) { SetLength(p, std::uint64_t{1} << 40); },
                  Problem::Invalid, true},
        CraftCase{"length_2_to_the_62",
                  [](std::vector<Raw>& p) { SetLength(p, std::uint64_t{1} << 62); },
                  Problem::Invalid, true},
        CraftCase{"length_2_to_the_36_in_slices_of_4",
                  [](std::vector<Raw>& p) {
                    SetSliceSize(p, 4);
                    SetLength(p, std::uint64_t{1} << 36);
                  },
                  Problem::Invalid, true},
        CraftCase{"a_length_its_checksums_do_not_cover",
                  [](std::vector<Raw>& p) { SetLength(p, 5001); }, Problem::Invalid},
        // 16 MiB of File IDs: longer than any main packet of PAR2's
        // slices, it is no main packet.
        CraftCase{"1M_file_ids", [](std::vector<Raw>& p) { ListFiles(p, 1u << 20); },
                  Problem::NoIndex, true},
        CraftCase{"100k_file_ids", [](std::vector<Raw>& p) { ListFiles(p, 100000); },
                  Problem::Invalid, true},
        CraftCase{"more_files_listed_than_described", [](std::vector<Raw>& p) { ListFiles(p, 40); },
                  Problem::NoIndex},
        CraftCase{"a_file_listed_twice",
                  [](std::vector<Raw>& p) {
                    Raw& main = First(p, PacketType::Main);
                    main.body.replace(12 + 16, 16, main.body.substr(12, 16));
                  },
                  Problem::Invalid},
        CraftCase{"two_files_of_one_name",
                  [](std::vector<Raw>& p) {
                    int n = 0;
                    for (Raw& raw : p)
                      if (raw.type == TypeName(PacketType::FileDescription) && n++ < 2)
                        raw.body.replace(56, 8, "same.bin");
                  },
                  Problem::Invalid},
        CraftCase{"8_unknown_packets_of_8_MiB",
                  [](std::vector<Raw>& p) {
                    Append(p, true, 8, std::size_t{8} << 20);
                    First(p, PacketType::SliceChecksums).body.resize(16);  // to end somewhere
                  },
                  Problem::Invalid, true, true},
        CraftCase{"36_MiB_of_file_descriptions",
                  [](std::vector<Raw>& p) { Append(p, false, 12, std::size_t{3} << 20); },
                  Problem::Invalid, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole-file MD5 that is not the bytes' while every slice checks: the file
// is damaged, as par2 says, but no repair can change it, and none is
// claimed; nothing is written.
TEST_F(Crafted, AWholeFileMd5NoBytesHaveIsNeverRepaired) {
  MakeSet();
  Craft([](std::vector<Raw>& p) { First(p, PacketType::FileDescription).body[16] ^= 1; });
  const std::vector<std::string> before = dir_.List();
  SetCheck set;
  ASSERT_TRUE(par2::Check(files_, folder_, "data.par2", Options(), set));
  std::size_t differs = 0;
  for (const FileCheck& file : set.files) {
    if (!file.hashDiffers) continue;
    ++differs;
    EXPECT_EQ(file.status, FileStatus::Damaged);
    EXPECT_EQ(file.goodSlices, file.good.size());
    EXPECT_EQ(Describe(set),
              std::vector<std::string>{
                  file.entry.name +
                  "はスライスがすべて正常ですが、ファイル全体のMD5が記録と一致しません。"});
    TemporaryOutputs outputs(files_, folder_);
    Outcome outcome = par2::Repair(files_, folder_, set, Options(), outputs);
    EXPECT_EQ(outcome.problem, Problem::RebuiltDiffers);
    EXPECT_EQ(outcome.name, file.entry.name);
  }
  EXPECT_EQ(differs, 1u);
  EXPECT_EQ(dir_.List(), before);
}

// A file rebuilt is hashed whole as it is written, its slices copied from
// elsewhere or coded: with a whole-file MD5 its slices don't give, the
// repair fails naming it, and leaves nothing.
TEST_F(Crafted, ARebuiltFileIsCheckedWhole) {
  const struct {
    const char* name;
    std::function<void(const std::string& path)> harm;
  } rows[] = {
      {"copied from a file of another case",
       [&](const std::string& path) { std::filesystem::rename(path, dir_ / "DATA.D01"); }},
      {"coded", [](const std::string& path) { std::filesystem::remove(path); }},
      {"copied and coded",
       [](const std::string& path) {
         std::string bytes = ReadFile(path);
         bytes[2500] ^= 1;
         WriteFile(path, bytes);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& name : dir_.List()) std::filesystem::remove(dir_ / name);
    MakeSet({5000, 5000}, 1000, 5);
    Craft([&](std::vector<Raw>& p) {
      for (Raw& raw : p)
        if (raw.type == TypeName(PacketType::FileDescription) &&
            raw.body.substr(56, names_[1].size()) == names_[1])
          raw.body[16] ^= 1;
    });
    row.harm(dir_ / names_[1]);
    const std::vector<std::string> before = dir_.List();
    SetCheck set;
    Outcome outcome = CheckAndRepair(set);
    EXPECT_EQ(outcome.problem, Problem::RebuiltDiffers);
    EXPECT_EQ(outcome.name, names_[1]);
    EXPECT_EQ(dir_.List(), before);
  }
}

// A file system whose reads of one file wait, after the first `reads` of
// them, until the stop flag is set: the run is then known to be under way
// when it is stopped, however fast the machine.
class StallingFileSystem : public PosixFileSystem {
 public:
  StallingFileSystem(std::string name, int reads, const std::atomic<bool>& stop)
      : name_(std::move(name)), reads_(reads), stop_(stop) {}
  std::error_code OpenRead(const Folder& in, const std::string& name, File& file,
                           FileInfo* info) override {
    std::error_code error = PosixFileSystem::OpenRead(in, name, file, info);
    if (!error && name == name_) stalled_ = file.Native();
    return error;
  }
  using FileSystem::OpenRead;
  std::error_code ReadAt(const File& file, std::uint64_t offset, void* buffer, std::size_t length,
                         std::size_t& got) override {
    if (file.Native() == stalled_ && reads_.fetch_sub(1) <= 0) {
      stalled.store(true);
      while (!stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return PosixFileSystem::ReadAt(file, offset, buffer, length, got);
  }
  std::atomic<bool> stalled{false};

 private:
  std::string name_;
  std::atomic<NativeHandle> stalled_{kNoHandle};
  std::atomic<int> reads_;
  const std::atomic<bool>& stop_;
};

// A stop set from another thread while a run waits on a read, in each of
// its stages, ends it as Cancelled and writes nothing.
TEST_F(Crafted, AStopEndsEveryStage) {
  MakeSet({1u << 22, 1u << 22, 1u << 21}, std::uint64_t{1} << 20, 4);
  std::filesystem::remove(dir_ / names_[1]);
  const std::vector<std::string> before = dir_.List();
  const struct {
    const char* stage;
    const char* file;
    int reads;
    bool repair;
  } rows[] = {
      {"reading the index", "data.par2", 0, false},
      {"reading the recovery slices", "data.vol1+2.par2", 0, false},
      {"checking a piece", "data.D00", 2, false},
      {"coding", "data.vol0+1.par2", 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stage);
    stop_ = false;
    StallingFileSystem stalling(row.file, row.reads, stop_);
    std::atomic<bool> finished{false};
    std::thread stopper([&] {
      while (!stalling.stalled.load() && !finished.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stop_ = true;
    });
    SetCheck set;
    Outcome outcome;
    if (!row.repair) {
      outcome = par2::Check(stalling, folder_, "data.par2", Options(), set);
    } else {
      stop_ = false;
      PosixFileSystem plain;
      ASSERT_TRUE(par2::Check(plain, folder_, "data.par2", Options(), set));
      TemporaryOutputs outputs(stalling, folder_);
      outcome = par2::Repair(stalling, folder_, set, Options(), outputs);
    }
    finished = true;
    stopper.join();
    EXPECT_TRUE(stalling.stalled.load());
    EXPECT_EQ(outcome.problem, Problem::Cancelled);
    EXPECT_EQ(dir_.List(), before);
  }
}

// ------------------------------------------------- slices found elsewhere

struct Move {
  enum Kind { Swap, Rename, Delete } kind;
  std::size_t piece, other = 0;  // Swap: with `other`
  const char* to = "";           // Rename: the new name
};

struct ElsewhereCase {
  const char* name;
  std::vector<std::size_t> sizes;
  std::uint32_t recovery;
  std::vector<Move> moves;
  std::uint64_t missing;  // slices good nowhere
  std::uint64_t copied;   // slices found in other files
};

std::ostream& operator<<(std::ostream& out, const ElsewhereCase& c) { return out << c.name; }

class Elsewhere : public Crafted, public ::testing::WithParamInterface<ElsewhereCase> {};

// Pieces swapped, or renamed in another letter case, are found by their
// slices' checksums and copied back: no recovery slice is spent on them.
TEST_P(Elsewhere, SlicesAreFoundByTheirChecksums) {
  const ElsewhereCase& c = GetParam();
  MakeSet(c.sizes, 1000, c.recovery);
  for (const Move& move : c.moves) {
    const std::string path = dir_ / names_[move.piece];
    switch (move.kind) {
      case Move::Swap:
        std::filesystem::rename(path, dir_ / "swap");
        std::filesystem::rename(dir_ / names_[move.other], path);
        std::filesystem::rename(dir_ / "swap", dir_ / names_[move.other]);
        break;
      case Move::Rename:
        std::filesystem::rename(path, dir_ / move.to);
        break;
      case Move::Delete:
        std::filesystem::remove(path);
        break;
    }
  }
  SetCheck set;
  ASSERT_TRUE(par2::Check(files_, folder_, "data.par2", Options(), set));
  EXPECT_EQ(set.MissingSlices(), c.missing);
  std::uint64_t copied = 0;
  for (const FileCheck& file : set.files) copied += file.copiedSlices;
  EXPECT_EQ(copied, c.copied);
  std::string said;
  for (const std::string& line : Describe(set)) said += line + "\n";
  EXPECT_EQ(said.find("個はほかのファイルで見つかりました）") != std::string::npos, c.copied > 0)
      << said;
  EXPECT_TRUE(set.Repairable());
  TemporaryOutputs outputs(files_, folder_);
  Outcome outcome = par2::Repair(files_, folder_, set, Options(), outputs);
  ASSERT_TRUE(outcome) << Describe(outcome, files_);
  std::string failed;
  ASSERT_FALSE(outputs.Commit(failed)) << failed;
  ExpectPiecesWhole();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Elsewhere,
    ::testing::Values(
        ElsewhereCase{"two_swapped", {5000, 5000, 3000}, 0, {{Move::Swap, 0, 1}}, 0, 10},
        // Each holds the other's slices, the longer past its set length.
        ElsewhereCase{
            "a_long_and_a_short_swapped", {5000, 5000, 3000}, 0, {{Move::Swap, 1, 2}}, 0, 8},
        ElsewhereCase{"renamed_in_another_case",
                      {5000, 5000, 3000},
                      0,
                      {{Move::Rename, 1, 0, "DATA.D01"}},
                      0,
                      5},
        ElsewhereCase{"named_in_the_case_of_the_set_at_another_place",
                      {5000, 5000, 3000},
                      0,
                      {{Move::Rename, 2, 0, "Data.d02"}, {Move::Rename, 0, 0, "data.d00"}},
                      0,
                      8},
        // Coded from the recovery slices and the slices found elsewhere.
        ElsewhereCase{"swapped_and_one_lost",
                      {5000, 5000, 3000},
                      3,
                      {{Move::Swap, 0, 1}, {Move::Delete, 2}},
                      3,
                      10},
        // Another name altogether is not looked at.
        ElsewhereCase{
            "renamed_otherwise", {5000, 5000, 3000}, 3, {{Move::Rename, 2, 0, "other"}}, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------- solving for many slices

// The straightforward Gauss–Jordan elimination, one product at a time.
bool Reference(std::vector<std::uint16_t> m, std::size_t n, std::vector<std::uint16_t>& inverse) {
  inverse.assign(n * n, 0);
  for (std::size_t i = 0; i < n; ++i) inverse[i * n + i] = 1;
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    while (pivot < n && m[pivot * n + col] == 0) ++pivot;
    if (pivot == n) return false;
    for (std::size_t k = 0; k < n; ++k) {
      std::swap(m[pivot * n + k], m[col * n + k]);
      std::swap(inverse[pivot * n + k], inverse[col * n + k]);
    }
    const std::uint16_t scale = gf::Divide(1, m[col * n + col]);
    for (std::size_t k = 0; k < n; ++k) {
      m[col * n + k] = gf::Multiply(m[col * n + k], scale);
      inverse[col * n + k] = gf::Multiply(inverse[col * n + k], scale);
    }
    for (std::size_t row = 0; row < n; ++row) {
      const std::uint16_t f = m[row * n + col];
      if (row == col || f == 0) continue;
      for (std::size_t k = 0; k < n; ++k) {
        m[row * n + k] ^= gf::Multiply(f, m[col * n + k]);
        inverse[row * n + k] ^= gf::Multiply(f, inverse[col * n + k]);
      }
    }
  }
  return true;
}

// Whole-row inversion and products give the values of one product at a
// time, on matrices as a repair makes them (powers of the slices'
// constants) and on random ones, singular ones refused.
TEST(Solve, RowOperationsGiveTheStraightforwardResult) {
  std::mt19937 random(5);
  for (const std::size_t n : {1u, 2u, 3u, 7u, 16u, 33u, 64u}) {
    SCOPED_TRACE(n);
    const std::vector<std::uint16_t> constants = SliceConstants(2 * n + 5);
    for (const bool powers : {true, false}) {
      std::vector<std::uint16_t> m(n * n);
      for (std::size_t r = 0; r < n; ++r)
        for (std::size_t j = 0; j < n; ++j)
          m[r * n + j] = powers ? gf::Power(constants[2 * j + 1], static_cast<std::uint32_t>(r + 3))
                                : static_cast<std::uint16_t>(random());
      std::vector<std::uint16_t> expected, got;
      const bool invertible = Reference(m, n, expected);
      ASSERT_EQ(gf::Invert(m, n, got), invertible);
      if (!invertible) continue;
      EXPECT_EQ(got, expected);
      // inverse × b, with b made row by row, into rows wider than it.
      const std::size_t columns = n + 3, stride = columns + 2;
      std::vector<std::uint16_t> b(n * columns);
      for (auto& v : b) v = static_cast<std::uint16_t>(random());
      std::vector<std::uint16_t> product(n * stride, 0xbeef);
      ASSERT_TRUE(gf::MultiplyMatrices(
          got, n, n,
          [&](std::size_t r, std::uint16_t* row) {
            std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(r * columns), columns, row);
          },
          columns, product.data(), stride));
      for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = 0; k < columns; ++k) {
          std::uint16_t sum = 0;
          for (std::size_t r = 0; r < n; ++r)
            sum ^= gf::Multiply(got[j * n + r], b[r * columns + k]);
          ASSERT_EQ(product[j * stride + k], sum) << j << ", " << k;
        }
        EXPECT_EQ(product[j * stride + columns], 0xbeef);
      }
    }
  }
  // Two equal rows: no inverse.
  std::vector<std::uint16_t> inverse;
  EXPECT_FALSE(gf::Invert({1, 2, 3, 1, 2, 3, 4, 5, 6}, 3, inverse));
}

// Half of 16 pieces of 32 slices each lost: 256 slices solved for at once.
TEST_F(Crafted, ARepairOf256LostSlices) {
  MakeSet(std::vector<std::size_t>(16, 32 * 256), 256, 256);
  for (std::size_t i = 0; i < 16; i += 2) std::filesystem::remove(dir_ / names_[i]);
  SetCheck set;
  Outcome outcome = CheckAndRepair(set);
  ASSERT_TRUE(outcome) << Describe(outcome, files_);
  EXPECT_EQ(set.MissingSlices(), 256u);
  ExpectPiecesWhole();
}

}  // namespace
}  // namespace kestrane::par2
