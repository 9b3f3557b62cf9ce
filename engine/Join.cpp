// The join of a set, ours or numbered, checked against its manifest; and
// the check alone.
#include <algorithm>
#include <deque>
#include <new>
#include <optional>

#include "CodePage.h"
#include "Engine.h"
#include "EngineSteps.h"
#include "JoinBatch.h"
#include "Manifest.h"
#include "Texts.h"

namespace kestrane {

using namespace steps;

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
  const bool numbered = request.anyPiece && given.ext.size() >= 3 && IsDigitText(given.ext);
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
    PathTriple out = SplitPath(plan.joined);
    InFolder(out, request.outputDir);
    plan.joined = out.InDir(LastComponent(plan.joined));
  }
  plan.joinedFound = FolderNames(files_, SplitPath(plan.joined).Folder()).Find(plan.joined);
  return LockJoin(plan) && ReadManifest(plan);
}

int PieceSetEngine::LockJoin(JoinPlan& plan) {
  bool heldElsewhere = false;
  lockName_ = plan.triple.LockName();
  lock_ = files_.AcquireLock(lockName_, heldElsewhere);
  // Another run holds the set: its first file is the one we can't take.
  if (!lock_ && heldElsewhere) {
    SayFailure(text::kCannotOpen, plan.infoName.empty() ? plan.pieces[0] : plan.infoName);
    return 0;
  }
  // A folder nobody can write, such as a CD, needs no lock: no run can
  // change the set there. The joined file may still go elsewhere (-C).
  RemoveStaleTemporaries(plan.triple, AllSetNames(plan.triple));
  RemoveStaleTemporaries(SplitPath(plan.joinedFound), {LastComponent(plan.joinedFound)});
  return 1;
}

int PieceSetEngine::PlanNumbered(const std::string& piece, JoinPlan& plan) {
  if (!CheckGivenPiece(piece)) return 0;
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
  std::string text;
  if (!ReadSmallFile(plan.manifestName, kMaxManifestSize, text)) return 0;
  std::vector<std::string> pieceNames;
  for (const std::string& piece : plan.pieces) {
    const std::string name = LastComponent(piece);
    pieceNames.push_back(NameToUtf8(name).value_or(name));
  }
  const auto digests = ParseManifest(text, pieceNames);
  if (!digests) {
    Say(MessageKind::Error, Format(text::kBadInfoFile, plan.manifestName), plan.manifestName);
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

int PieceSetEngine::CheckGivenPiece(const std::string& piece) {
  if (piece.empty()) {
    Say(MessageKind::Error, text::kChooseFirstPiece);
    return 0;
  }
  if (!files_.Exists(piece)) {
    Say(MessageKind::Error, Format(text::kFirstPieceMissing, piece), piece, files_.LastError());
    return 0;
  }
  return 1;
}

int PieceSetEngine::CheckFirstPiece(const std::string& first) {
  if (!CheckGivenPiece(first)) return 0;
  if (!EndsWith(first, ".D00") && !EndsWith(first, ".d00")) {
    Say(MessageKind::Error, Format(text::kNotFirstPiece, first), first);
    return 0;
  }
  return 1;
}

int PieceSetEngine::ReadInfoFile(const std::string& infoName, InfoContent& info) {
  std::string text;
  if (!ReadSmallFile(infoName, kMaxInfoSize, text)) return 0;
  // The text ends at its first zero byte, as the writer never writes one.
  const std::optional<InfoContent> parsed = ParseInfoText(text.c_str());
  if (!parsed) {
    Say(MessageKind::Error, Format(text::kBadInfoFile, infoName), infoName);
    return 0;
  }
  info = *parsed;
  return 1;
}

int PieceSetEngine::ReadSmallFile(const std::string& name, std::size_t limit, std::string& text) {
  if (!OpenWorkFile(name, kAccessRead, kOpenExisting)) return 0;
  // A longer file is not one of ours; it is never read into memory.
  if (WorkSize > limit) {
    Say(MessageKind::Error, Format(text::kBadInfoFile, name), name);
    return 0;
  }
  if (!AllocWorkBuffer(WorkSize + 1)) return 0;
  std::size_t got = 0;
  if (!files_.ReadAt(WorkFile, 0, WorkBuffer, static_cast<std::size_t>(WorkSize), got)) {
    SayFailure(text::kCannotRead);
    return 0;
  }
  text.assign(reinterpret_cast<const char*>(WorkBuffer), got);
  WorkFile.Close();
  FreeWorkBuffer();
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
  std::deque<OpenPiece> ahead;
  std::uint64_t appended = 0;
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    if (Cancelled()) return 0;
    if (!OpenAhead(plan, i, ahead)) return 0;
    WorkFile = std::move(ahead.front().file);
    WorkSize = ahead.front().size;
    ahead.pop_front();
    if (!CopyBytes(WorkFile, 0, *out, WorkSize, appended)) return 0;
    if (checked && !CheckDigests(plan, hasher_->TakeDone())) return 0;
    WorkFile.Close();
    appended += WorkSize;
  }
  return !checked || CheckDigests(plan, hasher_->Finish());
}

int PieceSetEngine::OpenAhead(const JoinPlan& plan, std::size_t next,
                              std::deque<OpenPiece>& ahead) {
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
    ahead.push_back({std::move(WorkFile), WorkSize});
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

}  // namespace kestrane
