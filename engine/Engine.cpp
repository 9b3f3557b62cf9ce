#include "Engine.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>

#include "JoinBatch.h"
#include "Texts.h"

namespace kestrane {
namespace {

constexpr int kAccessRead = 101;
constexpr int kOpenExisting = 111;
constexpr int kAccessWrite = 102;
constexpr int kCreateAlways = 112;

std::string TwoDigits(int value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", value);
  return digits;
}

bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// An extension read from an info file must name a file beside the pieces.
bool SafeExtension(const std::string& ext) {
  if (ext == "." || ext == "..") return false;
  for (unsigned char c : ext)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

// Marks the engine busy for the length of one operation.
class BusyScope {
 public:
  explicit BusyScope(bool& busy) : busy_(busy) { busy_ = true; }
  ~BusyScope() { busy_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& busy_;
};

}  // namespace

const SizePreset& PresetAt(int index) {
  if (index < 0 || index > 3) index = 3;
  return kSizePresets[index];
}

PieceSetEngine::PieceSetEngine(FileSystem& files, Messages& messages)
    : files_(files), messages_(messages) {}

PieceSetEngine::~PieceSetEngine() = default;

Answer PieceSetEngine::Say(MessageKind kind, const std::string& text) {
  if (progressActive_ && progress_) progress_->End();
  progressActive_ = false;
  return messages_.Show(kind, text);
}

void PieceSetEngine::BeginProgress(std::uint64_t total) {
  if (!progress_) return;
  progressActive_ = true;
  progress_->Begin(total);
}

void PieceSetEngine::AdvanceProgress(std::uint64_t done) {
  if (progressActive_ && progress_) progress_->Advance(done);
}

int PieceSetEngine::OpenWorkFile(const std::string& name, int access, int disposition) {
  const bool read = access == kAccessRead;
  WorkFile = files_.Open(
      name, read ? FileAccess::Read : FileAccess::Write,
      disposition == kOpenExisting ? FileDisposition::OpenExisting : FileDisposition::CreateAlways);
  if (WorkFile == kInvalidHandle) {
    Say(MessageKind::Error, Format(text::kCannotOpen, name));
    return 0;
  }
  if (read) {
    if (!files_.Size(WorkFile, WorkSize)) {
      files_.Close(WorkFile);
      Say(MessageKind::Error, Format(text::kCannotGetSize, name));
      return 0;
    }
  } else {
    written_.insert(name);
  }
  return 1;
}

int PieceSetEngine::AllocWorkBuffer(std::uint64_t size) {
  WorkMemory.reset();
  WorkBuffer = nullptr;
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

bool PieceSetEngine::CloseWritten() {
  if (files_.Close(WorkFile)) return true;
  Say(MessageKind::Error, text::kCannotWrite);
  return false;
}

void PieceSetEngine::CloseSource() {
  if (source_ != kInvalidHandle) files_.Close(source_);
  source_ = kInvalidHandle;
}

int PieceSetEngine::Split(const SplitRequest& request) {
  BusyScope busy(busy_);
  if (request.source.empty()) {
    Say(MessageKind::Error, text::kChooseSplitFile);
    return 0;
  }
  if (!OpenWorkFile(request.source, kAccessRead, kOpenExisting)) return 0;
  source_ = WorkFile;
  sourceSize_ = WorkSize;

  const PathTriple triple = SplitPath(request.source);
  std::int16_t count = 0;
  if (!CountPieces(request, count)) {
    CloseSource();
    return 0;
  }
  // Writing the set would replace the source itself.
  if (IsSetExtension(triple.ext, count, request.writeBatch)) {
    CloseSource();
    Say(MessageKind::Error, Format(text::kSourceIsSetName, request.source));
    return 0;
  }
  if (request.askBeforeOverwrite && !ConfirmOverwrite(triple, count)) {
    CloseSource();
    return 0;
  }

  written_.clear();
  sizeLimit_ = request.sizeLimit;
  auto fail = [&] {
    CloseSource();
    RemovePieceSet(triple, count);
    written_.clear();
    return 0;
  };
  if (request.writeBatch && !WriteJoinBatch(triple, count)) return fail();

  if (!OpenWorkFile(triple.InfoName(), kAccessWrite, kCreateAlways)) return fail();
  const std::string info = triple.ext + TwoDigits(count);
  if (!files_.WriteAll(WorkFile, info.data(), info.size())) {
    files_.Close(WorkFile);
    Say(MessageKind::Error, text::kCannotWrite);
    return fail();
  }
  if (!CloseWritten()) return fail();

  const int done =
      request.byCount ? WritePiecesByCount(triple, count) : WritePiecesBySize(triple, count);
  if (!done) return fail();
  written_.clear();
  return 1;
}

int PieceSetEngine::CountPieces(const SplitRequest& request, std::int16_t& count) {
  if (request.byCount) {
    const long value = ParseLong(request.countText);
    if (value < kMinPieces || value > kMaxPieces) {
      Say(MessageKind::Error, text::kBadCount);
      return 0;
    }
    count = static_cast<std::int16_t>(value);
    return 1;
  }
  const std::uint64_t limit = request.sizeLimit;
  if (limit == 0 || sourceSize_ <= limit) {
    Say(MessageKind::Warning, Format(text::kNotLarger, request.source, request.sizeText));
    return 0;
  }
  const std::uint64_t pieces = sourceSize_ / limit + (sourceSize_ % limit != 0 ? 1 : 0);
  if (pieces > kMaxPieces) {
    Say(MessageKind::Error, text::kTooManyPieces);
    return 0;
  }
  count = static_cast<std::int16_t>(pieces);
  return 1;
}

int PieceSetEngine::ConfirmOverwrite(const PathTriple& triple, int count) {
  bool exists = files_.Exists(triple.InfoName());
  for (int i = 0; !exists && i < count; ++i) exists = files_.Exists(triple.PieceName(i));
  if (!exists) return 1;
  return Say(MessageKind::Question, text::kOverwrite) == Answer::No ? 0 : 1;
}

int PieceSetEngine::WriteJoinBatch(const PathTriple& triple, int count) {
  std::optional<std::string> content;
  try {
    content = BuildJoinBatch(triple.base, triple.ext, count);
  } catch (const std::bad_alloc&) {
    Say(MessageKind::Error, text::kNoMemory);
    return 0;
  }
  if (!OpenWorkFile(triple.BatchName(), kAccessWrite, kCreateAlways)) return 0;
  // A name the batch file can't hold leaves an empty file, removed with the set.
  if (!content || !files_.WriteAll(WorkFile, content->data(), content->size())) {
    files_.Close(WorkFile);
    Say(MessageKind::Error, text::kCannotWriteBatch);
    return 0;
  }
  if (!files_.Close(WorkFile)) {
    Say(MessageKind::Error, text::kCannotWriteBatch);
    return 0;
  }
  return 1;
}

int PieceSetEngine::WritePiecesByCount(const PathTriple& triple, int count) {
  const std::uint64_t q = sourceSize_ / static_cast<std::uint64_t>(count);
  const std::uint64_t r = sourceSize_ % static_cast<std::uint64_t>(count);
  return WritePieces(triple, count, [q, r](int i) { return i == 0 ? q + r : q; });
}

int PieceSetEngine::WritePiecesBySize(const PathTriple& triple, int count) {
  const std::uint64_t limit = sizeLimit_;
  const std::uint64_t size = sourceSize_;
  return WritePieces(triple, count, [limit, size](int i) {
    const std::uint64_t start = limit * static_cast<std::uint64_t>(i);
    return start >= size ? 0 : std::min(limit, size - start);
  });
}

template <typename SizeOf>
int PieceSetEngine::WritePieces(const PathTriple& triple, int count, SizeOf sizeOf) {
  BeginProgress(sourceSize_);
  std::uint64_t offset = 0;
  for (int i = 0; i < count; ++i) {
    if (!OpenWorkFile(triple.PieceName(i), kAccessWrite, kCreateAlways)) return 0;
    const std::uint64_t size = sizeOf(i);
    const CopyStatus status = files_.Copy(source_, offset, WorkFile, size,
                                          [&](std::uint64_t n) { AdvanceProgress(offset + n); });
    if (status != CopyStatus::Ok) {
      files_.Close(WorkFile);
      ReportCopyFailure(status);
      return 0;
    }
    if (!CloseWritten()) return 0;
    offset += size;
  }
  CloseSource();
  Say(MessageKind::Notice, Format(text::kSplitDone, TwoDigits(count - 1)));
  FreeWorkBuffer();
  return 1;
}

void PieceSetEngine::ReportCopyFailure(CopyStatus status) {
  switch (status) {
    case CopyStatus::ReadFailed:
      Say(MessageKind::Error, text::kCannotRead);
      break;
    case CopyStatus::NoMemory:
      Say(MessageKind::Error, text::kNoMemory);
      break;
    case CopyStatus::WriteFailed:
    case CopyStatus::Ok:
      Say(MessageKind::Error, text::kCannotWrite);
      break;
  }
}

void PieceSetEngine::RemovePieceSet(const PathTriple& triple, int count) {
  auto remove = [this](const std::string& name) {
    if (written_.count(name)) files_.Delete(name);
  };
  remove(triple.BatchName());
  remove(triple.InfoName());
  for (int i = 0; i < count; ++i) remove(triple.PieceName(i));
}

int PieceSetEngine::Join(const JoinRequest& request) {
  BusyScope busy(busy_);
  const std::string& first = request.firstPiece;
  if (first.empty()) {
    Say(MessageKind::Error, text::kChooseFirstPiece);
    return 0;
  }
  if (!files_.Exists(first)) {
    Say(MessageKind::Error, Format(text::kFirstPieceMissing, first));
    return 0;
  }
  if (!EndsWith(first, ".D00") && !EndsWith(first, ".d00")) {
    Say(MessageKind::Error, Format(text::kNotFirstPiece, first));
    return 0;
  }
  const PathTriple triple = SplitPath(first);

  // The info file: the source's extension, then the piece count in two digits.
  const std::string infoName = triple.InfoName();
  if (!OpenWorkFile(infoName, kAccessRead, kOpenExisting)) return 0;
  if (!AllocWorkBuffer(WorkSize + 1)) {
    files_.Close(WorkFile);
    return 0;
  }
  if (!files_.ReadAll(WorkFile, WorkBuffer, static_cast<std::size_t>(WorkSize))) {
    files_.Close(WorkFile);
    FreeWorkBuffer();
    Say(MessageKind::Error, text::kCannotRead);
    return 0;
  }
  const std::string info(reinterpret_cast<const char*>(WorkBuffer));
  files_.Close(WorkFile);
  FreeWorkBuffer();

  const long count = info.size() < 2 ? 0 : ParseLong(info.substr(info.size() - 2));
  const std::string ext = info.size() < 2 ? std::string() : info.substr(0, info.size() - 2);
  if (info.size() < 2 || count < 1 || !SafeExtension(ext)) {
    Say(MessageKind::Error, Format(text::kBadInfoFile, infoName));
    return 0;
  }
  const std::string joined = triple.InDir(info.size() == 2 ? triple.base : triple.base + "." + ext);
  // Creating the joined file would empty a file of the set before it is read.
  if (info.size() != 2 && IsSetExtension(ext, static_cast<int>(count), true)) {
    Say(MessageKind::Error, Format(text::kJoinedIsSetName, joined));
    return 0;
  }
  if (request.askBeforeOverwrite && files_.Exists(joined) &&
      Say(MessageKind::Question, text::kOverwrite) == Answer::No) {
    return 0;
  }

  const FileHandle out = files_.Open(joined, FileAccess::Write, FileDisposition::CreateAlways);
  if (out == kInvalidHandle) {
    Say(MessageKind::Error, Format(text::kCannotCreateJoined, joined));
    return 0;
  }
  std::uint64_t total = 0;
  for (long i = 0; i < count; ++i) {
    std::uint64_t size = 0;
    if (files_.SizeOf(triple.PieceName(static_cast<int>(i)), size)) total += size;
  }
  BeginProgress(total);
  std::uint64_t appended = 0;
  for (long i = 0; i < count; ++i) {
    if (!OpenWorkFile(triple.PieceName(static_cast<int>(i)), kAccessRead, kOpenExisting)) {
      files_.Close(out);
      return 0;
    }
    const CopyStatus status = files_.Copy(WorkFile, 0, out, WorkSize,
                                          [&](std::uint64_t n) { AdvanceProgress(appended + n); });
    files_.Close(WorkFile);
    if (status != CopyStatus::Ok) {
      // The joined file keeps the whole pieces before this one, and only them.
      files_.Truncate(out, appended);
      files_.Close(out);
      ReportCopyFailure(status);
      return 0;
    }
    appended += WorkSize;
  }
  // Before the set goes, the whole file must be on stable storage.
  const bool synced = !request.deleteSet || files_.Sync(out);
  if (!files_.Close(out) || !synced) {
    Say(MessageKind::Error, text::kCannotWrite);
    return 0;
  }
  if (request.deleteSet) {
    files_.Delete(infoName);
    files_.Delete(triple.BatchName());
    for (long i = 0; i < count; ++i) files_.Delete(triple.PieceName(static_cast<int>(i)));
  }
  Say(MessageKind::Notice, Format(text::kJoinDone, joined));
  return 1;
}

}  // namespace kestrane
