#include "Win32FileSystem.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <new>

#include "CodePage.h"
#include "PieceSet.h"

namespace kestrane {
namespace {

// ReadFile and WriteFile move at most a DWORD's worth per call.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

HANDLE Native(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
HANDLE Native(const Handle& handle) { return Native(handle.Native()); }
NativeHandle Wrap(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

std::error_code Error(DWORD error) { return {static_cast<int>(error), std::system_category()}; }

// The reason of a call that failed; one that failed without saying why still
// fails.
std::error_code Failure() {
  const DWORD error = ::GetLastError();
  return Error(error == NO_ERROR ? ERROR_GEN_FAILURE : error);
}

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// "C:" and the like: a drive without a folder.
bool IsDrive(const std::string& path) {
  return path.size() == 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// What CreateFileA opens for a Folder's path: "" is the current folder, and
// a drive is opened by its root's backslash ("C:" alone is the folder the
// drive was last in).
std::string FolderToOpen(const std::string& path) {
  if (path.empty()) return ".";
  // "\\?\Z:" alone is the volume, not its root folder.
  const bool volume = path.size() > 2 && path.compare(0, 4, "\\\\?\\") == 0 && path.back() == ':';
  return IsDrive(path) || volume ? path + '\\' : path;
}

std::string EntryName(const std::string& name) {
  const std::size_t at = LastSeparator(name);
  return at == std::string::npos ? name.substr(DriveRelativePrefix(name)) : name.substr(at + 1);
}

// FILETIME counts 100-nanosecond steps from 1601-01-01 UTC.
constexpr std::int64_t kFileTimeOf1970 = 116444736000000000;

std::int64_t NanosecondsOf(const FILETIME& time) {
  const auto ticks =
      static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  return (ticks - kFileTimeOf1970) * 100;
}

// What GetFileInformationByHandle and GetFileType say about an open handle.
std::error_code InfoOf(HANDLE handle, FileInfo& info) {
  info = FileInfo();
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    // A console, device or pipe: there is no size or identity to take.
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return Failure();
    return {};
  }
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(handle, &data)) return Failure();
  const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !folder;
  info.folder = folder;
  if (!folder) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size)) return Failure();
    info.size = static_cast<std::uint64_t>(size.QuadPart);
  }
  // Windows has no permission bits; the read-only attribute comes closest.
  const bool readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.permissions = readOnly ? 0444 : 0666;
  if (!folder) info.modified = NanosecondsOf(data.ftLastWriteTime);
  info.id.device = data.dwVolumeSerialNumber;
  info.id.inode = (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
  return {};
}

// The most UTF-16 units of a name on the folder's volume (255 on FAT,
// exFAT and NTFS); kNameRoom where the volume doesn't say.
std::size_t ComponentUnits(const Folder& folder) {
  DWORD most = 0;
  if (folder.IsOpen() &&
      ::GetVolumeInformationByHandleW(Native(folder), nullptr, 0, nullptr, &most, nullptr, nullptr,
                                      0) &&
      most > 0)
    return most;
  return kNameRoom;
}

// The UTF-16 units of a name of the ANSI code page: the system's own length
// of it. A name that doesn't convert counts its bytes, never fewer.
std::size_t Utf16Units(const std::string& name) {
  if (name.empty()) return 0;
  const int units = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(),
                                          static_cast<int>(name.size()), nullptr, 0);
  return units > 0 ? static_cast<std::size_t>(units) : name.size();
}

std::string Trimmed(std::string text) {
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

}  // namespace

std::error_code LastSystemError() { return Error(::GetLastError()); }

std::string Win32FileSystem::PathIn(const Folder& folder, const std::string& name) {
  const std::string& path = folder.Path();
  if (path.empty()) return name;
  const std::size_t last = LastSeparator(path);
  if (last != std::string::npos && last == path.size() - 1) return path + name;
  return path + '\\' + name;
}

std::error_code Win32FileSystem::OpenPath(const std::string& path, std::uint32_t access,
                                          std::uint32_t share, std::uint32_t disposition,
                                          std::uint32_t flags, NativeHandle& handle) {
  HANDLE opened = ::CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    handle = kNoHandle;
    return Failure();
  }
  handle = Wrap(opened);
  return {};
}

std::error_code Win32FileSystem::OpenFolder(const std::string& path, Folder& folder) {
  folder = Folder();
  // Not shared for deleting: while the handle is open, the folder can be
  // neither renamed nor deleted, so every name given as its path + name
  // stays in it. Backup semantics let CreateFileA open a folder at all.
  NativeHandle handle = kNoHandle;
  if (const std::error_code error = OpenPath(
          FolderToOpen(path), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
          FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, handle))
    return error;
  Folder opened(*this, handle, path);
  FileInfo info;
  if (const std::error_code error = InfoOf(Native(handle), info)) return error;
  // A file opens too with backup semantics.
  if (!info.folder) return Error(ERROR_DIRECTORY);
  folder = std::move(opened);
  return {};
}

std::error_code Win32FileSystem::OpenRead(const Folder& in, const std::string& name, File& file,
                                          FileInfo* found) {
  file = File();
  // Share mode 0: no other open may read or write the file while we hold it.
  NativeHandle handle = kNoHandle;
  if (const std::error_code error =
          OpenPath(PathIn(in, name), GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, handle))
    return error;
  File opened(*this, handle);
  FileInfo info;
  if (const std::error_code error = InfoOf(Native(handle), info)) return error;
  // A device such as NUL or CON, or a pipe: nothing to split or join.
  if (!info.regular) return Error(ERROR_NOT_SUPPORTED);
  if (found) *found = info;
  file = std::move(opened);
  return {};
}

bool Win32FileSystem::NameTaken(const std::error_code& error) const {
  return error == Error(ERROR_FILE_EXISTS) || error == Error(ERROR_ALREADY_EXISTS);
}

std::error_code Win32FileSystem::NamesExhausted() const { return Error(ERROR_FILE_EXISTS); }

std::error_code Win32FileSystem::NameTooLong() const { return Error(ERROR_FILENAME_EXCED_RANGE); }

std::size_t NameCharacterEnd(const std::string& name, std::size_t at) {
  if (at >= name.size()) return name.size();
  static const UINT codePage = ::GetACP();
  if (codePage == CP_UTF8) return Utf8CharacterEnd(name, at);
  // A lead byte of a double-byte code page (932 and the like) and the byte
  // after it are one character.
  if (at + 1 < name.size() && ::IsDBCSLeadByteEx(codePage, static_cast<BYTE>(name[at])))
    return at + 2;
  return at + 1;
}

std::size_t Win32FileSystem::NameRoom(const Folder& in) {
  // A name has never fewer bytes in the ANSI code page than UTF-16 units.
  return std::min(ComponentUnits(in), kNameRoom);
}

std::error_code Win32FileSystem::NameFits(const Folder& in, const std::string& name) {
  if (name.size() <= NameRoom(in) || Utf16Units(name) <= ComponentUnits(in)) return {};
  return NameTooLong();
}

std::error_code Win32FileSystem::CreateTemporary(const Folder& in, const std::string& target,
                                                 File& file, std::string& tempName) {
  file = File();
  // A file that could never be put in place is not begun.
  if (const std::error_code error = NameFits(in, EntryName(target))) {
    tempName.clear();
    return error;
  }
  NativeHandle handle = kNoHandle;
  const std::error_code error = ClaimHiddenName(
      target, NameRoom(in),
      [&](const std::string& candidate) {
        // CREATE_NEW never opens an existing entry; share mode 0 holds it exclusively.
        return OpenPath(PathIn(in, candidate), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                        FILE_ATTRIBUTE_HIDDEN, handle);
      },
      tempName);
  if (error) {
    tempName.clear();
    return error;
  }
  file = File(*this, handle);
  return {};
}

std::error_code Win32FileSystem::Stat(const File& file, FileInfo& info) {
  return InfoOf(Native(file), info);
}

std::error_code Win32FileSystem::StatAt(const Folder& in, const std::string& name, FileInfo& info) {
  // No access asked for: attributes can be read even of a file another
  // holds exclusively. Backup semantics let the open take folders too.
  NativeHandle handle = kNoHandle;
  if (const std::error_code error =
          OpenPath(PathIn(in, name), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, handle))
    return error;
  const std::error_code error = InfoOf(Native(handle), info);
  ::CloseHandle(Native(handle));
  return error;
}

std::error_code Win32FileSystem::Lookup(const Folder& in, const std::string& name) {
  // The name is the search pattern: one with wildcards is no name of an entry.
  if (name.empty() || HasWildcard(name)) return Error(ERROR_INVALID_NAME);
  WIN32_FIND_DATAA found{};
  HANDLE search = ::FindFirstFileA(PathIn(in, name).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return Failure();
  ::FindClose(search);
  return {};
}

std::error_code Win32FileSystem::ListFolder(const Folder& folder, std::vector<std::string>& names) {
  names.clear();
  WIN32_FIND_DATAA found{};
  HANDLE search = ::FindFirstFileA(PathIn(folder, "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // A drive's root has no "." entry, so an empty one has no entry at all.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return {};
    return Failure();
  }
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileA(search, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    names.clear();
    return Error(error);
  }
  return {};
}

std::error_code Win32FileSystem::ReadAtOffset(NativeHandle handle, std::uint64_t offset,
                                              char* buffer, std::size_t length, std::size_t& got) {
  got = 0;
  while (got < length) {
    const auto want = static_cast<DWORD>(std::min(length - got, kMaxTransfer));
    OVERLAPPED at{};
    const std::uint64_t position = offset + got;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD n = 0;
    if (!::ReadFile(Native(handle), buffer + got, want, &n, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return Failure();
    }
    if (n == 0) break;
    got += n;
  }
  return {};
}

std::error_code Win32FileSystem::ReadNext(const File& file, void* buffer, std::size_t length,
                                          std::size_t& got) {
  got = 0;
  auto* at = static_cast<char*>(buffer);
  while (got < length) {
    DWORD n = 0;
    if (!::ReadFile(Native(file), at + got,
                    static_cast<DWORD>(std::min(length - got, kMaxTransfer)), &n, nullptr)) {
      // The writing end of a pipe closed: the end of the stream.
      if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) break;
      return Failure();
    }
    if (n == 0) break;
    got += n;
  }
  return {};
}

std::error_code Win32FileSystem::OpenStandardInput(File& file) {
  file = File();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_INPUT_HANDLE),
                         ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return Failure();
  file = File(*this, Wrap(copy));
  return {};
}

std::error_code Win32FileSystem::ReadAt(const File& file, std::uint64_t offset, void* buffer,
                                        std::size_t length, std::size_t& got) {
  got = 0;
  // A read at an offset moves the handle's position; put it back, so that a
  // read leaves the place of the next WriteAll as it was.
  LARGE_INTEGER zero{}, position{};
  if (!::SetFilePointerEx(Native(file), zero, &position, FILE_CURRENT)) return Failure();
  const std::error_code error =
      ReadAtOffset(file.Native(), offset, static_cast<char*>(buffer), length, got);
  if (!::SetFilePointerEx(Native(file), position, nullptr, FILE_BEGIN)) return Failure();
  return error;
}

std::error_code Win32FileSystem::WriteAll(const File& file, const void* buffer,
                                          std::size_t length) {
  const auto* at = static_cast<const char*>(buffer);
  while (length > 0) {
    DWORD put = 0;
    if (!::WriteFile(Native(file), at, static_cast<DWORD>(std::min(length, kMaxTransfer)), &put,
                     nullptr))
      return Failure();
    if (put == 0) return Error(ERROR_DISK_FULL);
    at += put;
    length -= put;
  }
  return {};
}

std::error_code Win32FileSystem::WriteAllAt(const File& file, std::uint64_t offset,
                                            const void* buffer, std::size_t length) {
  // A write at an offset moves the handle's position; put it back.
  LARGE_INTEGER zero{}, position{};
  if (!::SetFilePointerEx(Native(file), zero, &position, FILE_CURRENT)) return Failure();
  const auto* at = static_cast<const char*>(buffer);
  std::error_code error;
  while (length > 0 && !error) {
    const auto want = static_cast<DWORD>(std::min(length, kMaxTransfer));
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(offset);
    place.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD put = 0;
    if (!::WriteFile(Native(file), at, want, &put, &place))
      error = Failure();
    else if (put == 0)
      error = Error(ERROR_DISK_FULL);
    at += put;
    offset += put;
    length -= put;
  }
  if (!::SetFilePointerEx(Native(file), position, nullptr, FILE_BEGIN) && !error) return Failure();
  return error;
}

std::error_code Win32FileSystem::KeepsHoles(const File&, bool& keepsHoles) {
  // NTFS fills the gap before a write past the end of a file that is not
  // marked sparse; FAT and exFAT always do.
  keepsHoles = false;
  return {};
}

CopyResult Win32FileSystem::Copy(const File& in, std::uint64_t inOffset, const File& out,
                                 std::uint64_t length, const CopyProgress& progress, CopyTap* tap) {
  if (tap)
    return CopyThroughTap(in, inOffset, out, length, bufferSize_, progress, *tap,
                          Error(ERROR_HANDLE_EOF));
  // CopyFileEx copies whole files only; pieces are runs at an offset, so the
  // bytes go through a buffer. Reads at an offset move the source's position,
  // which nothing reads from: the source is only ever read at an offset.
  if (length == 0) return {};
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize_, length));
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) return {CopyStatus::NoMemory, Error(ERROR_NOT_ENOUGH_MEMORY)};
  std::uint64_t done = 0;
  while (done < length) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, length - done));
    std::size_t got = 0;
    if (const std::error_code error =
            ReadAtOffset(in.Native(), inOffset + done, buffer.get(), want, got))
      return {CopyStatus::ReadFailed, error};
    // None at all: the source ended before its size said it would, it
    // changed under us.
    if (got == 0) return {CopyStatus::ReadFailed, Error(ERROR_HANDLE_EOF)};
    if (const std::error_code error = WriteAll(out, buffer.get(), got))
      return {CopyStatus::WriteFailed, error};
    done += got;
    if (progress && !progress(done)) return {CopyStatus::Cancelled, {}};
  }
  return {};
}

std::error_code Win32FileSystem::Sync(const File& file) {
  return ::FlushFileBuffers(Native(file)) ? std::error_code() : Failure();
}

std::error_code Win32FileSystem::SyncFolder(const Folder&) {
  // Win32 has no call that flushes one folder's entries: the file systems
  // journal their metadata themselves, and a rename is made durable by them.
  // Flushing the whole volume would need administrator rights.
  return {};
}

std::error_code Win32FileSystem::SetPermissions(const File&, std::uint32_t) {
  // Windows files have no permission bits; access is the folder's ACL's to
  // decide, and a new file inherits it.
  return {};
}

std::error_code Win32FileSystem::SetModified(const File& file, std::int64_t modified) {
  const std::int64_t ticks = modified / 100 + kFileTimeOf1970;
  if (ticks < 0) return Error(ERROR_INVALID_PARAMETER);
  FILETIME time{};
  time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return ::SetFileTime(Native(file), nullptr, nullptr, &time) ? std::error_code() : Failure();
}

std::error_code Win32FileSystem::Rename(const Folder& in, const std::string& from,
                                        const std::string& to) {
  const std::string source = PathIn(in, from);
  // A temporary is hidden while it is written; the file it becomes is not.
  const DWORD attributes = ::GetFileAttributesA(source.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) &&
      !TemporaryTarget(EntryName(from)).empty())
    ::SetFileAttributesA(source.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN});
  return ::MoveFileExA(source.c_str(), PathIn(in, to).c_str(), MOVEFILE_REPLACE_EXISTING)
             ? std::error_code()
             : Failure();
}

std::error_code Win32FileSystem::CloseHandle(NativeHandle handle) {
  return ::CloseHandle(Native(handle)) ? std::error_code() : Failure();
}

std::error_code Win32FileSystem::KeepAside(const Folder& in, const std::string& name,
                                           std::string& asideName) {
  const std::string path = PathIn(in, name);
  // A file another program holds can't be replaced, and a second name of it
  // couldn't be removed again: keep nothing aside, the rename will fail.
  NativeHandle probe = kNoHandle;
  if (const std::error_code error = OpenPath(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, probe))
    return error;
  ::CloseHandle(Native(probe));
  // A second name for the same file; FAT media have none to give.
  const std::error_code error = ClaimHiddenName(
      name, NameRoom(in),
      [&](const std::string& candidate) {
        return ::CreateHardLinkA(PathIn(in, candidate).c_str(), path.c_str(), nullptr)
                   ? std::error_code()
                   : Failure();
      },
      asideName);
  if (error) asideName.clear();
  return error;
}

std::error_code Win32FileSystem::MoveAside(const Folder& in, const std::string& name,
                                           const std::string& asideName) {
  // Without MOVEFILE_REPLACE_EXISTING the move never replaces what is there.
  return ::MoveFileExA(PathIn(in, name).c_str(), PathIn(in, asideName).c_str(), 0)
             ? std::error_code()
             : Failure();
}

std::error_code Win32FileSystem::Delete(const Folder& in, const std::string& name) {
  // DeleteFileA refuses folders, and files another process holds open.
  return ::DeleteFileA(PathIn(in, name).c_str()) ? std::error_code() : Failure();
}

std::error_code Win32FileSystem::DeleteIfUnheld(const Folder& in, const std::string& name) {
  // Every open of ours is exclusive (share mode 0), so DeleteFileA fails with
  // a sharing violation exactly while some run holds the file.
  return ::DeleteFileA(PathIn(in, name).c_str()) ? std::error_code() : Failure();
}

bool Win32FileSystem::FolderTakesFiles(const Folder& folder) {
  NativeHandle handle = kNoHandle;
  if (OpenPath(FolderToOpen(folder.Path()), FILE_ADD_FILE,
               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
               FILE_FLAG_BACKUP_SEMANTICS, handle))
    return false;
  ::CloseHandle(Native(handle));
  return true;
}

LockResult Win32FileSystem::AcquireLock(const Folder& in, const std::string& name, File& lock) {
  lock = File();
  // Share mode 0 makes the open itself the lock: a second one fails with a
  // sharing violation while the first handle is open. The file goes away
  // when that handle closes, also when its process ends without cleaning up.
  NativeHandle handle = kNoHandle;
  const std::error_code error =
      OpenPath(PathIn(in, name), GENERIC_READ | GENERIC_WRITE | DELETE, 0, OPEN_ALWAYS,
               FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, handle);
  if (!error) {
    lock = File(*this, handle);
    return {LockState::Held, {}};
  }
  if (error == Error(ERROR_SHARING_VIOLATION) || error == Error(ERROR_LOCK_VIOLATION))
    return {LockState::Busy, error};
  // Nobody can write the folder: a medium that can't be written, or rights
  // that withhold adding a file (from us, and from any other run of ours
  // that we would have to keep out). Access denied in a folder that takes
  // files is something of the user's at the name, a folder or a read-only
  // file, said as the open gives it.
  if (error == Error(ERROR_WRITE_PROTECT) ||
      (error == Error(ERROR_ACCESS_DENIED) && !FolderTakesFiles(in)))
    return {LockState::FolderReadOnly, error};
  return {LockState::Failed, error};
}

void Win32FileSystem::ReleaseLock(const Folder&, File& lock, const std::string&) {
  // Closing deletes the file (FILE_FLAG_DELETE_ON_CLOSE); deleting it by
  // name first could only remove a file that is not ours.
  lock.Close();
}

std::string Win32FileSystem::ErrorText(int error) const {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result;
  if (length > 0 && text) result.assign(text, length);
  if (text) ::LocalFree(text);
  if (result.empty()) return "Windows error " + std::to_string(error);
  // The system's text is in the ANSI code page; the program's texts are UTF-8.
  result = Trimmed(std::move(result));
  return NameToUtf8(result).value_or(result);
}

}  // namespace kestrane
