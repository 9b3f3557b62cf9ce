#include "Win32FileSystem.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <random>

#include "CodePage.h"

namespace kestrane {
namespace {

// ReadFile and WriteFile move at most a DWORD's worth per call.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

HANDLE Native(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
HANDLE Native(const File& file) { return Native(file.Handle()); }
NativeHandle Wrap(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// Folder (without its separator, empty for none) and entry name of a path.
struct FolderAndName {
  std::string folder;
  char separator = '\\';
  std::string name;
  bool hasFolder = false;
};

FolderAndName SplitFolder(const std::string& path) {
  FolderAndName parts;
  const std::size_t at = LastSeparator(path);
  if (at == std::string::npos) {
    parts.name = path;
    return parts;
  }
  parts.hasFolder = true;
  parts.folder = path.substr(0, at);
  parts.separator = path[at];
  parts.name = path.substr(at + 1);
  return parts;
}

std::string RandomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static thread_local std::mt19937_64 gen{std::random_device{}() ^ ::GetCurrentProcessId() ^
                                          ::GetTickCount64()};
  std::string s(6, 'x');
  for (char& c : s) c = kChars[gen() % (sizeof kChars - 1)];
  return s;
}

// What GetFileInformationByHandle and GetFileType say about an open handle.
bool InfoOf(HANDLE handle, FileInfo& info) {
  info = FileInfo();
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    // A console, device or pipe: there is no size or identity to take.
    return type != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
  }
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(handle, &data)) return false;
  const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !folder;
  info.folder = folder;
  if (!folder) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size)) return false;
    info.size = static_cast<std::uint64_t>(size.QuadPart);
  }
  // Windows has no permission bits; the read-only attribute comes closest.
  const bool readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.permissions = readOnly ? 0444 : 0666;
  info.id.device = data.dwVolumeSerialNumber;
  info.id.inode = (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
  return true;
}

std::string Trimmed(std::string text) {
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

}  // namespace

std::size_t LastSeparator(std::string_view path) {
  std::size_t last = std::string_view::npos;
  for (std::size_t i = 0; i < path.size();) {
    const auto c = static_cast<BYTE>(path[i]);
    if (::IsDBCSLeadByte(c) && i + 1 < path.size()) {
      i += 2;
      continue;
    }
    if (c == '\\' || c == '/') last = i;
    ++i;
  }
  return last;
}

bool Win32FileSystem::Failed() {
  SetLastError(static_cast<int>(::GetLastError()));
  return false;
}

File Win32FileSystem::OpenRead(const std::string& name) {
  // Share mode 0: no other open may read or write the file while we hold it.
  HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Failed();
    return {};
  }
  File file(*this, Wrap(handle));
  FileInfo info;
  if (!InfoOf(handle, info)) {
    Failed();
    return {};
  }
  if (!info.regular) {
    // A device such as NUL or CON, or a pipe: nothing to split or join.
    SetLastError(ERROR_NOT_SUPPORTED);
    return {};
  }
  return file;
}

bool Win32FileSystem::ClaimHiddenName(const std::string& target,
                                      const std::function<bool(const std::string&)>& claim,
                                      std::string& name) {
  const FolderAndName parts = SplitFolder(target);
  const std::string prefix = (parts.hasFolder ? parts.folder + parts.separator : std::string()) +
                             "." + parts.name + ".kestrane-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix + RandomSuffix();
    if (claim(candidate)) {
      name = std::move(candidate);
      return true;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Failed();
  }
  SetLastError(ERROR_FILE_EXISTS);
  return false;
}

File Win32FileSystem::CreateTemporary(const std::string& target, std::string& tempName) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  const bool created = ClaimHiddenName(
      target,
      [&handle](const std::string& candidate) {
        // CREATE_NEW never opens an existing entry; share mode 0 holds it exclusively.
        handle = ::CreateFileA(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        return handle != INVALID_HANDLE_VALUE;
      },
      tempName);
  if (!created) return {};
  return File(*this, Wrap(handle));
}

File Win32FileSystem::Duplicate(const File& file) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), Native(file), ::GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
    Failed();
    return {};
  }
  return File(*this, Wrap(copy));
}

bool Win32FileSystem::Stat(const File& file, FileInfo& info) {
  return InfoOf(Native(file), info) || Failed();
}

bool Win32FileSystem::StatPath(const std::string& name, FileInfo& info) {
  // No access asked for: attributes can be read even of a file another
  // holds exclusively. Backup semantics let the open take folders too.
  HANDLE handle =
      ::CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Failed();
  const bool ok = InfoOf(handle, info) || Failed();
  ::CloseHandle(handle);
  return ok;
}

bool Win32FileSystem::ReadAtOffset(NativeHandle handle, std::uint64_t offset, char* buffer,
                                   std::size_t length, std::size_t& got) {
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
      return Failed();
    }
    if (n == 0) break;
    got += n;
  }
  return true;
}

bool Win32FileSystem::ReadAt(const File& file, std::uint64_t offset, void* buffer,
                             std::size_t length, std::size_t& got) {
  // A read at an offset moves the handle's position; put it back, so that a
  // read leaves the place of the next WriteAll as it was.
  LARGE_INTEGER zero{}, position{};
  if (!::SetFilePointerEx(Native(file), zero, &position, FILE_CURRENT)) return Failed();
  const bool ok = ReadAtOffset(file.Handle(), offset, static_cast<char*>(buffer), length, got);
  if (!::SetFilePointerEx(Native(file), position, nullptr, FILE_BEGIN)) return Failed();
  return ok;
}

bool Win32FileSystem::WriteAll(const File& file, const void* buffer, std::size_t length) {
  const auto* at = static_cast<const char*>(buffer);
  while (length > 0) {
    DWORD put = 0;
    if (!::WriteFile(Native(file), at, static_cast<DWORD>(std::min(length, kMaxTransfer)), &put,
                     nullptr))
      return Failed();
    if (put == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    at += put;
    length -= put;
  }
  return true;
}

CopyStatus Win32FileSystem::Copy(const File& in, std::uint64_t inOffset, const File& out,
                                 std::uint64_t length, const CopyProgress& progress) {
  // CopyFileEx copies whole files only; pieces are runs at an offset, so the
  // bytes go through a buffer. Reads at an offset move the source's position,
  // which nothing reads from: the source is only ever read at an offset.
  if (length == 0) return CopyStatus::Ok;
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize_, length));
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) return CopyStatus::NoMemory;
  std::uint64_t done = 0;
  while (done < length) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, length - done));
    std::size_t got = 0;
    if (!ReadAtOffset(in.Handle(), inOffset + done, buffer.get(), want, got))
      return CopyStatus::ReadFailed;
    if (got == 0) {
      // The source ended before its size said it would: it changed under us.
      SetLastError(ERROR_HANDLE_EOF);
      return CopyStatus::ReadFailed;
    }
    if (!WriteAll(out, buffer.get(), got)) return CopyStatus::WriteFailed;
    done += got;
    if (progress && !progress(done)) return CopyStatus::Cancelled;
  }
  return CopyStatus::Ok;
}

bool Win32FileSystem::Sync(const File& file) {
  return ::FlushFileBuffers(Native(file)) || Failed();
}

bool Win32FileSystem::SyncFolder(const std::string&) {
  // Win32 has no call that flushes one folder's entries: the file systems
  // journal their metadata themselves, and a rename is made durable by them.
  // Flushing the whole volume would need administrator rights.
  return true;
}

bool Win32FileSystem::SetPermissions(const File&, std::uint32_t) {
  // Windows files have no permission bits; access is the folder's ACL's to
  // decide, and a new file inherits it.
  return true;
}

bool Win32FileSystem::Rename(const std::string& from, const std::string& to) {
  // A temporary is hidden while it is written; the file it becomes is not.
  const DWORD attributes = ::GetFileAttributesA(from.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) &&
      !TemporaryTarget(SplitFolder(from).name).empty())
    ::SetFileAttributesA(from.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN});
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) || Failed();
}

bool Win32FileSystem::CloseHandle(NativeHandle handle) {
  return ::CloseHandle(Native(handle)) || Failed();
}

bool Win32FileSystem::KeepAside(const std::string& name, std::string& asideName) {
  // A file another program holds can't be replaced, and a second name of it
  // couldn't be removed again: keep nothing aside, the rename will fail.
  HANDLE probe = ::CreateFileA(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return Failed();
  ::CloseHandle(probe);
  // A second name for the same file; FAT media have none to give.
  return ClaimHiddenName(
      name,
      [&name](const std::string& candidate) {
        return ::CreateHardLinkA(candidate.c_str(), name.c_str(), nullptr) != 0;
      },
      asideName);
}

bool Win32FileSystem::Delete(const std::string& name) {
  // DeleteFileA refuses folders, and files another process holds open.
  return ::DeleteFileA(name.c_str()) || Failed();
}

bool Win32FileSystem::DeleteIfUnheld(const std::string& name) {
  // Every open of ours is exclusive (share mode 0), so DeleteFileA fails with
  // a sharing violation exactly while some run holds the file.
  return ::DeleteFileA(name.c_str()) || Failed();
}

bool Win32FileSystem::Exists(const std::string& name) {
  // The name is the search pattern: one with wildcards is no name of an entry.
  if (name.empty() || HasWildcard(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  WIN32_FIND_DATAA found{};
  HANDLE search = ::FindFirstFileA(name.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return Failed();
  ::FindClose(search);
  return true;
}

bool Win32FileSystem::ListFolder(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  std::string pattern = folder.empty() ? std::string(".") : folder;
  if (LastSeparator(pattern) != pattern.size() - 1) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA found{};
  HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // A drive's root has no "." entry, so an empty one has no entry at all.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    return Failed();
  }
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileA(search, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    SetLastError(static_cast<int>(error));
    return false;
  }
  return true;
}

File Win32FileSystem::AcquireLock(const std::string& name, bool& heldElsewhere) {
  heldElsewhere = false;
  // Share mode 0 makes the open itself the lock: a second one fails with a
  // sharing violation while the first handle is open. The file goes away
  // when that handle closes, also when its process ends without cleaning up.
  HANDLE handle =
      ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    heldElsewhere = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    Failed();
    return {};
  }
  return File(*this, Wrap(handle));
}

void Win32FileSystem::ReleaseLock(File& lock, const std::string&) {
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
