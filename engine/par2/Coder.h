// The one loop that Reed–Solomon coding and repair run in: every target
// slice is a sum of the source slices, each multiplied by its factor in
// GF(2^16). Sources and targets are streamed in stripes (the same bytes of
// every slice at once), so memory stays bounded whatever the slice size;
// threads share each stripe between them by byte range.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "FileSystem.h"
#include "Hashes.h"
#include "Par2.h"

namespace kestrane::par2 {

// `length` bytes of `file` at `offset`; a slice is read as these bytes and
// zeros up to the slice size.
struct Region {
  const File* file = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct CoderJob {
  std::uint64_t sliceSize = 0;  // even
  std::vector<Region> sources;
  // Where each target slice goes: its first `length` bytes are written.
  std::vector<Region> targets;
  // When not null, one MD5 per target that takes the target's bytes in order.
  std::vector<Md5>* targetHashes = nullptr;
  // targets × sources, one row per target.
  std::vector<std::uint16_t> factors;
  unsigned threads = 1;
  std::size_t memory = 128u << 20;  // for the stripes' buffers
  const std::atomic<bool>* stop = nullptr;
  // When not null, its total becomes the sources' bytes, and each byte of
  // them coded counts.
  Progress* progress = nullptr;
};

struct CoderResult {
  CopyResult result;
  const File* file = nullptr;  // the one a read or write failed on
};

CoderResult RunCoder(FileSystem& files, const CoderJob& job);

// The bytes each of `parts` threads takes of `length`, a multiple of `unit`
// (at least one unit): `parts` shares of it cover all of `length`.
std::size_t ShareOf(std::size_t length, unsigned parts, std::size_t unit);

// Runs `work(t)` for t in [0, count) on threads of their own (the last on
// the calling one).
template <typename Work>
void Parallel(unsigned count, const Work& work) {
  std::vector<std::thread> threads;
  for (unsigned t = 0; t + 1 < count; ++t) {
    try {
      threads.emplace_back(work, t);
    } catch (const std::system_error&) {
      work(t);
    }
  }
  work(count - 1);
  for (auto& thread : threads) thread.join();
}

// An outcome of `problem` for the file `name`.
Outcome Failed(Problem problem, const std::string& name, std::error_code error = {},
               std::string detail = {});

// What a coding run came to: `nameOf` names the file a read or write failed
// on.
Outcome OutcomeOf(const CoderResult& coded, const std::function<std::string(const File*)>& nameOf);

}  // namespace kestrane::par2
