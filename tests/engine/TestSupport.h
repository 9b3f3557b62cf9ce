// Fixtures shared by the engine tests: a scratch folder, recorded messages
// with queued answers, and file services that fail on request.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Engine.h"
#include "FileSystem.h"
#include "Messages.h"

namespace kestrane::testing {

struct Shown {
  MessageKind kind;
  std::string text;
  bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Shown& message);

// Records every message; questions take the queued answers, then Yes.
class RecordingMessages : public Messages {
 public:
  Answer Show(MessageKind kind, const std::string& text) override;
  std::vector<Shown> shown;
  std::deque<Answer> answers;
};

// PosixFileSystem that fails chosen calls and records what it did.
class FaultyFileSystem : public PosixFileSystem {
 public:
  FileHandle Open(const std::string& name, FileAccess access, FileDisposition disposition) override;
  bool WriteAll(FileHandle file, const void* buffer, std::size_t length) override;
  CopyStatus Copy(FileHandle in, std::uint64_t inOffset, FileHandle out, std::uint64_t length,
                  const CopyProgress& progress) override;
  bool Sync(FileHandle file) override;
  bool Close(FileHandle file) override;
  bool Delete(const std::string& name) override;

  // Names (last path component) whose open, write or close fails.
  std::string failOpen, failWrite, failClose;
  // A copy into `failWrite` moves this many bytes before failing; a copy out
  // of `failRead` fails the same way with a read error.
  std::string failRead;
  std::uint64_t bytesBeforeFailure = 0;

  // Every Sync and Delete, in order, as "sync NAME" / "delete NAME".
  std::vector<std::string> log;

 private:
  std::map<FileHandle, std::string> names_;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  // The names in the folder, sorted.
  std::vector<std::string> List() const;

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// Deterministic pseudo-random bytes.
std::string RandomBytes(std::size_t size, unsigned seed);

}  // namespace kestrane::testing
