#include "PieceHasher.h"

#include <algorithm>
#include <memory>

#include "Sha256.h"

namespace kestrane {
namespace {

constexpr std::size_t kBuffer = std::size_t{1} << 20;

}  // namespace

unsigned PieceHasher::DefaultWorkers() {
  // One core stays with the copy; more than four readers of the page cache
  // gain nothing here.
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 4u);
}

PieceHasher::PieceHasher(FileSystem& files, unsigned workers) : files_(files) {
  for (unsigned i = 0; i < std::max(workers, 1u); ++i) workers_.emplace_back([this] { Work(); });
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
  jobs_.push_back(Job{index, std::move(file), offset, length, {}, false, false});
  changed_.notify_all();
}

std::size_t PieceHasher::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.size() - collected_;
}

void PieceHasher::Work() {
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBuffer]);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || next_ < jobs_.size(); });
    if (stopping_) return;
    Job& job = jobs_[next_++];
    lock.unlock();
    std::string digest;
    Sha256 hash;
    bool ok = true;
    for (std::uint64_t at = 0; at < job.length && ok;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, job.length - at));
      std::size_t got = 0;
      ok = files_.ReadAt(job.file, job.offset + at, buffer.get(), want, got) && got == want;
      if (ok) hash.Update(buffer.get(), got);
      at += got;
    }
    if (ok) digest = hash.HexDigest();
    lock.lock();
    job.digest = std::move(digest);
    job.done = true;
    changed_.notify_all();
  }
}

std::vector<PieceHasher::Result> PieceHasher::Collect() {
  std::vector<Result> results;
  for (Job& job : jobs_) {
    if (!job.done || job.collected) continue;
    results.push_back({job.index, job.digest});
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

std::vector<PieceHasher::Result> PieceHasher::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] {
    return std::all_of(jobs_.begin(), jobs_.end(), [](const Job& job) { return job.done; });
  });
  return Collect();
}

}  // namespace kestrane
