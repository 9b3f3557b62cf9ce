#include "PosixFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>

namespace kestrane {
namespace {

// The kernel copy moves this much per call, so that progress shows between calls.
constexpr std::uint64_t kKernelChunk = std::uint64_t{64} << 20;
constexpr std::uint64_t kPage = 4096;

int Fd(const File& file) { return static_cast<int>(file.Handle()); }

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.regular = S_ISREG(st.st_mode);
  info.folder = S_ISDIR(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return info;
}

std::pair<std::string, std::string> FolderAndName(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string RandomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static thread_local std::mt19937_64 gen{std::random_device{}() ^
                                          static_cast<std::uint64_t>(::getpid())};
  std::string s(6, 'x');
  for (char& c : s) c = kChars[gen() % (sizeof kChars - 1)];
  return s;
}

}  // namespace

PosixFileSystem::PosixFileSystem() {
  umask_ = ::umask(022);
  ::umask(umask_);
}

bool PosixFileSystem::Failed() {
  SetLastError(errno);
  return false;
}

File PosixFileSystem::OpenRead(const std::string& name) {
  // O_NONBLOCK: a FIFO or device at the name must not hang the open.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    Failed();
    return {};
  }
  File file(*this, fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Failed();
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
    return {};
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Failed();
    return {};
  }
  // Regular files never block; reads then behave as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

std::string PosixFileSystem::TemporaryPrefix(const std::string& target) {
  const auto [folder, name] = FolderAndName(target);
  return (target.find('/') == std::string::npos ? "" : folder + "/") + "." + name + ".kestrane-";
}

bool PosixFileSystem::ClaimHiddenName(const std::string& target,
                                      const std::function<bool(const std::string&)>& claim,
                                      std::string& name) {
  const std::string prefix = TemporaryPrefix(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix + RandomSuffix();
    if (claim(candidate)) {
      name = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) return Failed();
  }
  SetLastError(EEXIST);
  return false;
}

File PosixFileSystem::CreateTemporary(const std::string& target, std::string& tempName) {
  int fd = -1;
  const bool created = ClaimHiddenName(
      target,
      [&fd](const std::string& candidate) {
        // Readable too: the bytes of a piece may be hashed once written.
        fd = ::open(candidate.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        return fd >= 0;
      },
      tempName);
  if (!created) return {};
  File file(*this, fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Failed();
    file = File();
    ::unlink(tempName.c_str());
    return {};
  }
  return file;
}

File PosixFileSystem::Duplicate(const File& file) {
  const int fd = ::fcntl(Fd(file), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    Failed();
    return {};
  }
  return File(*this, fd);
}

bool PosixFileSystem::Stat(const File& file, FileInfo& info) {
  struct stat st {};
  if (::fstat(Fd(file), &st) != 0) return Failed();
  info = InfoOf(st);
  return true;
}

bool PosixFileSystem::StatPath(const std::string& name, FileInfo& info) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return Failed();
  info = InfoOf(st);
  return true;
}

bool PosixFileSystem::ReadAt(const File& file, std::uint64_t offset, void* buffer,
                             std::size_t length, std::size_t& got) {
  got = 0;
  auto* at = static_cast<char*>(buffer);
  while (got < length) {
    const ssize_t n = ::pread(Fd(file), at + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool PosixFileSystem::WriteAll(const File& file, const void* buffer, std::size_t length) {
  const auto* at = static_cast<const char*>(buffer);
  while (length > 0) {
    const ssize_t put = ::write(Fd(file), at, length);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return Failed();
    if (put == 0) {
      SetLastError(ENOSPC);
      return false;
    }
    at += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

CopyStatus PosixFileSystem::Copy(const File& in, std::uint64_t inOffset, const File& out,
                                 std::uint64_t length, const CopyProgress& progress) {
  std::uint64_t done = 0;
  // The kernel copies whole pages fast, but a source and a target whose
  // offsets differ within a page cost it more than a plain buffered copy.
  const off_t outAt = ::lseek(Fd(out), 0, SEEK_CUR);
  const bool pagesLineUp =
      outAt >= 0 && (inOffset - static_cast<std::uint64_t>(outAt)) % kPage == 0;
  if (kernelCopy_ && pagesLineUp) {
    while (done < length) {
      auto offset = static_cast<off64_t>(inOffset + done);
      const auto chunk = static_cast<std::size_t>(std::min(length - done, kKernelChunk));
      const ssize_t moved = ::copy_file_range(Fd(in), &offset, Fd(out), nullptr, chunk, 0);
      if (moved < 0 && errno == EINTR) continue;
      // Whatever the kernel can't finish (no support across file systems,
      // an error, an early end of the source) is left to the read/write path,
      // which also tells a failed read from a failed write.
      if (moved <= 0) break;
      done += static_cast<std::uint64_t>(moved);
      if (progress && !progress(done)) return CopyStatus::Cancelled;
    }
    if (done == length) return CopyStatus::Ok;
  }
  return CopyThroughBuffer(in, inOffset + done, out, length - done, done, progress);
}

CopyStatus PosixFileSystem::CopyThroughBuffer(const File& in, std::uint64_t inOffset,
                                              const File& out, std::uint64_t length,
                                              std::uint64_t doneBefore,
                                              const CopyProgress& progress) {
  if (length == 0) return CopyStatus::Ok;
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize_, length));
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) return CopyStatus::NoMemory;
  std::uint64_t done = 0;
  while (done < length) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, length - done));
    const ssize_t got = ::pread(Fd(in), buffer.get(), want, static_cast<off_t>(inOffset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // The source ended before its size said it would: it changed under us.
      SetLastError(got < 0 ? errno : EIO);
      return CopyStatus::ReadFailed;
    }
    if (!WriteAll(out, buffer.get(), static_cast<std::size_t>(got))) return CopyStatus::WriteFailed;
    done += static_cast<std::uint64_t>(got);
    if (progress && !progress(doneBefore + done)) return CopyStatus::Cancelled;
  }
  return CopyStatus::Ok;
}

bool PosixFileSystem::Sync(const File& file) { return ::fsync(Fd(file)) == 0 || Failed(); }

bool PosixFileSystem::SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed();
  const bool ok = ::fsync(fd) == 0 || Failed();
  ::close(fd);
  return ok;
}

bool PosixFileSystem::SetPermissions(const File& file, std::uint32_t permissions) {
  const auto mode = static_cast<mode_t>(permissions & 0777 & ~umask_);
  return ::fchmod(Fd(file), mode) == 0 || Failed();
}

bool PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 || Failed();
}

bool PosixFileSystem::CloseHandle(NativeHandle handle) {
  // A close interrupted by a signal has still closed the descriptor on Linux.
  if (::close(static_cast<int>(handle)) == 0 || errno == EINTR) return true;
  return Failed();
}

bool PosixFileSystem::KeepAside(const std::string& name, std::string& asideName) {
  // link() gives a symbolic link a second name of its own; it does not follow it.
  return ClaimHiddenName(
      name,
      [&name](const std::string& candidate) {
        return ::link(name.c_str(), candidate.c_str()) == 0;
      },
      asideName);
}

bool PosixFileSystem::Delete(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return Failed();
  if (S_ISDIR(st.st_mode)) {
    SetLastError(EISDIR);
    return false;
  }
  return ::unlink(name.c_str()) == 0 || Failed();
}

bool PosixFileSystem::DeleteIfUnheld(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Failed();
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (ok) ok = ::unlink(name.c_str()) == 0;
  if (!ok) Failed();
  ::close(fd);
  return ok;
}

bool PosixFileSystem::Exists(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0 || Failed();
}

bool PosixFileSystem::ListFolder(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return Failed();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return true;
}

File PosixFileSystem::AcquireLock(const std::string& name, bool& heldElsewhere) {
  heldElsewhere = false;
  // The lock file may be removed by its holder between our open and our
  // flock; then the lock we got is on a file nobody else will look at, and
  // we try again with whatever the name holds now.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(name.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
      Failed();
      return {};
    }
    File lock(*this, fd);
    struct stat held {
    }, now{};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      // Something of the user's sits at the name: said as OpenRead says it.
      SetLastError(S_ISDIR(held.st_mode) ? EISDIR : ENXIO);
      return {};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      heldElsewhere = errno == EWOULDBLOCK;
      Failed();
      return {};
    }
    if (::stat(name.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
      return lock;
  }
  SetLastError(EAGAIN);
  return {};
}

void PosixFileSystem::ReleaseLock(File& lock, const std::string& name) {
  if (!lock) return;
  ::unlink(name.c_str());
  lock.Close();
}

std::string PosixFileSystem::ErrorText(int error) const {
  char buffer[256];
  // The GNU strerror_r returns the text, which may not be in `buffer`.
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace kestrane
