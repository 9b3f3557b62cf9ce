// PAR2 recovery files (Parity Volume Set Specification 2.0) for a set of
// files: writing them, checking the files against them and rebuilding
// missing or damaged files from them. Files are read and written through
// the engine's file services; what is written goes through an OutputFiles
// that the caller chooses (TemporaryOutputs writes beside and renames).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "FileSystem.h"
#include "Packets.h"

namespace kestrane::par2 {

// Where the files a run writes are made. Each is written whole through the
// File returned, which stays valid until the OutputFiles is gone.
class OutputFiles {
 public:
  virtual ~OutputFiles() = default;
  // A new, empty file that becomes `name` in the folder; null with the
  // reason in `error` when none could be made.
  virtual File* Create(const std::string& name, std::error_code& error) = 0;
};

// Writes each file under a hidden temporary beside its name; Commit() closes
// them and renames them into place (replacing what is there). Whatever was
// not committed is deleted when the object goes.
class TemporaryOutputs : public OutputFiles {
 public:
  TemporaryOutputs(FileSystem& files, const Folder& folder) : files_(files), folder_(folder) {}
  ~TemporaryOutputs() override;
  File* Create(const std::string& name, std::error_code& error) override;
  // The name that failed goes into `failedName`.
  std::error_code Commit(std::string& failedName);
  // Closes every file, leaving them under their temporaries; the first
  // failure.
  std::error_code CloseAll();
  // The hidden name `name` is written under; empty when it was not made.
  std::string TemporaryOf(const std::string& name) const;

 private:
  struct Output {
    std::string name, temporary;
    File file;
  };
  FileSystem& files_;
  const Folder& folder_;
  std::vector<std::unique_ptr<Output>> outputs_;
};

// How far a run has come, for a caller that shows it: `total` is set
// before the bytes it counts are read, and `done` grows to it.
struct Progress {
  std::atomic<std::uint64_t> done{0}, total{0};
};

// What went wrong, and with which file.
enum class Problem {
  None,
  BadOptions,   // slice size, counts or names PAR2 can't take
  ReadFailed,   // of an input or a PAR2 file
  WriteFailed,  // of a file written
  NoMemory,
  Cancelled,
  NoIndex,         // no main packet in the PAR2 files
  NotEnough,       // too few recovery slices for what is missing or damaged
  Unsolvable,      // the recovery slices at hand don't determine the lost ones
  RebuiltDiffers,  // a rebuilt file's MD5 is not the one the set records
  // A PAR2 file's packets pass their MD5s but contradict one another or go
  // past what PAR2 allows (a file's slice checksums for another length, a
  // slice size no file needs, more slices than PAR2 takes): made so, or
  // made by a faulty program. The outcome names the PAR2 file.
  Invalid,
};

struct Outcome {
  Problem problem = Problem::None;
  std::string name;  // the file it concerns, when one
  std::error_code error;
  std::string detail;  // for BadOptions: what is wrong
  explicit operator bool() const { return problem == Problem::None; }
};

// ---------------------------------------------------------------- writing

struct CreateInput {
  const File* file = nullptr;  // open for reading
  std::string name;            // its name in the set
  std::uint64_t length = 0;
};

// A recovery file: its name and the recovery slices it holds.
struct Volume {
  std::string name;
  std::uint32_t firstExponent = 0;
  std::uint32_t count = 0;
};
// par2cmdline's files for `count` slices from `firstExponent` on:
// BASE.volFF+CC.par2 with 1, 2, 4 … slices, the last taking the rest.
std::vector<Volume> PlanVolumes(const std::string& base, std::uint32_t firstExponent,
                                std::uint32_t count);

struct CreateOptions {
  std::uint64_t sliceSize = 0;       // a multiple of 4
  std::uint32_t recoverySlices = 0;  // 0 writes the index alone
  std::uint32_t firstExponent = 0;
  unsigned threads = 0;             // 0: one per usable processor, at most 16
  std::size_t memory = 192u << 20;  // for the coding's buffers
  std::string creator = "Kestrane";
  const std::atomic<bool>* stop = nullptr;
  Progress* progress = nullptr;  // of the coding
};

// Writes BASE.par2 and the volumes of PlanVolumes for `inputs`.
Outcome Create(FileSystem& files, const std::vector<CreateInput>& inputs, const std::string& base,
               const CreateOptions& options, OutputFiles& outputs);

// ---------------------------------------------------------------- checking

enum class FileStatus { Complete, Damaged, Missing };

// A good copy of a slice that lies outside its own file: in the file
// SetCheck::elsewhere[file], at `offset`.
struct SliceCopy {
  std::size_t file = 0;
  std::uint64_t offset = 0;
};

struct FileCheck {
  FileEntry entry;
  // By the file under its own name: Complete only when its length and its
  // MD5 are the set's.
  FileStatus status = FileStatus::Missing;
  std::uint64_t goodSlices = 0;
  std::vector<bool> good;  // per slice, in the file under its own name
  // Per slice, for the slices not good there: a good copy found in another
  // file of the folder (a piece swapped, renamed, or named in another
  // letter case); empty, or empty entries, where none was found.
  std::vector<std::optional<SliceCopy>> copies;
  std::uint64_t copiedSlices = 0;  // slices with a copy
  // Every slice checks and the length is the set's, but the file's MD5 is
  // not the one the set records: no repair can make it so.
  bool hashDiffers = false;
  // Slices good nowhere, which only recovery slices can rebuild.
  std::uint64_t LostSlices() const { return good.size() - goodSlices - copiedSlices; }
};

// A recovery slice that passed its packet's MD5: where its data lies.
struct RecoverySlice {
  std::size_t par2File = 0;  // in SetCheck::par2Names
  std::uint64_t offset = 0;
};

struct SetCheck {
  Md5Digest setId{};
  std::uint64_t sliceSize = 0;
  std::vector<FileCheck> files;  // the recovery set, in its order
  std::vector<std::string> par2Names;
  // The files of the folder that FileCheck::copies lie in.
  std::vector<std::string> elsewhere;
  std::map<std::uint32_t, RecoverySlice> recovery;  // by exponent
  // Slices good nowhere in the folder.
  std::uint64_t MissingSlices() const;
  bool Complete() const { return MissingSlices() == 0; }
  bool Repairable() const { return MissingSlices() <= recovery.size(); }
};

struct CheckOptions {
  unsigned threads = 0;
  // A file of the length the set records is taken as whole without being
  // read, for a caller that checks the files itself afterwards; only
  // missing files and files of another length are lost.
  bool lengthsOnly = false;
  const std::atomic<bool>* stop = nullptr;
  Progress* progress = nullptr;  // of the reading, and of a repair's coding
};

// Reads the PAR2 files of `indexName` (it, and the files of the folder named
// BASE*.par2 for BASE.par2), and checks the set's files in the folder slice
// by slice: each under its own name first, then, for the slices not good
// there, the slices at the same places in the set's other files and in the
// files named as a set file but for the case of ASCII letters. PAR2 files
// that contradict themselves give Invalid before anything they state is
// allocated or read; a stop gives Cancelled within a slice's chunk.
Outcome Check(FileSystem& files, const Folder& folder, const std::string& indexName,
              const CheckOptions& options, SetCheck& set);

// Rebuilds the damaged and missing files of a checked set into `outputs`:
// the slices found in the folder copied from wherever they lie, the others
// coded from recovery slices. Each rebuilt slice is checked against its
// MD5, and a file whose bytes can be hashed in order (no coded slices, or
// coded slices that fit in a few MiB) against the file's MD5, before it is
// handed over: RebuiltDiffers names the file that differs, and a file with
// hashDiffers fails so before anything is written. NotEnough when the set
// has fewer recovery slices than slices are lost.
Outcome Repair(FileSystem& files, const Folder& folder, const SetCheck& set,
               const CheckOptions& options, OutputFiles& outputs);

// What a check found or a run's problem, in the user's language (Japanese),
// one line each.
std::vector<std::string> Describe(const SetCheck& set);
std::string Describe(const Outcome& outcome, FileSystem& files);

// The order of the recovery set's files: indexes into `ids`, by File ID.
std::vector<std::size_t> SetOrder(const std::vector<Md5Digest>& ids);

// The input slice constants of the recovery set's first `count` slices.
std::vector<std::uint16_t> SliceConstants(std::size_t count);
// Most input slices a set can have.
inline constexpr std::size_t kMostSlices = 32768;

}  // namespace kestrane::par2
