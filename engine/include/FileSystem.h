// The file services the piece-set engine runs on. The engine names no system
// call itself: everything it does to files goes through this interface, which
// each platform implements once (posix/ and win32/).
//
// Every call returns its own outcome: an empty std::error_code on success,
// otherwise the system's reason for that very call (errno on Linux,
// GetLastError() on Windows, both in std::system_category()). Nothing is kept
// between calls, so a reason can't be overwritten by a later call or by
// another thread.
//
// Names are relative to an open Folder: a folder opened once and held for
// the run, so that a folder renamed or replaced by a link part-way through
// can't send a later create, rename or delete elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrane {

class FileSystem;

// A platform's handle of an open file or folder (a descriptor, or a HANDLE's bits).
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// The most bytes of an entry name on FAT, exFAT and NTFS (in UTF-16 units,
// of which a name has never more than bytes) and on most Linux file
// systems.
inline constexpr std::size_t kNameRoom = 255;

// An open file or folder, owned: it closes on destruction. A file that was
// written is closed with Close(), whose result says whether its data reached
// the file.
class Handle {
 public:
  Handle() = default;
  Handle(FileSystem& files, NativeHandle handle) : files_(&files), handle_(handle) {}
  ~Handle() { Close(); }
  Handle(Handle&& other) noexcept
      : files_(other.files_), handle_(std::exchange(other.handle_, kNoHandle)) {}
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool IsOpen() const { return handle_ != kNoHandle; }
  explicit operator bool() const { return IsOpen(); }
  NativeHandle Native() const { return handle_; }

  // Closes once; later calls succeed. An error when the system reports that
  // data written through the handle did not reach the file.
  std::error_code Close();

 private:
  FileSystem* files_ = nullptr;
  NativeHandle handle_ = kNoHandle;
};

class File : public Handle {
 public:
  using Handle::Handle;
};

// An open folder. Path() is the path it was opened by, for messages (and, on
// Windows, to name the entries in it; the handle then keeps the folder from
// being renamed or deleted while it is open).
class Folder : public Handle {
 public:
  Folder() = default;
  Folder(FileSystem& files, NativeHandle handle, std::string path)
      : Handle(files, handle), path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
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
  // When the file's bytes last changed, in nanoseconds since 1970-01-01 UTC;
  // empty where the system keeps no such time (a pipe, a device).
  std::optional<std::int64_t> modified;
};

// What went wrong in a transfer: the side that failed decides the message.
enum class CopyStatus { Ok, ReadFailed, WriteFailed, NoMemory, Cancelled };
struct CopyResult {
  CopyStatus status = CopyStatus::Ok;
  std::error_code error;  // the reason of a failed read or write
};

// Called after every chunk a copy moves, with the bytes moved so far by that
// copy; returning false stops the copy with Cancelled.
using CopyProgress = std::function<bool(std::uint64_t done)>;

// Lends a copy its buffers and sees each chunk between its read and its
// write, so that whoever taps the copy sees exactly the bytes written. A copy
// through a tap reads every byte into one of its buffers.
class CopyTap {
 public:
  virtual ~CopyTap() = default;
  // A buffer for the next chunk and its size, waiting while none is free;
  // null when there is no memory for one.
  virtual unsigned char* Borrow(std::size_t& size) = 0;
  // `length` bytes were read into `buffer`, and are about to be written.
  virtual void Read(unsigned char* buffer, std::size_t length) = 0;
};

// How a set's lock went.
enum class LockState {
  Held,            // this run holds it
  Busy,            // another run holds it
  FolderReadOnly,  // nobody can write the folder (a CD, a folder without write permission)
  Failed,          // anything else: something of the user's at the name, no memory …
};
struct LockResult {
  LockState state = LockState::Failed;
  std::error_code error;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens a folder by its path (links followed: the path is the user's);
  // "" is the current folder.
  virtual std::error_code OpenFolder(const std::string& path, Folder& folder) = 0;

  // Opens an existing regular file for reading, without sharing: while one
  // open holds a file, another exclusive open of it fails. Never blocks:
  // anything but a regular file (a folder, FIFO, device or socket) fails at
  // once. A link at the name is followed. With `info`, what the open found
  // goes there.
  virtual std::error_code OpenRead(const Folder& in, const std::string& name, File& file,
                                   FileInfo* info) = 0;
  std::error_code OpenRead(const Folder& in, const std::string& name, File& file) {
    return OpenRead(in, name, file, nullptr);
  }

  // Creates a new, empty, hidden file beside `target`, named after it
  // (".TARGET.kestrane-XXXXXX", shortened as HiddenName shortens it to fit
  // NameRoom(in)), readable and writable by its owner only, held
  // exclusively until closed. Never opens an existing entry, so no link or
  // file already there is written through. Its name goes into `tempName`.
  // A target whose own name doesn't fit the folder (NameFits) gets none.
  virtual std::error_code CreateTemporary(const Folder& in, const std::string& target, File& file,
                                          std::string& tempName) = 0;

  // The most bytes a hidden name of ours in `in` may have: kNameRoom, or
  // fewer where the folder's file system takes only shorter names.
  virtual std::size_t NameRoom(const Folder& in) {
    (void)in;
    return kNameRoom;
  }
  // Whether `name` can be an entry of `in` for its length: empty when it
  // can, a "file name too long" reason when the folder's file system takes
  // no name that long. Nothing is created.
  virtual std::error_code NameFits(const Folder& in, const std::string& name) {
    (void)in, (void)name;
    return {};
  }

  virtual std::error_code Stat(const File& file, FileInfo& info) = 0;
  // Of the entry a name leads to, a link at the name followed.
  virtual std::error_code StatAt(const Folder& in, const std::string& name, FileInfo& info) = 0;
  // Whether an entry of any kind (file, folder, link) has this exact name:
  // empty when one has, the reason when none has.
  virtual std::error_code Lookup(const Folder& in, const std::string& name) = 0;
  bool Exists(const Folder& in, const std::string& name) { return !Lookup(in, name); }
  // The names of the folder's entries, without "." and "..".
  virtual std::error_code ListFolder(const Folder& folder, std::vector<std::string>& names) = 0;
  // Whether the folder's file system takes names that differ only in the
  // case of ASCII letters for the same entry (FAT, exFAT, NTFS as Windows
  // uses it). Such a file system may give one file different identities
  // under its different names, so two names are then the same file when
  // they are equal but for case.
  virtual std::error_code NamesIgnoreCase(const Folder& folder, bool& ignoresCase) = 0;

  // Reads up to `length` bytes at `offset` (fewer only at the end of the
  // file) into `buffer`; `got` says how many. Safe to call from several
  // threads at once.
  virtual std::error_code ReadAt(const File& file, std::uint64_t offset, void* buffer,
                                 std::size_t length, std::size_t& got) = 0;
  // Hands the `length` bytes of `file` from `offset` to `use` in order, in
  // runs that stay valid only during each call, straight from the file
  // system's cache where it can map them: nothing is copied. `mapped` is
  // false when the file can't be mapped here; then `use` was never called,
  // and the bytes are to be read with ReadAt. A file that ends before
  // `length` (or shrinks while it is handed out) gives an I/O error. Safe
  // to call from several threads at once; each call's mappings come and go
  // with it.
  using MappedUse = std::function<void(const unsigned char* bytes, std::size_t length)>;
  virtual std::error_code ReadMapped(const File& file, std::uint64_t offset, std::uint64_t length,
                                     const MappedUse& use, bool& mapped) {
    (void)file, (void)offset, (void)length, (void)use;
    mapped = false;
    return {};
  }
  // Reads up to `length` bytes at the current position, which advances,
  // waiting for them on a pipe; fewer only at the end (0: the end).
  virtual std::error_code ReadNext(const File& file, void* buffer, std::size_t length,
                                   std::size_t& got) = 0;
  // The program's standard input as a File of its own: closing it leaves
  // standard input open.
  virtual std::error_code OpenStandardInput(File& file) = 0;
  // Writes exactly `length` bytes at the current position.
  virtual std::error_code WriteAll(const File& file, const void* buffer, std::size_t length) = 0;
  // Writes exactly `length` bytes at `offset`, which may lie past the end;
  // the position of `file` is left as it was. Safe to call from several
  // threads at once.
  virtual std::error_code WriteAllAt(const File& file, std::uint64_t offset, const void* buffer,
                                     std::size_t length) = 0;
  // Whether a write past the end of `file` leaves a hole before it, as
  // ext4, XFS, Btrfs or tmpfs do, rather than first filling the gap with
  // zeros, as FAT, exFAT and NTFS do: only where it leaves a hole is a file
  // cheap to write out of order.
  virtual std::error_code KeepsHoles(const File& file, bool& keepsHoles) = 0;

  // Moves `length` bytes from `in` at `inOffset` to `out` at its current
  // position (which advances). Every byte moved between files goes through
  // here. `progress` may be empty; with a `tap`, every chunk goes through
  // one of its buffers. Copies into files of their own may run on several
  // threads at once.
  virtual CopyResult Copy(const File& in, std::uint64_t inOffset, const File& out,
                          std::uint64_t length, const CopyProgress& progress, CopyTap* tap) = 0;
  CopyResult Copy(const File& in, std::uint64_t inOffset, const File& out, std::uint64_t length,
                  const CopyProgress& progress) {
    return Copy(in, inOffset, out, length, progress, nullptr);
  }
  // The most bytes a copy moves at a time.
  virtual std::size_t CopyChunk() const = 0;

  // Flushes an open file to stable storage.
  virtual std::error_code Sync(const File& file) = 0;
  // Flushes the folder's entries (after a rename) to stable storage.
  virtual std::error_code SyncFolder(const Folder& folder) = 0;
  // Gives an open file the permission bits `permissions`, less those the
  // user's file-creation mask withholds.
  virtual std::error_code SetPermissions(const File& file, std::uint32_t permissions) = 0;
  // Sets when `file`'s bytes last changed (see FileInfo::modified), to the
  // precision the file system keeps (two seconds on FAT). A later write
  // changes it again.
  virtual std::error_code SetModified(const File& file, std::int64_t modified) = 0;

  // Puts the entry `from` in the place of `to` in one step, replacing the
  // entry there (a link is replaced, not followed).
  virtual std::error_code Rename(const Folder& in, const std::string& from,
                                 const std::string& to) = 0;

  // Gives the entry `name` (a link itself, not its target) a second, hidden
  // name beside it, as CreateTemporary names them, so that it can be put
  // back after `name` was replaced. An error where the file system can't.
  virtual std::error_code KeepAside(const Folder& in, const std::string& name,
                                    std::string& asideName) = 0;

  // Moves the entry `name` (a link itself, not its target) to the hidden
  // name `asideName` beside it (one of FreshHiddenName's), for file systems
  // that can't give it a second name; `name` is then free. Never replaces
  // an entry at `asideName`.
  virtual std::error_code MoveAside(const Folder& in, const std::string& name,
                                    const std::string& asideName) = 0;
  // A hidden name for `target` in `in` as CreateTemporary names them, not
  // yet taken, most likely.
  std::string FreshHiddenName(const Folder& in, const std::string& target);
  // The same for a folder of any file system that takes names of kNameRoom
  // bytes.
  std::string FreshHiddenName(const std::string& target);

  // Deletes the file `name` (a link itself, not its target); an error when
  // there is none, it is a folder, or it can't be deleted.
  virtual std::error_code Delete(const Folder& in, const std::string& name) = 0;
  // Deletes the file `name` unless some process holds it open exclusively.
  virtual std::error_code DeleteIfUnheld(const Folder& in, const std::string& name) = 0;

  // A lock that at most one process holds at a time for `name`, kept while
  // `lock` is open. `name` is a hidden file the lock may create;
  // ReleaseLock removes it again.
  virtual LockResult AcquireLock(const Folder& in, const std::string& name, File& lock) = 0;
  virtual void ReleaseLock(const Folder& in, File& lock, const std::string& name) = 0;

  // A reason's text in the user's language.
  virtual std::string ErrorText(int error) const = 0;
  std::string ErrorText(const std::error_code& error) const { return ErrorText(error.value()); }

 protected:
  friend class Handle;
  virtual std::error_code CloseHandle(NativeHandle handle) = 0;

  // Tries fresh hidden names for `target` (".TARGET.kestrane-XXXXXX", with
  // HiddenSuffix() as the X, at most `room` bytes: see HiddenName) until
  // `create` makes an entry of one; a name `create` finds taken (NameTaken)
  // is tried again with another suffix. The name made goes into `name`.
  std::error_code ClaimHiddenName(const std::string& target, std::size_t room,
                                  const std::function<std::error_code(const std::string&)>& create,
                                  std::string& name);
  // Six random letters and digits.
  virtual std::string HiddenSuffix();
  // Copy through a tap's buffers, by ReadAt and WriteAll, in chunks of at
  // most `chunk` bytes. A read of none at all before `length` is a failed
  // read with `ended` as its reason: the source changed under the copy.
  CopyResult CopyThroughTap(const File& in, std::uint64_t inOffset, const File& out,
                            std::uint64_t length, std::size_t chunk, const CopyProgress& progress,
                            CopyTap& tap, const std::error_code& ended);
  // True for the reason a create gives when an entry already has the name.
  virtual bool NameTaken(const std::error_code& error) const = 0;
  // The reason for a name that stays taken whatever suffix is tried.
  virtual std::error_code NamesExhausted() const = 0;
  // The reason for a name too long for its folder.
  virtual std::error_code NameTooLong() const {
    return std::make_error_code(std::errc::filename_too_long);
  }
};

// The name a hidden name of ClaimHiddenName stands in for: "NAME" for an entry
// ".NAME.kestrane-XXXXXX", empty for any other entry name. Of a name that
// was shortened to fit, the shortened form: IsTemporaryOf tells whose it is.
std::string TemporaryTarget(const std::string& entryName);

// Whether the entry `entryName` is a hidden name of ClaimHiddenName's
// (CreateTemporary's, KeepAside's, FreshHiddenName's) for `target`, in
// full or shortened.
bool IsTemporaryOf(const std::string& entryName, const std::string& target);
// Whether it is one for some name that begins with `prefix` and that
// `isTarget` takes. Of a shortened one, the names tried are `prefix` and
// an end of what was kept of the name's end.
bool IsTemporaryOf(const std::string& entryName, const std::string& prefix,
                   const std::function<bool(const std::string&)>& isTarget);

// The hidden name "." + `name` + `mark` (".NAME.kestrane.lock"), the same
// for the same arguments. Where it would be longer than `room` bytes, the
// middle of `name` gives way to "~" and eight hex digits of a checksum of
// the whole name, whole characters kept at both ends, so that it fits in
// `room` and in no more bytes than `name` has; empty where not even that
// fits.
std::string HiddenName(const std::string& name, const std::string& mark,
                       std::size_t room = kNameRoom);

// Where the character of a file name that starts at byte `at` ends: names
// are UTF-8 on Linux, bytes of the ANSI code page on Windows.
std::size_t NameCharacterEnd(const std::string& name, std::size_t at);
// Where the UTF-8 character that starts at byte `at` of `text` ends; a byte
// that starts no whole, well-formed character is one of its own.
std::size_t Utf8CharacterEnd(std::string_view text, std::size_t at);

// The reason of the calling thread's last failed system call (errno, or
// GetLastError() on Windows), for the file services.
std::error_code LastSystemError();

inline Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    Close();
    files_ = other.files_;
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

inline std::error_code Handle::Close() {
  if (handle_ == kNoHandle) return {};
  return files_->CloseHandle(std::exchange(handle_, kNoHandle));
}

}  // namespace kestrane
