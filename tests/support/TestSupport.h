// Fixtures shared by the tests: a scratch folder, recorded messages with
// queued answers, file services that fail on request, and file helpers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "Engine.h"
#include "FileSystem.h"
#include "Messages.h"
#include "PosixFileSystem.h"

namespace kestrane::test {

struct Shown {
  MessageKind kind;
  std::string text;
  bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Shown& message);

// Records every message; questions take the queued answers, then Yes.
class RecordingMessages : public Messages {
 public:
  using Messages::Show;
  Answer Show(const Message& message) override;
  std::vector<Shown> shown;
  // Every message in full, with its subject and reason.
  std::vector<Message> full;
  std::deque<Answer> answers;
};

// PosixFileSystem that fails chosen calls and records what it did. Files are
// named by the last component of the name they were opened or created for,
// so a temporary carries the name of the file it will become; a duplicate
// carries the name of its file. Safe to use from several threads, as the
// engine reads from several.
class FaultyFileSystem : public PosixFileSystem {
 public:
  std::error_code OpenRead(const Folder& in, const std::string& name, File& file,
                           FileInfo* info) override;
  using FileSystem::OpenRead;
  std::error_code CreateTemporary(const Folder& in, const std::string& target, File& file,
                                  std::string& tempName) override;
  std::error_code ReadAt(const File& file, std::uint64_t offset, void* buffer, std::size_t length,
                         std::size_t& got) override;
  // Maps no file whose reads fail, so that they are read, and fail.
  std::error_code ReadMapped(const File& file, std::uint64_t offset, std::uint64_t length,
                             const MappedUse& use, bool& mapped) override;
  std::error_code WriteAll(const File& file, const void* buffer, std::size_t length) override;
  std::error_code WriteAllAt(const File& file, std::uint64_t offset, const void* buffer,
                             std::size_t length) override;
  CopyResult Copy(const File& in, std::uint64_t inOffset, const File& out, std::uint64_t length,
                  const CopyProgress& progress, CopyTap* tap) override;
  using FileSystem::Copy;
  std::error_code Sync(const File& file) override;
  std::error_code SetPermissions(const File& file, std::uint32_t permissions) override;
  std::error_code SyncFolder(const Folder& folder) override;
  std::error_code KeepAside(const Folder& in, const std::string& name,
                            std::string& asideName) override;
  std::error_code Rename(const Folder& in, const std::string& from, const std::string& to) override;
  std::error_code MoveAside(const Folder& in, const std::string& name,
                            const std::string& asideName) override;
  std::error_code Delete(const Folder& in, const std::string& name) override;
  LockResult AcquireLock(const Folder& in, const std::string& name, File& lock) override;

  // The name a file of this file system goes by (see above); empty for one
  // it did not open or create.
  std::string NameOf(const File& file) const;

  // Names (last path component) whose open, write, close or rename into
  // place fails. A failing close closes the file all the same.
  std::string failOpen, failWrite, failClose, failRename;
  // Locks fail as in a folder nobody can write: FolderReadOnly with EROFS.
  bool readOnlyLocks = false;
  // A copy into `failWrite` moves this many bytes before failing; a copy out
  // of `failRead` fails the same way with a read error.
  std::string failRead;
  std::uint64_t bytesBeforeFailure = 0;
  // Names whose ReadAt or SetPermissions fails.
  std::string failReadAt, failSetPermissions;
  // The copy into `failWrite` fails the first time only, as on a disk
  // that had no room until something was deleted.
  bool failWriteOnce = false;
  // The reason the injected failures report.
  int failError = 5;  // EIO
  // Name whose descriptor's close fails with EIO below CloseHandle, as the
  // system reports data that did not reach the file; the descriptor is
  // closed all the same.
  std::string failCloseBelow;
  // Every write of WriteAll and of the copy's read/write path takes at most
  // kShortWrite bytes at a time.
  bool shortWrites = false;
  static constexpr std::size_t kShortWrite = 3;

  // Deletes fail with this reason (0: they don't), after they are logged.
  int failDeletes = 0;
  // Second names can't be made, as on FAT and exFAT: KeepAside fails with EPERM.
  bool noLinks = false;
  // The process ends at once, as by kill -9, at its Nth rename or move
  // aside (0: never), or at its Nth delete.
  int killAtRename = 0;
  int killAtDelete = 0;
  // Called with the name each rename puts in place, before it is made.
  std::function<void(const std::string& name)> onRename;
  int renamesOfJournal = 0;  // for onRename's own count
  // The name (last path component) whose move aside fails, as an immutable
  // file's does.
  std::string failMoveAside;

  // Runs once, just before the first read of the file `changeWhileRead` past
  // its first byte, or halfway through its first copy: a file that changes
  // part-way through its copy.
  std::string changeWhileRead;
  std::function<void()> change;

  // Every Sync and Delete, in order, as "sync NAME" / "delete NAME".
  std::vector<std::string> log;
  // Every change to a folder's entries and every flush, in order: "rename
  // NAME" (the name put in place), "delete NAME", "sync NAME", "sync folder".
  std::vector<std::string> changes;

 protected:
  std::error_code CloseHandle(NativeHandle handle) override;
  ssize_t WriteSome(int fd, const void* buffer, std::size_t length) override;
  int CloseDescriptor(int fd) override;

 private:
  std::error_code Injected() const { return {failError, std::system_category()}; }
  // Whether a write into `name` fails; `spend` uses up a failure of
  // failWriteOnce.
  bool WriteFails(const std::string& name, bool spend);
  std::mutex failWriteMutex_;
  std::mutex changeMutex_;
  void Name(const Handle& handle, const std::string& name);

  mutable std::mutex namesMutex_;
  std::map<NativeHandle, std::string> names_;
  std::mutex logMutex_;
  void Record(std::vector<std::string>& to, const std::string& entry);
};

// A fresh folder, removed with all it holds: under the test temp folder, or
// under `parent`.
class ScratchDir {
 public:
  ScratchDir();
  explicit ScratchDir(const std::string& parent);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names in the folder, hidden ones too, sorted.
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

// Writes `bytes` to `path` and splits it into `count` pieces beside it with
// the plain file services: the set a join test starts from. False, after a
// test failure naming the messages, when the split did not complete.
bool MakeSet(const std::string& path, const std::string& bytes, int count);

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// Deterministic pseudo-random bytes.
std::string RandomBytes(std::size_t size, unsigned seed);

}  // namespace kestrane::test
