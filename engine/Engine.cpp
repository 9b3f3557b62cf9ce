#include "Engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <optional>

#include "CodePage.h"
#include "JoinBatch.h"
#include "Manifest.h"
#include "Texts.h"

namespace kestrane {
namespace {

constexpr int kAccessRead = 101;
constexpr int kOpenExisting = 111;

// Ranks of PendingFiles: the pieces go in place first, the info file last.
constexpr int kPieceRank = 0;
constexpr int kBatchRank = 1;
constexpr int kManifestRank = 2;
constexpr int kInfoRank = 3;

std::string TwoDigits(int value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", value);
  return digits;
}

bool IsDigitText(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

bool EndsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::string LastComponent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Every name a set of this base can have, without folder: whatever a run on
// the set may have left a temporary of.
std::vector<std::string> AllSetNames(const PathTriple& triple) {
  std::vector<std::string> names;
  const int most = triple.numbered ? kMaxNumberedPieces : kMaxPieces;
  for (const SetMember& member : SetMembers(triple, most, true, true))
    names.push_back(LastComponent(member.path));
  return names;
}

}  // namespace

// The state of one split or join: marks the engine busy, and whatever way the
// operation ends, drops its temporaries, closes its files, frees its buffer,
// ends its progress display and releases the set.
class PieceSetEngine::Operation {
 public:
  explicit Operation(PieceSetEngine& engine) : e_(engine) {
    e_.busy_ = true;
    e_.cancelled_ = false;
    e_.hashed_.clear();
    e_.pending_ = std::make_unique<PendingFiles>(e_.files_);
  }
  ~Operation() {
    e_.hasher_.reset();
    e_.pending_.reset();
    e_.WorkFile = File();
    e_.FreeWorkBuffer();
    e_.EndProgress();
    e_.files_.ReleaseLock(e_.lock_, e_.lockName_);
    e_.busy_ = false;
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

 private:
  PieceSetEngine& e_;
};

struct PieceSetEngine::JoinPlan {
  PathTriple triple;
  // The set's files as found in the folder, letter case ignored.
  std::string infoName;
  std::string batchName;
  std::vector<std::string> pieces;
  InfoContent info;
  std::string joined;       // as built from the info file, for messages
  std::string joinedFound;  // the entry it names, letter case ignored
  std::string manifestName;
  // Each piece's digest from the manifest ("" for a piece it leaves out);
  // empty when the set has no manifest.
  std::vector<std::string> digests;
  // The digests of the pieces hashed so far, and how many were judged.
  std::vector<std::string> hashed;
  std::vector<bool> hashedYet;
  std::size_t judged = 0;
  std::uint64_t total = 0;
  File* out = nullptr;  // the joined file's temporary
};

PieceSetEngine::PieceSetEngine(FileSystem& files, Messages& messages)
    : files_(files), messages_(messages) {}

PieceSetEngine::~PieceSetEngine() = default;

// ---- Split ----------------------------------------------------------------

int PieceSetEngine::Split(const SplitRequest& request) {
  Operation operation(*this);
  if (request.source.empty()) {
    Say(MessageKind::Error, text::kChooseSplitFile);
    return 0;
  }
  if (!OpenWorkFile(request.source, kAccessRead, kOpenExisting)) return 0;
  if (!request.outputDir.empty() && !CheckFolder(request.outputDir)) return 0;
  const PathTriple triple = SetOf(request);
  std::int16_t count = 0;
  if (!CountPieces(request, count)) return 0;
  if (!CheckSourceName(request, triple, count)) return 0;
  if (request.askBeforeOverwrite && !ConfirmOverwrite(triple, count)) return 0;
  const std::vector<SetMember> members =
      SetMembers(triple, count, request.writeBatch, request.writeManifest);
  if (!LockSet(triple, members.size() > static_cast<std::size_t>(count) && !triple.numbered
                           ? (request.writeBatch ? triple.BatchName() : triple.InfoName())
                           : triple.PieceName(0)))
    return 0;
  RemoveStaleTemporaries(triple, AllSetNames(triple));

  sizeLimit_ = request.sizeLimit;
  batchSkipped_ = false;
  if (request.writeManifest) hasher_ = std::make_unique<PieceHasher>(files_);
  hashQueued_ = 0;
  hashOffset_ = 0;
  const bool written =
      (!request.writeBatch || triple.numbered || WriteJoinBatch(triple, count)) &&
      (triple.numbered || WriteInfoFile(triple, count)) &&
      (request.byCount ? WritePiecesByCount(triple, count) : WritePiecesBySize(triple, count)) &&
      (!request.writeManifest || WriteManifest(triple, count)) && CommitSet(triple, count);
  if (!written) {
    RemovePieceSet(triple, count);
    return 0;
  }
  std::string notice =
      triple.numbered
          ? Format(text::kSplitDoneNumbered,
                   LastComponent(triple.PieceName(0)).substr(triple.base.size() + 1),
                   LastComponent(triple.PieceName(count - 1)).substr(triple.base.size() + 1))
          : Format(text::kSplitDone, TwoDigits(count - 1));
  if (batchSkipped_) notice += std::string("\n") + text::kBatchNotWritten;
  Say(MessageKind::Notice, notice);
  return 1;
}

PathTriple PieceSetEngine::SetOf(const SplitRequest& request) {
  PathTriple triple = SplitPath(request.source);
  if (request.numbered) {
    // The pieces carry the whole name: movie.mkv gives movie.mkv.001.
    if (!triple.ext.empty()) triple.base += "." + triple.ext;
    triple.ext.clear();
    triple.numbered = true;
  }
  if (!request.outputDir.empty()) {
    triple.dir = request.outputDir;
    while (triple.dir.size() > 1 && triple.dir.back() == '/') triple.dir.pop_back();
    triple.hasDir = true;
  }
  return triple;
}

int PieceSetEngine::CheckFolder(const std::string& folder) {
  FileInfo info;
  if (!files_.StatPath(folder, info)) {
    Say(MessageKind::Error, Format(text::kNoSuchFolder, folder), folder, files_.LastError());
    return 0;
  }
  if (!info.folder) {
    Say(MessageKind::Error, Format(text::kNotAFolder, folder), folder);
    return 0;
  }
  return 1;
}

int PieceSetEngine::CountPieces(const SplitRequest& request, std::int16_t& count) {
  const int most = request.numbered ? kMaxNumberedPieces : kMaxPieces;
  if (request.byCount) {
    if (request.count < kMinPieces || request.count > most) {
      Say(MessageKind::Error, text::kBadCount);
      return 0;
    }
    count = static_cast<std::int16_t>(request.count);
    return 1;
  }
  const std::uint64_t limit = request.sizeLimit;
  if (limit == 0 || WorkSize <= limit) {
    Say(MessageKind::Warning, Format(text::kNotLarger, request.source, request.sizeText),
        request.source);
    return 0;
  }
  const std::uint64_t pieces = WorkSize / limit + (WorkSize % limit != 0 ? 1 : 0);
  if (pieces > static_cast<std::uint64_t>(most)) {
    Say(MessageKind::Error, request.numbered ? text::kTooManyNumbered : text::kTooManyPieces);
    return 0;
  }
  count = static_cast<std::int16_t>(pieces);
  return 1;
}

int PieceSetEngine::CheckSourceName(const SplitRequest& request, const PathTriple& triple,
                                    int count) {
  // Sets are copied to media that ignore letter case, so DATA.EXT is the
  // info file of DATA's set too.
  bool clash = !triple.numbered &&
               IsSetExtension(triple.ext, count, request.writeBatch, request.writeManifest);
  FileInfo source, other;
  if (!clash && files_.Stat(WorkFile, source)) {
    for (const SetMember& member :
         SetMembers(triple, count, request.writeBatch, request.writeManifest))
      if (files_.StatPath(member.path, other) && other.id == source.id) clash = true;
  }
  if (clash) {
    Say(MessageKind::Error, Format(text::kSourceIsSetName, request.source), request.source);
    return 0;
  }
  permissions_ = source.permissions;
  return 1;
}

int PieceSetEngine::ConfirmOverwrite(const PathTriple& triple, int count) {
  std::string found;
  if (!triple.numbered && files_.Exists(triple.InfoName())) found = triple.InfoName();
  for (int i = 0; found.empty() && i < count; ++i)
    if (files_.Exists(triple.PieceName(i))) found = triple.PieceName(i);
  if (found.empty()) return 1;
  return Say(MessageKind::Question, text::kOverwrite, found) == Answer::No ? 0 : 1;
}

int PieceSetEngine::WriteJoinBatch(const PathTriple& triple, int count) {
  std::optional<std::string> content;
  try {
    content = BuildJoinBatch(triple.base, triple.ext, count);
  } catch (const std::bad_alloc&) {
    Say(MessageKind::Error, text::kNoMemory);
    return 0;
  }
  // Names a batch file can't hold cost the batch file only; an older one
  // of that name stays as it is.
  if (!content) {
    batchSkipped_ = true;
    return 1;
  }
  File* file = CreateOutput(triple.BatchName(), kBatchRank, text::kCannotOpen);
  if (!file) return 0;
  if (!files_.WriteAll(*file, content->data(), content->size())) {
    SayFailure(text::kCannotWriteBatch);
    return 0;
  }
  return FinishOutput(*file, text::kCannotWriteBatch);
}

int PieceSetEngine::WriteInfoFile(const PathTriple& triple, int count) {
  File* file = CreateOutput(triple.InfoName(), kInfoRank, text::kCannotOpen);
  if (!file) return 0;
  const std::string info = InfoText(triple.ext, count);
  if (!files_.WriteAll(*file, info.data(), info.size())) {
    SayFailure(text::kCannotWrite);
    return 0;
  }
  return FinishOutput(*file, text::kCannotWrite);
}

int PieceSetEngine::WritePiecesByCount(const PathTriple& triple, int count) {
  const std::uint64_t q = WorkSize / static_cast<std::uint64_t>(count);
  const std::uint64_t r = WorkSize % static_cast<std::uint64_t>(count);
  return WritePieces(triple, count, [q, r](int i) { return i == 0 ? q + r : q; });
}

int PieceSetEngine::WritePiecesBySize(const PathTriple& triple, int count) {
  const std::uint64_t limit = sizeLimit_;
  const std::uint64_t size = WorkSize;
  return WritePieces(triple, count, [limit, size](int i) {
    const std::uint64_t start = limit * static_cast<std::uint64_t>(i);
    return start >= size ? 0 : std::min(limit, size - start);
  });
}

template <typename SizeOf>
int PieceSetEngine::WritePieces(const PathTriple& triple, int count, SizeOf sizeOf) {
  pieceSizes_.clear();
  for (int i = 0; i < count; ++i) pieceSizes_.push_back(sizeOf(i));
  BeginProgress(WorkSize);
  std::uint64_t offset = 0;
  for (int i = 0; i < count; ++i) {
    if (Cancelled()) return 0;
    File* piece = CreateOutput(triple.PieceName(i), kPieceRank, text::kCannotOpen);
    if (!piece) return 0;
    const std::uint64_t size = sizeOf(i);
    // The source's bytes of the pieces ahead are hashed while this one is
    // copied: checking then costs no time where there are cores to spare.
    if (hasher_ && !HashAhead()) return 0;
    if (!CopyBytes(WorkFile, offset, *piece, size, offset)) return 0;
    if (!FinishOutput(*piece, text::kCannotWrite)) return 0;
    offset += size;
  }
  return 1;
}

int PieceSetEngine::HashAhead() {
  for (PieceHasher::Result& result : hasher_->TakeDone()) hashed_.push_back(std::move(result));
  const auto count = static_cast<int>(pieceSizes_.size());
  while (hashQueued_ < count && hasher_->Pending() < hasher_->Window()) {
    File copy = files_.Duplicate(WorkFile);
    if (!copy) {
      SayFailure(text::kCannotRead);
      return 0;
    }
    const std::uint64_t size = pieceSizes_[static_cast<std::size_t>(hashQueued_)];
    hasher_->Add(static_cast<std::size_t>(hashQueued_), std::move(copy), hashOffset_, size);
    hashOffset_ += size;
    ++hashQueued_;
  }
  return 1;
}

int PieceSetEngine::WriteManifest(const PathTriple& triple, int count) {
  // Whatever the window has not reached yet is hashed now.
  while (hashQueued_ < count) {
    for (PieceHasher::Result& result : hasher_->Finish()) hashed_.push_back(std::move(result));
    if (!HashAhead()) return 0;
  }
  for (PieceHasher::Result& result : hasher_->Finish()) hashed_.push_back(std::move(result));
  if (hashed_.size() != static_cast<std::size_t>(count)) {
    SayFailure(text::kCannotRead);
    return 0;
  }
  std::vector<ManifestEntry> entries(static_cast<std::size_t>(count));
  for (const PieceHasher::Result& result : hashed_) {
    if (result.digest.empty()) {
      SayFailure(text::kCannotRead);
      return 0;
    }
    // Names in UTF-8 on every platform, so that a set is the same bytes
    // wherever it was split.
    const std::string name = LastComponent(triple.PieceName(static_cast<int>(result.index)));
    entries[result.index] = {result.digest, NameToUtf8(name).value_or(name)};
  }
  File* file = CreateOutput(triple.ManifestName(), kManifestRank, text::kCannotOpen);
  if (!file) return 0;
  const std::string text = ManifestText(entries);
  if (!files_.WriteAll(*file, text.data(), text.size())) {
    SayFailure(text::kCannotWrite);
    return 0;
  }
  return FinishOutput(*file, text::kCannotWrite);
}

int PieceSetEngine::CommitSet(const PathTriple&, int) {
  if (Cancelled()) return 0;
  std::string failed;
  if (!pending_->Commit(failed)) {
    SayFailure(text::kCannotWrite);
    return 0;
  }
  return 1;
}

void PieceSetEngine::RemovePieceSet(const PathTriple&, int) { pending_->Discard(); }

File* PieceSetEngine::CreateOutput(const std::string& target, int rank, const char* failure) {
  File* file = pending_->Create(target, rank);
  if (!file) SayFailure(failure, target);
  return file;
}

int PieceSetEngine::FinishOutput(File& file, const char* failure) {
  if (!files_.SetPermissions(file, permissions_) || !file.Close()) {
    SayFailure(failure);
    return 0;
  }
  return 1;
}

// ---- Join -----------------------------------------------------------------

int PieceSetEngine::Join(const JoinRequest& request) {
  Operation operation(*this);
  JoinPlan plan;
  if (!PlanJoin(request, plan)) return 0;
  if (!CheckJoinedName(plan)) return 0;
  if (request.askBeforeOverwrite && files_.Exists(plan.joinedFound) &&
      Say(MessageKind::Question, text::kOverwrite, plan.joined) == Answer::No) {
    return 0;
  }
  if (!CheckPieces(plan)) return 0;
  if (!AppendPieces(plan)) return 0;
  if (!CommitJoined(plan, request.deleteSet)) return 0;
  if (request.deleteSet) DeleteJoinedSet(plan);
  Say(MessageKind::Notice, Format(text::kJoinDone, plan.joined), plan.joined);
  return 1;
}

int PieceSetEngine::PlanJoin(const JoinRequest& request, JoinPlan& plan) {
  std::string first = request.firstPiece;
  const PathTriple given = SplitPath(first);
  const bool numbered = request.anyPiece && given.ext.size() >= 3 &&
                        given.ext.find_first_not_of("0123456789") == std::string::npos;
  if (request.anyPiece && !numbered && given.ext.size() == 3 &&
      (given.ext[0] == 'D' || given.ext[0] == 'd') && IsDigitText(given.ext.substr(1))) {
    // Any piece of ours stands for its set's first.
    first = FolderNames(files_, given.Folder()).Find(given.PieceName(0));
  }
  if (!request.outputDir.empty() && !CheckFolder(request.outputDir)) return 0;
  FolderNames names(files_, given.Folder());
  if (numbered) {
    if (!PlanNumbered(first, plan)) return 0;
  } else {
    if (!CheckFirstPiece(first)) return 0;
    plan.triple = SplitPath(first);
    plan.infoName = names.Find(plan.triple.InfoName());
    if (!ReadInfoFile(plan.infoName, plan.info)) return 0;
    plan.joined = JoinedName(plan.triple, plan.info);
    plan.batchName = names.Find(plan.triple.BatchName());
    for (int i = 0; i < plan.info.count; ++i)
      plan.pieces.push_back(names.Find(plan.triple.PieceName(i)));
  }
  plan.manifestName = names.Find(plan.triple.ManifestName());
  if (!request.outputDir.empty()) {
    std::string folder = request.outputDir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    plan.joined = (folder == "/" ? "" : folder) + "/" + LastComponent(plan.joined);
  }
  plan.joinedFound = FolderNames(files_, SplitPath(plan.joined).Folder()).Find(plan.joined);
  return LockJoin(plan) && ReadManifest(plan);
}

int PieceSetEngine::LockJoin(JoinPlan& plan) {
  bool heldElsewhere = false;
  lockName_ = plan.triple.LockName();
  lock_ = files_.AcquireLock(lockName_, heldElsewhere);
  if (!lock_) {
    // Another run holds the set: its first file is the one we can't take.
    if (heldElsewhere)
      SayFailure(text::kCannotOpen, plan.infoName.empty() ? plan.pieces[0] : plan.infoName);
    else
      SayFailure(text::kCannotCreateJoined, plan.joined);
    return 0;
  }
  RemoveStaleTemporaries(plan.triple, AllSetNames(plan.triple));
  RemoveStaleTemporaries(SplitPath(plan.joinedFound), {LastComponent(plan.joinedFound)});
  return 1;
}

int PieceSetEngine::PlanNumbered(const std::string& piece, JoinPlan& plan) {
  if (piece.empty()) {
    Say(MessageKind::Error, text::kChooseFirstPiece);
    return 0;
  }
  if (!files_.Exists(piece)) {
    Say(MessageKind::Error, Format(text::kFirstPieceMissing, piece), piece, files_.LastError());
    return 0;
  }
  PathTriple& triple = plan.triple;
  triple = SplitPath(piece);
  triple.numbered = true;
  triple.digits = static_cast<int>(triple.ext.size());
  triple.ext.clear();
  // The numbers present, of this width: NAME.000 starts a set of GNU
  // split's, NAME.001 any other.
  std::vector<std::string> entries;
  files_.ListFolder(triple.Folder(), entries);
  std::vector<long> numbers;
  const std::string prefix = triple.base + ".";
  for (const std::string& entry : entries) {
    if (entry.size() != prefix.size() + static_cast<std::size_t>(triple.digits) ||
        entry.compare(0, prefix.size(), prefix) != 0 || !IsDigitText(entry.substr(prefix.size())))
      continue;
    numbers.push_back(ParseLong(entry.substr(prefix.size())));
  }
  std::sort(numbers.begin(), numbers.end());
  triple.firstNumber = !numbers.empty() && numbers.front() == 0 ? 0 : 1;
  int count = 0;
  while (std::binary_search(numbers.begin(), numbers.end(), triple.firstNumber + count)) ++count;
  // A number after a gap would otherwise be left out without a word.
  if (count == 0 || (!numbers.empty() && numbers.back() >= triple.firstNumber + count)) {
    const std::string missing = triple.PieceName(count);
    Say(MessageKind::Error, Format(text::kCannotOpen, missing), missing);
    return 0;
  }
  plan.info.count = count;
  plan.joined = triple.InDir(triple.base);
  for (int i = 0; i < count; ++i) plan.pieces.push_back(triple.PieceName(i));
  return 1;
}

int PieceSetEngine::ReadManifest(JoinPlan& plan) {
  // Older sets, and sets split without one, have no manifest.
  if (!files_.Exists(plan.manifestName)) return 1;
  if (!OpenWorkFile(plan.manifestName, kAccessRead, kOpenExisting)) return 0;
  const std::string& name = plan.manifestName;
  if (WorkSize > kMaxManifestSize) {
    Say(MessageKind::Error, Format(text::kBadInfoFile, name), name);
    return 0;
  }
  if (!AllocWorkBuffer(WorkSize + 1)) return 0;
  std::size_t got = 0;
  if (!files_.ReadAt(WorkFile, 0, WorkBuffer, static_cast<std::size_t>(WorkSize), got)) {
    SayFailure(text::kCannotRead);
    return 0;
  }
  std::vector<std::string> pieceNames;
  for (const std::string& piece : plan.pieces) {
    const std::string name = LastComponent(piece);
    pieceNames.push_back(NameToUtf8(name).value_or(name));
  }
  const auto digests = ParseManifest({reinterpret_cast<const char*>(WorkBuffer), got}, pieceNames);
  WorkFile.Close();
  FreeWorkBuffer();
  if (!digests) {
    Say(MessageKind::Error, Format(text::kBadInfoFile, name), name);
    return 0;
  }
  plan.digests = *digests;
  return 1;
}

int PieceSetEngine::CheckDigests(JoinPlan& plan, const std::vector<PieceHasher::Result>& results) {
  // Pieces are judged in their order, whichever worker finished first, so
  // that the first damaged piece is the one named.
  plan.hashed.resize(plan.pieces.size());
  plan.hashedYet.resize(plan.pieces.size());
  for (const PieceHasher::Result& result : results) {
    plan.hashed[result.index] = result.digest;
    plan.hashedYet[result.index] = true;
  }
  for (; plan.judged < plan.pieces.size() && plan.hashedYet[plan.judged]; ++plan.judged) {
    const std::string& digest = plan.hashed[plan.judged];
    if (digest.empty()) {
      SayFailure(text::kCannotRead);
      return 0;
    }
    const std::string& piece = plan.pieces[plan.judged];
    if (digest != plan.digests[plan.judged]) {
      Say(MessageKind::Error, Format(text::kPieceDamaged, piece), piece);
      return 0;
    }
  }
  return 1;
}

int PieceSetEngine::Verify(const JoinRequest& request, std::vector<PieceCheck>& checks) {
  Operation operation(*this);
  checks.clear();
  JoinPlan plan;
  if (!PlanJoin(request, plan)) return 0;
  if (plan.digests.empty()) {
    Say(MessageKind::Error, Format(text::kNoManifest, plan.manifestName), plan.manifestName);
    return 0;
  }
  PieceHasher hasher(files_);
  auto collect = [&] {
    for (const PieceHasher::Result& result : hasher.Finish())
      checks[result.index].ok =
          !result.digest.empty() && result.digest == plan.digests[result.index];
  };
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    checks.push_back({LastComponent(plan.pieces[i]), false});
    File piece = files_.OpenRead(plan.pieces[i]);
    FileInfo info;
    if (!piece || !files_.Stat(piece, info)) continue;
    // A window of pieces at a time keeps the open files few.
    if (hasher.Pending() >= hasher.Window()) collect();
    hasher.Add(i, std::move(piece), 0, info.size);
  }
  collect();
  bool allOk = true;
  for (const PieceCheck& check : checks) allOk = allOk && check.ok;
  return allOk ? 1 : 0;
}

int PieceSetEngine::CheckFirstPiece(const std::string& first) {
  if (first.empty()) {
    Say(MessageKind::Error, text::kChooseFirstPiece);
    return 0;
  }
  if (!files_.Exists(first)) {
    Say(MessageKind::Error, Format(text::kFirstPieceMissing, first), first, files_.LastError());
    return 0;
  }
  if (!EndsWith(first, ".D00") && !EndsWith(first, ".d00")) {
    Say(MessageKind::Error, Format(text::kNotFirstPiece, first), first);
    return 0;
  }
  return 1;
}

int PieceSetEngine::ReadInfoFile(const std::string& infoName, InfoContent& info) {
  if (!OpenWorkFile(infoName, kAccessRead, kOpenExisting)) return 0;
  if (WorkSize > kMaxInfoSize) {
    Say(MessageKind::Error, Format(text::kBadInfoFile, infoName), infoName);
    return 0;
  }
  if (!AllocWorkBuffer(WorkSize + 1)) return 0;
  std::size_t got = 0;
  if (!files_.ReadAt(WorkFile, 0, WorkBuffer, static_cast<std::size_t>(WorkSize), got)) {
    SayFailure(text::kCannotRead);
    return 0;
  }
  // The text ends at its first zero byte, as the writer never writes one.
  const auto* text = reinterpret_cast<const char*>(WorkBuffer);
  const std::optional<InfoContent> parsed = ParseInfoText({text, ::strnlen(text, got)});
  WorkFile.Close();
  FreeWorkBuffer();
  if (!parsed) {
    Say(MessageKind::Error, Format(text::kBadInfoFile, infoName), infoName);
    return 0;
  }
  info = *parsed;
  return 1;
}

int PieceSetEngine::CheckJoinedName(const JoinPlan& plan) {
  // Writing the joined file would replace a file of the set before it is
  // read; names alone can't tell, since links and letter case give a file
  // several names.
  FileInfo joined, other;
  if (!files_.StatPath(plan.joinedFound, joined)) return 1;
  if (!joined.regular) {
    Say(MessageKind::Error, Format(text::kCannotCreateJoined, plan.joined), plan.joined);
    return 0;
  }
  bool clash =
      !plan.infoName.empty() && files_.StatPath(plan.infoName, other) && other.id == joined.id;
  for (const std::string& piece : plan.pieces)
    if (files_.StatPath(piece, other) && other.id == joined.id) clash = true;
  if (clash) {
    Say(MessageKind::Error, Format(text::kJoinedIsSetName, plan.joined), plan.joined);
    return 0;
  }
  return 1;
}

int PieceSetEngine::CheckPieces(JoinPlan& plan) {
  // Every piece must be there before anything is written.
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    FileInfo info;
    if (!files_.StatPath(plan.pieces[i], info) || !info.regular) {
      // Opening says why: missing, unreadable, or not a regular file.
      if (!OpenWorkFile(plan.pieces[i], kAccessRead, kOpenExisting)) return 0;
      WorkFile.Close();
    }
    if (i == 0) permissions_ = info.permissions;
    plan.total += info.size;
  }
  return 1;
}

int PieceSetEngine::AppendPieces(JoinPlan& plan) {
  File* out = pending_->Create(plan.joinedFound, 0);
  if (!out) {
    SayFailure(text::kCannotCreateJoined, plan.joined);
    return 0;
  }
  plan.out = out;
  const bool checked = !plan.digests.empty();
  if (checked) hasher_ = std::make_unique<PieceHasher>(files_);
  BeginProgress(plan.total);
  // Pieces are opened a few ahead of the copy, so that they are hashed
  // while earlier ones are copied; a damaged piece stops the join as soon
  // as it shows.
  std::deque<File> ahead;
  std::uint64_t appended = 0;
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    if (Cancelled()) return 0;
    if (!OpenAhead(plan, i, ahead)) return 0;
    WorkFile = std::move(ahead.front());
    ahead.pop_front();
    FileInfo info;
    if (!files_.Stat(WorkFile, info)) {
      SayFailure(text::kCannotGetSize, plan.pieces[i]);
      return 0;
    }
    WorkSize = info.size;
    if (!CopyBytes(WorkFile, 0, *out, WorkSize, appended)) return 0;
    if (checked && !CheckDigests(plan, hasher_->TakeDone())) return 0;
    WorkFile.Close();
    appended += WorkSize;
  }
  return !checked || CheckDigests(plan, hasher_->Finish());
}

int PieceSetEngine::OpenAhead(const JoinPlan& plan, std::size_t next, std::deque<File>& ahead) {
  const bool checked = hasher_ != nullptr;
  const std::size_t window = checked ? hasher_->Window() : 1;
  for (std::size_t opened = next + ahead.size();
       opened < plan.pieces.size() && ahead.size() < window; ++opened) {
    if (!OpenWorkFile(plan.pieces[opened], kAccessRead, kOpenExisting)) return 0;
    if (checked) {
      File copy = files_.Duplicate(WorkFile);
      if (!copy) {
        SayFailure(text::kCannotRead);
        return 0;
      }
      hasher_->Add(opened, std::move(copy), 0, WorkSize);
    }
    ahead.push_back(std::move(WorkFile));
  }
  return 1;
}

int PieceSetEngine::CommitJoined(const JoinPlan& plan, bool durable) {
  // Before the set goes, the joined file must be on stable storage.
  if (durable && !files_.Sync(*plan.out)) {
    SayFailure(text::kCannotWrite);
    return 0;
  }
  if (!FinishOutput(*plan.out, text::kCannotWrite)) return 0;
  if (Cancelled()) return 0;
  std::string failed;
  if (!pending_->Commit(failed)) {
    SayFailure(text::kCannotCreateJoined, plan.joined);
    return 0;
  }
  if (durable && !files_.SyncFolder(SplitPath(plan.joinedFound).Folder())) {
    SayFailure(text::kCannotWrite);
    return 0;
  }
  return 1;
}

void PieceSetEngine::DeleteJoinedSet(const JoinPlan& plan) {
  FileInfo joined, other;
  const bool known = files_.StatPath(plan.joinedFound, joined);
  auto remove = [&](const std::string& name) {
    if (name.empty()) return;
    // A set file may be the joined file itself (a .bat split without its
    // batch file joins back to BASE.bat).
    if (known && files_.StatPath(name, other) && other.id == joined.id) return;
    files_.Delete(name);
  };
  remove(plan.infoName);
  remove(plan.batchName);
  remove(plan.manifestName);
  for (const std::string& piece : plan.pieces) remove(piece);
}

// ---- Shared steps ---------------------------------------------------------

int PieceSetEngine::OpenWorkFile(const std::string& name, int, int) {
  WorkFile = files_.OpenRead(name);
  if (!WorkFile) {
    SayFailure(text::kCannotOpen, name);
    return 0;
  }
  FileInfo info;
  if (!files_.Stat(WorkFile, info)) {
    SayFailure(text::kCannotGetSize, name);
    WorkFile = File();
    return 0;
  }
  WorkSize = info.size;
  return 1;
}

int PieceSetEngine::AllocWorkBuffer(std::uint64_t size) {
  FreeWorkBuffer();
  if (size > SIZE_MAX) {
    Say(MessageKind::Error, text::kNoMemory);
    return 0;
  }
  WorkMemory.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]());
  if (!WorkMemory) {
    Say(MessageKind::Error, text::kNoMemory);
    return 0;
  }
  WorkBuffer = WorkMemory.get();
  return 1;
}

void PieceSetEngine::FreeWorkBuffer() {
  WorkMemory.reset();
  WorkBuffer = nullptr;
}

int PieceSetEngine::LockSet(const PathTriple& triple, const std::string& firstFile) {
  bool heldElsewhere = false;
  lockName_ = triple.LockName();
  lock_ = files_.AcquireLock(lockName_, heldElsewhere);
  if (!lock_) {
    SayFailure(text::kCannotOpen, firstFile);
    return 0;
  }
  return 1;
}

void PieceSetEngine::RemoveStaleTemporaries(const PathTriple& triple,
                                            const std::vector<std::string>& names) {
  std::vector<std::string> entries;
  if (!files_.ListFolder(triple.Folder(), entries)) return;
  for (const std::string& entry : entries) {
    const std::string target = TemporaryTarget(entry);
    if (!target.empty() && std::find(names.begin(), names.end(), target) != names.end())
      files_.DeleteIfUnheld(triple.InDir(entry));
  }
}

int PieceSetEngine::CopyBytes(const File& in, std::uint64_t offset, const File& out,
                              std::uint64_t length, std::uint64_t doneBefore) {
  const CopyStatus status = files_.Copy(in, offset, out, length, [&](std::uint64_t n) {
    if (progressActive_) progress_->Advance(doneBefore + n);
    return !Cancelled();
  });
  switch (status) {
    case CopyStatus::Ok:
      return 1;
    case CopyStatus::Cancelled:
      cancelled_ = true;
      return 0;
    case CopyStatus::ReadFailed:
      SayFailure(text::kCannotRead);
      return 0;
    case CopyStatus::NoMemory:
      Say(MessageKind::Error, text::kNoMemory);
      return 0;
    case CopyStatus::WriteFailed:
      break;
  }
  SayFailure(text::kCannotWrite);
  return 0;
}

bool PieceSetEngine::Cancelled() {
  if (!cancelled_ && progress_ && progress_->Cancelled()) cancelled_ = true;
  return cancelled_;
}

Answer PieceSetEngine::Say(MessageKind kind, const std::string& text, const std::string& subject,
                           int systemError) {
  EndProgress();
  Message message{kind, text, subject, systemError, {}};
  if (systemError != 0) message.errorText = files_.ErrorText(systemError);
  return messages_.Show(message);
}

void PieceSetEngine::SayFailure(const char* pattern, const std::string& name) {
  Say(MessageKind::Error, Format(pattern, name), name, files_.LastError());
}

void PieceSetEngine::SayFailure(const char* text) {
  Say(MessageKind::Error, text, {}, files_.LastError());
}

void PieceSetEngine::BeginProgress(std::uint64_t total) {
  if (!progress_) return;
  progressActive_ = true;
  progress_->Begin(total);
}

void PieceSetEngine::EndProgress() {
  if (progressActive_ && progress_) progress_->End();
  progressActive_ = false;
}

}  // namespace kestrane
