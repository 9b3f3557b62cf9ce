/*
 * Threads take queued pieces, read them in chunks and hash each chunk, then pass it to the calling
 * thread or write it themselves. A piece passed on runs through Start, Work, Next and Written, and
 * its worker stalls if buffers don't come back; a piece with an output runs through Start and
 * WriteOwn. Both end as a result in TakeDone. One mutex guards the queue, chunk lists, free
 * buffers and results, and is released during reads, hashing and writes.
 */
#include "HashedReads.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "Sha256.h"

namespace kestrane {
namespace {

// Also the chunk a worker writes itself: in 256 KiB chunks, which stay in its
// processor's cache, a join took 1.1 to 1.4 times as long, with four times
// the writes into the one file, each taking its lock.
constexpr std::size_t kBuffer = std::size_t{1} << 20;

}  // namespace

// One thread and the buffers it reads into. `owned_` keeps the memory for the worker's whole life,
// while `free` lists those not in use, so a buffer can go to the calling thread and back without
// changing owner.
class HashedReads::Worker {
 public:
  Worker(unsigned buffers, unsigned piecesEach) : piecesEach(piecesEach) {
    for (unsigned i = 0; i < buffers; ++i) {
      std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kBuffer]);
      if (!buffer) return;
      free.push_back(buffer.get());
      owned_.push_back(std::move(buffer));
    }
  }
  bool Ok() const { return !owned_.empty(); }

  std::vector<unsigned char*> free;  // with the lock held
  const unsigned piecesEach;
  std::thread thread;

 private:
  std::vector<std::unique_ptr<unsigned char[]>> owned_;
};

HashedReads::HashedReads(FileSystem& files, unsigned workers, unsigned buffers, unsigned piecesEach)
    : files_(files) {
  // WriteOwn has fixed arrays of this size: 0 becomes 1, and 5 becomes 2.
  piecesEach = std::clamp(piecesEach, 1u, kMostPiecesEach);
  try {
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
      std::unique_ptr<Worker> worker(new (std::nothrow)
                                         Worker(std::max({buffers, piecesEach, 1u}), piecesEach));
      if (!worker || !worker->Ok()) break;
      // The worker object stays put when its unique_ptr moves into the list, so the thread's
      // reference remains valid.
      Worker& started = *worker;
      started.thread = std::thread([this, &started] { Work(started); });
      workers_.push_back(std::move(worker));
    }
  } catch (const std::exception&) {
    // Fewer workers still read everything; none can't.
  }
}

// Stop makes running pieces end early, and `closing_` then lets idle threads leave Work. The joins
// must come before any member goes, as the threads use the mutex, the queue and their buffers to
// the end.
HashedReads::~HashedReads() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  queued_.notify_all();
  for (auto& worker : workers_) worker->thread.join();
}

void HashedReads::Stop() {
  stop_.store(true, std::memory_order_relaxed);
  // A worker holds the lock from testing its condition until it sleeps, so taking it here keeps
  // the wake-up from falling in between and being lost. `stop_` is not cleared again, so the
  // object can't be reused for more reads.
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.notify_all();
}

// Only the addresses of `in` and `out` are kept, so both objects must stay where they are. Indices
// count from 0 without gaps: Next waits at a missing one and holds back all pieces after it.
bool HashedReads::Start(std::size_t index, const File& in, std::uint64_t length, const File* out,
                        std::uint64_t place) {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    queue_.push_back({index, &in, length, out, place});
    // A piece its worker writes has 0 bytes to hand over, so Next steps past it.
    unread_[index] = out ? 0 : length;
  } catch (const std::bad_alloc&) {
    return false;
  }
  queued_.notify_one();
  return true;
}

unsigned HashedReads::Lanes() const {
  unsigned lanes = 0;
  for (const auto& worker : workers_) lanes += worker->piecesEach;
  return lanes;
}

void HashedReads::Work(Worker& worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // WriteOwn reads this count to leave queued pieces to a waiting worker. It drops only once the
    // woken worker has the lock again, so a piece isn't snatched from a worker that is just
    // waking.
    ++idle_;
    queued_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    --idle_;
    // Reached with an empty queue only when closing. Pieces still queued are taken first, so each
    // of them gets a result.
    if (queue_.empty()) return;
    const Queued piece = queue_.front();
    queue_.pop_front();
    if (piece.out) {
      WriteOwn(worker, piece, lock);
      continue;
    }
    lock.unlock();
    CopyResult result;
    std::unique_ptr<Sha256> hash(new (std::nothrow) Sha256);
    if (!hash || !hash->Ok())
      result = {CopyStatus::NoMemory, std::make_error_code(std::errc::not_enough_memory)};
    for (std::uint64_t at = 0; at < piece.length && result.status == CopyStatus::Ok;) {
      lock.lock();
      // This bounds the memory: once all the worker's buffers hold chunks not yet written, it
      // reads no further until Written returns one.
      queued_.wait(lock, [&] { return !worker.free.empty() || stop_.load() || closing_; });
      if (worker.free.empty() || stop_.load()) {
        lock.unlock();
        result = {CopyStatus::Cancelled, {}};
        break;
      }
      unsigned char* buffer = worker.free.back();
      worker.free.pop_back();
      lock.unlock();
      // At least 1 is asked for while bytes remain; a request for 0 would look like an early end.
      // With a copy chunk of 1 MiB or more, a piece of 2.5 MiB is asked for as 1, 1 and 0.5 MiB.
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(
          std::min(kBuffer, std::max<std::size_t>(files_.CopyChunk(), 1)), piece.length - at));
      std::size_t got = 0;
      if (const std::error_code error = files_.ReadAt(*piece.in, at, buffer, want, got))
        result = {CopyStatus::ReadFailed, error};
      else if (got == 0)  // the piece ended early: it changed under the read
        result = {CopyStatus::ReadFailed, std::make_error_code(std::errc::io_error)};
      if (result.status == CopyStatus::Ok) hash->Update(buffer, got);
      lock.lock();
      if (result.status == CopyStatus::Ok)
        chunks_[piece.index].push_back({{piece.index, at, buffer, got}, &worker});
      else
        worker.free.push_back(buffer);
      ready_.notify_all();
      lock.unlock();
      at += got;
    }
    // An empty piece skips the loop and gets the digest of no bytes. An empty digest text means
    // that hashing failed.
    std::string digest = result.status == CopyStatus::Ok ? hash->HexDigest() : std::string();
    if (result.status == CopyStatus::Ok && digest.empty())
      result = {CopyStatus::NoMemory, std::make_error_code(std::errc::not_enough_memory)};
    lock.lock();
    // The result says that the piece was read, not that it was written: its last chunks may still
    // be waiting for Next.
    done_.push_back({piece.index, result, std::move(digest)});
    ready_.notify_all();
  }
}

// Works in rounds: fill free lanes from the queue, then read, hash and write one chunk per lane,
// then report the lanes that ended. Lane i uses buffer i throughout. A failed lane stays busy, but
// idle, until its result is listed at the end of the round, and doesn't disturb the other.
void HashedReads::WriteOwn(Worker& worker, const Queued& first,
                           std::unique_lock<std::mutex>& lock) {
  struct Lane {
    Queued piece{};
    bool busy = false;
    std::unique_ptr<Sha256> hash;
    std::uint64_t at = 0;
    std::size_t got = 0;
    CopyResult result;
  };
  Lane lanes[kMostPiecesEach];
  // Pieces that are written by their workers never leave a worker's buffers.
  unsigned char* buffers[kMostPiecesEach] = {};
  for (unsigned i = 0; i < worker.piecesEach; ++i) {
    buffers[i] = worker.free.back();
    worker.free.pop_back();
  }
  unsigned busy = 0;
  auto begin = [&](Lane& lane, const Queued& piece) {
    lane = Lane();
    lane.piece = piece;
    lane.busy = true;
    lane.hash.reset(new (std::nothrow) Sha256);
    if (!lane.hash || !lane.hash->Ok())
      lane.result = {CopyStatus::NoMemory, std::make_error_code(std::errc::not_enough_memory)};
    ++busy;
  };
  begin(lanes[0], first);
  for (;;) {
    // A second piece only while no other worker waits for one: pieces read
    // in step share one processor.
    for (Lane& lane : lanes) {
      // A piece without an output is left in the queue for Work. Either lane can be refilled here,
      // so a long piece may be paired with several short ones in turn.
      if (&lane - lanes >= worker.piecesEach || lane.busy || queue_.empty() || idle_ > 0 ||
          !queue_.front().out)
        continue;
      begin(lane, queue_.front());
      queue_.pop_front();
    }
    lock.unlock();
    const auto chunk = std::min(kBuffer, std::max<std::size_t>(files_.CopyChunk(), 1));
    for (unsigned i = 0; i < worker.piecesEach; ++i) {
      Lane& lane = lanes[i];
      // The later steps go by `got`, so a count left from the last round would hash and write the
      // old buffer again.
      lane.got = 0;
      if (!lane.busy || lane.result.status != CopyStatus::Ok || lane.at == lane.piece.length)
        continue;
      if (stop_.load(std::memory_order_relaxed)) {
        lane.result = {CopyStatus::Cancelled, {}};
        continue;
      }
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk, lane.piece.length - lane.at));
      if (const std::error_code error =
              files_.ReadAt(*lane.piece.in, lane.at, buffers[i], want, lane.got))
        lane.result = {CopyStatus::ReadFailed, error};
      else if (lane.got == 0)  // the piece ended early: it changed under the read
        lane.result = {CopyStatus::ReadFailed, std::make_error_code(std::errc::io_error)};
    }
    // With one piece per worker, lane 1 is never begun and its count stays 0, which leads to the
    // single update.
    if (lanes[0].got > 0 && lanes[1].got > 0)
      Sha256::UpdateBoth(*lanes[0].hash, buffers[0], lanes[0].got, *lanes[1].hash, buffers[1],
                         lanes[1].got);
    else
      for (unsigned i = 0; i < worker.piecesEach; ++i)
        if (lanes[i].got > 0) lanes[i].hash->Update(buffers[i], lanes[i].got);
    for (unsigned i = 0; i < worker.piecesEach; ++i) {
      Lane& lane = lanes[i];
      if (lane.got == 0 || lane.result.status != CopyStatus::Ok) continue;
      // A piece placed at 5 MiB writes its second 1 MiB chunk at 6 MiB. Workers share the output
      // without a lock here, so the pieces' ranges must not overlap.
      if (const std::error_code error =
              files_.WriteAllAt(*lane.piece.out, lane.piece.place + lane.at, buffers[i], lane.got))
        lane.result = {CopyStatus::WriteFailed, error};
      else
        written_.fetch_add(lane.got, std::memory_order_relaxed);
      lane.at += lane.got;
    }
    std::string digests[kMostPiecesEach];
    for (unsigned i = 0; i < worker.piecesEach; ++i) {
      Lane& lane = lanes[i];
      if (!lane.busy || lane.result.status != CopyStatus::Ok || lane.at < lane.piece.length)
        continue;
      digests[i] = lane.hash->HexDigest();
      if (digests[i].empty())
        lane.result = {CopyStatus::NoMemory, std::make_error_code(std::errc::not_enough_memory)};
    }
    lock.lock();
    for (unsigned i = 0; i < worker.piecesEach; ++i) {
      Lane& lane = lanes[i];
      // A lane ends on a failure or at its full length, and an empty piece ends in its first
      // round.
      if (!lane.busy || (lane.result.status == CopyStatus::Ok && lane.at < lane.piece.length))
        continue;
      done_.push_back({lane.piece.index, lane.result, std::move(digests[i])});
      lane.busy = false;
      --busy;
      ready_.notify_all();
    }
    if (busy == 0) break;
  }
  for (unsigned i = 0; i < worker.piecesEach; ++i) worker.free.push_back(buffers[i]);
}

bool HashedReads::Next(Chunk& chunk, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Needs the lock, and moves `nextInOrder_` on. With 0, 0 and 5 bytes left for pieces 0 to 2, it
  // stops at 2. A piece that failed midway keeps its count above 0, so nothing after it is handed
  // over, and the caller must learn of it from TakeDone.
  auto source = [&]() -> decltype(chunks_)::iterator {
    // Pieces read whole, and empty ones, make way for the next.
    for (auto at = unread_.find(nextInOrder_); at != unread_.end() && at->second == 0;
         at = unread_.find(nextInOrder_)) {
      unread_.erase(at);
      ++nextInOrder_;
    }
    const auto at = chunks_.find(nextInOrder_);
    return at != chunks_.end() && !at->second.empty() ? at : chunks_.end();
  };
  auto from = source();
  if (from == chunks_.end()) {
    // Results not yet collected end the wait at once, so a caller that never calls TakeDone would
    // spin here instead of sleeping.
    ready_.wait_for(lock, wait,
                    [&] { return (from = source()) != chunks_.end() || !done_.empty(); });
    if (from == chunks_.end()) return false;
  }
  const auto [taken, worker] = from->second.front();
  from->second.pop_front();
  if (from->second.empty()) chunks_.erase(from);
  // Counts bytes as taken, not as written, so the next piece can begin while this chunk is still
  // being written.
  unread_[taken.index] -= taken.length;
  taken_[taken.bytes] = worker;
  chunk = taken;
  return true;
}

// The buffer's address identifies the chunk and finds the worker it belongs to; one that isn't out
// is ignored.
void HashedReads::Written(const Chunk& chunk) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto at = taken_.find(chunk.bytes);
  if (at == taken_.end()) return;
  at->second->free.push_back(const_cast<unsigned char*>(chunk.bytes));
  taken_.erase(at);
  // Workers waiting for a piece sleep on the same condition, so waking just one could miss the
  // worker that needs this buffer.
  queued_.notify_all();
}

// Results come in the order the pieces ended, not by index, and each is given out once.
std::vector<HashedReads::Done> HashedReads::TakeDone() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(done_, {});
}

}  // namespace kestrane
