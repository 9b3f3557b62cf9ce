// The file services the piece-set engine runs on. The engine names no system
// call itself: everything it does to files goes through this interface, which
// each platform implements once (posix/ today).
//
// Every failing call leaves the system's reason in LastError(), for messages
// that name it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kestrane {

class FileSystem;

// A platform's handle of an open file (a descriptor, or a HANDLE's bits).
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// An open file, owned: it closes on destruction. A file that was written is
// closed with Close(), whose result says whether its data reached the file.
class File {
 public:
  File() = default;
  File(FileSystem& files, NativeHandle handle) : files_(&files), handle_(handle) {}
  ~File() { Close(); }
  File(File&& other) noexcept
      : files_(other.files_), handle_(std::exchange(other.handle_, kNoHandle)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return handle_ != kNoHandle; }
  explicit operator bool() const { return IsOpen(); }
  NativeHandle Handle() const { return handle_; }

  // Closes the file once; later calls return true. False when the system
  // reports that data written through it did not reach the file.
  bool Close();

 private:
  FileSystem* files_ = nullptr;
  NativeHandle handle_ = kNoHandle;
};

// Two names are the same file when their identities agree.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

struct FileInfo {
  bool regular = false;  // a plain file, not a folder, FIFO, device or socket
  bool folder = false;
  std::uint64_t size = 0;
  std::uint32_t permissions = 0;  // the permission bits (0777 and friends)
  FileId id;
};

// What went wrong in a transfer: the side that failed decides the message.
enum class CopyStatus { Ok, ReadFailed, WriteFailed, NoMemory, Cancelled };

// Called after every chunk a copy moves, with the bytes moved so far by that
// copy; returning false stops the copy with Cancelled.
using CopyProgress = std::function<bool(std::uint64_t done)>;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing regular file for reading, without sharing: while one
  // open holds a file, another exclusive open of it fails. Never blocks:
  // anything but a regular file (a folder, FIFO, device or socket) fails at
  // once. Links are followed.
  virtual File OpenRead(const std::string& name) = 0;

  // Creates a new, empty, hidden file in the folder of `target`, named after
  // it (".NAME.kestrane-XXXXXX"), readable and writable by its owner only,
  // held exclusively until closed. Never opens an existing entry, so no link
  // or file already there is written through. Its name goes into `tempName`.
  virtual File CreateTemporary(const std::string& target, std::string& tempName) = 0;

  // A second handle of an open file, sharing its lock; for reading it from
  // another thread.
  virtual File Duplicate(const File& file) = 0;

  virtual bool Stat(const File& file, FileInfo& info) = 0;
  // Of the entry a name leads to, links followed; false when there is none.
  virtual bool StatPath(const std::string& name, FileInfo& info) = 0;

  // Reads up to `length` bytes at `offset` (fewer only at the end of the
  // file) into `buffer`; `got` says how many. Safe to call from several
  // threads at once.
  virtual bool ReadAt(const File& file, std::uint64_t offset, void* buffer, std::size_t length,
                      std::size_t& got) = 0;
  // Writes exactly `length` bytes at the current position.
  virtual bool WriteAll(const File& file, const void* buffer, std::size_t length) = 0;

  // Moves `length` bytes from `in` at `inOffset` to `out` at its current
  // position (which advances). Every byte moved between files goes through
  // here. `progress` may be empty.
  virtual CopyStatus Copy(const File& in, std::uint64_t inOffset, const File& out,
                          std::uint64_t length, const CopyProgress& progress) = 0;

  // Flushes an open file to stable storage.
  virtual bool Sync(const File& file) = 0;
  // Flushes the folder's entries (after a rename) to stable storage.
  virtual bool SyncFolder(const std::string& folder) = 0;
  // Gives an open file the permission bits `permissions`, less those the
  // user's file-creation mask withholds.
  virtual bool SetPermissions(const File& file, std::uint32_t permissions) = 0;

  // Puts the file `from` in the place of `to` in one step, replacing the
  // entry there (a link is replaced, not followed). Same folder only.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;

  // Gives the entry `name` (a link itself, not its target) a second, hidden
  // name beside it, as CreateTemporary names them, so that it can be put
  // back after `name` was replaced. False where the file system can't.
  virtual bool KeepAside(const std::string& name, std::string& asideName) = 0;

  // Deletes the file `name` (a link itself, not its target); false when there
  // is none, it is a folder, or it can't be deleted.
  virtual bool Delete(const std::string& name) = 0;
  // Deletes the file `name` unless some process holds it open exclusively.
  virtual bool DeleteIfUnheld(const std::string& name) = 0;

  // True when an entry of any kind (file, folder, link) has this exact name.
  virtual bool Exists(const std::string& name) = 0;
  // The names of a folder's entries, without "." and "..".
  virtual bool ListFolder(const std::string& folder, std::vector<std::string>& names) = 0;

  // A lock that at most one process holds at a time for `name`, kept while
  // the returned file is open. `name` is a hidden file the lock may create;
  // ReleaseLock removes it again. Fails at once when another holds it, with
  // `heldElsewhere` set; other failures (a read-only folder) leave it false.
  virtual File AcquireLock(const std::string& name, bool& heldElsewhere) = 0;
  virtual void ReleaseLock(File& lock, const std::string& name) = 0;

  // The system's reason for the last failed call, 0 when there is none.
  int LastError() const { return lastError_.load(); }
  // The reason's text in the user's language.
  virtual std::string ErrorText(int error) const = 0;

 protected:
  friend class File;
  virtual bool CloseHandle(NativeHandle handle) = 0;
  void SetLastError(int error) { lastError_.store(error); }

 private:
  std::atomic<int> lastError_{0};  // reads run in several threads
};

// The name a temporary of CreateTemporary stands in for: "NAME" for an entry
// ".NAME.kestrane-XXXXXX", empty for any other entry name.
std::string TemporaryTarget(const std::string& entryName);

inline File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    files_ = other.files_;
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

inline bool File::Close() {
  if (handle_ == kNoHandle) return true;
  return files_->CloseHandle(std::exchange(handle_, kNoHandle));
}

}  // namespace kestrane
