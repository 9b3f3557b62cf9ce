// The file services on Windows, on the Win32 kernel calls: CreateFileA with
// share mode 0 for exclusive opens, ReadFile/WriteFile through a buffer,
// MoveFileExA to put a file in place, FindFirstFileA to look names up.
// Names are bytes of the ANSI code page; both '\' and '/' separate.
//
// Windows.h stays out of this header: the handle is kept in NativeHandle's
// bits, and the class adds nothing a caller would need Win32 types for.
// Tests derive from it to make a chosen call fail.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "FileSystem.h"

namespace kestrane {

class Win32FileSystem : public FileSystem {
 public:
  static constexpr std::size_t kDefaultBufferSize = 1 << 20;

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

  // Buffer of Copy.
  void SetBufferSize(std::size_t size) { bufferSize_ = size == 0 ? 1 : size; }
  std::size_t BufferSize() const { return bufferSize_; }

 protected:
  bool CloseHandle(NativeHandle handle) override;
  // Records GetLastError() as the last error and returns false.
  bool Failed();
  // Tries fresh names ".NAME.kestrane-XXXXXX" beside `target` until `claim`
  // takes one (false with ERROR_FILE_EXISTS: taken, try another).
  bool ClaimHiddenName(const std::string& target,
                       const std::function<bool(const std::string&)>& claim, std::string& name);
  // Reads at `offset` until `length` bytes or the end of the file.
  bool ReadAtOffset(NativeHandle handle, std::uint64_t offset, char* buffer, std::size_t length,
                    std::size_t& got);

 private:
  std::size_t bufferSize_ = kDefaultBufferSize;
};

// Where the last separator ('\' or '/') of an ANSI code page path stands;
// npos when there is none. Double-byte characters are stepped over whole, so
// a second byte with the backslash's code (as in 表 or ソ of code page 932)
// does not count.
std::size_t LastSeparator(std::string_view path);

}  // namespace kestrane
