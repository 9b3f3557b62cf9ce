#include "PieceHasher.h"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>

#include "Cores.h"
#include "Sha256.h"

namespace kestrane {
namespace {

constexpr std::size_t kBuffer = std::size_t{1} << 20;

// Up to this many workers hash from the file system's cache as it maps it,
// with no copy: on two processors verify went from 74 % to 95 % of the
// hash's own speed. Beyond about eight workers of one process, reading is
// faster, as their mappings come and go under one lock of the process.
constexpr std::size_t kMostMappingWorkers = 8;

}  // namespace

unsigned PieceHasher::DefaultWorkers() { return UsableCores(); }

PieceHasher::PieceHasher(FileSystem& files, unsigned workers) : files_(files) {
  for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kBuffer]);
    if (!buffer) break;
    buffers_.push_back(std::move(buffer));
  }
  try {
    for (auto& buffer : buffers_) workers_.emplace_back([this, at = buffer.get()] { Work(at); });
  } catch (const std::system_error&) {
    // Fewer workers still hash everything; none can't.
  }
}

PieceHasher::~PieceHasher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void PieceHasher::Add(std::size_t index, File file, std::uint64_t offset, std::uint64_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.push_back(Job{index, std::move(file), offset, length, {}, {}, false, false});
  changed_.notify_all();
}

std::size_t PieceHasher::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.size() - collected_;
}

void PieceHasher::Work(unsigned char* buffer) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || next_ < jobs_.size(); });
    if (stopping_) return;
    Job& job = jobs_[next_++];
    lock.unlock();
    std::string digest;
    std::error_code error;
    Sha256 hash;
    if (!hash.Ok()) error = std::make_error_code(std::errc::not_enough_memory);
    bool mapped = false;
    // (buffers_ is whole before the first worker starts; workers_ is not.)
    if (!error && buffers_.size() <= kMostMappingWorkers)
      error = files_.ReadMapped(
          job.file, job.offset, job.length,
          [&hash](const unsigned char* bytes, std::size_t length) { hash.Update(bytes, length); },
          mapped);
    for (std::uint64_t at = 0; !mapped && at < job.length && !error;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, job.length - at));
      std::size_t got = 0;
      error = files_.ReadAt(job.file, job.offset + at, buffer, want, got);
      // A piece that ends early has changed since it was measured.
      if (!error && got != want) error = std::make_error_code(std::errc::io_error);
      if (!error) hash.Update(buffer, got);
      at += got;
    }
    if (!error) digest = hash.HexDigest();
    if (!error && digest.empty()) error = std::make_error_code(std::errc::not_enough_memory);
    lock.lock();
    job.digest = std::move(digest);
    job.error = error;
    job.done = true;
    changed_.notify_all();
  }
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

std::vector<PieceHasher::Result> PieceHasher::TakeSome() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] {
    return std::any_of(jobs_.begin(), jobs_.end(),
                       [](const Job& job) { return job.done && !job.collected; });
  });
  return Collect();
}

std::vector<PieceHasher::Result> PieceHasher::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] {
    return std::all_of(jobs_.begin(), jobs_.end(), [](const Job& job) { return job.done; });
  });
  return Collect();
}

}  // namespace kestrane
