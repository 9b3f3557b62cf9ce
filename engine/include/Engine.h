// The piece-set engine: split a file into a piece set and join a set back.
//
// Each operation runs to its end in the calling thread, reports every outcome
// through Messages (one message per run: the completion notice, the reason it
// stopped, or the user's No; none after a cancel) and returns 1 on success, 0
// otherwise. Whatever stops an operation, every file that was there before
// is as it was, and nothing new is left under a name of the set or the
// joined name. One operation at a time per instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "FileSystem.h"
#include "Messages.h"
#include "PieceSet.h"

namespace kestrane {

namespace par2 {
struct Progress;
class OutputFiles;
struct SetCheck;
struct FileCheck;
}  // namespace par2

// The named piece sizes of the by-size mode.
struct SizePreset {
  const char* text;
  std::uint64_t limit;
};
inline constexpr SizePreset kSizePresets[] = {
    {"1.44MB", 1440000}, {"1.25MB", 1250000}, {"720KB", 720000}, {"640KB", 640000}};

// A piece size as a user writes it: a preset (any letter case), "fat32"
// (4294967295, the largest file FAT32 holds), or a number, with a decimal
// part or without, and a unit: none or B (bytes), K, M, G or KiB, MiB, GiB
// (1024 and its powers), KB, MB, GB (1000 and its powers), letter case
// ignored; a fraction of a byte is dropped. 0 for anything else, and for a
// size of no bytes or of more than 2^64 - 1.
std::uint64_t ParseSizeLimit(const std::string& text);

struct SplitRequest {
  std::string source;                 // path of the file to split; empty: none chosen
  bool byCount = true;                // false: by size
  long count = 2;                     // piece count, by count; 2 to 99 is accepted
  std::uint64_t sizeLimit = 1440000;  // largest piece, by size
  std::string sizeText = "1.44MB";    // the limit as the user named it, for the warning
  bool askBeforeOverwrite = false;
  bool writeBatch = true;
  bool writeManifest = true;  // BASE.sha256 beside the set
  // NAME.001, NAME.002 … up to .999, without info file or batch file,
  // instead of the set of BASE.Dnn.
  bool numbered = false;
  std::string outputDir;  // the folder of the set; empty: the source's
  bool keepTime = true;   // the pieces get the source's modification time
  // Where a stop has a way on, the message says it on a line of its own
  // (the command line's options).
  bool suggest = false;
  // PAR2 recovery files beside the set (BASE.par2, BASE.volA+B.par2) that
  // rebuild this many whole pieces, any of them; or, when
  // `recoveryPercent` is set, that many percent of the pieces (rounded up).
  // 0: none. At most one per piece.
  int recovery = 0;
  int recoveryPercent = 0;
  // Each piece cut into this many slices for the recovery files (0: the
  // split's choice); the more, the more scattered damage is repaired in the
  // same room, and the longer the coding takes.
  int slicesPerPiece = 0;
};

struct JoinRequest {
  std::string firstPiece;  // path of BASE.D00; empty: none chosen
  bool askBeforeOverwrite = false;
  bool deleteSet = false;
  // Any piece names its set: BASE.Dnn of ours in any letter case, or a
  // member NAME.nnn (three digits or more) of a numbered set. Without it
  // only BASE.D00 or BASE.d00 starts a join.
  bool anyPiece = false;
  std::string outputDir;  // the folder of the joined file; empty: the pieces'
  bool keepTime = true;   // the joined file gets the first piece's modification time
};

// Told how far a long operation has come, and asked whether to stop. All
// calls come from the thread that runs the operation.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Begin(std::uint64_t total) = 0;
  virtual void Advance(std::uint64_t done) = 0;
  // Called before the operation shows its last message, and when it stops.
  virtual void End() = 0;
  // True once the user wants the operation to stop; it then rolls back.
  virtual bool Cancelled() { return false; }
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
  // Splits what `in` holds (a pipe, read once and in order) by size into the
  // set of request.source, which names the set and need not exist. The count
  // shows only at the end, so the info file and batch file come last; a
  // stream that fits in one piece is not split.
  int SplitStream(const SplitRequest& request, File in);
  // Checks every piece against the set's manifest while appending it, when
  // the set has one. An info file that is gone or damaged is read from the
  // set's recovery files, else from its join batch file; a manifest line
  // that disagrees with a piece the recovery files find whole is taken as
  // the manifest's damage. The join writes neither: its notice says so, and
  // Repair puts them right.
  int Join(const JoinRequest& request);
  // Writes the joined bytes of the set to `write` instead of a file (a
  // pipe), a chunk at a time; `write` returns false when they could not be
  // taken. With a manifest each piece is checked before any of its bytes go
  // out, and again as they go: the output stops before a damaged or missing
  // piece. Nothing is written beside the set and no notice is shown; a
  // write that failed is the caller's to tell. The set's own files found
  // damaged on the way, as for Join, are said in a warning.
  using ByteSink = std::function<bool(const unsigned char* bytes, std::size_t length)>;
  int JoinTo(const JoinRequest& request, const ByteSink& write);

  // One piece's verdict in Verify: its name as the manifest gives it.
  struct PieceCheck {
    std::string name;
    bool ok = false;
    // Why a piece could not be opened or read, in the system's words; empty
    // for a piece that was read whole (and differs, unless ok).
    std::string reason;
  };
  // Checks the set of `firstPiece` against its manifest without joining;
  // fills `checks` piece by piece and returns 1 when every piece is as
  // split. A set without a manifest, or with a malformed one, is reported
  // through Messages (0, no checks). With recovery files, the pieces that
  // differ are rebuilt in place; a piece they find whole as it is is OK,
  // and its manifest line, like an info file gone or damaged, is reported
  // (0) and left to Repair.
  int Verify(const JoinRequest& request, std::vector<PieceCheck>& checks);
  int Verify(const std::string& firstPiece, std::vector<PieceCheck>& checks) {
    JoinRequest request;
    request.firstPiece = firstPiece;
    return Verify(request, checks);
  }
  // Rebuilds the missing and damaged pieces of the set of `request.firstPiece`
  // from its PAR2 recovery files, in place and put there together, without
  // joining; 1 when the set is whole after it. With them go its info file,
  // from the recovery files where they hold it (else, when it is gone, as
  // the join batch file records it), and the manifest, its lines for the
  // pieces the recovery files confirm rewritten and every other as it was.
  int Repair(const JoinRequest& request);

 protected:
  // What one split or join works out before it writes, and holds while it
  // runs: the set's folder and lock, the files it reads, what it has hashed.
  struct RunPlan;
  struct SplitPlan;
  struct JoinPlan;

  // Opens `name` (a path in `folder`) for reading into WorkFile and takes its
  // size into WorkSize. Result 0 after its own message, with nothing left open.
  int OpenWorkFile(const Folder& folder, const std::string& name);
  // A zero-filled buffer of `size` bytes in WorkMemory/WorkBuffer; 0 after
  // its own message.
  int AllocWorkBuffer(std::uint64_t size);
  void FreeWorkBuffer();

  // The steps of a split, each over the plan; 0 after their own message.
  // Works out the piece count and the pieces' sizes.
  int CountPieces(SplitPlan& plan);
  // Asks once before a name of the set is replaced; 0 when the answer is No.
  int ConfirmOverwrite(const SplitPlan& plan);
  // The steps that write the set's files, each as a temporary.
  int WriteJoinBatch(SplitPlan& plan);
  int WriteInfoFile(SplitPlan& plan);
  int WriteManifest(SplitPlan& plan);
  // The PAR2 recovery files of the pieces written, as temporaries.
  int WriteRecovery(SplitPlan& plan);
  // The SHA-256 of the temporary that becomes `name`, as hex digits.
  std::error_code HashTemporary(SplitPlan& plan, const std::string& name, std::string& digest);
  int WritePiecesByCount(SplitPlan& plan);
  int WritePiecesBySize(SplitPlan& plan);
  // Puts every file of the split in place together.
  int CommitSet(SplitPlan& plan);
  // Drops every file this split has written and not yet put in place; an
  // older set of the same names stays as it was.
  void RemovePieceSet(SplitPlan& plan);

  File WorkFile;
  std::uint64_t WorkSize = 0;
  std::unique_ptr<unsigned char[]> WorkMemory;
  unsigned char* WorkBuffer = nullptr;

 private:
  class Operation;
  // What went wrong part-way through pieces copied side by side, said once
  // every copy has stopped; empty when nothing did.
  using Report = std::function<void()>;
  struct CopyJob;

  // Split steps.
  // The set the request writes, its folder and its source; 0 after its own message.
  int PlanSplit(SplitPlan& plan);
  int CheckSourceName(SplitPlan& plan);
  // Looks at what holds the set's names today: which files of an older set
  // this split replaces or removes, which names hold files of someone
  // else's; 0 after naming one it can't replace.
  int PlanOldSet(SplitPlan& plan);
  int WritePieces(SplitPlan& plan);
  int WritePiecesFromStream(SplitPlan& plan);
  // Looks at the older set, asks where asked to, takes the set's lock and
  // looks again.
  int TakeOverOldSet(SplitPlan& plan);
  // The warning for a file no larger than the size asked for.
  void SayNotLarger(const SplitRequest& request);
  void SaySplitDone(const SplitPlan& plan);
  // The pieces whole and in order, or side by side with their hashes; 0
  // after their own message, or with `outOfRoom` set as for CopyBytes.
  // `written` says how many bytes were.
  int WritePiecesInOrder(SplitPlan& plan, std::error_code* outOfRoom, std::uint64_t& written);
  int WritePiecesSideBySide(SplitPlan& plan, std::error_code* outOfRoom, std::uint64_t& written);
  // Deletes the older set whose files the new one was to replace, to make
  // room for it; 0 after naming a file it could not delete.
  int MakeRoom(SplitPlan& plan);
  // Whether removing the older set leaves room for the source, after
  // `written` bytes of it did not fit.
  bool OlderSetMakesRoom(const SplitPlan& plan, std::uint64_t written);
  // Creates the temporary for `target` (a path in the set's folder); null
  // after its own message.
  File* CreateOutput(RunPlan& plan, const std::string& target, int rank, const char* failure);
  // Gives a written output the run's permissions and closes it; 0 after its
  // own message.
  int FinishOutput(const RunPlan& plan, File& file, const char* failure);
  // The same without a message: the reason it failed.
  std::error_code CloseOutput(const RunPlan& plan, File& file);
  // Gives an output the modification time the plan keeps, where it keeps
  // one; a file system that can't take it leaves the time of writing.
  void KeepTime(const RunPlan& plan, File& file);

  // Join steps.
  // The piece a join was given is named and there; 0 after its own message.
  int CheckGivenPiece(const Folder& folder, const std::string& piece);
  int CheckFirstPiece(const Folder& folder, const std::string& first);
  // Reads a whole file of at most `limit` bytes, refusing a longer one as
  // malformed; 0 after its own message.
  int ReadSmallFile(const Folder& folder, const std::string& name, std::size_t limit,
                    std::string& text);
  // Finds the set's files beside the first piece, takes the set's lock and
  // reads its info file and manifest; 0 after its own message.
  int PlanJoin(const JoinRequest& request, JoinPlan& plan);
  // The set of a numbered piece NAME.nnn: every number from the first up
  // to the first missing one; 0 after naming a piece missing before a
  // later one.
  int PlanNumbered(const std::string& piece, JoinPlan& plan);
  // Opens a folder the user named with -C; 0 after its own message unless it
  // is an existing folder.
  int OpenOutputFolder(const std::string& path, Folder& folder);
  int ReadManifest(JoinPlan& plan);
  // Judges the digests of the pieces copied so far, in order; empty, or
  // the report naming the first piece that differs.
  Report JudgeDigests(JoinPlan& plan);
  int ReadInfoFile(const Folder& folder, const std::string& infoName, InfoContent& info);
  // Reads the info file of the plan's set; one that is gone or is not one
  // is read from the recovery files, else the batch file, else its count
  // alone from the names the recovery files and manifest list (enough for
  // all but a join to a file). 0 after its own message.
  int SettleInfo(JoinPlan& plan);
  // An info file read whole, checked against the recovery files where the
  // set's other files doubt it; 0 after its own message.
  int CheckInfo(JoinPlan& plan);
  // The info file as the set's recovery files rebuild it: 1, 2 when they
  // don't hold it or can't be read, 0 after its own message. `listed` gets
  // the count of the pieces they name.
  int InfoFromRecovery(JoinPlan& plan, int& listed);
  // The count of the pieces the manifest names; 0 for none.
  int ManifestCount(const JoinPlan& plan);
  // The extension and count the set's join batch file names, when it is
  // one this program writes for the set.
  std::optional<InfoContent> InfoFromBatch(const JoinPlan& plan);
  // 0 after its message when the recovery files hold other bytes for an
  // info file that was read as whole.
  int InfoAsRecorded(JoinPlan& plan);
  int CheckJoinedName(const JoinPlan& plan);
  int CheckPieces(JoinPlan& plan);
  int AppendPieces(JoinPlan& plan);
  int AppendPiecesInOrder(JoinPlan& plan);
  int CommitJoined(JoinPlan& plan, bool durable);
  // Checks the set against its PAR2 files and rebuilds what is missing or
  // damaged into `outputs`: 1 when it did, 2 when nothing needed it, 0
  // after its own message. `bad` gets the pieces that were not whole.
  // `quick` takes pieces of the right length as whole, unread (a join
  // checks them against the manifest itself): -1, without a message, when
  // a piece rebuilt from them differs.
  int RebuildPieces(JoinPlan& plan, par2::OutputFiles& outputs, std::vector<std::string>& bad,
                    bool quick = false);
  // Makes the pieces `empty` (which the manifest says are empty, and PAR2
  // files leave out) anew in `outputs`, and puts them with the rebuilt
  // pieces in `bad` and the plan, in the set's order; 1, or 0 after its
  // message.
  int MakeEmptyPieces(JoinPlan& plan, par2::OutputFiles& outputs,
                      const std::vector<std::string>& empty, std::vector<std::string>& bad);
  // Rebuilds into temporaries that the join reads instead; as RebuildPieces.
  int RebuildForJoin(JoinPlan& plan);
  // Rebuilds in place, put there with the set's commit; as RebuildPieces.
  // A repair also rewrites the manifest's lines the recovery files prove
  // wrong, and puts back an info file the batch file records; -2, without
  // a message, when the recovery slices would do for the pieces once the
  // info file, whose bytes are known, is in place.
  int RebuildInPlace(JoinPlan& plan, std::vector<std::string>& bad);
  // Checks the set against its PAR2 files (with `quick`, as for
  // RebuildPieces; the info file is read all the same): 1, or 0 after its
  // own message (none when `quiet`, or on a stop).
  int CheckRecovery(JoinPlan& plan, par2::SetCheck& set, bool quick, bool quiet = false);
  // Whether the info file as the folder names it, in another letter case
  // than `info` of the set, holds the bytes the set records.
  bool InfoAsFound(const JoinPlan& plan, const par2::FileCheck& info);
  // The info file in a checked PAR2 set; null when it holds none.
  static const par2::FileCheck* InfoEntry(const JoinPlan& plan, const par2::SetCheck& set);
  // par2::Repair of a checked set into `outputs`: 1, 0 after its own
  // message, -1 without one as for RebuildPieces.
  int RepairRecovery(JoinPlan& plan, const par2::SetCheck& set, par2::OutputFiles& outputs,
                     bool quick);
  // The message for files `lost` beyond what the recovery slices rebuild,
  // with `then` on a line of its own where it is not empty; 0.
  int SayTooLittleRecovery(const par2::SetCheck& set, const std::vector<std::string>& lost,
                           const std::string& then = {});
  // For a repair: the manifest's lines for pieces the recovery files
  // confirm, and an info file the batch file records, as temporaries of
  // the commit; `wrote` says whether any was. 0 after its own message.
  int RewriteSetFiles(JoinPlan& plan, bool& wrote);
  // For a repair: the info file whose bytes the recovery files confirm,
  // put in place on its own; 0 after its own message.
  int PutInfoBack(JoinPlan& plan);
  // The SHA-256 of the pieces `which` (indexes), into `digests` by piece;
  // with `pending`, a rebuilt one from its temporary, not yet in place. 0
  // after its own message.
  int HashPieces(JoinPlan& plan, const std::vector<std::size_t>& which, bool pending,
                 std::vector<std::string>& digests);
  // A check's one message: the set's own files' damage, the pieces rebuilt;
  // 1 when there is no damage left and `piecesOk`.
  int SayVerdict(const JoinPlan& plan, bool piecesOk);
  // The join notice's lines on what it read of the set's own files
  // instead of a damaged one, each after a line feed.
  std::string SetFilesLines(const JoinPlan& plan);
  // What is damaged of the set's own files and how it is put right, a
  // sentence a line; empty when nothing is.
  std::string SetFileProblems(const JoinPlan& plan);
  std::string InfoProblem(const JoinPlan& plan);
  static std::vector<std::string> ManifestWrongPieces(const JoinPlan& plan);
  // The pieces rebuilt, for the notice's second line.
  std::string RebuiltLine(const JoinPlan& plan);
  // Whether a piece of the set is not there to be read.
  bool PieceMissing(const JoinPlan& plan);
  // Deletes the set after its join; 0 after naming a file it could not delete.
  int DeleteJoinedSet(const JoinPlan& plan);
  // Says why the copy of piece `i`, of `size` bytes when it was opened,
  // failed: a read names the piece, or says it changed; 0.
  int PieceCopyFailed(const JoinPlan& plan, std::size_t i, const CopyResult& result,
                      std::uint64_t size);
  // Whether every line of the manifest `text` names a piece of the set,
  // each once, as many as the folder holds, but not as many as the info
  // file counts.
  bool ListsOtherCount(const JoinPlan& plan, const std::string& text);
  // Whether the set's file `name` is the joined file `joined` under another name.
  bool SameAsJoined(const JoinPlan& plan, const std::string& name, const FileInfo& joined);

  // Shared steps.
  // Reads a whole file of at most `limit` bytes, without a message.
  std::error_code ReadEntry(const Folder& folder, const std::string& name, std::size_t limit,
                            std::string& text);
  // Opens the folder a set or its source lives in; 0 after naming `file`.
  int OpenSetFolder(const PathTriple& triple, const std::string& file, Folder& folder);
  // Takes the one-run-per-set lock; 0 after an open error naming
  // `firstFile`. Only a folder nobody can write goes on without it: no run
  // can change the set there.
  int LockSet(RunPlan& plan, const PathTriple& triple, const std::string& firstFile);
  // Deletes temporaries of `names` left by runs that ended without cleaning up.
  // With `par2Base`, those of the PAR2 files of that base too.
  void RemoveStaleTemporaries(const Folder& folder, const std::vector<std::string>& names,
                              const std::string& par2Base = {});
  // Moves bytes, with progress and cancel; 0 after its own message (none on cancel).
  // With `outOfRoom`, a write that finds the disk full puts its reason there
  // and says nothing.
  int CopyBytes(const File& in, std::uint64_t offset, const File& out, std::uint64_t length,
                std::uint64_t doneBefore, std::error_code* outOfRoom = nullptr);
  // Says what stopped a copy (nothing for a cancel); 0. With `outOfRoom`, as
  // for CopyBytes.
  int CopyFailed(const CopyResult& result, std::error_code* outOfRoom);
  // A hasher that reads files, for a check; 0 after its own message.
  int StartHasher(RunPlan& plan);
  bool Cancelled();
  // Runs `work` on a thread of its own (in this one when none can be had)
  // while this one asks whether to stop, every few milliseconds: a stop
  // sets `stop`, which `work` watches.
  // With `progress`, it is shown as it goes, from when its total is set.
  void RunWatched(const std::function<void()>& work, std::atomic<bool>& stop,
                  const par2::Progress* progress = nullptr);

  // Shows a message; an operation's progress display ends before it.
  Answer Say(MessageKind kind, const std::string& text, const std::string& subject = {},
             const std::error_code& reason = {});
  // Say for a failed call of the file services, with its reason.
  void SayFailure(const char* pattern, const std::string& name, const std::error_code& reason);
  void SayFailure(const char* text, const std::error_code& reason);
  void BeginProgress(std::uint64_t total);
  void EndProgress();

  FileSystem& files_;
  Messages& messages_;
  ProgressSink* progress_ = nullptr;
  bool progressActive_ = false;
  bool busy_ = false;
  bool cancelled_ = false;
};

}  // namespace kestrane
