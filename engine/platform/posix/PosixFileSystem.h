// The file services on Linux: descriptors, flock for exclusive opens,
// copy_file_range where the kernel can copy, and a read/write buffer where
// it can't. Tests derive from it to make a chosen call fail.
#pragma once

#include <sys/types.h>

#include <functional>

#include "FileSystem.h"

namespace kestrane {

class PosixFileSystem : public FileSystem {
 public:
  static constexpr std::size_t kDefaultBufferSize = 128 << 10;

  PosixFileSystem();

  File OpenRead(const std::string& name) override;
  File CreateTemporary(const std::string& target, std::string& tempName) override;
  File Duplicate(const File& file) override;
  bool Stat(const File& file, FileInfo& info) override;
  bool StatPath(const std::string& name, FileInfo& info) override;
  bool ReadAt(const File& file, std::uint64_t offset, void* buffer, std::size_t length,
              std::size_t& got) override;
  bool WriteAll(const File& file, const void* buffer, std::size_t length) override;
  CopyStatus Copy(const File& in, std::uint64_t inOffset, const File& out, std::uint64_t length,
                  const CopyProgress& progress) override;
  bool Sync(const File& file) override;
  bool SyncFolder(const std::string& folder) override;
  bool SetPermissions(const File& file, std::uint32_t permissions) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool KeepAside(const std::string& name, std::string& asideName) override;
  bool Delete(const std::string& name) override;
  bool DeleteIfUnheld(const std::string& name) override;
  bool Exists(const std::string& name) override;
  bool ListFolder(const std::string& folder, std::vector<std::string>& names) override;
  File AcquireLock(const std::string& name, bool& heldElsewhere) override;
  void ReleaseLock(File& lock, const std::string& name) override;
  std::string ErrorText(int error) const override;

  // Buffer of the read/write path, used where the kernel can't copy.
  void SetBufferSize(std::size_t size) { bufferSize_ = size == 0 ? 1 : size; }
  std::size_t BufferSize() const { return bufferSize_; }
  // Skips the kernel copy and always moves bytes through the buffer.
  void SetKernelCopy(bool enabled) { kernelCopy_ = enabled; }

 protected:
  bool CloseHandle(NativeHandle handle) override;
  // The read/write path of Copy, also taken after the kernel copy gives up.
  CopyStatus CopyThroughBuffer(const File& in, std::uint64_t inOffset, const File& out,
                               std::uint64_t length, std::uint64_t doneBefore,
                               const CopyProgress& progress);
  // ".NAME.kestrane-" in the folder of `target`.
  static std::string TemporaryPrefix(const std::string& target);
  // Tries fresh names ".NAME.kestrane-XXXXXX" beside `target` until `claim`
  // takes one (false with errno EEXIST: taken, try another); the name goes
  // into `name`.
  bool ClaimHiddenName(const std::string& target,
                       const std::function<bool(const std::string&)>& claim, std::string& name);
  // Records errno as the last error and returns false.
  bool Failed();

 private:
  std::size_t bufferSize_ = kDefaultBufferSize;
  bool kernelCopy_ = true;
  mode_t umask_ = 022;
};

}  // namespace kestrane
