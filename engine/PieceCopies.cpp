#include "PieceCopies.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "Cores.h"
#include "Sha256.h"

namespace kestrane {
namespace {

constexpr std::size_t kBuffer = std::size_t{1} << 20;

// One buffer, whose bytes are hashed between their read and their write.
class HashingTap : public CopyTap {
 public:
  HashingTap()
      : buffer_(new (std::nothrow) unsigned char[kBuffer]), hash_(new (std::nothrow) Sha256) {}
  bool Ok() const { return buffer_ && hash_ && hash_->Ok(); }
  unsigned char* Borrow(std::size_t& size) override {
    size = kBuffer;
    return buffer_.get();
  }
  void Read(unsigned char* buffer, std::size_t length) override { hash_->Update(buffer, length); }
  void Return(unsigned char*) override {}
  std::string Digest() { return hash_->HexDigest(); }

 private:
  std::unique_ptr<unsigned char[]> buffer_;
  std::unique_ptr<Sha256> hash_;
};

}  // namespace

struct PieceCopies::Running {
  Piece piece;
  HashingTap tap;
  std::thread thread;
  bool ended = false;
};

unsigned PieceCopies::Parallel(unsigned most) { return std::clamp(UsableCores(), 1u, most); }

PieceCopies::PieceCopies(FileSystem& files) : files_(files) {}

PieceCopies::~PieceCopies() {
  Stop();
  for (auto& running : running_) {
    if (running->thread.joinable()) running->thread.join();
  }
}

bool PieceCopies::Start(const Piece& piece) {
  std::unique_ptr<Running> running(new (std::nothrow) Running);
  if (!running || !running->tap.Ok()) return false;
  running->piece = piece;
  Running& started = *running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      running_.push_back(std::move(running));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  try {
    started.thread = std::thread([this, &started] { Copy(started); });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.pop_back();
    return false;
  }
  return true;
}

void PieceCopies::Copy(Running& running) {
  const Piece& piece = running.piece;
  std::uint64_t reported = 0;
  const CopyResult result = files_.Copy(
      *piece.in, piece.inOffset, *piece.out, piece.outOffset, piece.length,
      [&](std::uint64_t done) {
        copied_.fetch_add(done - reported, std::memory_order_relaxed);
        reported = done;
        return !stop_.load(std::memory_order_relaxed);
      },
      &running.tap);
  std::string digest = result.status == CopyStatus::Ok ? running.tap.Digest() : std::string();
  CopyResult outcome = result;
  if (result.status == CopyStatus::Ok && digest.empty())
    outcome = {CopyStatus::NoMemory, std::make_error_code(std::errc::not_enough_memory)};
  std::lock_guard<std::mutex> lock(mutex_);
  done_.push_back({piece.index, outcome, std::move(digest)});
  running.ended = true;
  ended_.notify_all();
}

std::size_t PieceCopies::Active() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_.size();
}

std::vector<PieceCopies::Done> PieceCopies::Wait(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait_for(lock, wait, [this] {
    return std::any_of(running_.begin(), running_.end(), [](const auto& r) { return r->ended; });
  });
  // The threads of the copies that ended are done with their files.
  for (auto at = running_.begin(); at != running_.end();) {
    if (!(*at)->ended) {
      ++at;
      continue;
    }
    std::unique_ptr<Running> ended = std::move(*at);
    at = running_.erase(at);
    lock.unlock();
    ended->thread.join();
    lock.lock();
  }
  return std::exchange(done_, {});
}

}  // namespace kestrane
