// The piece-set engine: split a file into a piece set and join a set back.
//
// Each operation runs to its end in the calling thread, reports every outcome
// through Messages (one message per run: the completion notice, the reason it
// stopped, or the user's No) and returns 1 on success, 0 otherwise. The
// engine is not re-entrant: one operation at a time per instance.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "FileSystem.h"
#include "Messages.h"
#include "PieceSet.h"

namespace kestrane {

// Size presets of the by-size mode, by item index of the window's list.
struct SizePreset {
  const char* text;
  std::uint64_t limit;
};
inline constexpr SizePreset kSizePresets[] = {
    {"1.44MB", 1440000}, {"1.25MB", 1250000}, {"720KB", 720000}, {"640KB", 640000}};
// The preset of an item index; index 3 and any index outside the list give 640KB.
const SizePreset& PresetAt(int index);

struct SplitRequest {
  std::string source;                 // path of the file to split; empty: none chosen
  bool byCount = true;                // false: by size
  std::string countText = "2";        // piece count as typed, read like atol
  std::uint64_t sizeLimit = 1440000;  // largest piece, by size
  std::string sizeText = "1.44MB";    // the limit as the user named it, for the warning
  bool askBeforeOverwrite = false;
  bool writeBatch = true;
};

struct JoinRequest {
  std::string firstPiece;  // path of BASE.D00; empty: none chosen
  bool askBeforeOverwrite = false;
  bool deleteSet = false;
};

// Told how far a long operation has come. All calls come from the thread
// that runs the operation.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Begin(std::uint64_t total) = 0;
  virtual void Advance(std::uint64_t done) = 0;
  // Called before the operation shows its last message.
  virtual void End() = 0;
};

class PieceSetEngine {
 public:
  PieceSetEngine(FileSystem& files, Messages& messages);
  virtual ~PieceSetEngine();
  PieceSetEngine(const PieceSetEngine&) = delete;
  PieceSetEngine& operator=(const PieceSetEngine&) = delete;

  void SetProgress(ProgressSink* progress) { progress_ = progress; }
  bool Busy() const { return busy_; }

  int Split(const SplitRequest& request);
  int Join(const JoinRequest& request);

  // Opens `name` into WorkFile: access 101 reads, anything else writes;
  // disposition 111 opens an existing file, anything else creates it or
  // empties it. A read open also takes the size into WorkSize. Result 0
  // after its own message, with nothing left open.
  int OpenWorkFile(const std::string& name, int access, int disposition);
  // A zero-filled buffer of `size` bytes in WorkMemory/WorkBuffer; 0 after
  // its own message.
  int AllocWorkBuffer(std::uint64_t size);
  void FreeWorkBuffer();

  // Works out the piece count of a split; 0 after its own message.
  int CountPieces(const SplitRequest& request, std::int16_t& count);
  // Asks once before a name of the set is replaced; 0 when the answer is No.
  int ConfirmOverwrite(const PathTriple& triple, int count);
  // Writes the join batch file; 0 after its own message.
  int WriteJoinBatch(const PathTriple& triple, int count);
  int WritePiecesByCount(const PathTriple& triple, int count);
  int WritePiecesBySize(const PathTriple& triple, int count);
  // Deletes the .bat, the .ext and pieces 0 to count - 1 by name, but only
  // those that this split created or emptied.
  void RemovePieceSet(const PathTriple& triple, int count);

  FileHandle WorkFile = kInvalidHandle;
  std::uint64_t WorkSize = 0;
  std::unique_ptr<unsigned char[]> WorkMemory;
  unsigned char* WorkBuffer = nullptr;

 protected:
  FileSystem& files_;
  Messages& messages_;

 private:
  // Writes pieces 0..count-1 of `sizeOf(i)` bytes each from the source.
  template <typename SizeOf>
  int WritePieces(const PathTriple& triple, int count, SizeOf sizeOf);
  // Closes WorkFile, reporting a failed close of a written file as a write failure.
  bool CloseWritten();
  void CloseSource();
  void ReportCopyFailure(CopyStatus status);
  // Shows a message; an operation's progress display ends before it.
  Answer Say(MessageKind kind, const std::string& text);
  void BeginProgress(std::uint64_t total);
  void AdvanceProgress(std::uint64_t done);

  ProgressSink* progress_ = nullptr;
  bool progressActive_ = false;
  bool busy_ = false;
  FileHandle source_ = kInvalidHandle;
  std::uint64_t sourceSize_ = 0;
  std::uint64_t sizeLimit_ = 0;
  std::set<std::string> written_;  // names this split has created or emptied
};

}  // namespace kestrane
