// Fixtures shared by the tests: a scratch folder, recorded messages with
// queued answers, file services that fail on request, and file helpers.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <ostream>
#include <string>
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
// so a temporary carries the name of the file it will become.
class FaultyFileSystem : public PosixFileSystem {
 public:
  File OpenRead(const std::string& name) override;
  File CreateTemporary(const std::string& target, std::string& tempName) override;
  bool WriteAll(const File& file, const void* buffer, std::size_t length) override;
  CopyStatus Copy(const File& in, std::uint64_t inOffset, const File& out, std::uint64_t length,
                  const CopyProgress& progress) override;
  bool Sync(const File& file) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool Delete(const std::string& name) override;
  File AcquireLock(const std::string& name, bool& heldElsewhere) override;

  // Names (last path component) whose open, write, close or rename into
  // place fails.
  std::string failOpen, failWrite, failClose, failRename;
  // Locks fail as in a folder nobody can write.
  bool readOnlyLocks = false;
  // A copy into `failWrite` moves this many bytes before failing; a copy out
  // of `failRead` fails the same way with a read error.
  std::string failRead;
  std::uint64_t bytesBeforeFailure = 0;
  // The reason the injected failures report.
  int failError = 5;  // EIO

  // Every Sync and Delete, in order, as "sync NAME" / "delete NAME".
  std::vector<std::string> log;

 protected:
  bool CloseHandle(NativeHandle handle) override;

 private:
  std::string NameOf(const File& file) const;
  std::map<NativeHandle, std::string> names_;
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
