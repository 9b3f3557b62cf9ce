// Helpers of the streaming tests: scratch folders, files of a known byte
// pattern, streaming hashes, a recorder for the engine's progress, and engine
// runs in a child process. Messages are recorded as in the engine tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Engine.h"
#include "Messages.h"
#include "TestSupport.h"

namespace kestrane::test {

// Byte `offset` of the pattern named by `seed`: every position of every
// pattern has a value of its own, so a byte out of place shows.
unsigned char PatternByte(std::uint64_t seed, std::uint64_t offset);
std::string PatternBytes(std::uint64_t seed, std::uint64_t offset, std::size_t length);

// Writes `size` bytes of the pattern into a new file.
void WritePatternFile(const std::string& path, std::uint64_t seed, std::uint64_t size);
// Writes the pattern's bytes [offset, offset + length) at the same offset.
void WritePatternAt(const std::string& path, std::uint64_t seed, std::uint64_t offset,
                    std::size_t length);

using ShownMessage = Shown;

bool FileExists(const std::string& path);
// Size of a file; -1 when there is none.
std::int64_t FileSize(const std::string& path);

// A hash of `length` bytes of a file from `offset`, read in chunks; the same
// bytes give the same hash whichever file and offset they come from.
std::uint64_t HashFile(const std::string& path, std::uint64_t offset, std::uint64_t length);
std::uint64_t HashWholeFile(const std::string& path);

// Bytes free for an unprivileged writer on the file system holding `path`.
std::uint64_t FreeBytes(const std::string& path);

// Records what the engine reports of its progress.
class RecordingProgress : public ProgressSink {
 public:
  void Begin(std::uint64_t total) override;
  void Advance(std::uint64_t done) override;
  void End() override;

  int begins = 0;
  int ends = 0;
  std::uint64_t total = 0;
  std::uint64_t last = 0;
  bool backwards = false;  // an Advance reported less than the one before
};

// What an engine run in a child process returned and showed.
struct ChildRun {
  bool exited = false;  // the child ended normally and reported back
  int result = -1;
  std::vector<ShownMessage> shown;
};

// Runs `body` in a forked child with SIGXFSZ ignored, so that limits it sets
// (such as RLIMIT_FSIZE) end with it. `body` returns the engine's result and
// fills the messages it was shown.
ChildRun RunInChild(const std::function<int(RecordingMessages&)>& body);

}  // namespace kestrane::test
