#include "PieceHasher.h"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>

#include "Cores.h"
#include "Sha256.h"

namespace kestrane {
namespace {

// A worker's two buffers stay in its processor's own cache between their
// read and their hash: on 15 processors verify took 0.92 of the time it
// took with 1 MiB buffers.
constexpr std::size_t kBuffer = std::size_t{256} << 10;

// Up to this many workers hash from the file system's cache as it maps it,
// with no copy: on two processors verify went from 74 % to 95 % of the
// hash's own speed. Beyond about eight workers of one process, reading is
// faster, as their mappings come and go under one lock of the process.
constexpr std::size_t kMostMappingWorkers = 8;

// What a worker maps of a piece at a time, and of two pieces hashed in step.
constexpr std::uint64_t kMappedStep = std::uint64_t{4} << 20;

}  // namespace

unsigned PieceHasher::DefaultWorkers() { return UsableCores(); }

PieceHasher::PieceHasher(FileSystem& files, unsigned workers) : files_(files) {
  for (unsigned i = 0; i < std::max(workers, 1u) * kMostPiecesEach; ++i) {
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kBuffer]);
    if (!buffer) break;
    buffers_.push_back(std::move(buffer));
  }
  mapping_ = buffers_.size() / kMostPiecesEach <= kMostMappingWorkers;
  try {
    for (std::size_t i = 0; i + kMostPiecesEach <= buffers_.size(); i += kMostPiecesEach)
      workers_.emplace_back([this, first = &buffers_[i]] { Work(first); });
  } catch (const std::system_error&) {
    // Fewer workers still hash everything; none can't.
  }
}

PieceHasher::~PieceHasher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  added_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void PieceHasher::Add(std::size_t index, File file, std::uint64_t offset, std::uint64_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.push_back(Job{index, std::move(file), offset, length, {}, {}, false, false});
  untaken_.store(jobs_.size() - next_, std::memory_order_relaxed);
  added_.notify_one();
}

std::size_t PieceHasher::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.size() - collected_;
}

// A piece a worker is hashing.
struct PieceHasher::Lane {
  Job* job = nullptr;
  std::unique_ptr<Sha256> hash;
  std::uint64_t at = 0;
  bool maps = true;  // read from the file system's cache as it maps it
  std::error_code error;
  unsigned char* buffer = nullptr;

  bool Busy() const { return job != nullptr; }
  bool Ended() const { return error || at == job->length; }
  std::uint64_t Left() const { return job->length - at; }
  void Begin(Job& taken, bool mapping) {
    job = &taken;
    at = 0;
    maps = mapping;
    error.clear();
    hash.reset(new (std::nothrow) Sha256);
    if (!hash || !hash->Ok()) error = std::make_error_code(std::errc::not_enough_memory);
  }
};

bool PieceHasher::MayTakeMore(unsigned busy) const {
  return busy < kMostPiecesEach && untaken_.load(std::memory_order_relaxed) > 0 &&
         idle_.load(std::memory_order_relaxed) == 0;
}

void PieceHasher::Work(std::unique_ptr<unsigned char[]>* buffers) {
  Lane lanes[kMostPiecesEach];
  for (unsigned i = 0; i < kMostPiecesEach; ++i) lanes[i].buffer = buffers[i].get();
  unsigned busy = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A second piece only while no other worker waits for one: pieces
    // hashed in step share one processor.
    for (Lane& lane : lanes) {
      if (lane.Busy() || next_ >= jobs_.size() || stopping_ || (busy > 0 && idle_ > 0)) continue;
      lane.Begin(jobs_[next_++], mapping_);
      untaken_.store(jobs_.size() - next_, std::memory_order_relaxed);
      ++busy;
    }
    if (busy == 0) {
      ++idle_;
      added_.wait(lock, [this] { return stopping_ || next_ < jobs_.size(); });
      --idle_;
      if (stopping_) return;
      continue;
    }
    if (stopping_) return;
    lock.unlock();
    // Run after run without the lock, until a piece ends or another may
    // be taken.
    bool ended = false;
    do {
      if (lanes[0].Busy() && lanes[1].Busy() && !lanes[0].error && !lanes[1].error) {
        if (!HashBoth(lanes[0], lanes[1])) {
          // Which of the two failed is not known: each is hashed again alone.
          for (Lane& lane : lanes) {
            lane.Begin(*lane.job, mapping_);
            while (!lane.Ended() && !stopping_.load(std::memory_order_relaxed)) HashAlone(lane);
          }
        }
      } else {
        for (Lane& lane : lanes)
          if (lane.Busy() && !lane.Ended()) HashAlone(lane);
      }
      for (const Lane& lane : lanes) ended = ended || (lane.Busy() && lane.Ended());
    } while (!ended && !MayTakeMore(busy) && !stopping_.load(std::memory_order_relaxed));
    std::string digests[kMostPiecesEach];
    for (unsigned i = 0; i < kMostPiecesEach; ++i) {
      Lane& lane = lanes[i];
      if (!lane.Busy() || !lane.Ended() || lane.error) continue;
      digests[i] = lane.hash->HexDigest();
      if (digests[i].empty()) lane.error = std::make_error_code(std::errc::not_enough_memory);
    }
    lock.lock();
    for (unsigned i = 0; i < kMostPiecesEach; ++i) {
      Lane& lane = lanes[i];
      if (!lane.Busy() || !lane.Ended()) continue;
      lane.job->digest = std::move(digests[i]);
      lane.job->error = lane.error;
      lane.job->done = true;
      lane.job = nullptr;
      --busy;
      ended_.notify_all();
    }
  }
}

void PieceHasher::HashAlone(Lane& lane) {
  const Job& job = *lane.job;
  if (lane.maps) {
    const std::uint64_t step = std::min(kMappedStep, lane.Left());
    bool mapped = false;
    lane.error = files_.ReadMapped(
        job.file, job.offset + lane.at, step,
        [&lane](const unsigned char* bytes, std::size_t length) {
          lane.hash->Update(bytes, length);
        },
        mapped);
    if (mapped) {
      lane.at += step;
      return;
    }
    lane.maps = false;  // nothing was handed out: it is read instead
    if (lane.error) return;
  }
  const std::size_t got = ReadChunk(lane);
  if (lane.error) return;
  lane.hash->Update(lane.buffer, got);
  lane.at += got;
}

std::size_t PieceHasher::ReadChunk(Lane& lane) {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, lane.Left()));
  std::size_t got = 0;
  lane.error = files_.ReadAt(lane.job->file, lane.job->offset + lane.at, lane.buffer, want, got);
  // A piece that ends early has changed since it was measured.
  if (!lane.error && got != want) lane.error = std::make_error_code(std::errc::io_error);
  return got;
}

bool PieceHasher::HashBoth(Lane& first, Lane& second) {
  if (first.maps && second.maps) {
    // The second's bytes are handed out while the first's are, a run of
    // the first at a time, and the two hashed in step.
    const std::uint64_t firstStep = std::min(kMappedStep, first.Left());
    const std::uint64_t secondStep = std::min(kMappedStep, second.Left());
    std::uint64_t secondDone = 0;
    std::error_code secondError;
    bool firstMapped = false;
    const std::error_code firstError = files_.ReadMapped(
        first.job->file, first.job->offset + first.at, firstStep,
        [&](const unsigned char* bytes, std::size_t length) {
          std::size_t used = 0;
          if (second.maps && !secondError && secondDone < secondStep) {
            const std::uint64_t want = std::min<std::uint64_t>(length, secondStep - secondDone);
            bool secondMapped = false;
            secondError = files_.ReadMapped(
                second.job->file, second.job->offset + second.at + secondDone, want,
                [&](const unsigned char* other, std::size_t otherLength) {
                  Sha256::UpdateBoth(*first.hash, bytes + used, otherLength, *second.hash, other,
                                     otherLength);
                  used += otherLength;
                },
                secondMapped);
            if (!secondMapped) second.maps = false;  // it handed out nothing
            if (secondMapped && !secondError) secondDone += want;
          }
          first.hash->Update(bytes + used, length - used);
        },
        firstMapped);
    if (firstError || secondError) return false;
    if (firstMapped) {
      first.at += firstStep;
      second.at += secondDone;
      return true;
    }
    first.maps = false;  // nothing was handed out of either: both are read
  }
  std::size_t got[kMostPiecesEach] = {};
  Lane* both[kMostPiecesEach] = {&first, &second};
  for (unsigned i = 0; i < kMostPiecesEach; ++i) {
    got[i] = ReadChunk(*both[i]);
    if (both[i]->error) return false;
  }
  Sha256::UpdateBoth(*first.hash, first.buffer, got[0], *second.hash, second.buffer, got[1]);
  first.at += got[0];
  second.at += got[1];
  return true;
}

std::vector<PieceHasher::Result> PieceHasher::Collect() {
  std::vector<Result> results;
  for (Job& job : jobs_) {
    if (!job.done || job.collected) continue;
    results.push_back({job.index, job.digest, job.error});
    job.collected = true;
    ++collected_;
    job.file = File();  // closed here, in the calling thread
  }
  return results;
}

std::vector<PieceHasher::Result> PieceHasher::TakeDone() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Collect();
}

std::vector<PieceHasher::Result> PieceHasher::TakeSome(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait_for(lock, wait, [this] {
    return std::any_of(jobs_.begin(), jobs_.end(),
                       [](const Job& job) { return job.done && !job.collected; });
  });
  return Collect();
}

std::vector<PieceHasher::Result> PieceHasher::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait(lock, [this] {
    return std::all_of(jobs_.begin(), jobs_.end(), [](const Job& job) { return job.done; });
  });
  return Collect();
}

}  // namespace kestrane
