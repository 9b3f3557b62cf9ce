#include "FileSystem.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrane {
namespace {

constexpr std::string_view kMark = ".kestrane-";
constexpr std::size_t kSuffix = 6;
constexpr int kAttempts = 100;

// A shortened name keeps "~", eight hex digits of its checksum, and at most
// this many bytes of its end (half the room where there is less): enough
// for a piece's, a PAR2 volume's or a joined file's extension.
constexpr std::size_t kSignLength = 9;
constexpr std::size_t kEndKept = 32;

// FNV-1a of the whole name: the same on every platform and in every run,
// so that a shortened name made by one is known by another.
std::string Sign(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string sign = "~";
  for (int shift = 28; shift >= 0; shift -= 4) sign += kHex[(hash >> shift) & 15];
  return sign;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// `name` in at most `room` bytes (fewer than it has, and at least
// kSignLength): its start and its end, whole characters, around its sign.
std::string Shortened(const std::string& name, std::size_t room) {
  const std::size_t keep = room - kSignLength;
  // Where each character starts, and the end.
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < name.size();) {
    starts.push_back(at);
    const std::size_t end = NameCharacterEnd(name, at);
    at = end > at ? end : at + 1;
  }
  starts.push_back(name.size());
  const std::size_t endWanted = std::min(kEndKept, keep / 2);
  const std::size_t endFrom =
      *std::lower_bound(starts.begin(), starts.end(), name.size() - endWanted);
  const std::size_t headRoom = keep - (name.size() - endFrom);
  const std::size_t headTo = *std::prev(std::upper_bound(starts.begin(), starts.end(), headRoom));
  return name.substr(0, headTo) + Sign(name) + name.substr(endFrom);
}

// Whether `stem`, what a hidden name holds of the name it stands for, is
// `target`'s: the name itself, or its start and end around its sign.
bool StandsFor(const std::string& stem, const std::string& target) {
  if (stem == target) return true;
  if (stem.size() >= target.size()) return false;
  const std::string sign = Sign(target);
  for (std::size_t at = stem.find(sign); at != std::string::npos; at = stem.find(sign, at + 1)) {
    const std::string_view head = std::string_view(stem).substr(0, at);
    const std::string_view tail = std::string_view(stem).substr(at + sign.size());
    if (head.size() + tail.size() < target.size() && target.compare(0, head.size(), head) == 0 &&
        target.compare(target.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  }
  return false;
}

}  // namespace

std::string HiddenName(const std::string& name, const std::string& mark, std::size_t room) {
  // Appended a part at a time: GCC 12 warns on a literal + string here.
  std::string hidden(1, '.');
  const std::size_t least = 1 + mark.size() + kSignLength;
  if (1 + name.size() + mark.size() <= room) {
    hidden += name;
  } else {
    // No longer than the name either: its path is then no longer than the
    // file's (Windows holds a path to MAX_PATH).
    const std::size_t most = std::min(room, std::max(name.size(), least));
    if (most < least) return {};
    hidden += Shortened(name, most - 1 - mark.size());
  }
  hidden += mark;
  return hidden;
}

std::size_t Utf8CharacterEnd(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  const auto lead = static_cast<unsigned char>(text[at]);
  // The length a lead byte starts, and the range of the byte after it
  // (which keeps out overlong forms, surrogates and code points past
  // U+10FFFF).
  std::size_t length = 1;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  if (length == 1 || text.size() - at < length) return at + 1;
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[at + i]);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return at + 1;
  }
  return at + length;
}

std::error_code FileSystem::ClaimHiddenName(
    const std::string& target, std::size_t room,
    const std::function<std::error_code(const std::string&)>& create, std::string& name) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string candidate = HiddenName(target, std::string(kMark) + HiddenSuffix(), room);
    if (candidate.empty()) return NameTooLong();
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

std::string FileSystem::FreshHiddenName(const Folder& in, const std::string& target) {
  return HiddenName(target, std::string(kMark) + HiddenSuffix(), NameRoom(in));
}

std::string FileSystem::FreshHiddenName(const std::string& target) {
  return HiddenName(target, std::string(kMark) + HiddenSuffix());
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

bool IsTemporaryOf(const std::string& entryName, const std::string& target) {
  const std::string stem = TemporaryTarget(entryName);
  return !stem.empty() && StandsFor(stem, target);
}

bool IsTemporaryOf(const std::string& entryName, const std::string& prefix,
                   const std::function<bool(const std::string&)>& isTarget) {
  const std::string stem = TemporaryTarget(entryName);
  if (stem.empty()) return false;
  if (stem.compare(0, prefix.size(), prefix) == 0 && isTarget(stem)) return true;
  // Shortened: the name is `prefix` and an end of what follows the sign.
  for (std::size_t at = stem.find('~'); at != std::string::npos; at = stem.find('~', at + 1)) {
    if (stem.size() - at < kSignLength ||
        !std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(at + 1),
                     stem.begin() + static_cast<std::ptrdiff_t>(at + kSignLength), IsHexDigit))
      continue;
    const std::string_view kept = std::string_view(stem).substr(at + kSignLength);
    for (std::size_t from = 0; from <= kept.size(); ++from) {
      std::string candidate = prefix;
      candidate += kept.substr(from);
      if (isTarget(candidate) && StandsFor(stem, candidate)) return true;
    }
  }
  return false;
}

}  // namespace kestrane
