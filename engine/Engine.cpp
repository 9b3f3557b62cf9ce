// The engine's shared steps: the file slot, the set's lock, temporaries
// left by earlier runs, the copy, messages and progress.
#include "Engine.h"

#include <algorithm>
#include <deque>
#include <new>
#include <optional>

#include "CodePage.h"
#include "EngineSteps.h"
#include "JoinBatch.h"
#include "Manifest.h"
#include "Texts.h"

namespace kestrane {

using namespace steps;

PieceSetEngine::PieceSetEngine(FileSystem& files, Messages& messages)
    : files_(files), messages_(messages) {}

PieceSetEngine::~PieceSetEngine() = default;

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
