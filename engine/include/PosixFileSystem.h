// The file services on Linux: descriptors, every name opened relative to the
// descriptor of its folder (openat and friends), flock for exclusive opens,
// copy_file_range where the kernel can copy, and a read/write buffer where
// it can't. Tests derive from it to make a chosen call fail.
//
// A call that fails leaves its File or Folder argument closed. Names are
// entry names in the folder given; a name holding '/' is walked from there.
#pragma once

#include <sys/types.h>

#include "FileSystem.h"

namespace kestrane {

class PosixFileSystem : public FileSystem {
 public:
  static constexpr std::size_t kDefaultBufferSize = 1 << 20;

  PosixFileSystem();

  std::error_code OpenFolder(const std::string& path, Folder& folder) override;
  std::error_code OpenRead(const Folder& in, const std::string& name, File& file,
                           FileInfo* info) override;
  using FileSystem::OpenRead;
  std::error_code CreateTemporary(const Folder& in, const std::string& target, File& file,
                                  std::string& tempName) override;
  // The folder's NAME_MAX, at most kNameRoom.
  std::size_t NameRoom(const Folder& in) override;
  std::error_code NameFits(const Folder& in, const std::string& name) override;
  std::error_code Stat(const File& file, FileInfo& info) override;
  std::error_code StatAt(const Folder& in, const std::string& name, FileInfo& info) override;
  std::error_code Lookup(const Folder& in, const std::string& name) override;
  std::error_code ListFolder(const Folder& folder, std::vector<std::string>& names) override;
  std::error_code NamesIgnoreCase(const Folder& folder, bool& ignoresCase) override;
  std::error_code ReadAt(const File& file, std::uint64_t offset, void* buffer, std::size_t length,
                         std::size_t& got) override;
  std::error_code ReadMapped(const File& file, std::uint64_t offset, std::uint64_t length,
                             const MappedUse& use, bool& mapped) override;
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

  // Buffer of the read/write path, used where the kernel can't copy.
  void SetBufferSize(std::size_t size) { bufferSize_ = size == 0 ? 1 : size; }
  std::size_t BufferSize() const { return bufferSize_; }
  std::size_t CopyChunk() const override { return bufferSize_; }
  // Skips the kernel copy and always moves bytes through the buffer.
  void SetKernelCopy(bool enabled) { kernelCopy_ = enabled; }

 protected:
  std::error_code CloseHandle(NativeHandle handle) override;
  bool NameTaken(const std::error_code& error) const override;
  std::error_code NamesExhausted() const override;
  std::error_code NameTooLong() const override;

  // The read/write path of Copy, also taken after the kernel copy gives up.
  CopyResult CopyThroughBuffer(const File& in, std::uint64_t inOffset, const File& out,
                               std::uint64_t length, std::uint64_t doneBefore,
                               const CopyProgress& progress);
  // One write(2): WriteAll and the read/write path of Copy write through
  // here, and go on after a write that took only part of the bytes.
  virtual ssize_t WriteSome(int fd, const void* buffer, std::size_t length);
  // One close(2), from CloseHandle: 0, or -1 with errno set.
  virtual int CloseDescriptor(int fd);

 private:
  std::size_t bufferSize_ = kDefaultBufferSize;
  bool kernelCopy_ = true;
  mode_t umask_ = 022;
};

}  // namespace kestrane
