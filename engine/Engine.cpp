// The engine's shared steps: the work file, the set's folder and lock,
// temporaries left by earlier runs, the copy, messages and progress.
#include "Engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "EngineSteps.h"
#include "Texts.h"

namespace kestrane {
namespace {

// Reads size limits and carries out the steps a run is built from, over the files_ and messages_
// services. Steps returning int give 1 to go on and 0 to stop; before a 0 they have shown their
// own message through Say, except for a cancelled copy or a full disk handed back to the caller.
// The set's folder must be open before LockSet, which takes the lock and settles a cut-short
// commit inside it. Progress and cancelling meet in Cancelled, whose answer sticks in cancelled_,
// and Say ends the progress display before it shows anything.
bool SameIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

// Gives the limit in bytes, or 0 for text that is no size: empty, signed, with a space, with an
// unknown unit, or too large for 64 bits. A typed "0" gives 0 as well, so callers can't tell the
// two apart. "1.5K" becomes whole 1, fraction 5, scale 10, so 1024 + 5 * 1024 / 10 = 1536.
std::uint64_t ParseSizeLimit(const std::string& text) {
  for (const auto& preset : kSizePresets)
    if (SameIgnoringCase(text, preset.text)) return preset.limit;
  // One byte less than 4 GiB, the largest file FAT32 can hold.
  if (SameIgnoringCase(text, "fat32")) return 4294967295ULL;
  // The number as a whole part and up to 9 decimal digits.
  std::size_t i = 0;
  std::uint64_t whole = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<unsigned>(text[i] - '0');
    // Tests before multiplying, as an unsigned overflow would wrap unnoticed. After
    // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX; a 6 is refused.
    if (whole > (UINT64_MAX - digit) / 10) return 0;
    whole = whole * 10 + digit;
  }
  if (i == 0) return 0;
  std::uint64_t fraction = 0, scale = 1;
  if (i < text.size() && text[i] == '.') {
    const std::size_t start = ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // The scale reaches 10^9 after nine digits, so a tenth is refused, even a zero. The bound on
      // the product further down depends on this.
      if (scale == 1000000000ULL) return 0;
      fraction = fraction * 10 + static_cast<unsigned>(text[i] - '0');
      scale *= 10;
    }
    if (i == start) return 0;  // "1." is no number
  }
  const std::string suffix = text.substr(i);
  struct Unit {
    const char* name;
    std::uint64_t factor;
  };
  // Letter case is ignored, so "k" and "kib" mean 1024 but "kb" means 1000. The empty name lets a
  // bare number count as bytes.
  static constexpr Unit kUnits[] = {
      {"", 1},
      {"B", 1},
      {"K", 1ULL << 10},
      {"M", 1ULL << 20},
      {"G", 1ULL << 30},
      {"KB", 1000ULL},
      {"MB", 1000ULL * 1000},
      {"GB", 1000ULL * 1000 * 1000},
      {"KiB", 1ULL << 10},
      {"MiB", 1ULL << 20},
      {"GiB", 1ULL << 30},
  };
  for (const auto& unit : kUnits) {
    if (!SameIgnoringCase(suffix, unit.name)) continue;
    if (whole > UINT64_MAX / unit.factor) return 0;
    const std::uint64_t bytes = whole * unit.factor;
    // fraction / scale of the unit, whole bytes only: under 10^9 times at
    // most 2^30 stays within 64 bits.
    const std::uint64_t part = fraction * unit.factor / scale;
    if (bytes > UINT64_MAX - part) return 0;
    return bytes + part;
  }
  return 0;
}

using namespace steps;

PieceSetEngine::PieceSetEngine(FileSystem& files, Messages& messages)
    : files_(files), messages_(messages) {}

PieceSetEngine::~PieceSetEngine() = default;

// Closes the previous work file first, so a failed open leaves none in its place. WorkSize changes
// only on success.
int PieceSetEngine::OpenWorkFile(const Folder& folder, const std::string& name) {
  WorkFile = File();
  FileInfo info;
  if (const std::error_code error = files_.OpenRead(folder, LastComponent(name), WorkFile, &info)) {
    SayFailure(Tr(text::kCannotOpen), name, error);
    return 0;
  }
  WorkSize = info.size;
  return 1;
}

// The old buffer goes before the new one is made, so both never take memory at once. The SIZE_MAX
// test keeps the cast from cutting the size short where size_t has 32 bits.
int PieceSetEngine::AllocWorkBuffer(std::uint64_t size) {
  FreeWorkBuffer();
  if (size > SIZE_MAX) {
    Say(MessageKind::Error, Tr(text::kNoMemory));
    return 0;
  }
  WorkMemory.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]());
  if (!WorkMemory) {
    Say(MessageKind::Error, Tr(text::kNoMemory));
    return 0;
  }
  WorkBuffer = WorkMemory.get();
  return 1;
}

void PieceSetEngine::FreeWorkBuffer() {
  WorkMemory.reset();
  WorkBuffer = nullptr;
}

// Shows no message; the caller decides what an error means. The size is checked before any memory
// is taken, and a file of exactly `limit` bytes is still accepted. Text is cut to the bytes really
// read, so after a failed read it may hold only a part.
std::error_code PieceSetEngine::ReadEntry(const Folder& folder, const std::string& name,
                                          std::size_t limit, std::string& text) {
  File file;
  FileInfo info;
  std::error_code error = files_.OpenRead(folder, name, file);
  if (!error) error = files_.Stat(file, info);
  if (error) return error;
  if (info.size > limit) return std::make_error_code(std::errc::file_too_large);
  text.assign(static_cast<std::size_t>(info.size), '\0');
  std::size_t got = 0;
  error = files_.ReadAt(file, 0, text.data(), text.size(), got);
  text.resize(got);
  return error;
}

int PieceSetEngine::OpenSetFolder(const PathTriple& triple, const std::string& file,
                                  Folder& folder) {
  if (const std::error_code error = files_.OpenFolder(triple.Folder(), folder)) {
    SayFailure(Tr(text::kCannotOpen), file, error);
    return 0;
  }
  return 1;
}

// Success has two forms: the lock is held, or the folder can't be written and plan.readOnly says
// why. If recovery fails, the lock stays in the plan and the destructor of Operation releases it.
int PieceSetEngine::LockSet(RunPlan& plan, const PathTriple& triple, const std::string& firstFile) {
  plan.lockName = LastComponent(triple.LockName());
  const LockResult result = files_.AcquireLock(plan.folder, plan.lockName, plan.lock);
  switch (result.state) {
    case LockState::Held: {
      // A commit of the set cut short by a kill is finished or taken back
      // before anything else happens to the set.
      const std::string journal = triple.JournalName();
      bool found = false;
      if (const std::error_code error =
              RecoverCommit(files_, plan.folder, LastComponent(journal), found)) {
        SayFailure(Tr(text::kCannotOpen), journal, error);
        return 0;
      }
      return 1;
    }
    case LockState::FolderReadOnly:
      // A folder nobody can write, such as a CD, needs no lock: no run can
      // change the set there. A split then stops before its first file.
      plan.lock = File();
      // The fallback code keeps readOnly set even when the lock attempt gave no error, since an
      // empty code would read as a writable folder.
      plan.readOnly =
          result.error ? result.error : std::make_error_code(std::errc::read_only_file_system);
      return 1;
    case LockState::Busy:
      // With the handle emptied, Operation doesn't try to release a lock that this run never got.
      plan.lock = File();
      Say(MessageKind::Error, Format(Tr(text::kSetInUse), firstFile), firstFile);
      return 0;
    case LockState::Failed:
      break;
  }
  // What is at the lock's name (a link, a FIFO, a folder) is what failed.
  plan.lock = File();
  SayFailure(Tr(text::kCannotOpen), triple.LockName(), result.error);
  return 0;
}

// Clears up as far as it can: a folder that can't be listed or an entry that can't be deleted
// doesn't stop the run. An empty par2Base leaves recovery files out of the matching.
void PieceSetEngine::RemoveStaleTemporaries(const Folder& folder,
                                            const std::vector<std::string>& names,
                                            const std::string& par2Base) {
  std::vector<std::string> entries;
  if (files_.ListFolder(folder, entries)) return;
  for (const std::string& entry : entries) {
    if (TemporaryTarget(entry).empty()) continue;
    // A temporary of a long name was shortened to fit: IsTemporaryOf knows
    // whose it is.
    const bool ofTheSet =
        std::any_of(names.begin(), names.end(),
                    [&](const std::string& name) { return IsTemporaryOf(entry, name); }) ||
        (!par2Base.empty() && IsTemporaryOf(entry, par2Base, [&](const std::string& name) {
          return recovery::IsSetPar2Name(par2Base, name);
        }));
    if (ofTheSet) files_.DeleteIfUnheld(folder, entry);
  }
}

int PieceSetEngine::StartHasher(RunPlan& plan) {
  plan.hasher = std::unique_ptr<PieceHasher>(new (std::nothrow) PieceHasher(files_));
  if (!plan.hasher || !plan.hasher->Ok()) {
    // Dropped even if it was made, so that a hasher in the plan is one that reported Ok.
    plan.hasher.reset();
    Say(MessageKind::Error, Tr(text::kNoMemory));
    return 0;
  }
  return 1;
}

int PieceSetEngine::CopyBytes(const File& in, std::uint64_t offset, const File& out,
                              std::uint64_t length, std::uint64_t doneBefore,
                              std::error_code* outOfRoom) {
  // The callback counts this copy's bytes alone; doneBefore adds those of earlier ones. With
  // 1440000 done before, 1000 bytes into this copy shows 1441000. Returning false asks the copy to
  // stop.
  const CopyResult result = files_.Copy(in, offset, out, length, [&](std::uint64_t n) {
    if (progressActive_) progress_->Advance(doneBefore + n);
    return !Cancelled();
  });
  return result.status == CopyStatus::Ok ? 1 : CopyFailed(result, outOfRoom);
}

// Gives 0 in every case, so that a caller can return its result directly. A cancelled copy is only
// noted in cancelled_, without a message.
int PieceSetEngine::CopyFailed(const CopyResult& result, std::error_code* outOfRoom) {
  switch (result.status) {
    case CopyStatus::Ok:
      return 0;
    case CopyStatus::Cancelled:
      cancelled_ = true;
      return 0;
    case CopyStatus::ReadFailed:
      SayFailure(Tr(text::kCannotRead), result.error);
      return 0;
    case CopyStatus::NoMemory:
      Say(MessageKind::Error, Tr(text::kNoMemory));
      return 0;
    case CopyStatus::WriteFailed:
      break;
  }
  // Callers that pass outOfRoom get a full disk back silently and can react to it; for others it
  // is an ordinary write failure.
  if (outOfRoom && result.error == std::errc::no_space_on_device) {
    *outOfRoom = result.error;
    return 0;
  }
  SayFailure(Tr(text::kCannotWrite), result.error);
  return 0;
}

// Keeps the progress sink on the calling thread while `work` runs on another. Setting `stop` is
// only a request: the function returns once `work` has ended, so `work` must watch the flag
// itself. It must not throw either, as an exception leaving the worker thread ends the process.
void PieceSetEngine::RunWatched(const std::function<void()>& work, std::atomic<bool>& stop,
                                const par2::Progress* progress) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread worker;
  try {
    worker = std::thread([&] {
      work();
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      ended.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread could be started, so the work runs here, without progress or a look at cancelling
    // until it ends.
    work();
    return;
  }
  std::unique_lock<std::mutex> lock(mutex);
  std::uint64_t shownTotal = 0;
  while (!done) {
    // Wakes after 20 ms at the latest; `done` is tested again because a timeout, a spurious wake
    // and the real end all come out here.
    ended.wait_for(lock, std::chrono::milliseconds(20));
    if (done) break;
    // The sink is called without the mutex, so that a slow display can't hold up the worker as it
    // sets `done`.
    lock.unlock();
    if (Cancelled()) stop.store(true);
    if (progress && progress_) {
      // A run may count in several steps, each with a total of its own.
      if (const std::uint64_t total = progress->total.load(); total && total != shownTotal) {
        BeginProgress(total);
        shownTotal = total;
      }
      if (shownTotal) progress_->Advance(progress->done.load(std::memory_order_relaxed));
    }
    lock.lock();
  }
  lock.unlock();
  // The worker uses the mutex and condition on this stack frame, so it must be gone before they
  // are.
  worker.join();
}

bool PieceSetEngine::Cancelled() {
  if (!cancelled_ && progress_ && progress_->Cancelled()) cancelled_ = true;
  return cancelled_;
}

Answer PieceSetEngine::Say(MessageKind kind, const std::string& text, const std::string& subject,
                           const std::error_code& reason) {
  EndProgress();
  Message message{kind, text, subject, reason.value(), {}};
  if (reason) message.errorText = files_.ErrorText(reason);
  return messages_.Show(message);
}

void PieceSetEngine::SayFailure(const char* pattern, const std::string& name,
                                const std::error_code& reason) {
  Say(MessageKind::Error, Format(pattern, name), name, reason);
}

void PieceSetEngine::SayFailure(const char* text, const std::error_code& reason) {
  Say(MessageKind::Error, text, {}, reason);
}

void PieceSetEngine::BeginProgress(std::uint64_t total) {
  if (!progress_) return;
  progressActive_ = true;
  progress_->Begin(total);
}

// The flag makes a second call do nothing, which matters because both Say and the end of an
// Operation come here.
void PieceSetEngine::EndProgress() {
  if (progressActive_ && progress_) progress_->End();
  progressActive_ = false;
}

}  // namespace kestrane
