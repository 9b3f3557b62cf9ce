/*
 * Names hidden temporaries after the file they stand in for, and copies bytes between files while
 * showing them to a tap. Claiming a name and recognizing one later rely on the same pattern of
 * dot, target, mark and random suffix, so a change to it must reach both sides. The copy runs
 * through the virtual read and write calls, which leaves the system calls to the platform.
 */
#include "FileSystem.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string_view>
#include <thread>

namespace kestrane {
namespace {

constexpr std::string_view kMark = ".kestrane-";
constexpr std::size_t kSuffix = 6;
constexpr int kAttempts = 100;

}  // namespace

// The name is tested by creating it, so `create` must fail on an existing entry; checking first
// would let another process take the name in between. Only a taken name is retried, any other
// error returns at once. `name` is set on success alone.
std::error_code FileSystem::ClaimHiddenName(
    const std::string& target, const std::function<std::error_code(const std::string&)>& create,
    std::string& name) {
  const std::string prefix = "." + target + std::string(kMark);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string candidate = prefix + HiddenSuffix();
    const std::error_code error = create(candidate);
    if (!error) {
      name = std::move(candidate);
      return {};
    }
    if (!NameTaken(error)) return error;
  }
  return NamesExhausted();
}

CopyResult FileSystem::CopyThroughTap(const File& in, std::uint64_t inOffset, const File& out,
                                      std::uint64_t length, std::size_t chunk,
                                      const CopyProgress& progress, CopyTap& tap,
                                      const std::error_code& ended) {
  std::uint64_t done = 0;
  while (done < length) {
    std::size_t size = 0;
    unsigned char* buffer = tap.Borrow(size);
    if (!buffer) return {CopyStatus::NoMemory, std::make_error_code(std::errc::not_enough_memory)};
    // With a 100-byte buffer, a chunk of 64 and a length of 150, full reads take 64, 64 and 22
    // bytes.
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>({size, chunk, length - done}));
    std::size_t got = 0;
    CopyResult result;
    if (const std::error_code error = ReadAt(in, inOffset + done, buffer, want, got))
      result = {CopyStatus::ReadFailed, error};
    else if (got == 0)
      result = {CopyStatus::ReadFailed, ended};
    if (result.status == CopyStatus::Ok) {
      // The tap sees the bytes before they are written, so after a failed write it has seen more
      // than the copy reports as done.
      tap.Read(buffer, got);
      if (const std::error_code error = WriteAll(out, buffer, got))
        result = {CopyStatus::WriteFailed, error};
    }
    if (result.status != CopyStatus::Ok) return result;
    // Advances by what was read, so a short read is continued from where it stopped.
    done += got;
    if (progress && !progress(done)) return {CopyStatus::Cancelled, {}};
  }
  return {};
}

// Only composes a name; nothing checks that it is free.
std::string FileSystem::FreshHiddenName(const std::string& target) {
  return "." + target + std::string(kMark) + HiddenSuffix();
}

std::string FileSystem::HiddenSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread needs no lock. The clock and thread id are mixed in so that threads
  // differ even where random_device repeats itself.
  static thread_local std::mt19937_64 gen{
      std::random_device{}() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      std::hash<std::thread::id>{}(std::this_thread::get_id())};
  std::string s(kSuffix, 'x');
  // The 1 leaves out the string's terminating null.
  for (char& c : s) c = kChars[gen() % (sizeof kChars - 1)];
  return s;
}

std::string TemporaryTarget(const std::string& entryName) {
  // The shortest match has 1 + 10 + 6 + 1 = 18 characters, and the length test also keeps the
  // subtraction below from wrapping. For ".a.kestrane-Ab12Cd" markAt is 2 and the result "a". The
  // suffix's characters aren't examined.
  if (entryName.size() < 1 + kMark.size() + kSuffix + 1 || entryName[0] != '.') return {};
  const std::size_t markAt = entryName.size() - kSuffix - kMark.size();
  if (entryName.compare(markAt, kMark.size(), kMark) != 0) return {};
  return entryName.substr(1, markAt - 1);
}

}  // namespace kestrane
