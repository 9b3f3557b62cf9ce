// The file services on Windows, on the Win32 kernel calls: CreateFileA with
// share mode 0 for exclusive opens, ReadFile/WriteFile through a buffer,
// MoveFileExA to put a file in place, FindFirstFileA to look names up.
// Names are bytes of the ANSI code page; both '\' and '/' separate.
//
// Win32 has no calls relative to an open folder: a Folder holds a handle of
// the folder, shared for reading and writing but not for deleting, so that
// nobody can rename or delete it while the run holds it, and every name in it
// is given to the system as the folder's path, a separator and the name.
//
// A call that fails leaves its File or Folder argument closed.
//
// Windows.h stays out of this header: the handle is kept in NativeHandle's
// bits, and the class adds nothing a caller would need Win32 types for.
// Tests derive from it to make a chosen call fail.
#pragma once

#include <cstdint>
#include <string>

#include "FileSystem.h"

namespace kestrane {

class Win32FileSystem : public FileSystem {
 public:
  static constexpr std::size_t kDefaultBufferSize = 1 << 20;

  std::error_code OpenFolder(const std::string& path, Folder& folder) override;
  std::error_code OpenRead(const Folder& in, const std::string& name, File& file,
                           FileInfo* info) override;
  using FileSystem::OpenRead;
  std::error_code CreateTemporary(const Folder& in, const std::string& target, File& file,
                                  std::string& tempName) override;
  // The volume's longest name in UTF-16 units, at most kNameRoom.
  std::size_t NameRoom(const Folder& in) override;
  std::error_code NameFits(const Folder& in, const std::string& name) override;
  std::error_code Stat(const File& file, FileInfo& info) override;
  std::error_code StatAt(const Folder& in, const std::string& name, FileInfo& info) override;
  std::error_code Lookup(const Folder& in, const std::string& name) override;
  std::error_code ListFolder(const Folder& folder, std::vector<std::string>& names) override;
  // Windows takes names case-blind on every file system it mounts.
  std::error_code NamesIgnoreCase(const Folder&, bool& ignoresCase) override {
    ignoresCase = true;
    return {};
  }
  std::error_code ReadAt(const File& file, std::uint64_t offset, void* buffer, std::size_t length,
                         std::size_t& got) override;
  std::error_code ReadNext(const File& file, void* buffer, std::size_t length,
                           std::size_t& got) override;
  std::error_code OpenStandardInput(File& file) override;
  std::error_code WriteAll(const File& file, const void* buffer, std::size_t length) override;
  std::error_code WriteAllAt(const File& file, std::uint64_t offset, const void* buffer,
                             std::size_t length) override;
  std::error_code KeepsHoles(const File& file, bool& keepsHoles) override;
  CopyResult Copy(const File& in, std::uint64_t inOffset, const File& out, std::uint64_t length,
                  const CopyProgress& progress, CopyTap* tap) override;
  using FileSystem::Copy;
  std::error_code Sync(const File& file) override;
  std::error_code SyncFolder(const Folder& folder) override;
  std::error_code SetPermissions(const File& file, std::uint32_t permissions) override;
  std::error_code SetModified(const File& file, std::int64_t modified) override;
  std::error_code Rename(const Folder& in, const std::string& from, const std::string& to) override;
  std::error_code KeepAside(const Folder& in, const std::string& name,
                            std::string& asideName) override;
  std::error_code MoveAside(const Folder& in, const std::string& name,
                            const std::string& asideName) override;
  std::error_code Delete(const Folder& in, const std::string& name) override;
  std::error_code DeleteIfUnheld(const Folder& in, const std::string& name) override;
  LockResult AcquireLock(const Folder& in, const std::string& name, File& lock) override;
  void ReleaseLock(const Folder& in, File& lock, const std::string& name) override;
  std::string ErrorText(int error) const override;
  using FileSystem::ErrorText;

  // Buffer of Copy.
  void SetBufferSize(std::size_t size) { bufferSize_ = size == 0 ? 1 : size; }
  std::size_t BufferSize() const { return bufferSize_; }
  std::size_t CopyChunk() const override { return bufferSize_; }

  // The path the system is given for `name` in `folder`: the folder's path,
  // a backslash unless the path ends in a separator, and the name. A folder
  // opened as "" is the current one, and its names are given bare; one
  // opened as a drive ("C:") is that drive's root, as the folder part of
  // "C:\NAME" is "C:".
  static std::string PathIn(const Folder& folder, const std::string& name);

 protected:
  std::error_code CloseHandle(NativeHandle handle) override;
  bool NameTaken(const std::error_code& error) const override;
  std::error_code NamesExhausted() const override;
  std::error_code NameTooLong() const override;

  // One CreateFileA, with its access, share mode, disposition and flags:
  // every open and create of the class goes through here.
  virtual std::error_code OpenPath(const std::string& path, std::uint32_t access,
                                   std::uint32_t share, std::uint32_t disposition,
                                   std::uint32_t flags, NativeHandle& handle);
  // Reads at `offset` until `length` bytes or the end of the file.
  std::error_code ReadAtOffset(NativeHandle handle, std::uint64_t offset, char* buffer,
                               std::size_t length, std::size_t& got);
  // Whether the folder itself can be written: it opens with the right to add
  // a file (a read-only medium, or rights that withhold it, refuse that).
  bool FolderTakesFiles(const Folder& folder);

 private:
  std::size_t bufferSize_ = kDefaultBufferSize;
};

}  // namespace kestrane
