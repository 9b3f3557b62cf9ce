#include "PieceCopies.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "Sha256.h"

namespace kestrane {
namespace {

// A copy's buffer is read into, hashed and written from while it is still in
// the processor's own cache: on two processors a split took 0.83 of the time
// it took with 1 MiB.
constexpr std::size_t kBuffer = std::size_t{256} << 10;

}  // namespace

// What a worker keeps for one piece it copies: the piece's hash and a
// buffer, whose bytes are hashed between their read and their next read. A
// chunk's hash waits for the end of its copy, so that the worker can hash it
// in step with its other piece's chunk.
class PieceCopies::Lane : public CopyTap {
 public:
  bool Allocate() {
    buffer_.reset(new (std::nothrow) unsigned char[kBuffer]);
    return buffer_ != nullptr;
  }
  // A fresh hash for the next piece; false when there is no memory for it.
  bool Begin() {
    // A piece that failed or stopped part-way leaves its last chunk
    // unhashed: none of it is this piece's.
    pending_ = nullptr;
    hash_.reset(new (std::nothrow) Sha256);
    return hash_ && hash_->Ok();
  }
  unsigned char* Borrow(std::size_t& size) override {
    HashPending();
    size = kBuffer;
    return buffer_.get();
  }
  void Read(unsigned char* buffer, std::size_t length) override {
    pending_ = buffer;
    pendingLength_ = length;
  }
  void HashPending() {
    if (pending_) hash_->Update(pending_, pendingLength_);
    pending_ = nullptr;
  }
  // Hashes the last chunk each of two lanes read, in step.
  static void HashPending(Lane& first, Lane& second) {
    if (!first.pending_ || !second.pending_) {
      first.HashPending();
      second.HashPending();
      return;
    }
    Sha256::UpdateBoth(*first.hash_, first.pending_, first.pendingLength_, *second.hash_,
                       second.pending_, second.pendingLength_);
    first.pending_ = second.pending_ = nullptr;
  }
  std::string Digest() {
    HashPending();
    return hash_->HexDigest();
  }

 private:
  std::unique_ptr<unsigned char[]> buffer_;
  std::unique_ptr<Sha256> hash_;
  const unsigned char* pending_ = nullptr;  // read and not yet hashed
  std::size_t pendingLength_ = 0;
};

// A thread and the lanes of the pieces it copies at once.
class PieceCopies::Worker {
 public:
  explicit Worker(unsigned lanes) : lanes_(lanes) {}
  bool Allocate() {
    for (unsigned i = 0; i < lanes_; ++i)
      if (!lane[i].Allocate()) return false;
    return true;
  }
  unsigned Lanes() const { return lanes_; }

  Lane lane[kMostLanes];
  std::thread thread;

 private:
  unsigned lanes_;
};

unsigned PieceCopies::Parallel(unsigned most, unsigned cores) {
  return std::clamp(cores, 1u, std::max(most, 1u));
}

PieceCopies::Share PieceCopies::ForPieces(std::size_t count, unsigned atOnce, unsigned most,
                                          unsigned cores) {
  if (count == 0) return {};
  cores = std::max(cores, 1u);
  if (count <= atOnce) {
    const auto pieces = static_cast<unsigned>(count);
    if (pieces <= cores) return {pieces, 1};
    // Two to a worker, rounded up: the odd piece out gets a worker too.
    return {std::max(std::min(cores, most), (pieces + 1) / 2), 2};
  }
  // A worker with no piece to take would only wait.
  return {static_cast<unsigned>(std::min<std::size_t>(count, Parallel(most, cores))), 2};
}

PieceCopies::PieceCopies(FileSystem& files, unsigned workers, unsigned piecesEach) : files_(files) {
  piecesEach = std::clamp(piecesEach, 1u, kMostLanes);
  try {
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
      std::unique_ptr<Worker> worker(new (std::nothrow) Worker(piecesEach));
      if (!worker || !worker->Allocate()) break;
      Worker& started = *worker;
      started.thread = std::thread([this, &started] { Work(started); });
      workers_.push_back(std::move(worker));
    }
  } catch (const std::exception&) {
    // Fewer workers still copy everything; none can't.
  }
}

PieceCopies::~PieceCopies() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  queued_.notify_all();
  for (auto& worker : workers_) worker->thread.join();
}

bool PieceCopies::Start(const Piece& piece) {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    queue_.push_back(piece);
  } catch (const std::bad_alloc&) {
    return false;
  }
  ++active_;
  queued_.notify_one();
  return true;
}

std::size_t PieceCopies::Active() {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

unsigned PieceCopies::Lanes() const {
  unsigned lanes = 0;
  for (const auto& worker : workers_) lanes += worker->Lanes();
  return lanes;
}

void PieceCopies::Work(Worker& worker) {
  Running running[kMostLanes];
  unsigned busy = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A second piece only while no other worker waits for one: pieces
    // copied in step share one processor.
    for (unsigned i = 0; i < worker.Lanes() && !queue_.empty(); ++i) {
      if (running[i].busy) continue;
      if (busy > 0 && idle_ > 0) break;
      running[i] = Running();
      running[i].piece = queue_.front();
      queue_.pop_front();
      lock.unlock();
      CopyResult refused;
      if (stop_.load(std::memory_order_relaxed))
        refused = {CopyStatus::Cancelled, {}};
      else if (!worker.lane[i].Begin())
        refused = {CopyStatus::NoMemory, std::make_error_code(std::errc::not_enough_memory)};
      lock.lock();
      if (refused.status != CopyStatus::Ok) {
        done_.push_back({running[i].piece.index, refused, {}});
        ended_.notify_all();
        continue;
      }
      running[i].busy = true;
      ++busy;
    }
    if (busy == 0) {
      ++idle_;
      queued_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      continue;
    }
    lock.unlock();
    CopyChunks(worker, running);
    lock.lock();
    for (unsigned i = 0; i < worker.Lanes(); ++i) {
      Running& piece = running[i];
      if (!piece.busy || !piece.ended) continue;
      done_.push_back({piece.piece.index, piece.result, std::move(piece.digest)});
      piece.busy = false;
      --busy;
      ended_.notify_all();
    }
  }
}

void PieceCopies::CopyChunks(Worker& worker, Running (&running)[kMostLanes]) {
  for (unsigned i = 0; i < worker.Lanes(); ++i) {
    Running& piece = running[i];
    if (!piece.busy) continue;
    const auto chunk = std::min<std::uint64_t>(kBuffer, piece.piece.length - piece.done);
    if (chunk > 0) {
      std::uint64_t reported = 0;
      piece.result = files_.Copy(
          *piece.piece.in, piece.piece.inOffset + piece.done, *piece.piece.out, chunk,
          [&](std::uint64_t done) {
            copied_.fetch_add(done - reported, std::memory_order_relaxed);
            reported = done;
            return !stop_.load(std::memory_order_relaxed);
          },
          &worker.lane[i]);
      piece.done += reported;
    }
    piece.ended = piece.result.status != CopyStatus::Ok || piece.done == piece.piece.length;
  }
  if (worker.Lanes() == 2 && running[0].busy && running[1].busy)
    Lane::HashPending(worker.lane[0], worker.lane[1]);
  for (unsigned i = 0; i < worker.Lanes(); ++i) {
    Running& piece = running[i];
    if (!piece.busy || !piece.ended || piece.result.status != CopyStatus::Ok) continue;
    piece.digest = worker.lane[i].Digest();
    if (piece.digest.empty())
      piece.result = {CopyStatus::NoMemory, std::make_error_code(std::errc::not_enough_memory)};
  }
}

std::vector<PieceCopies::Done> PieceCopies::Wait(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait_for(lock, wait, [this] { return !done_.empty(); });
  active_ -= done_.size();
  return std::exchange(done_, {});
}

}  // namespace kestrane
