// Copies pieces on threads of their own, a few at a time, each hashing its
// bytes from the very buffer it writes them from: every byte is read once,
// on the processor that hashes and writes it, and the digest is that of the
// bytes written. A piece's hash takes its bytes in order, on one processor,
// more slowly than a copy moves them; pieces copied side by side keep up.
//
// The calling thread starts the copies, waits for them, and does all else:
// it opens and closes the files, says what went wrong and shows progress.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Cores.h"
#include "FileSystem.h"

namespace kestrane {

class PieceCopies {
 public:
  // How many copies run at once: one for each of `cores` processors (those
  // the process may use unless given), at least 1 and at most `most`.
  static unsigned Parallel(unsigned most, unsigned cores = UsableCores());
  // How `count` pieces are shared out on `cores` processors: all at once
  // when they are at most `atOnce`, since copies side by side share the
  // processors evenly to the end, where one copy for each processor would
  // leave all but one of them idle through the last piece of an uneven
  // share (5 pieces on 2 processors); more pieces, Parallel(most, cores)
  // workers. Where there are more pieces at once than processors, each
  // worker copies two of them in step. Never more workers than pieces, and
  // always at least one: workers × piecesEach covers every piece at once
  // when they are at most `atOnce`.
  struct Share {
    unsigned workers = 1;
    unsigned piecesEach = 1;
  };
  static Share ForPieces(std::size_t count, unsigned atOnce, unsigned most,
                         unsigned cores = UsableCores());

  // The most pieces one worker copies at once.
  static constexpr unsigned kMostLanes = 2;

  // Starts `workers` threads, each with a buffer of its own for each of the
  // `piecesEach` pieces (1 or 2) it copies at once, made here, in the
  // calling thread; Ok() says whether that worked. A worker with two pieces
  // copies a chunk of each in turn and hashes both chunks in step (see
  // Sha256::UpdateBoth): on fewer processors than pieces, their hashes
  // take 0.6 to 0.7 of the processor time. It takes a second piece only
  // while no other worker is waiting for one.
  PieceCopies(FileSystem& files, unsigned workers, unsigned piecesEach = 1);
  ~PieceCopies();  // stops the copies still running and waits for them
  PieceCopies(const PieceCopies&) = delete;
  PieceCopies& operator=(const PieceCopies&) = delete;

  // False when not one worker could be had.
  bool Ok() const { return !workers_.empty(); }
  unsigned Workers() const { return static_cast<unsigned>(workers_.size()); }
  // How many pieces all the workers copy at once.
  unsigned Lanes() const;

  struct Piece {
    std::size_t index = 0;
    const File* in = nullptr;
    std::uint64_t inOffset = 0;
    const File* out = nullptr;  // written from its position on
    std::uint64_t length = 0;
  };
  // Queues `piece` for the next free worker; false when there was no memory
  // for it. The files must stay open until its result was taken.
  bool Start(const Piece& piece);
  // Copies queued or running whose results were not taken yet.
  std::size_t Active();

  struct Done {
    std::size_t index;
    CopyResult result;
    std::string digest;  // of the bytes copied; empty unless the copy succeeded
  };
  // The copies that ended since the last call, waiting at most `wait` for
  // one when none has.
  std::vector<Done> Wait(std::chrono::milliseconds wait);
  // Bytes copied so far by all.
  std::uint64_t Copied() const { return copied_.load(std::memory_order_relaxed); }
  // Ends the copies running, as cancelled, and those queued without a start.
  void Stop() { stop_.store(true, std::memory_order_relaxed); }

 private:
  class Lane;
  class Worker;
  struct Running {
    Piece piece;
    bool busy = false;
    std::uint64_t done = 0;
    CopyResult result;
    bool ended = false;
    std::string digest;
  };
  void Work(Worker& worker);
  // One chunk of each piece the worker copies, and the pieces that ended
  // with it settled.
  void CopyChunks(Worker& worker, Running (&running)[kMostLanes]);

  FileSystem& files_;
  std::atomic<std::uint64_t> copied_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable queued_;  // for the workers
  std::condition_variable ended_;   // for Wait
  std::deque<Piece> queue_;
  std::size_t active_ = 0;  // queued, running, or ended with the result not yet taken
  unsigned idle_ = 0;       // workers waiting for a piece
  bool closing_ = false;
  std::vector<Done> done_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace kestrane
