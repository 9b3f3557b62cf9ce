// What the engine's split, join and shared steps have in common inside the
// engine: the ranks of the set's files, small name helpers, the state of one
// operation and the plans of a split and of a join.
#pragma once

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Engine.h"
#include "PendingFiles.h"
#include "PieceCopies.h"
#include "PieceHasher.h"
#include "Recovery.h"

namespace kestrane::steps {

// Ranks of PendingFiles: the pieces go in place first, then their PAR2
// recovery files, the info file last.
constexpr int kPieceRank = 0;
constexpr int kRecoveryRank = 1;
constexpr int kBatchRank = 2;
constexpr int kManifestRank = 3;
constexpr int kInfoRank = 4;

// With a manifest, pieces are copied side by side, at most this many at
// once into files of their own: more gain nothing.
constexpr unsigned kMostSideBySide = 16;
// A join's pieces are read and hashed by at most this many threads, each
// with this many buffers: enough to keep the joined file written. More
// writing into it at once only wait for each other at its lock: on 15
// processors a join of 90 pieces took 1.07 of the time with 8.
constexpr unsigned kMostReaders = 4;
constexpr unsigned kBuffersEach = 4;
// Pieces as few as this are all read at once where each reader writes its
// own chunks, so that the last of them isn't left alone on one processor:
// 5 pieces on 15 processors took 0.75 of the time, against 4 at once.
constexpr unsigned kMostAtOnce = 8;

inline std::string TwoDigits(int value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", value);
  return digits;
}

inline bool IsDigitText(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

inline bool EndsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Moves the names of `triple` into `folder` (as the user typed it, with or
// without a trailing separator).
inline void InFolder(PathTriple& triple, std::string folder) {
  const std::size_t last = LastSeparator(folder);
  triple.separator = last == std::string::npos ? kSeparator : folder[last];
  // "C:" alone is the drive's current folder; "C:\" its root.
  const std::size_t drive = DriveRelativePrefix(folder);
  triple.driveRelative = drive > 0 && drive == folder.size();
  while (folder.size() > 1 && LastSeparator(folder) == folder.size() - 1) folder.pop_back();
  triple.dir = folder.size() == 1 && LastSeparator(folder) == 0 ? "" : folder;
  triple.hasDir = true;
}

// The entry name of a path: what the file services take, in its folder.
inline std::string LastComponent(const std::string& path) {
  const auto slash = LastSeparator(path);
  if (slash != std::string::npos) return path.substr(slash + 1);
  return path.substr(DriveRelativePrefix(path));  // "C:report.doc" on Windows
}

// Every name a set of this base can have, without folder: whatever a run on
// the set may have left a temporary of.
inline std::vector<std::string> AllSetNames(const PathTriple& triple) {
  std::vector<std::string> names;
  const int most = triple.numbered ? kMaxNumberedPieces : kMaxPieces;
  for (const SetMember& member : SetMembers(triple, most, true, true))
    names.push_back(LastComponent(member.path));
  names.push_back(LastComponent(triple.JournalName()));
  return names;
}

}  // namespace kestrane::steps

namespace kestrane {

struct PieceSetEngine::CopyJob : PieceCopies::Piece {};

struct PieceSetEngine::RunPlan {
  Folder folder;  // the set's
  File lock;      // the set's lock, when the folder can be written
  std::string lockName;
  std::error_code readOnly;          // why the folder can't be written, when it can't
  std::uint32_t permissions = 0600;  // of what the run writes
  // The modification time for the pieces or the joined file, if kept.
  std::optional<std::int64_t> modified;
  std::unique_ptr<PieceHasher> hasher;  // a check's
  // With a manifest, the digest of each piece as written ("" for one not yet).
  bool hashing = false;
  std::vector<std::string> digestsWritten;
  // The files the run writes, put in place together.
  std::unique_ptr<PendingFiles> pending;
};

struct PieceSetEngine::SplitPlan : RunPlan {
  explicit SplitPlan(const SplitRequest& r) : request(r) {}
  const SplitRequest& request;
  bool stream = false;  // the source is WorkFile, read once in order
  PathTriple triple;
  Folder sourceFolder;  // when the set goes to another folder (-C)
  int count = 0;
  std::vector<std::uint64_t> pieceSizes;
  // The names have no batch file form.
  bool batchSkipped = false;
  // Files of someone else's hold the names of the batch file or manifest:
  // the split leaves them and writes none.
  bool batchTaken = false;
  bool manifestTaken = false;
  // Recovery slices the split writes (0: no PAR2 files), and the PAR2
  // files written, as entry names.
  int recoverySlices = 0;
  // The whole pieces they rebuild, and how they cut the set into slices.
  int recoveryWorth = 0;
  recovery::Layout recoveryLayout;
  std::vector<std::string> recoveryNames;
  // Files of an older set that this split replaces, and those it removes
  // (pieces past the new count, a batch file or manifest it no longer writes).
  std::vector<std::string> replaced;
  std::vector<std::string> stale;
  // The pieces did not fit beside the older set, and it was removed to
  // make room for them.
  std::error_code outOfRoom;
  bool roomMade = false;

  const Folder& SourceFolder() const { return sourceFolder ? sourceFolder : folder; }
};

struct PieceSetEngine::JoinPlan : RunPlan {
  // What the run is for: what it needs of the set, and what it may write.
  enum class Purpose { Join, Stream, Verify, Repair };
  Purpose purpose = Purpose::Join;
  PathTriple triple;
  Folder joinedFolder;  // when the joined file goes to another folder (-C)
  // The set's files as found in the folder, letter case ignored.
  std::string infoName;
  std::string batchName;
  std::vector<std::string> pieces;
  InfoContent info;
  // Where the count and extension came from. An info file that is gone or
  // is not one (`infoLost`, `infoPresent` for the latter) is read from the
  // recovery files where they hold it, else from the join batch file;
  // failing both, the count alone from the pieces the recovery files and
  // the manifest name, and the extension is not known.
  enum class InfoSource { File, Recovery, Batch, Count };
  InfoSource infoSource = InfoSource::File;
  bool infoLost = false;
  bool infoPresent = false;
  // The recovery files found the info file damaged or gone and rebuilt it
  // with the pieces (for a repair, in place), from their file `infoEntry`;
  // a repair wrote it from the batch file.
  bool infoRebuilt = false;
  std::string infoEntry;
  bool infoWritten = false;
  // The info file's bytes, where the recovery files confirm them.
  std::string infoKnown;
  std::string joined;       // as built from the info file, for messages
  std::string joinedFound;  // the entry it names, letter case ignored where the folder does
  bool joinedIgnoresCase = false;
  std::string manifestName;
  std::string manifestText;  // as read, every line
  // Each piece's digest from the manifest ("" for a piece it leaves out);
  // empty when the set has no manifest.
  std::vector<std::string> digests;
  // The pieces whose bytes the recovery files confirm (after a check that
  // read them all), by piece; and those of them whose manifest line
  // disagrees, by piece, with the digest of their bytes.
  std::vector<bool> confirmed;
  std::map<std::size_t, std::string> manifestWrong;
  // For a repair, the pieces whose manifest line disagrees that no
  // recovery file holds: the manifest's word stands.
  std::vector<std::size_t> unconfirmed;
  // How many pieces' digests were judged, in order.
  std::size_t judged = 0;
  std::uint64_t total = 0;
  File* out = nullptr;  // the joined file's temporary
  // The set's PAR2 files, as entry names; empty when it has none.
  std::vector<std::string> par2Files;
  // A piece differed from the manifest, and is left to the PAR2 files.
  bool damageFound = false;
  // The PAR2 files have checked every piece's bytes: nothing more can be
  // rebuilt.
  bool fullyChecked = false;
  // The pieces rebuilt from the PAR2 files, as paths, and for a join the
  // temporaries they are read from instead (entry names, by piece; empty
  // for a piece read as it is), made where the joined file goes: a set on a
  // medium nobody can write is rebuilt into the folder of -C.
  std::vector<std::string> rebuilt;
  std::vector<std::string> readFrom;
  std::unique_ptr<par2::TemporaryOutputs> rebuiltFiles;

  const Folder& JoinedFolder() const { return joinedFolder ? joinedFolder : folder; }
  bool Confirmed(std::size_t i) const { return i < confirmed.size() && confirmed[i]; }
  // The PAR2 index as the folder names it, letter case ignored.
  std::string Par2Index() const {
    const std::string index = triple.base + ".par2";
    for (const std::string& entry : par2Files)
      if (EqualsIgnoringCase(entry, index)) return entry;
    return index;
  }
  // The entry piece `i` is read from, and its folder.
  const Folder& ReadFolder(std::size_t i) const {
    return i < readFrom.size() && !readFrom[i].empty() ? JoinedFolder() : folder;
  }
  std::string ReadName(std::size_t i) const {
    return i < readFrom.size() && !readFrom[i].empty() ? readFrom[i]
                                                       : steps::LastComponent(pieces[i]);
  }
};

// The state of one split or join: marks the engine busy, and whatever way the
// operation ends, stops its hashing, drops its temporaries, closes its files,
// frees its buffer, ends its progress display and releases the set. Made
// after the plan, so that it ends before the plan's folders close.
class PieceSetEngine::Operation {
 public:
  Operation(PieceSetEngine& engine, RunPlan& plan) : e_(engine), plan_(plan) {
    e_.busy_ = true;
    e_.cancelled_ = false;
    plan_.pending = std::make_unique<PendingFiles>(e_.files_);
  }
  ~Operation() {
    plan_.hasher.reset();
    plan_.pending.reset();
    e_.WorkFile = File();
    e_.FreeWorkBuffer();
    e_.EndProgress();
    if (plan_.lock) e_.files_.ReleaseLock(plan_.folder, plan_.lock, plan_.lockName);
    e_.busy_ = false;
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

 private:
  PieceSetEngine& e_;
  RunPlan& plan_;
};

}  // namespace kestrane
