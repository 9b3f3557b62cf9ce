#include "TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kestrane::test {
namespace {

std::string LastComponent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Shown& message) {
  static constexpr const char* kKinds[] = {"Error", "Warning", "Question", "Notice"};
  return out << kKinds[static_cast<int>(message.kind)] << " \"" << message.text << '"';
}

Answer RecordingMessages::Show(const Message& message) {
  shown.push_back({message.kind, message.text});
  full.push_back(message);
  if (message.kind != MessageKind::Question) return Answer::Ok;
  if (answers.empty()) return Answer::Yes;
  Answer a = answers.front();
  answers.pop_front();
  return a;
}

std::string FaultyFileSystem::NameOf(const File& file) const {
  auto at = names_.find(file.Handle());
  return at == names_.end() ? std::string() : at->second;
}

File FaultyFileSystem::OpenRead(const std::string& name) {
  if (!failOpen.empty() && LastComponent(name) == failOpen) {
    SetLastError(failError);
    return {};
  }
  File file = PosixFileSystem::OpenRead(name);
  if (file) names_[file.Handle()] = LastComponent(name);
  return file;
}

File FaultyFileSystem::CreateTemporary(const std::string& target, std::string& tempName) {
  if (!failOpen.empty() && LastComponent(target) == failOpen) {
    SetLastError(failError);
    return {};
  }
  File file = PosixFileSystem::CreateTemporary(target, tempName);
  if (file) names_[file.Handle()] = LastComponent(target);
  return file;
}

bool FaultyFileSystem::WriteAll(const File& file, const void* buffer, std::size_t length) {
  if (!failWrite.empty() && NameOf(file) == failWrite) {
    SetLastError(failError);
    return false;
  }
  return PosixFileSystem::WriteAll(file, buffer, length);
}

CopyStatus FaultyFileSystem::Copy(const File& in, std::uint64_t inOffset, const File& out,
                                  std::uint64_t length, const CopyProgress& progress) {
  const bool failsOut = !failWrite.empty() && NameOf(out) == failWrite;
  const bool failsIn = !failRead.empty() && NameOf(in) == failRead;
  if (!failsOut && !failsIn) return PosixFileSystem::Copy(in, inOffset, out, length, progress);
  std::uint64_t part = std::min(length, bytesBeforeFailure);
  CopyStatus status = PosixFileSystem::Copy(in, inOffset, out, part, progress);
  if (status != CopyStatus::Ok) return status;
  SetLastError(failError);
  return failsOut ? CopyStatus::WriteFailed : CopyStatus::ReadFailed;
}

bool FaultyFileSystem::Sync(const File& file) {
  log.push_back("sync " + NameOf(file));
  return PosixFileSystem::Sync(file);
}

bool FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  if (!failRename.empty() && LastComponent(to) == failRename) {
    SetLastError(failError);
    return false;
  }
  return PosixFileSystem::Rename(from, to);
}

bool FaultyFileSystem::CloseHandle(NativeHandle handle) {
  const std::string name = names_[handle];
  names_.erase(handle);
  bool closed = PosixFileSystem::CloseHandle(handle);
  if (!failClose.empty() && name == failClose) {
    SetLastError(failError);
    return false;
  }
  return closed;
}

File FaultyFileSystem::AcquireLock(const std::string& name, bool& heldElsewhere) {
  if (readOnlyLocks) {
    heldElsewhere = false;
    SetLastError(EROFS);
    return {};
  }
  return PosixFileSystem::AcquireLock(name, heldElsewhere);
}

bool FaultyFileSystem::Delete(const std::string& name) {
  log.push_back("delete " + LastComponent(name));
  return PosixFileSystem::Delete(name);
}

ScratchDir::ScratchDir() : ScratchDir(std::filesystem::temp_directory_path().string()) {}

ScratchDir::ScratchDir(const std::string& parent) {
  std::string pattern = parent;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += "kestrane-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern);
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Tests take rights away from folders; give them back to clean up.
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::List() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool MakeSet(const std::string& path, const std::string& bytes, int count) {
  WriteFile(path, bytes);
  PosixFileSystem files;
  RecordingMessages messages;
  PieceSetEngine engine(files, messages);
  SplitRequest split;
  split.source = path;
  split.count = count;
  if (engine.Split(split) == 1) return true;
  ADD_FAILURE() << "could not split " << path << ": " << ::testing::PrintToString(messages.shown);
  return false;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

}  // namespace kestrane::test
