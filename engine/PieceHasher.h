// Hashes pieces in worker threads while the calling thread goes on copying,
// so that checking costs no time of its own where there are cores to spare.
//
// Two ways in. A copy hashes its piece from the buffers it writes from: it
// copies through the piece's tap (Stream), whose buffers the workers hash
// while the copy writes them, so every byte is read once and what is hashed
// is what was written. Or the workers read a file themselves (Add), for a
// check that writes nothing. Memory stays bounded: the taps share a few
// buffers, handed out as they come free; a reading worker has one of its
// own; the caller keeps the number of files it queues to a window.
#pragma once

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
#include "Sha256.h"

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
  // The most bytes the taps' buffers take together.
  static constexpr std::size_t kStreamBuffer = std::size_t{1} << 20;
  static constexpr std::size_t kStreamBuffers = 16;

  // False when memory for the workers' buffers or their threads could not
  // be had; nothing may be added then.
  bool Ok() const { return !workers_.empty(); }

  // Queues `length` bytes of `file` from `offset` (the file owned from now
  // on, closed by the calling thread) as piece `index`.
  void Add(std::size_t index, File file, std::uint64_t offset, std::uint64_t length);

  // The tap for a copy of piece `index`: each byte copied through it is
  // hashed as that piece's, in the order copied. Valid until the hasher
  // goes.
  CopyTap& Stream(std::size_t index);
  // The last byte of piece `index` went through its tap.
  void EndStream(std::size_t index);

  // How many pieces were queued whose results TakeDone has not given back.
  std::size_t Pending();
  // A window of queued files that keeps every worker busy.
  std::size_t Window() const { return 2 * workers_.size(); }

  struct Result {
    std::size_t index;
    std::string digest;     // empty when the piece could not be hashed
    std::error_code error;  // why: the read's reason, or no memory for the hash
  };
  // The pieces hashed since the last call, without waiting.
  std::vector<Result> TakeDone();
  // Ends every stream, waits for every queued piece; then the same as TakeDone.
  std::vector<Result> Finish();

 private:
  struct Chunk {
    unsigned char* bytes;
    std::size_t length;
  };
  struct Job;
  class Tap : public CopyTap {
   public:
    Tap(PieceHasher& hasher, Job& job) : hasher_(hasher), job_(job) {}
    unsigned char* Borrow(std::size_t& size) override;
    void Read(unsigned char* buffer, std::size_t length) override;
    void Return(unsigned char* buffer) override;

   private:
    PieceHasher& hasher_;
    Job& job_;
  };
  struct Job {
    std::size_t index = 0;
    // A file read by a worker, or the chunks of a tapped copy.
    File file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool streamed = false;
    std::deque<Chunk> chunks;
    bool ended = false;  // no more chunks will come
    std::unique_ptr<Sha256> hash;
    std::unique_ptr<Tap> tap;
    bool taken = false;  // a worker is on it
    std::string digest;
    std::error_code error;
    bool done = false;
    bool collected = false;
  };
  struct Buffer {
    std::unique_ptr<unsigned char[]> bytes;
    int holds = 0;  // the copy's, and the hash's while it is queued
  };

  void Work(unsigned char* buffer);
  Job* NextJob();  // with the lock held
  void HashFile(Job& job, unsigned char* buffer, std::unique_lock<std::mutex>& lock);
  void HashChunks(Job& job, std::unique_lock<std::mutex>& lock);
  Job* Streamed(std::size_t index);     // with the lock held
  void Release(unsigned char* buffer);  // with the lock held
  std::vector<Result> Collect();        // with the lock held
  unsigned char* BorrowBuffer(std::size_t& size);

  FileSystem& files_;
  std::mutex mutex_;
  std::condition_variable changed_;  // for the workers and Finish
  std::condition_variable freed_;    // a tap's buffer came free
  int borrowers_ = 0;                // copies waiting for one
  std::deque<Job> jobs_;             // queued, running and finished, in the order added
  std::size_t collected_ = 0;        // jobs whose results were given back
  bool stopping_ = false;
  std::vector<Buffer> streamBuffers_;  // allocated as the taps need them
  std::vector<std::unique_ptr<unsigned char[]>> buffers_;
  std::vector<std::thread> workers_;
};

}  // namespace kestrane
