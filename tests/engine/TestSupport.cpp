/*
 * Gives tests a scratch folder, scripted answers to messages, and a file system whose faults they
 * can place by file name. Open is the one call here that has both the name and the handle, so it
 * stores the last path component under the handle; later calls that get just a handle look the
 * name up, and Close drops it. A fault applies where a name set by the test equals the stored one.
 * Calls without a fault go on to PosixFileSystem and touch real files, and Sync and Delete share
 * one log, so their relative order can be checked.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kestrane::testing {
namespace {

std::string LastComponent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Shown& message) {
  // Indexed by the enumerator's value, so the order here has to follow the declaration of
  // MessageKind.
  static constexpr const char* kKinds[] = {"Error", "Warning", "Question", "Notice"};
  return out << kKinds[static_cast<int>(message.kind)] << " \"" << message.text << '"';
}

Answer RecordingMessages::Show(MessageKind kind, const std::string& text) {
  shown.push_back({kind, text});
  // Only a question takes an answer from the queue; other kinds leave it untouched for the next
  // question.
  if (kind != MessageKind::Question) return Answer::Ok;
  if (answers.empty()) return Answer::Yes;
  Answer a = answers.front();
  answers.pop_front();
  return a;
}

FileHandle FaultyFileSystem::Open(const std::string& name, FileAccess access,
                                  FileDisposition disposition) {
  if (!failOpen.empty() && LastComponent(name) == failOpen) return kInvalidHandle;
  FileHandle h = PosixFileSystem::Open(name, access, disposition);
  if (h != kInvalidHandle) names_[h] = LastComponent(name);
  return h;
}

bool FaultyFileSystem::WriteAll(FileHandle file, const void* buffer, std::size_t length) {
  // The empty check matters because names_[file] yields an empty name for an unknown handle, which
  // would equal an unset failWrite.
  if (!failWrite.empty() && names_[file] == failWrite) return false;
  return PosixFileSystem::WriteAll(file, buffer, length);
}

CopyStatus FaultyFileSystem::Copy(FileHandle in, std::uint64_t inOffset, FileHandle out,
                                  std::uint64_t length, const CopyProgress& progress) {
  const bool failsOut = !failWrite.empty() && names_[out] == failWrite;
  const bool failsIn = !failRead.empty() && names_[in] == failRead;
  if (!failsOut && !failsIn) return PosixFileSystem::Copy(in, inOffset, out, length, progress);
  // With length 100 and bytesBeforeFailure 30, 30 bytes really arrive before the failure is
  // reported; with length 10 all 10 arrive and the copy still fails.
  std::uint64_t part = std::min(length, bytesBeforeFailure);
  CopyStatus status = PosixFileSystem::Copy(in, inOffset, out, part, progress);
  if (status != CopyStatus::Ok) return status;
  return failsOut ? CopyStatus::WriteFailed : CopyStatus::ReadFailed;
}

bool FaultyFileSystem::Sync(FileHandle file) {
  log.push_back("sync " + names_[file]);
  return PosixFileSystem::Sync(file);
}

bool FaultyFileSystem::Close(FileHandle file) {
  // Copied before the erase, since the name is needed after the real close. The handle is closed
  // even when a failure is to be reported, so a simulated fault leaks nothing.
  const std::string name = names_[file];
  names_.erase(file);
  bool closed = PosixFileSystem::Close(file);
  if (!failClose.empty() && name == failClose) return false;
  return closed;
}

bool FaultyFileSystem::Delete(const std::string& name) {
  log.push_back("delete " + LastComponent(name));
  return PosixFileSystem::Delete(name);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrane-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives the owner full access again, in case a test took it away; without it the removal could
  // fail. The error code overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no specified order.
  std::sort(names.begin(), names.end());
  return names;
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

}  // namespace kestrane::testing
