#include "PieceHasher.h"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>

#include "Cores.h"

namespace kestrane {
namespace {

constexpr std::size_t kReadBuffer = std::size_t{1} << 20;

std::error_code NoMemory() { return std::make_error_code(std::errc::not_enough_memory); }

}  // namespace

unsigned PieceHasher::DefaultWorkers() { return UsableCores(); }

PieceHasher::PieceHasher(FileSystem& files, unsigned workers) : files_(files) {
  for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kReadBuffer]);
    if (!buffer) break;
    buffers_.push_back(std::move(buffer));
  }
  try {
    streamBuffers_.reserve(kStreamBuffers);
    for (auto& buffer : buffers_) workers_.emplace_back([this, at = buffer.get()] { Work(at); });
  } catch (const std::exception&) {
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
  Job& job = jobs_.emplace_back();
  job.index = index;
  job.file = std::move(file);
  job.offset = offset;
  job.length = length;
  changed_.notify_one();
}

CopyTap& PieceHasher::Stream(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Job* job = Streamed(index)) return *job->tap;
  Job& job = jobs_.emplace_back();
  job.index = index;
  job.streamed = true;
  job.hash.reset(new (std::nothrow) Sha256);
  job.tap = std::make_unique<Tap>(*this, job);
  return *job.tap;
}

void PieceHasher::EndStream(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Job* job = Streamed(index)) {
    job->ended = true;
    changed_.notify_one();
  }
}

PieceHasher::Job* PieceHasher::Streamed(std::size_t index) {
  for (Job& job : jobs_) {
    if (job.streamed && job.index == index && !job.ended) return &job;
  }
  return nullptr;
}

std::size_t PieceHasher::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.size() - collected_;
}

unsigned char* PieceHasher::Tap::Borrow(std::size_t& size) { return hasher_.BorrowBuffer(size); }

void PieceHasher::Tap::Read(unsigned char* buffer, std::size_t length) {
  std::lock_guard<std::mutex> lock(hasher_.mutex_);
  for (Buffer& held : hasher_.streamBuffers_) {
    if (held.bytes.get() == buffer) ++held.holds;
  }
  job_.chunks.push_back({buffer, length});
  // A worker on the stream takes the chunk when it is done with the last.
  if (!job_.taken) hasher_.changed_.notify_one();
}

void PieceHasher::Tap::Return(unsigned char* buffer) {
  std::lock_guard<std::mutex> lock(hasher_.mutex_);
  hasher_.Release(buffer);
}

unsigned char* PieceHasher::BorrowBuffer(std::size_t& size) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    for (Buffer& buffer : streamBuffers_) {
      if (buffer.holds == 0) {
        buffer.holds = 1;
        size = kStreamBuffer;
        return buffer.bytes.get();
      }
    }
    // A buffer is made only when all are in use: a copy that keeps ahead of
    // its hash gets more, up to the limit; one that doesn't, reuses one.
    if (streamBuffers_.size() < kStreamBuffers) {
      std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[kStreamBuffer]);
      if (bytes) {
        streamBuffers_.push_back({std::move(bytes), 1});
        size = kStreamBuffer;
        return streamBuffers_.back().bytes.get();
      }
      if (streamBuffers_.empty()) return nullptr;
    }
    ++borrowers_;
    freed_.wait(lock);
    --borrowers_;
  }
}

void PieceHasher::Release(unsigned char* buffer) {
  for (Buffer& held : streamBuffers_) {
    if (held.bytes.get() == buffer && --held.holds == 0 && borrowers_ > 0) freed_.notify_one();
  }
}

PieceHasher::Job* PieceHasher::NextJob() {
  // The oldest first: a join judges the pieces in their order.
  for (std::size_t i = 0; i < jobs_.size(); ++i) {
    Job& job = jobs_[i];
    if (job.done || job.taken) continue;
    if (!job.streamed || !job.chunks.empty() || job.ended) return &job;
  }
  return nullptr;
}

void PieceHasher::Work(unsigned char* buffer) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Job* job = nullptr;
    changed_.wait(lock, [&] { return stopping_ || (job = NextJob()) != nullptr; });
    if (stopping_) return;
    job->taken = true;
    if (job->streamed)
      HashChunks(*job, lock);
    else
      HashFile(*job, buffer, lock);
    job->taken = false;
    if (job->done) changed_.notify_all();
  }
}

void PieceHasher::HashChunks(Job& job, std::unique_lock<std::mutex>& lock) {
  // Chunks that come in while this worker hashes are its too: one worker
  // at a time keeps a stream's bytes in order.
  while (!job.chunks.empty()) {
    const Chunk chunk = job.chunks.front();
    lock.unlock();
    if (job.hash) job.hash->Update(chunk.bytes, chunk.length);
    lock.lock();
    job.chunks.pop_front();
    Release(chunk.bytes);
  }
  if (!job.ended) return;
  std::string digest = job.hash && job.hash->Ok() ? job.hash->HexDigest() : std::string();
  job.hash.reset();
  if (digest.empty()) job.error = NoMemory();
  job.digest = std::move(digest);
  job.done = true;
}

void PieceHasher::HashFile(Job& job, unsigned char* buffer, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  std::string digest;
  std::error_code error;
  Sha256 hash;
  if (!hash.Ok()) error = NoMemory();
  for (std::uint64_t at = 0; at < job.length && !error;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kReadBuffer, job.length - at));
    std::size_t got = 0;
    error = files_.ReadAt(job.file, job.offset + at, buffer, want, got);
    // A piece that ends early has changed since it was measured.
    if (!error && got != want) error = std::make_error_code(std::errc::io_error);
    if (!error) hash.Update(buffer, got);
    at += got;
  }
  if (!error) digest = hash.HexDigest();
  if (!error && digest.empty()) error = NoMemory();
  lock.lock();
  job.digest = std::move(digest);
  job.error = error;
  job.done = true;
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

std::vector<PieceHasher::Result> PieceHasher::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A stream whose copy stopped part-way gets nothing more.
  for (Job& job : jobs_) job.ended = true;
  changed_.notify_all();
  changed_.wait(lock, [this] {
    return std::all_of(jobs_.begin(), jobs_.end(), [](const Job& job) { return job.done; });
  });
  return Collect();
}

}  // namespace kestrane
