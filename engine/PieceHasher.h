// Hashes whole files in worker threads, for a check that writes nothing
// (verify): each worker reads and hashes one piece at a time, or two in step
// (see Sha256::UpdateBoth) while no other worker waits for one, so that more
// pieces than processors take 0.6 to 0.7 of the processor time. Memory stays
// bounded: two buffers per worker; the caller keeps the number of queued
// pieces (and so of open files) to a window of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "FileSystem.h"

namespace kestrane {

class PieceHasher {
 public:
  // Workers read through `files` (ReadAt only), which must take calls from
  // several threads at once. Their buffers are allocated and their threads
  // started here, in the calling thread; Ok() says whether that worked.
  explicit PieceHasher(FileSystem& files, unsigned workers = DefaultWorkers());
  ~PieceHasher();
  PieceHasher(const PieceHasher&) = delete;
  PieceHasher& operator=(const PieceHasher&) = delete;

  // One worker for each processor the process may use.
  static unsigned DefaultWorkers();

  // False when memory for the workers' buffers or their threads could not
  // be had; nothing may be added then.
  bool Ok() const { return !workers_.empty(); }

  // Queues `length` bytes of `file` from `offset` (the file owned from now
  // on, closed by the calling thread) as piece `index`.
  void Add(std::size_t index, File file, std::uint64_t offset, std::uint64_t length);
  // How many pieces Add has queued whose results TakeDone has not given back.
  std::size_t Pending();
  // A window that keeps every worker busy.
  std::size_t Window() const { return 2 * kMostPiecesEach * workers_.size(); }

  struct Result {
    std::size_t index;
    std::string digest;     // empty when the piece could not be hashed
    std::error_code error;  // why: the read's reason, or no memory for the hash
  };
  // The pieces hashed since the last call, without waiting.
  std::vector<Result> TakeDone();
  // Waits at most `wait` for a queued piece to be hashed; then the same as
  // TakeDone.
  std::vector<Result> TakeSome(std::chrono::milliseconds wait);
  // Waits for every queued piece; then the same as TakeDone.
  std::vector<Result> Finish();

 private:
  struct Job {
    std::size_t index;
    File file;
    std::uint64_t offset;
    std::uint64_t length;
    std::string digest;
    std::error_code error;
    bool done = false;
    bool collected = false;
  };
  static constexpr unsigned kMostPiecesEach = 2;
  struct Lane;
  // Hashes the pieces it takes, with kMostPiecesEach buffers from `buffers`.
  void Work(std::unique_ptr<unsigned char[]>* buffers);
  // The next run of one piece.
  void HashAlone(Lane& lane);
  // Reads the next chunk of a piece into its lane's buffer: the bytes read,
  // or the lane's error set.
  std::size_t ReadChunk(Lane& lane);
  // The next runs of two pieces, in step; false when either failed, which
  // of them unknown.
  bool HashBoth(Lane& first, Lane& second);
  std::vector<Result> Collect();  // with the lock held

  // Whether a worker with `busy` pieces should stop hashing for the lock:
  // to take a second piece that waits while no other worker does.
  bool MayTakeMore(unsigned busy) const;

  FileSystem& files_;
  std::mutex mutex_;
  std::condition_variable added_;  // for the workers
  std::condition_variable ended_;  // for the caller
  std::deque<Job> jobs_;           // queued, running and finished, in the order added
  std::size_t next_ = 0;           // the first job no worker has taken
  std::size_t collected_ = 0;      // jobs whose results were given back
  // Written with the lock held, read without it between chunks, so that a
  // worker takes the lock only when a piece ends or another may be taken.
  std::atomic<std::size_t> untaken_{0};  // jobs_.size() - next_
  std::atomic<unsigned> idle_{0};        // workers waiting for a piece
  std::atomic<bool> stopping_{false};
  bool mapping_ = false;  // pieces are hashed from the file system's cache where it maps them
  std::vector<std::unique_ptr<unsigned char[]>> buffers_;
  std::vector<std::thread> workers_;
};

}  // namespace kestrane
