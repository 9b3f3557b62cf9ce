// The file services the piece-set engine runs on: open with an access and a
// disposition, size, whole reads and writes, the one routine that moves bytes
// from file to file, close, delete by name and the existence probe.
//
// PosixFileSystem gives these effects on Linux. Tests derive from it to make
// a chosen call fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kestrane {

using FileHandle = int;
inline constexpr FileHandle kInvalidHandle = -1;

enum class FileAccess { Read, Write };
enum class FileDisposition { OpenExisting, CreateAlways };

// What went wrong in a transfer: the side that failed decides the message.
enum class CopyStatus { Ok, ReadFailed, WriteFailed, NoMemory };

// Called after every chunk a copy moves, with the bytes moved so far by that copy.
using CopyProgress = std::function<void(std::uint64_t done)>;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens `name` for reading or writing. Opening never shares: while one
  // handle holds a file, a second exclusive open of it fails. CreateAlways
  // creates the file or empties an existing one. A folder can't be opened.
  // Returns kInvalidHandle on failure.
  virtual FileHandle Open(const std::string& name, FileAccess access,
                          FileDisposition disposition) = 0;

  // Size in bytes of an open file; false when it can't be read.
  virtual bool Size(FileHandle file, std::uint64_t& size) = 0;

  // Reads exactly `length` bytes from the current position; false on an error
  // or when the file ends early.
  virtual bool ReadAll(FileHandle file, void* buffer, std::size_t length) = 0;

  // Writes exactly `length` bytes at the current position, looping over short
  // writes; false when they can't all be written.
  virtual bool WriteAll(FileHandle file, const void* buffer, std::size_t length) = 0;

  // Moves `length` bytes from `in` at `inOffset` to `out` at its current
  // position (which advances). Every byte moved between files goes through
  // here. `progress` may be empty.
  virtual CopyStatus Copy(FileHandle in, std::uint64_t inOffset, FileHandle out,
                          std::uint64_t length, const CopyProgress& progress) = 0;

  // Flushes an open file to stable storage.
  virtual bool Sync(FileHandle file) = 0;

  // Cuts an open file back to `size` bytes and moves its position there.
  virtual bool Truncate(FileHandle file, std::uint64_t size) = 0;

  // Closes a handle; false when the system reports that data written through
  // it did not reach the file.
  virtual bool Close(FileHandle file) = 0;

  // Deletes the file `name`; false when there is none or it can't be deleted.
  virtual bool Delete(const std::string& name) = 0;

  // True when an entry of any kind (file, folder, link) has this exact name.
  virtual bool Exists(const std::string& name) = 0;

  // Size of the file `name` without opening it; false when it can't be read.
  virtual bool SizeOf(const std::string& name, std::uint64_t& size) = 0;
};

class PosixFileSystem : public FileSystem {
 public:
  static constexpr std::size_t kDefaultBufferSize = 128 << 10;

  FileHandle Open(const std::string& name, FileAccess access, FileDisposition disposition) override;
  bool Size(FileHandle file, std::uint64_t& size) override;
  bool ReadAll(FileHandle file, void* buffer, std::size_t length) override;
  bool WriteAll(FileHandle file, const void* buffer, std::size_t length) override;
  CopyStatus Copy(FileHandle in, std::uint64_t inOffset, FileHandle out, std::uint64_t length,
                  const CopyProgress& progress) override;
  bool Sync(FileHandle file) override;
  bool Truncate(FileHandle file, std::uint64_t size) override;
  bool Close(FileHandle file) override;
  bool Delete(const std::string& name) override;
  bool Exists(const std::string& name) override;
  bool SizeOf(const std::string& name, std::uint64_t& size) override;

  // Buffer of the read/write path, used where the kernel can't copy.
  void SetBufferSize(std::size_t size) { bufferSize_ = size == 0 ? 1 : size; }
  std::size_t BufferSize() const { return bufferSize_; }
  // Skips the kernel copy and always moves bytes through the buffer.
  void SetKernelCopy(bool enabled) { kernelCopy_ = enabled; }

 protected:
  // The read/write path of Copy, also taken after the kernel copy gives up.
  CopyStatus CopyThroughBuffer(FileHandle in, std::uint64_t inOffset, FileHandle out,
                               std::uint64_t length, std::uint64_t doneBefore,
                               const CopyProgress& progress);

 private:
  std::size_t bufferSize_ = kDefaultBufferSize;
  bool kernelCopy_ = true;
};

}  // namespace kestrane
