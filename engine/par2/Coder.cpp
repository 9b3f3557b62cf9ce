#include "Coder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "Galois.h"

namespace kestrane::par2 {

namespace {

constexpr std::size_t kBlock = 128u << 10;  // the most bytes of a source read at a time
constexpr std::size_t kSmallestBlock = 4u << 10;
// The bytes of targets a block keeps near its processor: with 32 targets,
// blocks of 32 KiB. Blocks small enough for the processor's own cache
// took more time in reads than the cache saved (8 KiB: 1.15 x on 2
// processors).
constexpr std::size_t kCached = 1u << 20;
constexpr std::size_t kMostFactorTables = (32u << 20) / sizeof(RegionCoder::Factor);
// Stripes no longer than this, so that the hashing and writing of one
// overlaps the coding of many.
constexpr std::uint64_t kLongestStripe = 4u << 20;

// Shared by the coding and the writing threads. The loops poll `failed` without the lock; the
// mutex decides which error counts as first. `first` is read once the threads are joined.
struct Failure {
  std::mutex mutex;
  CoderResult first;
  std::atomic<bool> failed{false};
  void Set(CopyStatus status, std::error_code error, const File* file) {
    std::lock_guard lock(mutex);
    if (failed.load()) return;
    first.result = {status, error};
    first.file = file;
    failed.store(true);
  }
};

}  // namespace

std::size_t ShareOf(std::size_t length, unsigned parts, std::size_t unit) {
  const unsigned count = std::max(1u, parts);
  const std::size_t each = (length + count - 1) / count;
  return std::max(unit, (each + unit - 1) / unit * unit);
}

namespace {

// Null on failure instead of an exception. The bytes are not initialised, so a stripe has to be
// cleared before it is added to.
std::unique_ptr<std::uint8_t[]> Allocate(std::size_t size) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

}  // namespace

CoderResult RunCoder(FileSystem& files, const CoderJob& job) {
  const std::size_t sources = job.sources.size();
  const std::size_t targets = job.targets.size();
  if (targets == 0 || job.sliceSize == 0) return {};
  const unsigned threads = std::max(1u, job.threads);

  // Two stripes of every target and each thread's block, with its prepared
  // form, fit in the memory: one stripe is hashed and written while the
  // next is coded.
  std::size_t budget =
      job.memory > 3 * threads * kBlock ? job.memory - 3 * threads * kBlock : kBlock;
  std::uint64_t stripe = std::max<std::uint64_t>(64, budget / 2 / targets / 64 * 64);
  stripe = std::min<std::uint64_t>({stripe, kLongestStripe, (job.sliceSize + 63) / 64 * 64});
  // Targets a few cache lines more than a stripe apart: a power of two
  // apart, a block of every target would fall in the same few sets of the
  // cache and push each other out.
  const std::uint64_t stride = stripe + 192;
  auto accumulators = Allocate(static_cast<std::size_t>(2 * stride * targets));
  const RegionCoder coder;
  // Each thread's block of every target stays near its processor.
  const std::size_t blockSize = std::clamp<std::size_t>(
      kCached / targets / RegionCoder::kRun * RegionCoder::kRun, kSmallestBlock, kBlock);
  auto blocks = Allocate(threads * blockSize);
  auto preparedBlocks = Allocate(threads * coder.PreparedSize(blockSize));
  if (!accumulators || !blocks || !preparedBlocks) return {{CopyStatus::NoMemory, {}}, nullptr};
  // The factors' tables, made once where they take little memory.
  std::vector<RegionCoder::Factor> factors;
  if (targets * sources <= kMostFactorTables) {
    try {
      factors.reserve(targets * sources);
      for (std::uint16_t factor : job.factors) factors.push_back(RegionCoder::FactorOf(factor));
    } catch (const std::bad_alloc&) {
      factors.clear();
    }
  }

  if (job.progress) {
    std::uint64_t total = 0;
    for (const Region& source : job.sources) total += source.length;
    job.progress->done = 0;
    job.progress->total = total;
  }
  Failure failure;
  // Hashes and writes the stripe at `at` of the targets, from `coded`.
  auto write = [&](const std::uint8_t* coded, std::uint64_t at, std::size_t length) {
    Parallel(std::min<unsigned>(threads, static_cast<unsigned>(targets)), [&](unsigned t) {
      unsigned step = std::min<unsigned>(threads, static_cast<unsigned>(targets));
      for (std::size_t r = t; r < targets && !failure.failed; r += step) {
        const Region& target = job.targets[r];
        if (at >= target.length) continue;
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, target.length - at));
        const std::uint8_t* bytes = coded + r * stride;
        if (job.targetHashes) (*job.targetHashes)[r].Update(bytes, n);
        if (std::error_code error = files.WriteAllAt(*target.file, target.offset + at, bytes, n))
          failure.Set(CopyStatus::WriteFailed, error, target.file);
      }
    });
  };
  // The stripe before, being written; the stripes keep their order.
  std::thread writer;
  auto waitForWriter = [&] {
    if (writer.joinable()) writer.join();
  };
  std::size_t turn = 0;
  for (std::uint64_t at = 0; at < job.sliceSize && !failure.failed; at += stripe, ++turn) {
    if (job.stop && job.stop->load(std::memory_order_relaxed)) {
      waitForWriter();
      return {{CopyStatus::Cancelled, {}}, nullptr};
    }
    std::uint8_t* const coded = accumulators.get() + (turn % 2) * stride * targets;
    const std::size_t length = static_cast<std::size_t>(std::min(stripe, job.sliceSize - at));
    // Each thread's share of the stripe, in whole 64-byte runs that
    // together cover it: the quotient rounded up, then to the run.
    const std::size_t share = ShareOf(length, threads, 64);
    Parallel(threads, [&](unsigned t) {
      std::size_t from = std::min(length, t * share);
      std::size_t to = std::min(length, from + share);
      if (from >= to) return;
      for (std::size_t r = 0; r < targets; ++r)
        std::memset(coded + r * stride + from, 0, RegionCoder::PaddedSize(to - from));
      std::uint8_t* block = blocks.get() + t * blockSize;
      std::uint8_t* prepared = preparedBlocks.get() + t * coder.PreparedSize(blockSize);
      // A block of every target stays in the processor's cache while each
      // source's bytes there are added to it.
      for (std::size_t b = from; b < to && !failure.failed; b += blockSize) {
        const std::size_t n = std::min(blockSize, to - b);
        for (std::size_t s = 0; s < sources && !failure.failed; ++s) {
          // A stripe of thousands of sources is a long read: a stop is seen
          // within one source's block.
          if (job.stop && job.stop->load(std::memory_order_relaxed)) {
            failure.Set(CopyStatus::Cancelled, {}, nullptr);
            return;
          }
          const Region& source = job.sources[s];
          const std::uint64_t offset = at + b;
          if (offset >= source.length) continue;  // zeros: nothing to add
          std::size_t want =
              static_cast<std::size_t>(std::min<std::uint64_t>(n, source.length - offset));
          std::size_t done = 0;
          while (done < want) {
            std::size_t got = 0;
            std::error_code error = files.ReadAt(*source.file, source.offset + offset + done,
                                                 block + done, want - done, got);
            if (error || got == 0) {
              failure.Set(CopyStatus::ReadFailed,
                          error ? error : std::make_error_code(std::errc::io_error), source.file);
              return;
            }
            done += got;
          }
          std::memset(block + want, 0, n - want);
          if (job.progress) job.progress->done.fetch_add(want, std::memory_order_relaxed);
          coder.Prepare(block, n, prepared);
          for (std::size_t r = 0; r < targets; ++r) {
            const std::size_t pair = r * sources + s;
            if (!factors.empty()) {
              coder.MultiplyAdd(factors[pair], prepared, coded + r * stride + b, n);
            } else if (job.factors[pair]) {
              coder.MultiplyAdd(RegionCoder::FactorOf(job.factors[pair]), prepared,
                                coded + r * stride + b, n);
            }
          }
        }
      }
      for (std::size_t r = 0; r < targets; ++r) coder.Finish(coded + r * stride + from, to - from);
    });
    if (failure.failed) break;
    waitForWriter();
    try {
      writer = std::thread(write, coded, at, length);
    } catch (const std::system_error&) {
      write(coded, at, length);
    }
  }
  waitForWriter();
  if (failure.failed) return failure.first;
  return {};
}

Outcome Failed(Problem problem, const std::string& name, std::error_code error,
               std::string detail) {
  Outcome outcome;
  outcome.problem = problem;
  outcome.name = name;
  outcome.error = error;
  outcome.detail = std::move(detail);
  return outcome;
}

// `nameOf` is asked only for read and write failures, the results that carry a file.
Outcome OutcomeOf(const CoderResult& coded, const std::function<std::string(const File*)>& nameOf) {
  switch (coded.result.status) {
    case CopyStatus::Ok:
      break;
    case CopyStatus::ReadFailed:
      return Failed(Problem::ReadFailed, nameOf(coded.file), coded.result.error);
    case CopyStatus::WriteFailed:
      return Failed(Problem::WriteFailed, nameOf(coded.file), coded.result.error);
    case CopyStatus::NoMemory:
      return Failed(Problem::NoMemory, "");
    case CopyStatus::Cancelled:
      return Failed(Problem::Cancelled, "");
  }
  return {};
}

}  // namespace kestrane::par2
