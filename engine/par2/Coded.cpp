// Recovery slices coded from the bytes a writer hands over.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "CodePage.h"
#include "Galois.h"
#include "Packets.h"
#include "Par2.h"

namespace kestrane::par2 {

namespace {

// The slices are locked in runs of this many bytes, so that files added at
// once rarely wait for each other.
constexpr std::uint64_t kRun = 32u << 10;
constexpr std::size_t kLocks = 1024;

// The slices' memory, zeroed. On Linux in huge pages where the kernel has
// them: a hundred megabytes in 4 KiB pages take tens of thousands of faults.
struct SliceMemory {
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  bool mapped = false;
  SliceMemory() = default;
  SliceMemory(const SliceMemory&) = delete;
  SliceMemory& operator=(const SliceMemory&) = delete;
  ~SliceMemory() {
#ifdef __linux__
    if (mapped) {
      munmap(bytes, size);
      return;
    }
#endif
    std::free(bytes);
  }
  bool Allocate(std::size_t wanted) {
    size = wanted;
#ifdef __linux__
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (wanted >= kHuge) {
      void* at = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (at != MAP_FAILED) {
        bytes = static_cast<std::uint8_t*>(at);
        mapped = true;
        madvise(at, wanted, MADV_HUGEPAGE);
      }
    }
#endif
    if (!bytes) bytes = static_cast<std::uint8_t*>(std::malloc(wanted));
    if (!bytes) return false;
    // Zeroed by writing: pages of zeros mapped at a first read would be
    // replaced under every thread at the first write.
    std::memset(bytes, 0, wanted);
    return true;
  }
};

}  // namespace

struct CodedRecovery::State {
  std::uint64_t sliceSize = 0;
  std::uint32_t recoverySlices = 0, firstExponent = 0;
  std::vector<Md5Digest> ids;             // of the files, in the order given
  std::vector<std::uint64_t> firstSlice;  // of each file, in the set's numbering
  std::vector<std::uint16_t> factors;     // recovery slices × input slices
  std::size_t inputSlices = 0;
  SliceMemory slices;  // recoverySlices × sliceSize
  std::mutex locks[kLocks];
  // A file's byte at an odd offset waits for the one after it: the coding
  // takes 16-bit words.
  struct Pending {
    std::uint64_t offset = 0;
    std::uint8_t byte = 0;
    bool held = false;
  };
  std::vector<Pending> pending;

  // The recovery packets' MD5s, taken behind the coding: a stretch of the
  // recovery slices is hashed once every file has added its share of it.
  std::vector<std::uint64_t> lengths;  // of the files
  std::vector<std::uint64_t> added;    // bytes of each file coded in, from its start
  std::vector<char> ended;
  std::mutex progressMutex;
  std::condition_variable progressed;
  bool stopping = false;
  std::vector<Md5> digests;  // per recovery slice
  std::vector<std::thread> hashers;

  // How far every slice of `file` is coded in, as a position in a slice.
  std::uint64_t Covered(std::size_t file) const {
    if (ended[file]) return sliceSize;
    const std::uint64_t slices = SliceCount(lengths[file], sliceSize);
    if (slices <= 1) return added[file];
    const std::uint64_t last = (slices - 1) * sliceSize;
    return added[file] > last ? added[file] - last : 0;
  }
  std::uint64_t CoveredByAll() const {
    std::uint64_t covered = sliceSize;
    for (std::size_t f = 0; f < lengths.size(); ++f) covered = std::min(covered, Covered(f));
    return covered;
  }
  // Hashes the recovery slices `first`, `first + step` … as far as they
  // are coded, until they are whole or the object goes.
  void Hash(std::uint32_t first, std::uint32_t step) {
    std::uint64_t hashed = 0;
    while (hashed < sliceSize) {
      std::uint64_t covered;
      {
        std::unique_lock lock(progressMutex);
        progressed.wait(lock, [&] { return stopping || CoveredByAll() > hashed; });
        if (stopping) return;
        covered = CoveredByAll();
      }
      for (std::uint32_t r = first; r < recoverySlices; r += step)
        digests[r].Update(slices.bytes + r * sliceSize + hashed,
                          static_cast<std::size_t>(covered - hashed));
      hashed = covered;
    }
  }
  void Progress(std::size_t file, std::uint64_t bytes, bool end) {
    {
      std::lock_guard lock(progressMutex);
      added[file] = bytes;
      if (end) ended[file] = 1;
    }
    progressed.notify_all();
  }
  void StopHashers() {
    {
      std::lock_guard lock(progressMutex);
      stopping = true;
    }
    progressed.notify_all();
    for (auto& hasher : hashers) hasher.join();
    hashers.clear();
  }
  ~State() { StopHashers(); }

  // Adds the words of `bytes` (an even count at an even offset). The runs
  // another file holds are left for later, so that files added at once
  // take turns rather than wait.
  void AddWords(std::size_t file, std::uint64_t offset, const std::uint8_t* bytes,
                std::size_t size) {
    Part parts[64];
    while (size) {
      // The runs of the next stretch, each within one slice.
      std::size_t count = 0, taken = 0;
      for (; count < std::size(parts) && taken < size; ++count) {
        const std::uint64_t here = offset + taken;
        const std::uint64_t within = here % sliceSize;
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>({size - taken, sliceSize - within, kRun - within % kRun}));
        parts[count] = {here, taken, n};
        taken += n;
      }
      for (std::size_t left = count; left;) {
        bool progressed = false;
        for (std::size_t p = 0; p < count; ++p) {
          if (parts[p].size == 0 || !LockOf(parts[p].offset).try_lock()) continue;
          AddRun(file, parts[p], bytes);
          LockOf(parts[p].offset).unlock();
          parts[p].size = 0;
          progressed = true;
          --left;
        }
        if (progressed) continue;
        // Every run left is another file's for now: wait for the first.
        for (std::size_t p = 0; p < count; ++p) {
          if (parts[p].size == 0) continue;
          std::lock_guard wait(LockOf(parts[p].offset));
          AddRun(file, parts[p], bytes);
          parts[p].size = 0;
          --left;
          break;
        }
      }
      offset += taken;
      bytes += taken;
      size -= taken;
    }
  }
  std::mutex& LockOf(std::uint64_t offset) { return locks[(offset % sliceSize / kRun) % kLocks]; }
  struct Part {
    std::uint64_t offset;  // in the file
    std::size_t at, size;  // in the bytes given
  };
  void AddRun(std::size_t file, const Part& part, const std::uint8_t* bytes) {
    const auto input = static_cast<std::size_t>(firstSlice[file] + part.offset / sliceSize);
    std::uint8_t* slice = slices.bytes + part.offset % sliceSize;
    for (std::uint32_t r = 0; r < recoverySlices; ++r)
      MultiplyAdd(factors[r * inputSlices + input], bytes + part.at, slice + r * sliceSize,
                  part.size);
  }
};

std::unique_ptr<CodedRecovery> CodedRecovery::Make(const std::vector<FileHead>& files,
                                                   std::uint64_t sliceSize,
                                                   std::uint32_t recoverySlices,
                                                   std::uint32_t firstExponent,
                                                   std::size_t memory) {
  if (sliceSize == 0 || sliceSize % 4 || recoverySlices == 0 || files.empty() ||
      sliceSize > memory / recoverySlices || std::uint64_t{firstExponent} + recoverySlices > 65535)
    return nullptr;
  std::unique_ptr<CodedRecovery> coded(new (std::nothrow) CodedRecovery);
  if (!coded) return nullptr;
  try {
    coded->state_ = std::make_unique<State>();
    State& state = *coded->state_;
    state.sliceSize = sliceSize;
    state.recoverySlices = recoverySlices;
    state.firstExponent = firstExponent;
    for (const FileHead& file : files)
      state.ids.push_back(
          FileId(file.hash16k, file.length, NameToUtf8(file.name).value_or(file.name)));
    state.firstSlice.assign(files.size(), 0);
    std::uint64_t slices = 0;
    for (std::size_t i : SetOrder(state.ids)) {
      state.firstSlice[i] = slices;
      slices += SliceCount(files[i].length, sliceSize);
    }
    if (slices > kMostSlices) return nullptr;
    state.inputSlices = static_cast<std::size_t>(slices);
    const std::vector<std::uint16_t> constants = SliceConstants(state.inputSlices);
    state.factors.resize(std::size_t{recoverySlices} * state.inputSlices);
    for (std::uint32_t r = 0; r < recoverySlices; ++r)
      for (std::size_t s = 0; s < state.inputSlices; ++s)
        state.factors[r * state.inputSlices + s] = gf::Power(constants[s], firstExponent + r);
    state.pending.resize(files.size());
    std::vector<Md5Digest> ordered;
    for (std::size_t i : SetOrder(state.ids)) ordered.push_back(state.ids[i]);
    const std::vector<std::uint8_t> mainBody = MainBody(sliceSize, ordered);
    const Md5Digest setId = Md5::Of(mainBody.data(), mainBody.size());
    state.digests.resize(recoverySlices);
    for (std::uint32_t r = 0; r < recoverySlices; ++r) {
      const std::vector<std::uint8_t> head = RecoveryHead(setId, firstExponent + r, sliceSize, {});
      state.digests[r].Update(head.data() + 32, head.size() - 32);
    }
    for (const FileHead& file : files) {
      state.lengths.push_back(file.length);
      state.added.push_back(0);
      state.ended.push_back(file.length == 0);
    }
    if (!state.slices.Allocate(static_cast<std::size_t>(sliceSize * recoverySlices)))
      return nullptr;
    // MD5 takes about a tenth of the coding's speed: a thread for every few
    // slices keeps up with it.
    const std::uint32_t hashers = std::min<std::uint32_t>(recoverySlices, 4);
    for (std::uint32_t t = 0; t < hashers; ++t)
      state.hashers.emplace_back([&state, t, hashers] { state.Hash(t, hashers); });
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::system_error&) {
    return nullptr;
  }
  return coded;
}

CodedRecovery::~CodedRecovery() = default;

void CodedRecovery::Add(std::size_t file, std::uint64_t offset, const void* bytes,
                        std::size_t size) {
  State& state = *state_;
  auto data = static_cast<const std::uint8_t*>(bytes);
  State::Pending& pending = state.pending[file];
  if (pending.held && size) {
    const std::uint8_t word[2] = {pending.byte, data[0]};
    state.AddWords(file, pending.offset, word, 2);
    pending.held = false;
    ++data, ++offset, --size;
  }
  const std::size_t even = size & ~std::size_t{1};
  state.AddWords(file, offset, data, even);
  if (size & 1) pending = {offset + even, data[even], true};
  state.Progress(file, offset + even, false);
}

void CodedRecovery::End(std::size_t file) {
  State& state = *state_;
  State::Pending& pending = state.pending[file];
  if (pending.held) {
    const std::uint8_t word[2] = {pending.byte, 0};  // a slice ends in zeros
    state.AddWords(file, pending.offset, word, 2);
    pending.held = false;
  }
  state.Progress(file, state.lengths[file], true);
}

bool CodedRecovery::Digests(std::vector<Md5Digest>& digests) {
  State& state = *state_;
  {
    std::lock_guard lock(state.progressMutex);
    if (std::find(state.ended.begin(), state.ended.end(), 0) != state.ended.end()) return false;
  }
  // Every file ended: the hashers finish the slices and stop.
  for (auto& hasher : state.hashers) hasher.join();
  state.hashers.clear();
  digests.clear();
  for (Md5& digest : state.digests) digests.push_back(digest.Final());
  return true;
}

bool CodedRecovery::Codes(const std::vector<Md5Digest>& ids, std::uint64_t sliceSize,
                          std::uint32_t recoverySlices, std::uint32_t firstExponent) const {
  const State& state = *state_;
  return ids == state.ids && sliceSize == state.sliceSize &&
         recoverySlices == state.recoverySlices && firstExponent == state.firstExponent;
}

const std::uint8_t* CodedRecovery::Slice(std::uint32_t index) const {
  return state_->slices.bytes + index * state_->sliceSize;
}

}  // namespace kestrane::par2
