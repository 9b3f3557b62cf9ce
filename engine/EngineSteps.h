// What the engine's split, join and shared steps have in common inside the
// engine: the codes of the file slot, the ranks of the set's files, small
// name helpers, the state of one operation and the plan of a join.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Engine.h"

namespace kestrane::steps {

constexpr int kAccessRead = 101;
constexpr int kOpenExisting = 111;

// Ranks of PendingFiles: the pieces go in place first, the info file last.
constexpr int kPieceRank = 0;
constexpr int kBatchRank = 1;
constexpr int kManifestRank = 2;
constexpr int kInfoRank = 3;

inline std::string TwoDigits(int value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", value);
  return digits;
}

inline bool IsDigitText(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

inline bool EndsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Moves the names of `triple` into `folder` (as the user typed it, with or
// without a trailing separator).
inline void InFolder(PathTriple& triple, std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  triple.dir = folder == "/" ? "" : folder;
  triple.hasDir = true;
}

inline std::string LastComponent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Every name a set of this base can have, without folder: whatever a run on
// the set may have left a temporary of.
inline std::vector<std::string> AllSetNames(const PathTriple& triple) {
  std::vector<std::string> names;
  const int most = triple.numbered ? kMaxNumberedPieces : kMaxPieces;
  for (const SetMember& member : SetMembers(triple, most, true, true))
    names.push_back(LastComponent(member.path));
  return names;
}

}  // namespace kestrane::steps

namespace kestrane {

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

}  // namespace kestrane
