// The split: a file into a set of pieces, an info file, a batch file and a
// manifest, written beside each other and put in place together.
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
  // Another run on the set shows as the first file this one would write.
  const std::string firstFile = triple.numbered      ? triple.PieceName(0)
                                : request.writeBatch ? triple.BatchName()
                                                     : triple.InfoName();
  if (!LockSet(triple, firstFile)) return 0;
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
  if (!request.outputDir.empty()) InFolder(triple, request.outputDir);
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
    const std::uint64_t size = pieceSizes_[static_cast<std::size_t>(i)];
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

}  // namespace kestrane
