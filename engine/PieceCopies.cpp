#include "PieceCopies.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "Cores.h"
#include "Sha256.h"

namespace kestrane {
namespace {

// A copy's buffer is read into, hashed and written from while it is still in
// the processor's own cache: on two processors a split took 0.83 of the time
// it took with 1 MiB, which the reader beside keeps, for fewer hand-overs.
constexpr std::size_t kBuffer = std::size_t{256} << 10;
constexpr std::size_t kRingBuffer = std::size_t{1} << 20;

}  // namespace

// A thread and its buffer, whose bytes are hashed between their read and
// their write. A piece with a reader beside gets a few buffers more and a
// second thread, which takes each buffer after its read and gives it back
// before it is read into again.
class PieceCopies::Worker : public CopyTap {
 public:
  Worker() : buffer_(new (std::nothrow) unsigned char[kBuffer]) {}
  ~Worker() override {
    if (!beside_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    beside_.join();
  }
  bool Ok() const { return buffer_ != nullptr; }
  // A fresh hash for the next piece; false when there is no memory for it.
  bool Begin(Reader* also, Reader* beside) {
    also_ = also;
    besideReader_ = beside;
    hash_.reset(new (std::nothrow) Sha256);
    if (!hash_ || !hash_->Ok()) return false;
    return !beside || StartBeside();
  }
  unsigned char* Borrow(std::size_t& size) override {
    size = besideReader_ ? kRingBuffer : kBuffer;
    if (!besideReader_) return buffer_.get();
    Ring& ring = rings_[next_];
    next_ = (next_ + 1) % kRings;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !ring.busy; });
    return ring.bytes.get();
  }
  void Read(unsigned char* buffer, std::size_t length) override {
    hash_->Update(buffer, length);
    if (also_) also_->Take(buffer, length);
    if (!besideReader_) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Ring& ring : rings_)
        if (ring.bytes.get() == buffer) {
          ring.busy = true;
          ring.length = length;
          queue_.push_back(&ring);
        }
    }
    changed_.notify_all();
  }
  // Waits until the reader beside has taken every buffer handed to it.
  void Settle() {
    if (!besideReader_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && !taking_; });
  }
  std::string Digest() { return hash_->HexDigest(); }

  std::thread thread;

 private:
  static constexpr std::size_t kRings = 3;
  struct Ring {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t length = 0;
    bool busy = false;
  };
  bool StartBeside() {
    if (beside_.joinable()) return true;
    for (Ring& ring : rings_) {
      ring.bytes.reset(new (std::nothrow) unsigned char[kRingBuffer]);
      if (!ring.bytes) return false;
    }
    try {
      beside_ = std::thread([this] { TakeBeside(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  void TakeBeside() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Ring* ring = queue_.front();
      queue_.pop_front();
      taking_ = true;
      Reader* reader = besideReader_;
      lock.unlock();
      reader->Take(ring->bytes.get(), ring->length);
      lock.lock();
      taking_ = false;
      ring->busy = false;
      changed_.notify_all();
    }
  }

  std::unique_ptr<unsigned char[]> buffer_;
  std::unique_ptr<Sha256> hash_;
  Reader* also_ = nullptr;
  Reader* besideReader_ = nullptr;
  Ring rings_[kRings];
  std::size_t next_ = 0;
  std::thread beside_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Ring*> queue_;
  bool taking_ = false, closing_ = false;
};

unsigned PieceCopies::Parallel(unsigned most) { return std::clamp(UsableCores(), 1u, most); }

unsigned PieceCopies::ForPieces(std::size_t count, unsigned atOnce, unsigned most) {
  if (count >= 1 && count <= atOnce) return static_cast<unsigned>(count);
  return Parallel(most);
}

PieceCopies::PieceCopies(FileSystem& files, unsigned workers) : files_(files) {
  try {
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
      std::unique_ptr<Worker> worker(new (std::nothrow) Worker);
      if (!worker || !worker->Ok()) break;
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

void PieceCopies::Work(Worker& worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;
    const Piece piece = queue_.front();
    queue_.pop_front();
    lock.unlock();
    CopyResult result;
    std::string digest;
    if (stop_.load(std::memory_order_relaxed)) {
      result = {CopyStatus::Cancelled, {}};
    } else if (!worker.Begin(piece.also, piece.beside)) {
      result = {CopyStatus::NoMemory, std::make_error_code(std::errc::not_enough_memory)};
    } else {
      std::uint64_t reported = 0;
      result = files_.Copy(
          *piece.in, piece.inOffset, *piece.out, piece.length,
          [&](std::uint64_t done) {
            copied_.fetch_add(done - reported, std::memory_order_relaxed);
            reported = done;
            return !stop_.load(std::memory_order_relaxed);
          },
          &worker);
      worker.Settle();
      if (result.status == CopyStatus::Ok) digest = worker.Digest();
      if (result.status == CopyStatus::Ok && digest.empty())
        result = {CopyStatus::NoMemory, std::make_error_code(std::errc::not_enough_memory)};
    }
    lock.lock();
    done_.push_back({piece.index, result, std::move(digest)});
    ended_.notify_all();
  }
}

std::vector<PieceCopies::Done> PieceCopies::Wait(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait_for(lock, wait, [this] { return !done_.empty(); });
  active_ -= done_.size();
  return std::exchange(done_, {});
}

}  // namespace kestrane
