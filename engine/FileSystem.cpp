/*
 * Carries out the file services with Linux system calls on plain descriptors. Open takes an
 * exclusive lock that lives as long as the open file. Copy lets the kernel move what it can and
 * hands the rest to a loop of pread and WriteAll, whose status tells which side failed. A copy
 * names its source offsets, so the input's own position stays put, while the output is written at
 * its current position and advances.
 */
#include "FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace kestrane {
namespace {

// The kernel copy moves this much per call, so that progress shows between calls.
constexpr std::uint64_t kKernelChunk = std::uint64_t{64} << 20;
// Offsets are compared modulo this: 8192 and 0 line up, 8192 and 100 do not.
constexpr std::uint64_t kPage = 4096;

}  // namespace

// O_TRUNC is not used for CreateAlways, since it would empty a file another handle still holds
// before the lock could refuse it. The flock binds only those who ask for it, but belongs to the
// open file, so a second Open fails even within one process.
FileHandle PosixFileSystem::Open(const std::string& name, FileAccess access,
                                 FileDisposition disposition) {
  // O_CLOEXEC keeps a started program from inheriting the descriptor and with it the lock, which
  // would outlast Close here.
  int flags = O_CLOEXEC | (access == FileAccess::Read ? O_RDONLY : O_WRONLY);
  if (disposition == FileDisposition::CreateAlways) flags |= O_CREAT;
  // Check the kind and take the lock before emptying anything.
  int fd = ::open(name.c_str(), flags, 0666);
  if (fd < 0) return kInvalidHandle;
  struct stat st {};
  // A folder opens without error for reading, so its kind has to be checked. LOCK_NB makes a held
  // file fail at once instead of waiting.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return kInvalidHandle;
  }
  if (disposition == FileDisposition::CreateAlways && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return kInvalidHandle;
  }
  return fd;
}

bool PosixFileSystem::Size(FileHandle file, std::uint64_t& size) {
  struct stat st {};
  if (::fstat(file, &st) != 0 || st.st_size < 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// A read may return less than asked, so the loop goes on until all is there. With 10 bytes wanted
// and 6 left, the first read gives 6, the next 0, and the result is false with the position
// already moved by 6.
bool PosixFileSystem::ReadAll(FileHandle file, void* buffer, std::size_t length) {
  auto* at = static_cast<char*>(buffer);
  while (length > 0) {
    ssize_t got = ::read(file, at, length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

// After a failure part of the data may be in the file, and the caller isn't told how much.
bool PosixFileSystem::WriteAll(FileHandle file, const void* buffer, std::size_t length) {
  const auto* at = static_cast<const char*>(buffer);
  while (length > 0) {
    ssize_t put = ::write(file, at, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

CopyStatus PosixFileSystem::Copy(FileHandle in, std::uint64_t inOffset, FileHandle out,
                                 std::uint64_t length, const CopyProgress& progress) {
  std::uint64_t done = 0;
  // The kernel copies whole pages fast, but a source and a target whose
  // offsets differ within a page cost it more than a plain buffered copy.
  const off_t outAt = ::lseek(out, 0, SEEK_CUR);
  // The unsigned difference may wrap, which does no harm because 4096 divides 2^64: offsets 0 and
  // 4096 still give remainder 0. An output without a position, such as a pipe, gives -1 and goes
  // through the buffer.
  const bool pagesLineUp =
      outAt >= 0 && (inOffset - static_cast<std::uint64_t>(outAt)) % kPage == 0;
  if (kernelCopy_ && pagesLineUp) {
    while (done < length) {
      auto offset = static_cast<off64_t>(inOffset + done);
      std::size_t chunk = static_cast<std::size_t>(std::min(length - done, kKernelChunk));
      // The null output offset makes the kernel use and advance the output's position, so the
      // buffered path can carry on exactly where this stops.
      ssize_t moved = ::copy_file_range(in, &offset, out, nullptr, chunk, 0);
      if (moved < 0 && errno == EINTR) continue;
      // Whatever the kernel can't finish (no support across file systems,
      // an error, an early end of the source) is left to the read/write path,
      // which also tells a failed read from a failed write.
      if (moved <= 0) break;
      done += static_cast<std::uint64_t>(moved);
      if (progress) progress(done);
    }
    if (done == length) return CopyStatus::Ok;
  }
  // If the kernel stops after 64 MiB of 200, the buffer moves the other 136 and progress counts on
  // from 64.
  return CopyThroughBuffer(in, inOffset + done, out, length - done, done, progress);
}

CopyStatus PosixFileSystem::CopyThroughBuffer(FileHandle in, std::uint64_t inOffset, FileHandle out,
                                              std::uint64_t length, std::uint64_t doneBefore,
                                              const CopyProgress& progress) {
  if (length == 0) return CopyStatus::Ok;
  std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize_, length));
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) return CopyStatus::NoMemory;
  std::uint64_t done = 0;
  while (done < length) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, length - done));
    ssize_t got = ::pread(in, buffer.get(), want, static_cast<off_t>(inOffset + done));
    if (got < 0 && errno == EINTR) continue;
    // A source that ends before `length` counts as a failed read, not as a shorter copy.
    if (got <= 0) return CopyStatus::ReadFailed;
    if (!WriteAll(out, buffer.get(), static_cast<std::size_t>(got))) return CopyStatus::WriteFailed;
    done += static_cast<std::uint64_t>(got);
    if (progress) progress(doneBefore + done);
  }
  return CopyStatus::Ok;
}

bool PosixFileSystem::Sync(FileHandle file) { return ::fsync(file) == 0; }

// Cutting a file leaves its position where it was; without the seek, a later write past the new
// end would leave a gap of zeros.
bool PosixFileSystem::Truncate(FileHandle file, std::uint64_t size) {
  const auto at = static_cast<off_t>(size);
  return ::ftruncate(file, at) == 0 && ::lseek(file, at, SEEK_SET) == at;
}

bool PosixFileSystem::Close(FileHandle file) { return ::close(file) == 0; }

// The entry itself is judged and removed: a link to a folder is deleted, its target untouched.
bool PosixFileSystem::Delete(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(name.c_str()) == 0;
}

bool PosixFileSystem::Exists(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0;
}

// Follows links, unlike Exists: a link whose target is gone exists but has no size.
bool PosixFileSystem::SizeOf(const std::string& name, std::uint64_t& size) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || st.st_size < 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

}  // namespace kestrane
