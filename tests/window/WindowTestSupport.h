// Files for the window logic's tests: a scratch folder and the platform's
// own file services, on Linux and on Windows alike.
#pragma once

#include <filesystem>
#include <string>

#ifdef _WIN32
#include "Win32FileSystem.h"
#else
#include "PosixFileSystem.h"
#endif

namespace kestrane::test {

#ifdef _WIN32
using PlatformFileSystem = Win32FileSystem;
#else
using PlatformFileSystem = PosixFileSystem;
#endif

// A fresh empty folder, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // `name` in the folder, as a path the engine takes.
  std::string Path(const std::string& name) const;
  void Write(const std::string& name, const std::string& bytes) const;
  // The file's bytes; empty when it can't be read.
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // How many entries the folder holds.
  int Count() const;

 private:
  std::filesystem::path path_;
};

}  // namespace kestrane::test
