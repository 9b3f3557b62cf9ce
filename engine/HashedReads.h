// Reads pieces on worker threads, a few at a time, and hashes every chunk as
// it is read, for one file that gets the chunks. Every byte is read once: the
// chunk written is the chunk hashed. A file that must be written in order
// gets them from the calling thread, in order; one that can be written out
// of order gets each from the worker that read it. The reads and hashes,
// which a piece takes in order on one processor, run side by side. Each
// worker has a few buffers of its own; a chunk's buffer goes back to it once
// written, so memory stays bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FileSystem.h"

namespace kestrane {

class HashedReads {
 public:
  static constexpr unsigned kMostPiecesEach = 2;

  // Starts `workers` threads with `buffers` buffers each, made here, in the
  // calling thread; Ok() says whether that worked. A worker may read up to
  // `piecesEach` (1 or 2) pieces at once that it writes itself (see Start),
  // a chunk of each in turn, and hash both chunks in step (see
  // Sha256::UpdateBoth): on fewer processors than pieces, their hashes
  // take 0.6 to 0.7 of the processor time. It takes a second piece only
  // while no other worker is waiting for one.
  HashedReads(FileSystem& files, unsigned workers, unsigned buffers, unsigned piecesEach = 1);
  ~HashedReads();  // stops the reads still running and waits for them
  HashedReads(const HashedReads&) = delete;
  HashedReads& operator=(const HashedReads&) = delete;

  bool Ok() const { return !workers_.empty(); }
  unsigned Workers() const { return static_cast<unsigned>(workers_.size()); }
  // How many pieces all the workers read at once.
  unsigned Lanes() const;

  // Queues piece `index` (`length` bytes of `in`, in index order) for the
  // next free worker; false when there was no memory for it. The file must
  // stay open until its result was taken.
  //
  // With `out`, the worker writes each chunk itself, at `place` and on in
  // `out`, right after hashing it, and Next never hands it over: for a file
  // that can be written out of order. There a thread writing every chunk
  // would only wait for them and be woken once a chunk; a join took 0.8 to
  // 0.9 of the time so, on two processors and on 15.
  bool Start(std::size_t index, const File& in, std::uint64_t length, const File* out = nullptr,
             std::uint64_t place = 0);
  // Bytes the workers wrote themselves so far.
  std::uint64_t WrittenByWorkers() const { return written_.load(std::memory_order_relaxed); }

  struct Chunk {
    std::size_t index = 0;     // the piece's
    std::uint64_t offset = 0;  // in the piece
    const unsigned char* bytes = nullptr;
    std::size_t length = 0;
  };
  // The next chunk read and hashed of the pieces in their order, waiting at
  // most `wait` for it, or for a piece to end. False when none came. Every
  // chunk taken goes back with Written.
  bool Next(Chunk& chunk, std::chrono::milliseconds wait);
  void Written(const Chunk& chunk);

  struct Done {
    std::size_t index;
    // Ok, ReadFailed, NoMemory or Cancelled; WriteFailed for a worker's own
    // write
    CopyResult result;
    std::string digest;  // of the bytes read; empty unless all were read
  };
  // The pieces read whole (or given up) since the last call.
  std::vector<Done> TakeDone();
  // Ends the reads running, as cancelled, and those queued without a start.
  void Stop();

 private:
  class Worker;
  struct Queued {
    std::size_t index;
    const File* in;
    std::uint64_t length;
    const File* out;
    std::uint64_t place;
  };
  void Work(Worker& worker);
  // Reads, hashes and writes `first`, and the pieces with an `out` it takes
  // up beside it, to their ends; with the lock held on entry and on return.
  void WriteOwn(Worker& worker, const Queued& first, std::unique_lock<std::mutex>& lock);

  FileSystem& files_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> written_{0};
  std::mutex mutex_;
  std::condition_variable queued_;  // a piece to read, a buffer back, or a stop
  std::condition_variable ready_;   // a chunk or a result for the calling thread
  std::deque<Queued> queue_;
  // The chunks read and not yet taken, by piece, in their order.
  std::map<std::size_t, std::deque<std::pair<Chunk, Worker*>>> chunks_;
  std::map<const unsigned char*, Worker*> taken_;  // chunks being written
  std::size_t nextInOrder_ = 0;                    // the piece whose chunks go first in order
  std::map<std::size_t, std::uint64_t> unread_;    // bytes of each piece not yet taken
  bool closing_ = false;
  unsigned idle_ = 0;  // workers waiting for a piece
  std::vector<Done> done_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace kestrane
