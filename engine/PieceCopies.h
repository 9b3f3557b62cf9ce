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
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FileSystem.h"

namespace kestrane {

class PieceCopies {
 public:
  // How many copies run at once: one for each processor the process may
  // use, up to `most`.
  static unsigned Parallel(unsigned most);

  explicit PieceCopies(FileSystem& files);
  ~PieceCopies();  // stops the copies still running and waits for them
  PieceCopies(const PieceCopies&) = delete;
  PieceCopies& operator=(const PieceCopies&) = delete;

  struct Piece {
    std::size_t index = 0;
    const File* in = nullptr;
    std::uint64_t inOffset = 0;
    const File* out = nullptr;
    std::uint64_t outOffset = FileSystem::kAtPosition;
    std::uint64_t length = 0;
  };
  // Starts copying `piece` on a thread of its own; false when there was no
  // memory or thread for it (nothing started then). The files must stay
  // open until its result was taken.
  bool Start(const Piece& piece);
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
  // Ends the copies still running, as cancelled.
  void Stop() { stop_.store(true, std::memory_order_relaxed); }

 private:
  struct Running;
  void Copy(Running& running);

  FileSystem& files_;
  std::atomic<std::uint64_t> copied_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<std::unique_ptr<Running>> running_;
  std::vector<Done> done_;
};

}  // namespace kestrane
