#include "PosixFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace kestrane {
namespace {

// The kernel copy moves this much per call, so that progress shows between calls.
constexpr std::uint64_t kKernelChunk = std::uint64_t{64} << 20;
constexpr std::uint64_t kPage = 4096;
// Tries of AcquireLock when the lock file is replaced under it.
constexpr int kLockAttempts = 100;

int Fd(const Handle& handle) { return static_cast<int>(handle.Native()); }

std::error_code Error(int error) { return {error, std::system_category()}; }

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.regular = S_ISREG(st.st_mode);
  info.folder = S_ISDIR(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  if (S_ISREG(st.st_mode))
    info.modified = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return info;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The reason for something of the user's that is not a regular file, as an
// open for reading gives it.
int NotRegular(const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : ENXIO; }

// The most bytes of a name the folder's file system reports; kNameRoom
// where it reports none.
std::size_t NameMax(int folder) {
  const long most = ::fpathconf(folder, _PC_NAME_MAX);
  return most > 0 ? static_cast<std::size_t>(most) : kNameRoom;
}

// The UTF-16 units of a name, as FAT, exFAT and NTFS count it: two for a
// character past U+FFFF, one for any other and for a byte of no character.
std::size_t Utf16Units(const std::string& name) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t end = Utf8CharacterEnd(name, at);
    units += end - at == 4 ? 2 : 1;
    at = end;
  }
  return units;
}

// The kernel's drivers of file systems that count names in UTF-16 units.
// They report a limit in bytes of the longest such name (vfat 1530).
bool CountsUtf16(int folder) {
  struct statfs fs {};
  if (::fstatfs(folder, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case MSDOS_SUPER_MAGIC:  // vfat, msdos
    case EXFAT_SUPER_MAGIC:
    case 0x5346544E:  // ntfs
    case 0x7366746E:  // ntfs3
      return true;
    default:
      return false;
  }
}

}  // namespace

std::error_code LastSystemError() { return Error(errno); }

PosixFileSystem::PosixFileSystem() {
  umask_ = ::umask(022);
  ::umask(umask_);
}

std::error_code PosixFileSystem::OpenFolder(const std::string& path, Folder& folder) {
  folder = Folder();
  const char* at = path.empty() ? "." : path.c_str();
  int fd = ::open(at, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder we may enter but not list still has names we can open.
  if (fd < 0 && errno == EACCES) fd = ::open(at, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastSystemError();
  folder = Folder(*this, fd, path);
  return {};
}

std::error_code PosixFileSystem::OpenRead(const Folder& in, const std::string& name, File& file,
                                          FileInfo* info) {
  file = File();
  // O_NONBLOCK: a FIFO or device at the name must not hang the open.
  const int fd = ::openat(Fd(in), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return LastSystemError();
  File opened(*this, fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return LastSystemError();
  if (!S_ISREG(st.st_mode)) return Error(NotRegular(st));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return LastSystemError();
  // Regular files never block; reads then behave as usual. (Of the flags
  // F_SETFL can change, only O_NONBLOCK was set.)
  ::fcntl(fd, F_SETFL, 0);
  if (info) *info = InfoOf(st);
  file = std::move(opened);
  return {};
}

std::size_t PosixFileSystem::NameRoom(const Folder& in) {
  return std::min(NameMax(Fd(in)), kNameRoom);
}

std::error_code PosixFileSystem::NameFits(const Folder& in, const std::string& name) {
  const std::size_t most = NameMax(Fd(in));
  if (name.size() <= std::min(most, kNameRoom)) return {};
  // FAT, exFAT and NTFS take 255 UTF-16 units, whatever their bytes; their
  // FUSE drivers report 255 bytes as the limit all the same.
  if (Utf16Units(name) > kNameRoom && (name.size() > most || CountsUtf16(Fd(in))))
    return Error(ENAMETOOLONG);
  // Otherwise the file system's own look-up of the name says.
  struct stat st {};
  if (::fstatat(Fd(in), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENAMETOOLONG)
    return Error(ENAMETOOLONG);
  return {};
}

std::error_code PosixFileSystem::CreateTemporary(const Folder& in, const std::string& target,
                                                 File& file, std::string& tempName) {
  file = File();
  // A file that could never be put in place is not begun.
  if (const std::error_code error = NameFits(in, target)) return error;
  int fd = -1;
  const std::error_code created = ClaimHiddenName(
      target, NameRoom(in),
      [&](const std::string& candidate) {
        fd = ::openat(Fd(in), candidate.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        return fd < 0 ? LastSystemError() : std::error_code();
      },
      tempName);
  if (created) return created;
  File made(*this, fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const std::error_code error = LastSystemError();
    made = File();
    ::unlinkat(Fd(in), tempName.c_str(), 0);
    tempName.clear();
    return error;
  }
  file = std::move(made);
  return {};
}

std::error_code PosixFileSystem::Stat(const File& file, FileInfo& info) {
  struct stat st {};
  if (::fstat(Fd(file), &st) != 0) return LastSystemError();
  info = InfoOf(st);
  return {};
}

std::error_code PosixFileSystem::StatAt(const Folder& in, const std::string& name, FileInfo& info) {
  struct stat st {};
  if (::fstatat(Fd(in), name.c_str(), &st, 0) != 0) return LastSystemError();
  info = InfoOf(st);
  return {};
}

std::error_code PosixFileSystem::Lookup(const Folder& in, const std::string& name) {
  struct stat st {};
  if (::fstatat(Fd(in), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastSystemError();
  return {};
}

std::error_code PosixFileSystem::ListFolder(const Folder& folder, std::vector<std::string>& names) {
  names.clear();
  // A descriptor of its own, so that the listing starts at the first entry
  // and does not move the position of the folder's (which may not even be
  // readable: see OpenFolder).
  const int fd = ::openat(Fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastSystemError();
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const std::error_code error = LastSystemError();
    ::close(fd);
    return error;
  }
  std::error_code error;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) error = LastSystemError();
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  if (error) names.clear();
  return error;
}

namespace {

// `name` with the case of every ASCII letter swapped; `name` itself when it
// has none.
std::string SwappedCase(const std::string& name) {
  std::string swapped = name;
  for (char& c : swapped) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return swapped;
}

}  // namespace

std::error_code PosixFileSystem::NamesIgnoreCase(const Folder& folder, bool& ignoresCase) {
  ignoresCase = false;
  // An entry whose name in the other case is not listed answers without
  // writing anything: the other case finds it only where case is ignored.
  std::vector<std::string> names;
  if (const std::error_code error = ListFolder(folder, names)) return error;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string swapped = SwappedCase(name);
    if (swapped == name || std::binary_search(names.begin(), names.end(), swapped)) continue;
    if (Exists(folder, swapped)) {
      ignoresCase = true;
      return {};
    }
    // Only an entry still there answers: one that went since the listing
    // (another run's temporary) is found under no name.
    if (Exists(folder, name)) return {};
  }
  // An empty folder, or one of such names only: ask with a file of our own.
  std::string probe;
  const std::error_code error = ClaimHiddenName(
      "case", NameRoom(folder),
      [&](const std::string& candidate) {
        const int fd = ::openat(Fd(folder), candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return LastSystemError();
        ::close(fd);
        return std::error_code();
      },
      probe);
  if (error) return error;
  ignoresCase = Exists(folder, SwappedCase(probe));
  ::unlinkat(Fd(folder), probe.c_str(), 0);
  return {};
}

std::error_code PosixFileSystem::ReadAt(const File& file, std::uint64_t offset, void* buffer,
                                        std::size_t length, std::size_t& got) {
  got = 0;
  auto* at = static_cast<char*>(buffer);
  while (got < length) {
    const ssize_t n = ::pread(Fd(file), at + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastSystemError();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

// A mapped file that shrinks under its mapping raises SIGBUS at the first
// byte past its new end. While a thread hands mapped bytes to their user it
// holds a jump here; the handler takes it back to report the read as
// failed. A SIGBUS anywhere else goes to what handled it before.
thread_local sigjmp_buf* mappedReadGuard = nullptr;
struct sigaction busBefore;

void OnBusError(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* guard = mappedReadGuard) siglongjmp(*guard, 1);
  if (busBefore.sa_flags & SA_SIGINFO) {
    busBefore.sa_sigaction(signal, info, context);
    return;
  }
  ::sigaction(SIGBUS, &busBefore, nullptr);
  ::raise(SIGBUS);
}

bool GuardBusErrors() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &busBefore) == 0;
  }();
  return installed;
}

// Mapped a window at a time, so that the address space taken stays small.
constexpr std::uint64_t kMappedWindow = std::uint64_t{8} << 20;

// Hands one window's bytes to `use`; false when the file shrank under it.
// `use` may hand out another file's window in turn: the guard of the window
// outside comes back when the one inside is done.
bool HandMapped(const unsigned char* bytes, std::size_t length, const FileSystem::MappedUse& use) {
  sigjmp_buf* const outside = mappedReadGuard;
  sigjmp_buf jump;
  if (sigsetjmp(jump, 1) != 0) {
    mappedReadGuard = outside;
    return false;
  }
  mappedReadGuard = &jump;
  use(bytes, length);
  mappedReadGuard = outside;
  return true;
}

}  // namespace

std::error_code PosixFileSystem::ReadMapped(const File& file, std::uint64_t offset,
                                            std::uint64_t length, const MappedUse& use,
                                            bool& mapped) {
  mapped = false;
  struct stat st;
  if (::fstat(Fd(file), &st) != 0) return LastSystemError();
  // Only a regular file is mapped, and only a length it holds now.
  if (!S_ISREG(st.st_mode) || offset + length > static_cast<std::uint64_t>(st.st_size) ||
      !GuardBusErrors())
    return {};
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  for (std::uint64_t at = offset, end = offset + length; at < end;) {
    const std::uint64_t start = at - at % page;
    const std::uint64_t stop = std::min(end, start + kMappedWindow);
    const auto span = static_cast<std::size_t>(stop - start);
    void* view = ::mmap(nullptr, span, PROT_READ, MAP_SHARED | MAP_POPULATE, Fd(file),
                        static_cast<off_t>(start));
    if (view == MAP_FAILED) {
      // A file system that maps nothing is read instead; a failure part-way
      // is one.
      if (at == offset) return {};
      mapped = true;
      return LastSystemError();
    }
    mapped = true;
    const bool whole = HandMapped(static_cast<const unsigned char*>(view) + (at - start),
                                  static_cast<std::size_t>(stop - at), use);
    ::munmap(view, span);
    if (!whole) return Error(EIO);
    at = stop;
  }
  mapped = true;
  return {};
}

std::error_code PosixFileSystem::ReadNext(const File& file, void* buffer, std::size_t length,
                                          std::size_t& got) {
  got = 0;
  auto* at = static_cast<char*>(buffer);
  while (got < length) {
    const ssize_t n = ::read(Fd(file), at + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastSystemError();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code PosixFileSystem::OpenStandardInput(File& file) {
  file = File();
  const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return LastSystemError();
  // A pipe holds 64 KiB by default: while a buffer's worth is written out,
  // the program feeding it would stop once that much is waiting, and the
  // two would take turns instead of working at once. Room for a whole
  // buffer keeps both busy; where the system allows less, it stays as it is.
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
    const int room = ::fcntl(fd, F_GETPIPE_SZ);
    if (room >= 0 && static_cast<std::size_t>(room) < bufferSize_)
      (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bufferSize_));
  }
  file = File(*this, static_cast<NativeHandle>(fd));
  return {};
}

std::error_code PosixFileSystem::WriteAllAt(const File& file, std::uint64_t offset,
                                            const void* buffer, std::size_t length) {
  const auto* at = static_cast<const char*>(buffer);
  while (length > 0) {
    const ssize_t put = ::pwrite(Fd(file), at, length, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return LastSystemError();
    if (put == 0) return Error(ENOSPC);
    at += put;
    offset += static_cast<std::uint64_t>(put);
    length -= static_cast<std::size_t>(put);
  }
  return {};
}

std::error_code PosixFileSystem::KeepsHoles(const File& file, bool& keepsHoles) {
  keepsHoles = false;
  struct statfs fs {};
  if (::fstatfs(Fd(file), &fs) != 0) return LastSystemError();
  // The file systems known to keep holes; any other (FAT, exFAT, NTFS
  // drivers, FUSE, network file systems) is written in order.
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      keepsHoles = true;
      break;
    default:
      break;
  }
  return {};
}

ssize_t PosixFileSystem::WriteSome(int fd, const void* buffer, std::size_t length) {
  return ::write(fd, buffer, length);
}

std::error_code PosixFileSystem::WriteAll(const File& file, const void* buffer,
                                          std::size_t length) {
  const auto* at = static_cast<const char*>(buffer);
  while (length > 0) {
    const ssize_t put = WriteSome(Fd(file), at, length);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return LastSystemError();
    if (put == 0) return Error(ENOSPC);
    at += put;
    length -= static_cast<std::size_t>(put);
  }
  return {};
}

CopyResult PosixFileSystem::Copy(const File& in, std::uint64_t inOffset, const File& out,
                                 std::uint64_t length, const CopyProgress& progress, CopyTap* tap) {
  if (tap)
    return CopyThroughTap(in, inOffset, out, length, bufferSize_, progress, *tap, Error(EIO));
  std::uint64_t done = 0;
  // The kernel copies whole pages fast from a source read from the start of
  // a page, wherever the target's position is; from the middle of a page a
  // plain buffered copy is faster.
  const bool pagesLineUp = inOffset % kPage == 0;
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
      if (progress && !progress(done)) return {CopyStatus::Cancelled, {}};
    }
    if (done == length) return {};
  }
  return CopyThroughBuffer(in, inOffset + done, out, length - done, done, progress);
}

CopyResult PosixFileSystem::CopyThroughBuffer(const File& in, std::uint64_t inOffset,
                                              const File& out, std::uint64_t length,
                                              std::uint64_t doneBefore,
                                              const CopyProgress& progress) {
  if (length == 0) return {};
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize_, length));
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) return {CopyStatus::NoMemory, Error(ENOMEM)};
  std::uint64_t done = 0;
  while (done < length) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, length - done));
    const ssize_t got = ::pread(Fd(in), buffer.get(), want, static_cast<off_t>(inOffset + done));
    if (got < 0 && errno == EINTR) continue;
    // None at all: the source ended before its size said it would, it
    // changed under us.
    if (got <= 0) return {CopyStatus::ReadFailed, got < 0 ? LastSystemError() : Error(EIO)};
    if (const std::error_code error = WriteAll(out, buffer.get(), static_cast<std::size_t>(got)))
      return {CopyStatus::WriteFailed, error};
    done += static_cast<std::uint64_t>(got);
    if (progress && !progress(doneBefore + done)) return {CopyStatus::Cancelled, {}};
  }
  return {};
}

std::error_code PosixFileSystem::Sync(const File& file) {
  return ::fsync(Fd(file)) == 0 ? std::error_code() : LastSystemError();
}

std::error_code PosixFileSystem::SyncFolder(const Folder& folder) {
  if (::fsync(Fd(folder)) == 0) return {};
  if (errno != EBADF) return LastSystemError();
  // A folder opened without the right to list it (O_PATH) can't be synced
  // through its own descriptor; a readable one says why not.
  const int fd = ::openat(Fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastSystemError();
  const std::error_code error = ::fsync(fd) == 0 ? std::error_code() : LastSystemError();
  ::close(fd);
  return error;
}

std::error_code PosixFileSystem::SetPermissions(const File& file, std::uint32_t permissions) {
  const auto mode = static_cast<mode_t>(permissions & 0777 & ~umask_);
  if (::fchmod(Fd(file), mode) == 0) return {};
  // A file system that holds no modes (FAT as fusefat serves it) refuses the
  // change instead of ignoring it; its files then have the modes it gives
  // them all. EPERM says the same: we only change files we created.
  if (errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP || errno == EPERM) return {};
  return LastSystemError();
}

std::error_code PosixFileSystem::SetModified(const File& file, std::int64_t modified) {
  // Floor division: a time before 1970 has its nanoseconds counted forward.
  std::int64_t seconds = modified / 1000000000;
  std::int64_t nanoseconds = modified % 1000000000;
  if (nanoseconds < 0) {
    nanoseconds += 1000000000;
    --seconds;
  }
  struct timespec times[2] = {{0, UTIME_OMIT},
                              {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  return ::futimens(Fd(file), times) == 0 ? std::error_code() : LastSystemError();
}

std::error_code PosixFileSystem::Rename(const Folder& in, const std::string& from,
                                        const std::string& to) {
  return ::renameat(Fd(in), from.c_str(), Fd(in), to.c_str()) == 0 ? std::error_code()
                                                                   : LastSystemError();
}

int PosixFileSystem::CloseDescriptor(int fd) { return ::close(fd); }

std::error_code PosixFileSystem::CloseHandle(NativeHandle handle) {
  // A close interrupted by a signal has still closed the descriptor on Linux.
  if (CloseDescriptor(static_cast<int>(handle)) == 0 || errno == EINTR) return {};
  return LastSystemError();
}

bool PosixFileSystem::NameTaken(const std::error_code& error) const {
  return error == Error(EEXIST);
}

std::error_code PosixFileSystem::NamesExhausted() const { return Error(EEXIST); }

std::error_code PosixFileSystem::NameTooLong() const { return Error(ENAMETOOLONG); }

std::size_t NameCharacterEnd(const std::string& name, std::size_t at) {
  return Utf8CharacterEnd(name, at);
}

std::error_code PosixFileSystem::MoveAside(const Folder& in, const std::string& name,
                                           const std::string& asideName) {
  if (::renameat2(Fd(in), name.c_str(), Fd(in), asideName.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  if (errno != EINVAL && errno != ENOSYS) return LastSystemError();
  // File systems without the no-replace move (many FUSE ones): the name is
  // fresh and random, so a look first is as good.
  if (Exists(in, asideName)) return Error(EEXIST);
  return ::renameat(Fd(in), name.c_str(), Fd(in), asideName.c_str()) == 0 ? std::error_code()
                                                                          : LastSystemError();
}

std::error_code PosixFileSystem::KeepAside(const Folder& in, const std::string& name,
                                           std::string& asideName) {
  // linkat without AT_SYMLINK_FOLLOW gives a symbolic link a second name of
  // its own; it does not follow it.
  return ClaimHiddenName(
      name, NameRoom(in),
      [&](const std::string& candidate) {
        return ::linkat(Fd(in), name.c_str(), Fd(in), candidate.c_str(), 0) == 0
                   ? std::error_code()
                   : LastSystemError();
      },
      asideName);
}

std::error_code PosixFileSystem::Delete(const Folder& in, const std::string& name) {
  struct stat st {};
  if (::fstatat(Fd(in), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastSystemError();
  if (S_ISDIR(st.st_mode)) return Error(EISDIR);
  return ::unlinkat(Fd(in), name.c_str(), 0) == 0 ? std::error_code() : LastSystemError();
}

std::error_code PosixFileSystem::DeleteIfUnheld(const Folder& in, const std::string& name) {
  const int fd =
      ::openat(Fd(in), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return LastSystemError();
  File probe(*this, fd);
  struct stat held {};
  if (::fstat(fd, &held) != 0) return LastSystemError();
  if (!S_ISREG(held.st_mode)) return Error(NotRegular(held));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return LastSystemError();
  // The name may have been given to another file since it was opened (its
  // writer put it in place, and a new one took the name): that one stays.
  struct stat now {};
  if (::fstatat(Fd(in), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return LastSystemError();
  if (!SameFile(held, now)) return Error(EBUSY);
  return ::unlinkat(Fd(in), name.c_str(), 0) == 0 ? std::error_code() : LastSystemError();
}

LockResult PosixFileSystem::AcquireLock(const Folder& in, const std::string& name, File& lock) {
  lock = File();
  // The lock file may be removed by its holder between our open and our
  // flock; then the lock we got is on a file nobody else will look at, and
  // we try again with whatever the name holds now.
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const int fd =
        ::openat(Fd(in), name.c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
      const int reason = errno;
      // Nobody can write the folder: a read-only medium, or a folder whose
      // rights withhold writing (from us, and from any other run of ours
      // that we would have to keep out). A lock file we may not open in a
      // folder we may write is something else.
      const bool readOnly = reason == EROFS || ((reason == EACCES || reason == EPERM) &&
                                                ::faccessat(Fd(in), ".", W_OK, AT_EACCESS) != 0);
      return {readOnly ? LockState::FolderReadOnly : LockState::Failed, Error(reason)};
    }
    File opened(*this, fd);
    struct stat held {};
    if (::fstat(fd, &held) != 0) return {LockState::Failed, LastSystemError()};
    // Something of the user's sits at the name: said as OpenRead says it.
    if (!S_ISREG(held.st_mode)) return {LockState::Failed, Error(NotRegular(held))};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int reason = errno;
      return {reason == EWOULDBLOCK ? LockState::Busy : LockState::Failed, Error(reason)};
    }
    struct stat now {};
    if (::fstatat(Fd(in), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, held)) {
      lock = std::move(opened);
      return {LockState::Held, {}};
    }
  }
  return {LockState::Failed, Error(EAGAIN)};
}

void PosixFileSystem::ReleaseLock(const Folder& in, File& lock, const std::string& name) {
  if (!lock) return;
  // Removed while still held, so that a run that opened it meanwhile finds
  // the name gone once it gets the lock, and tries again.
  struct stat held {
  }, now{};
  if (::fstat(Fd(lock), &held) == 0 &&
      ::fstatat(Fd(in), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, now))
    ::unlinkat(Fd(in), name.c_str(), 0);
  lock.Close();
}

std::string PosixFileSystem::ErrorText(int error) const {
  char buffer[256];
  // The GNU strerror_r returns the text, which may not be in `buffer`.
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace kestrane
