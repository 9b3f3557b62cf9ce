// The split: a file into a set of pieces, an info file, a batch file and a
// manifest, written beside each other and put in place together.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "CodePage.h"
#include "Engine.h"
#include "EngineSteps.h"
#include "JoinBatch.h"
#include "Manifest.h"
#include "Recovery.h"
#include "Sha256.h"
#include "Texts.h"

namespace kestrane {

using namespace steps;

namespace {

// A split's source as it was when noted, to tell later whether it changed
// since: once its last byte is read, and when a read of it fails. Pieces
// read from a file that changed part-way join to a file that is neither the
// old one nor the new one, and their manifest, hashed from the bytes
// written, checks all the same.
//
// A change shows in the size, which must still be the one the pieces were
// cut for; in the time the bytes last changed; or as another file at the
// source's name (an editor that saves a new file over it). A source that
// was moved or removed while it was read, and did not change, is split as
// it was read: nothing of it is lost.
//
// What can't be seen: a write that keeps the size and comes within the same
// tick of the file system's clock as the change before the note (two seconds
// on FAT; on Linux a timer tick of a few milliseconds, where the kernel does
// not stamp finer), and a write whose time was put back afterwards (touch -r,
// a copy that keeps times). The change time would show the last, since no
// program can set it, but the file services do not give it.
class SourceNote {
 public:
  SourceNote(FileSystem& files, const File& source, const Folder& folder, std::string name,
             std::uint64_t size)
      : files_(files), source_(source), folder_(folder), name_(std::move(name)), size_(size) {}

  // Notes the source as it is now. Null, or the message (naming the source)
  // for a source that can't be looked at, with its reason.
  const char* Take(std::error_code& reason) {
    reason = files_.Stat(source_, noted_);
    return reason ? text::kCannotGetSize : nullptr;
  }
  // Null while the source is as noted; else the message naming the source,
  // with the reason when it can't be looked at.
  const char* Check(std::error_code& reason) const {
    bool changed = false;
    reason = Compare(changed);
    return reason ? text::kCannotGetSize : changed ? text::kSourceChanged : nullptr;
  }
  // For a read that failed: whether that is because the source changed (it
  // ended early, say), as far as can be told.
  bool Changed() const {
    bool changed = false;
    return !Compare(changed) && changed;
  }

 private:
  std::error_code Compare(bool& changed) const {
    FileInfo now;
    if (const std::error_code error = files_.Stat(source_, now)) return error;
    changed = noted_.size != size_ || now.size != size_ || now.id != noted_.id ||
              now.modified != noted_.modified;
    // The name may lead nowhere now: the file read is what counts then.
    FileInfo named;
    if (!changed && !files_.StatAt(folder_, name_, named)) changed = named.id != noted_.id;
    return {};
  }

  FileSystem& files_;
  const File& source_;
  const Folder& folder_;
  const std::string name_;
  const std::uint64_t size_;  // the pieces were cut for this many bytes
  FileInfo noted_;
};

}  // namespace

int PieceSetEngine::Split(const SplitRequest& request) {
  SplitPlan plan(request);
  Operation operation(*this, plan);
  if (request.source.empty()) {
    Say(MessageKind::Error, Tr(text::kChooseSplitFile));
    return 0;
  }
  if (!PlanSplit(plan)) return 0;
  // The source as the split found it: one that changes before its last
  // byte is read makes no set.
  SourceNote source(files_, WorkFile, plan.SourceFolder(), LastComponent(request.source), WorkSize);
  std::error_code reason;
  if (const char* message = source.Take(reason)) {
    SayFailure(Tr(message), request.source, reason);
    return 0;
  }
  auto unchanged = [&] {
    const char* message = source.Check(reason);
    if (message) SayFailure(Tr(message), request.source, reason);
    return !message;
  };
  const PathTriple& triple = plan.triple;
  if (!CountPieces(plan)) return 0;
  if (!CheckSourceName(plan)) return 0;
  if (!TakeOverOldSet(plan)) return 0;
  const bool withManifest = request.writeManifest && !plan.manifestTaken;
  auto write = [&] {
    plan.hashing = withManifest;
    return (!request.writeBatch || triple.numbered || WriteJoinBatch(plan)) &&
           (triple.numbered || WriteInfoFile(plan)) &&
           (request.byCount ? WritePiecesByCount(plan) : WritePiecesBySize(plan)) && unchanged() &&
           (plan.recoverySlices == 0 || WriteRecovery(plan)) &&
           (!withManifest || WriteManifest(plan)) && CommitSet(plan);
  };
  bool written = write();
  if (!written && plan.outOfRoom && !Cancelled()) {
    // A medium with room for one set (a diskette, a full stick): the older
    // set goes first, then the new one is written again.
    RemovePieceSet(plan);
    if (!MakeRoom(plan)) return 0;
    written = write();
  }
  if (!written) {
    RemovePieceSet(plan);
    return 0;
  }
  SaySplitDone(plan);
  return 1;
}

void PieceSetEngine::SaySplitDone(const SplitPlan& plan) {
  const PathTriple& triple = plan.triple;
  const int count = plan.count;
  std::string notice =
      triple.numbered
          ? Format(Tr(text::kSplitDoneNumbered),
                   LastComponent(triple.PieceName(0)).substr(triple.base.size() + 1),
                   LastComponent(triple.PieceName(count - 1)).substr(triple.base.size() + 1))
          : Format(Tr(text::kSplitDone), TwoDigits(count - 1));
  if (plan.batchSkipped) notice += std::string("\n") + Tr(text::kBatchNotWritten);
  if (!plan.recoveryNames.empty()) {
    notice += '\n';
    notice += Format(Tr(text::kRecoveryWritten), plan.recoveryNames.front(),
                     std::to_string(plan.recoveryWorth));
  }
  // Built a line at a time: GCC 12 warns on a literal + string here.
  for (const auto& [taken, pattern, name] :
       {std::tuple{plan.batchTaken, Tr(text::kBatchNameTaken), triple.BatchName()},
        std::tuple{plan.manifestTaken, Tr(text::kManifestNameTaken), triple.ManifestName()}}) {
    if (!taken) continue;
    notice += '\n';
    notice += Format(pattern, name);
  }
  Say(MessageKind::Notice, notice);
}

int PieceSetEngine::TakeOverOldSet(SplitPlan& plan) {
  const SplitRequest& request = plan.request;
  const PathTriple& triple = plan.triple;
  if (!PlanOldSet(plan)) return 0;
  if (request.askBeforeOverwrite && !ConfirmOverwrite(plan)) return 0;
  // Another run on the set shows as the first file this one would write.
  const std::string firstFile = triple.numbered      ? triple.PieceName(0)
                                : request.writeBatch ? triple.BatchName()
                                                     : triple.InfoName();
  if (!LockSet(plan, triple, firstFile)) return 0;
  // A folder nobody can write (a CD, a write-protected stick) takes no
  // lock; the split says so of the folder, not of a file it never had.
  if (plan.readOnly) {
    const std::string folder = triple.hasDir && !triple.dir.empty() ? triple.dir : ".";
    Say(MessageKind::Error, Format(Tr(text::kFolderReadOnly), folder), folder, plan.readOnly);
    return 0;
  }
  RemoveStaleTemporaries(plan.folder, AllSetNames(triple), triple.base);
  // Another run may have changed the names since they were looked at.
  return PlanOldSet(plan);
}

void PieceSetEngine::SayNotLarger(const SplitRequest& request) {
  std::string message = Format(Tr(text::kNotLarger), request.source, request.sizeText);
  if (request.suggest && request.sizeLimit != 0) {
    message += '\n';
    message += Format(Tr(text::kFitsAlready), request.sizeText);
  }
  Say(MessageKind::Warning, message, request.source);
}

int PieceSetEngine::SplitStream(const SplitRequest& request, File in) {
  SplitPlan plan(request);
  plan.stream = true;
  Operation operation(*this, plan);
  if (request.source.empty()) {
    Say(MessageKind::Error, Tr(text::kChooseSplitFile));
    return 0;
  }
  if (request.byCount || request.sizeLimit == 0) {
    Say(MessageKind::Error, Tr(text::kStreamNeedsSize));
    return 0;
  }
  WorkFile = std::move(in);
  WorkSize = 0;
  if (!PlanSplit(plan)) return 0;
  const PathTriple& triple = plan.triple;
  // Every name a set of this base can have, until the stream's end tells.
  plan.count = triple.numbered ? kMaxNumberedPieces : kMaxPieces;
  if (!CheckSourceName(plan)) return 0;
  // New files, as a shell makes them; a pipe has no time to keep.
  plan.permissions = 0666;
  plan.modified.reset();
  if (!TakeOverOldSet(plan)) return 0;
  const bool withManifest = request.writeManifest && !plan.manifestTaken;
  plan.hashing = withManifest;
  // The pieces first; with their count known, the older set's pieces past
  // it are the stale ones, and the info and batch files can say it.
  const bool written = WritePiecesFromStream(plan) && PlanOldSet(plan) &&
                       (!request.writeBatch || triple.numbered || WriteJoinBatch(plan)) &&
                       (triple.numbered || WriteInfoFile(plan)) &&
                       (plan.recoverySlices == 0 || WriteRecovery(plan)) &&
                       (!withManifest || WriteManifest(plan)) && CommitSet(plan);
  if (!written) {
    RemovePieceSet(plan);
    return 0;
  }
  SaySplitDone(plan);
  return 1;
}

namespace {

// Hashes a span of a buffer on a thread of its own while the caller writes
// the same bytes out and reads the next ones into another buffer: one span
// at a time, so the hash takes them in order.
class HashBeside {
 public:
  HashBeside() : thread_([this] { Run(); }) {}
  ~HashBeside() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  HashBeside(const HashBeside&) = delete;
  HashBeside& operator=(const HashBeside&) = delete;

  // Waits for the span before, then hands this one over.
  void Start(Sha256& hash, const unsigned char* bytes, std::size_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    hash_ = &hash;
    bytes_ = bytes;
    length_ = length;
    busy_ = true;
    changed_.notify_all();
  }
  // Waits until the last span given is hashed.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return busy_ || stopping_; });
      if (!busy_) return;
      lock.unlock();
      hash_->Update(bytes_, length_);
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Sha256* hash_ = nullptr;
  const unsigned char* bytes_ = nullptr;
  std::size_t length_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest is set up
};

}  // namespace

int PieceSetEngine::WritePiecesFromStream(SplitPlan& plan) {
  const SplitRequest& request = plan.request;
  const PathTriple& triple = plan.triple;
  const int most = triple.numbered ? kMaxNumberedPieces : kMaxPieces;
  const std::uint64_t limit = request.sizeLimit;
  const std::size_t chunk = files_.CopyChunk();
  // Two buffers: one being hashed and written while the next is read.
  const std::unique_ptr<unsigned char[]> buffers[2] = {
      std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[chunk]),
      std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[chunk])};
  if (!buffers[0] || !buffers[1]) {
    Say(MessageKind::Error, Tr(text::kNoMemory));
    return 0;
  }
  std::unique_ptr<Sha256> hash;
  // Declared after what it reads, so that it has stopped before they go.
  std::optional<HashBeside> hasher;
  if (plan.hashing) {
    try {
      hasher.emplace();
    } catch (const std::system_error&) {
      // No thread to be had: hashed in this one.
    }
  }
  int current = 1;
  std::size_t have = 0, at = 0;  // bytes read and not yet written, and where they start
  auto refill = [&] {
    current = 1 - current;  // the other buffer, whose hash is done
    at = 0;
    if (const std::error_code error =
            files_.ReadNext(WorkFile, buffers[current].get(), chunk, have)) {
      SayFailure(Tr(text::kCannotRead), error);
      return false;
    }
    return true;
  };
  if (!refill()) return 0;
  plan.pieceSizes.clear();
  plan.digestsWritten.clear();
  for (int i = 0; have > 0; ++i) {
    if (i == most) {
      Say(MessageKind::Error,
          triple.numbered ? Tr(text::kTooManyNumbered) : Tr(text::kTooManyPieces));
      return 0;
    }
    File* piece = CreateOutput(plan, triple.PieceName(i), kPieceRank, Tr(text::kCannotOpen));
    if (!piece) return 0;
    if (hasher) hasher->Wait();
    hash = std::make_unique<Sha256>();
    if (!hash->Ok()) {
      Say(MessageKind::Error, Tr(text::kNoMemory));
      return 0;
    }
    std::uint64_t size = 0;
    while (have > 0 && size < limit) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(have, limit - size));
      const unsigned char* bytes = buffers[current].get() + at;
      if (plan.hashing) {
        if (hasher)
          hasher->Start(*hash, bytes, n);
        else
          hash->Update(bytes, n);
      }
      if (const std::error_code error = files_.WriteAll(*piece, bytes, n)) {
        SayFailure(Tr(text::kCannotWrite), error);
        return 0;
      }
      size += n;
      at += n;
      have -= n;
      WorkSize += n;
      if (Cancelled()) return 0;
      if (have == 0 && !refill()) return 0;
    }
    if (!FinishOutput(plan, *piece, Tr(text::kCannotWrite))) return 0;
    plan.pieceSizes.push_back(size);
    if (plan.hashing) {
      if (hasher) hasher->Wait();
      plan.digestsWritten.push_back(hash->HexDigest());
    }
  }
  plan.count = static_cast<int>(plan.pieceSizes.size());
  if (plan.count < kMinPieces) {
    SayNotLarger(request);
    return 0;
  }
  return 1;
}

int PieceSetEngine::PlanSplit(SplitPlan& plan) {
  const SplitRequest& request = plan.request;
  const PathTriple source = SplitPath(request.source);
  // The source's folder is the set's unless the set goes elsewhere.
  Folder& sourceFolder = request.outputDir.empty() ? plan.folder : plan.sourceFolder;
  if (!OpenSetFolder(source, request.source, sourceFolder)) return 0;
  // A FIFO or a device is no file to cut by size: its bytes come as from
  // standard input, which a split of "-" takes.
  FileInfo kind;
  if (!plan.stream && !files_.StatAt(sourceFolder, LastComponent(request.source), kind) &&
      !kind.regular && !kind.folder) {
    Say(MessageKind::Error, Format(Tr(text::kSourceNotAFile), request.source), request.source);
    return 0;
  }
  if (!plan.stream && !OpenWorkFile(sourceFolder, request.source)) return 0;
  if (!request.outputDir.empty() && !OpenOutputFolder(request.outputDir, plan.folder)) return 0;
  PathTriple& triple = plan.triple;
  triple = source;
  if (request.numbered) {
    // The pieces carry the whole name: movie.mkv gives movie.mkv.001.
    if (!triple.ext.empty()) triple.base += "." + triple.ext;
    triple.ext.clear();
    triple.numbered = true;
  }
  if (!request.outputDir.empty()) InFolder(triple, request.outputDir);
  return 1;
}

int PieceSetEngine::OpenOutputFolder(const std::string& path, Folder& folder) {
  const std::error_code error = files_.OpenFolder(path, folder);
  if (!error) return 1;
  // Something that is there but no folder is said as such.
  const PathTriple entry = SplitPath(path);
  Folder parent;
  FileInfo info;
  if (!files_.OpenFolder(entry.Folder(), parent) &&
      !files_.StatAt(parent, LastComponent(path), info) && !info.folder) {
    Say(MessageKind::Error, Format(Tr(text::kNotAFolder), path), path);
    return 0;
  }
  Say(MessageKind::Error, Format(Tr(text::kNoSuchFolder), path), path, error);
  return 0;
}

int PieceSetEngine::CountPieces(SplitPlan& plan) {
  const SplitRequest& request = plan.request;
  int& count = plan.count;
  const int most = request.numbered ? kMaxNumberedPieces : kMaxPieces;
  if (request.byCount) {
    if (request.count < kMinPieces || request.count > most) {
      Say(MessageKind::Error, Tr(text::kBadCount));
      return 0;
    }
    count = static_cast<int>(request.count);
    const std::uint64_t q = WorkSize / static_cast<std::uint64_t>(count);
    const std::uint64_t r = WorkSize % static_cast<std::uint64_t>(count);
    for (int i = 0; i < count; ++i) plan.pieceSizes.push_back(i == 0 ? q + r : q);
    return 1;
  }
  const std::uint64_t limit = request.sizeLimit;
  if (limit == 0 || WorkSize <= limit) {
    SayNotLarger(request);
    return 0;
  }
  const std::uint64_t pieces = WorkSize / limit + (WorkSize % limit != 0 ? 1 : 0);
  if (pieces > static_cast<std::uint64_t>(most)) {
    // Built piece by piece: GCC 12 warns of an overlap that isn't there in
    // "literal" + std::string.
    std::string message = request.numbered ? Tr(text::kTooManyNumbered) : Tr(text::kTooManyPieces);
    message += '\n';
    // One text with the suggestion, so that a translation can space its
    // sentences as its language does.
    const bool suggest = request.suggest && !request.numbered &&
                         pieces <= static_cast<std::uint64_t>(kMaxNumberedPieces);
    message += Format(Tr(suggest ? text::kPiecesNeededNumberedWould : text::kPiecesNeeded),
                      std::to_string(pieces));
    Say(MessageKind::Error, message);
    return 0;
  }
  count = static_cast<int>(pieces);
  for (int i = 0; i < count; ++i) {
    const std::uint64_t start = limit * static_cast<std::uint64_t>(i);
    plan.pieceSizes.push_back(std::min(limit, WorkSize - start));
  }
  return 1;
}

int PieceSetEngine::CheckSourceName(SplitPlan& plan) {
  const SplitRequest& request = plan.request;
  const PathTriple& triple = plan.triple;
  const int count = plan.count;
  // Sets are copied to media that ignore letter case, so DATA.EXT is the
  // info file of DATA's set too.
  bool clash = !triple.numbered &&
               IsSetExtension(triple.ext, count, request.writeBatch, request.writeManifest);
  // With recovery files, BASE.par2 is a name of the set too.
  const bool withRecovery = request.recovery > 0 || request.recoveryPercent > 0;
  if (withRecovery && request.outputDir.empty() &&
      recovery::IsSetPar2Name(LastComponent(triple.base), LastComponent(request.source)))
    clash = true;
  FileInfo source, other;
  const bool stated = !files_.Stat(WorkFile, source);
  if (clash) {
    Say(MessageKind::Error, Format(Tr(text::kSourceIsSetName), request.source), request.source);
    return 0;
  }
  for (const SetMember& member :
       SetMembers(triple, count, request.writeBatch, request.writeManifest)) {
    // Another name of the source (a link) among the set's is no name of
    // the source's: it is said to be the same file.
    if (stated && !files_.StatAt(plan.folder, LastComponent(member.path), other) &&
        other.id == source.id) {
      Say(MessageKind::Error, Format(Tr(text::kSourceIsSetFile), request.source, member.path),
          request.source);
      return 0;
    }
    // Every name of the set must fit the folder, or the set could not be
    // written, nor joined where it is.
    if (const std::error_code error = files_.NameFits(plan.folder, LastComponent(member.path))) {
      SayFailure(Tr(text::kCannotCreateJoined), member.path, error);
      return 0;
    }
  }
  // The join reads the extension back from the info file: one it would
  // refuse there makes a set that never joins.
  if (!triple.numbered && !ParseInfoText(InfoText(triple.ext, count))) {
    Say(MessageKind::Error, Format(Tr(text::kUnjoinableExtension), request.source), request.source);
    return 0;
  }
  plan.permissions = source.permissions;
  if (request.keepTime) plan.modified = source.modified;
  return 1;
}

namespace {

// A join batch file this program writes for the set, of any piece count.
// Where the folder ignores letter case, so do the batch file's names.
bool IsOurBatch(const std::string& text, const PathTriple& triple, bool ignoreCase) {
  for (int count = 1; count <= kMaxPieces; ++count) {
    const std::optional<std::string> batch = BuildJoinBatch(triple.base, triple.ext, count);
    if (batch && (ignoreCase ? EqualsIgnoringCase(*batch, text) : *batch == text)) return true;
  }
  return false;
}

// A manifest every line of which names a piece of the set or one of its
// PAR2 files.
bool IsOurManifest(const std::string& text, const PathTriple& triple, bool) {
  std::vector<std::string> pieces;
  const int most = triple.numbered ? kMaxNumberedPieces : kMaxPieces;
  for (int i = 0; i < most; ++i) {
    const std::string name = LastComponent(triple.PieceName(i));
    pieces.push_back(NameToUtf8(name).value_or(name));
  }
  return ParseManifest(recovery::WithoutPar2Lines(text, triple.base), pieces).has_value();
}

}  // namespace

int PieceSetEngine::PlanOldSet(SplitPlan& plan) {
  const SplitRequest& request = plan.request;
  const PathTriple& triple = plan.triple;
  plan.replaced.clear();
  plan.stale.clear();
  plan.batchTaken = plan.manifestTaken = false;
  // What sits at a name decides: a folder, or a file nobody may write, is
  // never replaced.
  std::string refused;
  auto look = [&](const std::string& path) {
    FileInfo info;
    if (!files_.Exists(plan.folder, LastComponent(path))) return false;
    if (!files_.StatAt(plan.folder, LastComponent(path), info) && refused.empty() &&
        (info.folder || (info.regular && (info.permissions & 0222) == 0)))
      refused = path;
    return true;
  };
  for (int i = 0; i < plan.count; ++i)
    if (look(triple.PieceName(i))) plan.replaced.push_back(triple.PieceName(i));
  const int most = triple.numbered ? kMaxNumberedPieces : kMaxPieces;
  // The source itself may have a name of the older set (data.D05 split in
  // two): it is never removed.
  FileInfo source, other;
  const bool sourceKnown = !files_.Stat(WorkFile, source);
  auto isSource = [&](const std::string& path) {
    return sourceKnown && !files_.StatAt(plan.folder, LastComponent(path), other) &&
           other.id == source.id;
  };
  for (int i = plan.count; i < most; ++i)
    if (look(triple.PieceName(i)) && !isSource(triple.PieceName(i)))
      plan.stale.push_back(triple.PieceName(i));
  // On a folder that ignores letter case, the older set may go by the
  // source's name in another case: its files are judged by their own.
  bool ignoresCase = false;
  files_.NamesIgnoreCase(plan.folder, ignoresCase);
  PathTriple found = triple;
  if (ignoresCase) found.base = SetBaseAsFound(files_, plan.folder, triple);
  // Whether a batch file or manifest at the set's name is ours decides
  // whether it is the set's; one that can't be read can't be told.
  std::error_code unreadable;
  auto ours = [&](const std::string& path, std::size_t limit, auto isOurs) {
    std::string text;
    const std::error_code error = ReadEntry(plan.folder, LastComponent(path), limit, text);
    if (error && error != std::errc::file_too_large && refused.empty()) {
      refused = path;
      unreadable = error;
    }
    return !error && (isOurs(text, triple, ignoresCase) || isOurs(text, found, ignoresCase));
  };
  if (!triple.numbered) {
    if (look(triple.InfoName())) plan.replaced.push_back(triple.InfoName());
    const std::string batch = triple.BatchName();
    if (files_.Exists(plan.folder, LastComponent(batch)) && !isSource(batch)) {
      // A file of someone else's at the batch file's name is left alone.
      if (!ours(batch, kMaxInfoSize * 16, IsOurBatch))
        plan.batchTaken = request.writeBatch && BuildJoinBatch(triple.base, triple.ext, 2);
      else if (look(batch))
        (request.writeBatch ? plan.replaced : plan.stale).push_back(batch);
    }
  }
  const std::string manifest = triple.ManifestName();
  if (files_.Exists(plan.folder, LastComponent(manifest)) && !isSource(manifest)) {
    if (!ours(manifest, kMaxManifestSize, IsOurManifest))
      plan.manifestTaken = request.writeManifest;
    else if (look(manifest))
      (request.writeManifest ? plan.replaced : plan.stale).push_back(manifest);
  }
  // The set's PAR2 files: those of this program go with the set; a file of
  // someone else's at a name this split writes stops it.
  const bool withRecovery = request.recovery > 0 || request.recoveryPercent > 0;
  plan.recoveryWorth =
      withRecovery ? recovery::RecoverySlices(plan.count, request.recovery, request.recoveryPercent)
                   : 0;
  plan.recoverySlices = 0;
  if (withRecovery) {
    // Before a stream's pieces are written, its pieces are at most the
    // size asked for.
    const std::uint64_t largest =
        plan.pieceSizes.empty() ? request.sizeLimit
                                : *std::max_element(plan.pieceSizes.begin(), plan.pieceSizes.end());
    plan.recoveryLayout = recovery::LayoutFor(largest, plan.count, triple.numbered ? 0 : 1,
                                              plan.recoveryWorth, request.slicesPerPiece);
    plan.recoverySlices = static_cast<int>(plan.recoveryLayout.recoverySlices);
  }
  const std::string base = LastComponent(recovery::BasePath(triple));
  std::vector<std::string> writes;
  if (plan.recoverySlices > 0) {
    writes.push_back(base + ".par2");
    for (const par2::Volume& volume :
         par2::PlanVolumes(base, 0, static_cast<std::uint32_t>(plan.recoverySlices)))
      writes.push_back(volume.name);
  }
  std::string taken;
  for (const std::string& entry :
       recovery::FindPar2Files(files_, plan.folder, LastComponent(recovery::BasePath(found)))) {
    const std::string path = triple.InDir(entry);
    if (isSource(path)) continue;
    // Where case is ignored, a name this split writes in another case is
    // the same file.
    const bool writing = std::any_of(writes.begin(), writes.end(), [&](const std::string& name) {
      return ignoresCase ? EqualsIgnoringCase(name, entry) : name == entry;
    });
    if (!recovery::WrittenByUs(files_, plan.folder, entry)) {
      if (writing && taken.empty()) taken = path;
      continue;
    }
    if (look(path)) (writing ? plan.replaced : plan.stale).push_back(path);
  }
  if (!refused.empty()) {
    Say(MessageKind::Error, Format(Tr(text::kCannotOpen), refused), refused, unreadable);
    return 0;
  }
  if (!taken.empty()) {
    Say(MessageKind::Error, Format(Tr(text::kRecoveryNameTaken), taken), taken);
    return 0;
  }
  return 1;
}

int PieceSetEngine::ConfirmOverwrite(const SplitPlan& plan) {
  // One question for every file of an older set the split replaces or removes.
  const std::string found = !plan.replaced.empty() ? plan.replaced.front()
                            : !plan.stale.empty()  ? plan.stale.front()
                                                   : std::string();
  if (found.empty()) return 1;
  return Say(MessageKind::Question, Tr(text::kOverwrite), found) == Answer::No ? 0 : 1;
}

int PieceSetEngine::WriteJoinBatch(SplitPlan& plan) {
  const PathTriple& triple = plan.triple;
  if (plan.batchTaken) return 1;
  std::optional<std::string> content;
  try {
    content = BuildJoinBatch(triple.base, triple.ext, plan.count);
  } catch (const std::bad_alloc&) {
    Say(MessageKind::Error, Tr(text::kNoMemory));
    return 0;
  }
  // Names a batch file can't hold cost the batch file only; an older one
  // of that name stays as it is.
  if (!content) {
    plan.batchSkipped = true;
    return 1;
  }
  File* file = CreateOutput(plan, triple.BatchName(), kBatchRank, Tr(text::kCannotOpen));
  if (!file) return 0;
  if (const std::error_code error = files_.WriteAll(*file, content->data(), content->size())) {
    SayFailure(Tr(text::kCannotWriteBatch), error);
    return 0;
  }
  return FinishOutput(plan, *file, Tr(text::kCannotWriteBatch));
}

int PieceSetEngine::WriteInfoFile(SplitPlan& plan) {
  const PathTriple& triple = plan.triple;
  File* file = CreateOutput(plan, triple.InfoName(), kInfoRank, Tr(text::kCannotOpen));
  if (!file) return 0;
  const std::string info = InfoText(triple.ext, plan.count);
  if (const std::error_code error = files_.WriteAll(*file, info.data(), info.size())) {
    SayFailure(Tr(text::kCannotWrite), error);
    return 0;
  }
  return FinishOutput(plan, *file, Tr(text::kCannotWrite));
}

// The pieces' sizes were worked out with their count; both modes then write
// the same way.
int PieceSetEngine::WritePiecesByCount(SplitPlan& plan) { return WritePieces(plan); }

int PieceSetEngine::WritePiecesBySize(SplitPlan& plan) { return WritePieces(plan); }

int PieceSetEngine::WritePieces(SplitPlan& plan) {
  BeginProgress(WorkSize);
  // Where an older set could make room, running out of it is not yet a
  // failure: the split tries again without the older set.
  const bool couldMakeRoom = !plan.roomMade && (!plan.replaced.empty() || !plan.stale.empty());
  std::error_code* outOfRoom = couldMakeRoom ? &plan.outOfRoom : nullptr;
  std::uint64_t written = 0;
  const int ok = plan.hashing ? WritePiecesSideBySide(plan, outOfRoom, written)
                              : WritePiecesInOrder(plan, outOfRoom, written);
  if (!ok && plan.outOfRoom && !OlderSetMakesRoom(plan, written))
    SayFailure(Tr(text::kCannotWrite), std::exchange(plan.outOfRoom, {}));
  return ok;
}

int PieceSetEngine::WritePiecesInOrder(SplitPlan& plan, std::error_code* outOfRoom,
                                       std::uint64_t& written) {
  // A read that fails where the source no longer is as the copy began (it
  // ended early, say) is a change of the source, and said as one.
  SourceNote source(files_, WorkFile, plan.SourceFolder(), LastComponent(plan.request.source),
                    WorkSize);
  std::error_code reason;
  if (const char* message = source.Take(reason)) {
    SayFailure(Tr(message), plan.request.source, reason);
    return 0;
  }
  // Each piece whole, which the kernel may copy itself.
  for (int i = 0; i < plan.count; ++i) {
    if (Cancelled()) return 0;
    File* piece = CreateOutput(plan, plan.triple.PieceName(i), kPieceRank, Tr(text::kCannotOpen));
    if (!piece) return 0;
    const std::uint64_t size = plan.pieceSizes[static_cast<std::size_t>(i)];
    const CopyResult result = files_.Copy(WorkFile, written, *piece, size, [&](std::uint64_t n) {
      if (progressActive_) progress_->Advance(written + n);
      return !Cancelled();
    });
    if (result.status != CopyStatus::Ok) {
      if (result.status == CopyStatus::ReadFailed && source.Changed()) {
        SayFailure(Tr(text::kSourceChanged), plan.request.source, {});
        return 0;
      }
      return CopyFailed(result, outOfRoom);
    }
    KeepTime(plan, *piece);
    if (!FinishOutput(plan, *piece, Tr(text::kCannotWrite))) return 0;
    written += size;
  }
  return 1;
}

int PieceSetEngine::WritePiecesSideBySide(SplitPlan& plan, std::error_code* outOfRoom,
                                          std::uint64_t& written) {
  // The manifest describes each piece as it was written: each is hashed
  // from the buffer its bytes are written from. Pieces are written side by
  // side, each by a thread of its own, so that their hashes keep up with
  // the copy.
  //
  // A read that fails where the source no longer is as the copy began (it
  // ended early, say) is a change of the source, and said as one.
  SourceNote source(files_, WorkFile, plan.SourceFolder(), LastComponent(plan.request.source),
                    WorkSize);
  std::error_code reason;
  if (const char* message = source.Take(reason)) {
    SayFailure(Tr(message), plan.request.source, reason);
    return 0;
  }
  const auto count = static_cast<std::size_t>(plan.count);
  std::vector<File*> pieces(count, nullptr);
  plan.digestsWritten.assign(count, {});
  const PieceCopies::Share share = PieceCopies::ForPieces(count, kMostSideBySide, kMostSideBySide);
  PieceCopies copies(files_, share.workers, share.piecesEach);
  if (!copies.Ok()) {
    Say(MessageKind::Error, Tr(text::kNoMemory));
    return 0;
  }
  // Progress shows, and a stop is seen, this often while the copies run.
  constexpr std::chrono::milliseconds kTick{10};
  const std::size_t together = copies.Lanes();
  // What went wrong first, said once every copy has stopped.
  Report failure;
  bool stopping = false;
  auto fail = [&](Report report) {
    if (!stopping) failure = std::move(report);
    stopping = true;
    copies.Stop();
  };
  std::size_t next = 0;
  std::uint64_t offset = 0;
  for (;;) {
    // As many more queued as run, so that no worker waits for the next.
    while (!stopping && copies.Active() < 2 * together && next < count) {
      const std::string name = plan.triple.PieceName(static_cast<int>(next));
      std::error_code error;
      pieces[next] = plan.pending->Create(plan.folder, LastComponent(name), kPieceRank, error);
      if (!pieces[next]) {
        fail([this, name, error] { SayFailure(Tr(text::kCannotOpen), name, error); });
        break;
      }
      CopyJob job;
      job.index = next;
      job.in = &WorkFile;
      job.inOffset = offset;
      job.out = pieces[next];
      job.length = plan.pieceSizes[next];
      if (!copies.Start(job)) {
        fail([this] { Say(MessageKind::Error, Tr(text::kNoMemory)); });
        break;
      }
      offset += job.length;
      ++next;
    }
    if (copies.Active() == 0) break;
    for (PieceCopies::Done& piece : copies.Wait(kTick)) {
      const CopyResult& result = piece.result;
      if (result.status == CopyStatus::Cancelled) continue;
      if (result.status == CopyStatus::ReadFailed) {
        // The source is looked at once every copy has stopped.
        fail([this, &plan, &source, result, outOfRoom] {
          if (source.Changed())
            SayFailure(Tr(text::kSourceChanged), plan.request.source, {});
          else
            CopyFailed(result, outOfRoom);
        });
        continue;
      }
      if (result.status != CopyStatus::Ok) {
        fail([this, result, outOfRoom] { CopyFailed(result, outOfRoom); });
        continue;
      }
      if (stopping) continue;
      plan.digestsWritten[piece.index] = piece.digest;
      KeepTime(plan, *pieces[piece.index]);
      if (const std::error_code error = CloseOutput(plan, *pieces[piece.index]))
        fail([this, error] { SayFailure(Tr(text::kCannotWrite), error); });
    }
    if (progressActive_) progress_->Advance(copies.Copied());
    if (!stopping && Cancelled()) fail({});
  }
  written = copies.Copied();
  if (failure) {
    failure();
    return 0;
  }
  return stopping ? 0 : 1;
}

int PieceSetEngine::WriteManifest(SplitPlan& plan) {
  std::vector<ManifestEntry> entries;
  for (std::size_t i = 0; i < plan.digestsWritten.size(); ++i) {
    // Names in UTF-8 on every platform, so that a set is the same bytes
    // wherever it was split.
    const std::string name = LastComponent(plan.triple.PieceName(static_cast<int>(i)));
    entries.push_back({plan.digestsWritten[i], NameToUtf8(name).value_or(name)});
  }
  // The recovery files are the set's too: listed after the pieces, from
  // the bytes written.
  for (const std::string& name : plan.recoveryNames) {
    std::string digest;
    if (const std::error_code error = HashTemporary(plan, name, digest)) {
      SayFailure(Tr(text::kCannotRead), error);
      return 0;
    }
    entries.push_back({digest, NameToUtf8(name).value_or(name)});
  }
  File* file = CreateOutput(plan, plan.triple.ManifestName(), kManifestRank, Tr(text::kCannotOpen));
  if (!file) return 0;
  const std::string text = ManifestText(entries);
  if (const std::error_code error = files_.WriteAll(*file, text.data(), text.size())) {
    SayFailure(Tr(text::kCannotWrite), error);
    return 0;
  }
  return FinishOutput(plan, *file, Tr(text::kCannotWrite));
}

namespace {

// The PAR2 files a split writes, as temporaries of the set's commit.
class PendingOutputs : public par2::OutputFiles {
 public:
  PendingOutputs(PendingFiles& pending, const Folder& folder)
      : pending_(pending), folder_(folder) {}
  File* Create(const std::string& name, std::error_code& error) override {
    File* file = pending_.Create(folder_, name, kRecoveryRank, error);
    if (file) created.push_back({name, file});
    return file;
  }
  std::vector<std::pair<std::string, File*>> created;

 private:
  PendingFiles& pending_;
  const Folder& folder_;
};

}  // namespace

std::error_code PieceSetEngine::HashTemporary(SplitPlan& plan, const std::string& name,
                                              std::string& digest) {
  File file;
  if (std::error_code error =
          files_.OpenRead(plan.folder, plan.pending->TemporaryName(plan.folder, name), file))
    return error;
  Sha256 hash;
  if (!hash.Ok()) return std::make_error_code(std::errc::not_enough_memory);
  const std::size_t chunk = std::size_t{1} << 20;
  const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[chunk]);
  if (!buffer) return std::make_error_code(std::errc::not_enough_memory);
  for (;;) {
    std::size_t got = 0;
    if (std::error_code error = files_.ReadNext(file, buffer.get(), chunk, got)) return error;
    if (got == 0) break;
    hash.Update(buffer.get(), got);
  }
  digest = hash.HexDigest();
  return {};
}

int PieceSetEngine::WriteRecovery(SplitPlan& plan) {
  const PathTriple& triple = plan.triple;
  const auto count = static_cast<std::size_t>(plan.count);
  // The pieces are read back from their temporaries: the recovery files
  // describe the pieces as written.
  std::vector<File> pieces(count);
  std::vector<par2::CreateInput> inputs;
  for (std::size_t i = 0; i < count; ++i) {
    // An empty piece has nothing to rebuild: PAR2 tools leave such files out.
    if (plan.pieceSizes[i] == 0) continue;
    const std::string name = LastComponent(triple.PieceName(static_cast<int>(i)));
    if (const std::error_code error = files_.OpenRead(
            plan.folder, plan.pending->TemporaryName(plan.folder, name), pieces[i])) {
      SayFailure(Tr(text::kCannotRead), error);
      return 0;
    }
    inputs.push_back({&pieces[i], name, plan.pieceSizes[i]});
  }
  plan.recoveryNames.clear();
  if (inputs.empty()) return 1;
  // The info file is protected as a piece is: a set that lost it still
  // tells its count and extension, and gets it back.
  File info;
  if (!triple.numbered) {
    const std::string name = LastComponent(triple.InfoName());
    if (const std::error_code error =
            files_.OpenRead(plan.folder, plan.pending->TemporaryName(plan.folder, name), info)) {
      SayFailure(Tr(text::kCannotRead), error);
      return 0;
    }
    inputs.push_back({&info, name, InfoText(triple.ext, plan.count).size()});
  }
  par2::CreateOptions options;
  options.sliceSize = plan.recoveryLayout.sliceSize;
  options.recoverySlices = static_cast<std::uint32_t>(plan.recoverySlices);
  PendingOutputs outputs(*plan.pending, plan.folder);
  std::atomic<bool> stop{false};
  options.stop = &stop;
  par2::Progress progress;
  options.progress = &progress;
  par2::Outcome outcome;
  RunWatched(
      [&] {
        outcome = par2::Create(files_, inputs, LastComponent(recovery::BasePath(triple)), options,
                               outputs);
      },
      stop, &progress);
  if (outcome.problem == par2::Problem::Cancelled || Cancelled()) return 0;
  if (!outcome) {
    if (outcome.problem == par2::Problem::NoMemory)
      Say(MessageKind::Error, Tr(text::kNoMemory));
    else
      Say(MessageKind::Error,
          FormatText(Tr(text::kRecoveryFailed), par2::Describe(outcome, files_)));
    return 0;
  }
  if (Cancelled()) return 0;
  plan.recoveryNames.clear();
  for (const auto& [name, file] : outputs.created) {
    if (!FinishOutput(plan, *file, Tr(text::kCannotWrite))) return 0;
    plan.recoveryNames.push_back(name);
  }
  return 1;
}

int PieceSetEngine::CommitSet(SplitPlan& plan) {
  // A stop asked for after the last byte was written still rolls back.
  if (Cancelled()) return 0;
  // The older set's files the new one does not have go with the commit, so
  // that the set is exactly its own files.
  for (const std::string& path : plan.stale) plan.pending->Remove(plan.folder, LastComponent(path));
  plan.pending->SetJournal(plan.folder, LastComponent(plan.triple.JournalName()));
  if (const std::error_code error = plan.pending->Commit()) {
    SayFailure(Tr(text::kCannotWrite), error);
    return 0;
  }
  return 1;
}

void PieceSetEngine::RemovePieceSet(SplitPlan& plan) { plan.pending->Discard(); }

bool PieceSetEngine::OlderSetMakesRoom(const SplitPlan& plan, std::uint64_t written) {
  // What this run wrote is freed again; with the older set's bytes it must
  // hold the whole source, or the older set would go for nothing.
  std::uint64_t older = 0;
  for (const auto* files : {&plan.replaced, &plan.stale}) {
    for (const std::string& path : *files) {
      FileInfo info;
      if (!files_.StatAt(plan.folder, LastComponent(path), info)) older += info.size;
    }
  }
  // The recovery files need their room too.
  std::uint64_t recoveryBytes = 0;
  if (plan.recoverySlices > 0 && !plan.pieceSizes.empty()) {
    recoveryBytes =
        static_cast<std::uint64_t>(plan.recoverySlices) * (plan.recoveryLayout.sliceSize + 68);
  }
  return written + older >= WorkSize + recoveryBytes;
}

int PieceSetEngine::MakeRoom(SplitPlan& plan) {
  plan.roomMade = true;
  plan.outOfRoom.clear();
  plan.digestsWritten.clear();
  plan.batchSkipped = false;
  for (const auto* files : {&plan.replaced, &plan.stale}) {
    for (const std::string& path : *files) {
      if (const std::error_code error = files_.Delete(plan.folder, LastComponent(path))) {
        SayFailure(Tr(text::kCannotDelete), path, error);
        return 0;
      }
    }
  }
  plan.replaced.clear();
  plan.stale.clear();
  files_.SyncFolder(plan.folder);
  return 1;
}

File* PieceSetEngine::CreateOutput(RunPlan& plan, const std::string& target, int rank,
                                   const char* failure) {
  std::error_code error;
  File* file = plan.pending->Create(plan.folder, LastComponent(target), rank, error);
  if (!file) SayFailure(failure, target, error);
  return file;
}

std::error_code PieceSetEngine::CloseOutput(const RunPlan& plan, File& file) {
  const std::error_code error = files_.SetPermissions(file, plan.permissions);
  const std::error_code closed = file.Close();
  return error ? error : closed;
}

void PieceSetEngine::KeepTime(const RunPlan& plan, File& file) {
  if (plan.modified) files_.SetModified(file, *plan.modified);
}

int PieceSetEngine::FinishOutput(const RunPlan& plan, File& file, const char* failure) {
  if (const std::error_code error = CloseOutput(plan, file)) {
    SayFailure(failure, error);
    return 0;
  }
  return 1;
}

}  // namespace kestrane
