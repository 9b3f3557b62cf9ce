/*
 * Gives engine tests a real file system that fails on demand, along with scripted message answers,
 * scratch folders and byte helpers. Calls go on to PosixFileSystem unless a setting makes them
 * fail, shorten a write, change a file midway or end the process. Faults are chosen by file name,
 * but many calls carry only a handle, so opening or creating a file records its name under its
 * descriptor and closing it removes the entry. Copies may run on several threads, so separate
 * mutexes guard the names, the one-time write failure, the pending change and the logs.
 */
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

// Gives "b" for "a/b", the whole string when there is no slash, and "" for a path that ends in
// one.
std::string LastComponent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Shown& message) {
  // Indexed by the value of MessageKind, so the order here must follow the enum, and a new kind
  // needs an entry or the lookup runs past the end.
  static constexpr const char* kKinds[] = {"Error", "Warning", "Question", "Notice"};
  return out << kKinds[static_cast<int>(message.kind)] << " \"" << message.text << '"';
}

// Only a question uses up a queued answer; other kinds get Ok and leave the queue alone. With the
// queue empty, a question is answered Yes.
Answer RecordingMessages::Show(const Message& message) {
  shown.push_back({message.kind, message.text});
  full.push_back(message);
  if (message.kind != MessageKind::Question) return Answer::Ok;
  if (answers.empty()) return Answer::Yes;
  Answer a = answers.front();
  answers.pop_front();
  return a;
}

// An unknown handle gives "". That is why callers check that a fault's name is set before
// comparing: an unset fault would otherwise match every unnamed file.
std::string FaultyFileSystem::NameOf(const File& file) const {
  std::lock_guard<std::mutex> hold(namesMutex_);
  auto at = names_.find(file.Native());
  return at == names_.end() ? std::string() : at->second;
}

void FaultyFileSystem::Name(const Handle& handle, const std::string& name) {
  std::lock_guard<std::mutex> hold(namesMutex_);
  names_[handle.Native()] = name;
}

std::error_code FaultyFileSystem::OpenRead(const Folder& in, const std::string& name, File& file,
                                           FileInfo* info) {
  // A temporary read back goes by the name of the file it will become.
  const std::string target = TemporaryTarget(LastComponent(name));
  const std::string known = target.empty() ? LastComponent(name) : target;
  if (!failOpen.empty() && known == failOpen) {
    // Resets the caller's handle, so that a File used before does not still look open after the
    // failure.
    file = File();
    return Injected();
  }
  const std::error_code error = PosixFileSystem::OpenRead(in, name, file, info);
  if (!error) Name(file, known);
  return error;
}

// The new file is recorded under its target's name, not its temporary one, so faults set for the
// final name strike while it is still being written.
std::error_code FaultyFileSystem::CreateTemporary(const Folder& in, const std::string& target,
                                                  File& file, std::string& tempName) {
  if (!failOpen.empty() && LastComponent(target) == failOpen) {
    file = File();
    return Injected();
  }
  const std::error_code error = PosixFileSystem::CreateTemporary(in, target, file, tempName);
  if (!error) Name(file, LastComponent(target));
  return error;
}

std::error_code FaultyFileSystem::ReadMapped(const File& file, std::uint64_t offset,
                                             std::uint64_t length, const MappedUse& use,
                                             bool& mapped) {
  const std::string name = NameOf(file);
  if ((!failRead.empty() && name == failRead) || (!failReadAt.empty() && name == failReadAt)) {
    // Declines the mapping without reporting an error; the injected failure itself is raised in
    // ReadAt.
    mapped = false;
    return {};
  }
  return PosixFileSystem::ReadMapped(file, offset, length, use, mapped);
}

std::error_code FaultyFileSystem::ReadAt(const File& file, std::uint64_t offset, void* buffer,
                                         std::size_t length, std::size_t& got) {
  const std::string name = NameOf(file);
  // A read past `bytesBeforeFailure` bytes of `failRead` fails, as a copy
  // out of it does.
  if (!failRead.empty() && name == failRead && offset + length > bytesBeforeFailure) {
    got = 0;
    if (offset >= bytesBeforeFailure) return Injected();
    return PosixFileSystem::ReadAt(file, offset, buffer,
                                   static_cast<std::size_t>(bytesBeforeFailure - offset), got);
  }
  if (!failReadAt.empty() && name == failReadAt) {
    got = 0;
    return Injected();
  }
  // A read at offset 0 never triggers the change, so the reader can have old bytes from the start
  // before the file changes under it.
  if (offset > 0 && !changeWhileRead.empty() && name == changeWhileRead) {
    std::function<void()> run;
    {
      std::lock_guard<std::mutex> hold(changeMutex_);
      // Taking the callback out under the lock makes it run once, even with several readers. It is
      // called after the lock is released, so it may itself read through this object without
      // deadlock.
      run = std::exchange(change, nullptr);
    }
    if (run) run();
  }
  return PosixFileSystem::ReadAt(file, offset, buffer, length, got);
}

std::error_code FaultyFileSystem::WriteAll(const File& file, const void* buffer,
                                           std::size_t length) {
  if (WriteFails(NameOf(file), true)) {
    return Injected();
  }
  return PosixFileSystem::WriteAll(file, buffer, length);
}

ssize_t FaultyFileSystem::WriteSome(int fd, const void* buffer, std::size_t length) {
  // Caps one write at kShortWrite bytes, so a longer buffer needs further calls to get out.
  return PosixFileSystem::WriteSome(fd, buffer,
                                    shortWrites ? std::min(length, kShortWrite) : length);
}

// With `spend` false this only asks. With it true, failWriteOnce clears the name, so that the next
// write to the same file goes through.
bool FaultyFileSystem::WriteFails(const std::string& name, bool spend) {
  // Copies run on several threads: the failure is spent by one of them.
  std::lock_guard<std::mutex> hold(failWriteMutex_);
  const bool fails = !failWrite.empty() && name == failWrite;
  if (fails && spend && failWriteOnce) failWrite.clear();
  return fails;
}

std::error_code FaultyFileSystem::WriteAllAt(const File& file, std::uint64_t offset,
                                             const void* buffer, std::size_t length) {
  if (WriteFails(NameOf(file), true)) return Injected();
  return PosixFileSystem::WriteAllAt(file, offset, buffer, length);
}

CopyResult FaultyFileSystem::Copy(const File& in, std::uint64_t inOffset, const File& out,
                                  std::uint64_t length, const CopyProgress& progress,
                                  CopyTap* tap) {
  // Only asks here; the failure is spent further down, once the bytes allowed before it have been
  // copied.
  const bool failsOut = WriteFails(NameOf(out), false);
  const bool failsIn = !failRead.empty() && NameOf(in) == failRead;
  if (!failsOut && !failsIn) {
    // A file that changes part-way through its copy: half of it, the
    // change, then the rest.
    if (length > 1 && !changeWhileRead.empty() && NameOf(in) == changeWhileRead) {
      std::function<void()> run;
      {
        std::lock_guard<std::mutex> hold(changeMutex_);
        run = std::exchange(change, nullptr);
      }
      if (run) {
        const std::uint64_t half = length / 2;
        CopyResult result = PosixFileSystem::Copy(in, inOffset, out, half, progress, tap);
        if (result.status != CopyStatus::Ok) return result;
        run();
        // The second copy counts from 0 again, so the first half is added to keep progress rising.
        // For length 5, half is 2 and the rest 3: a report of 3 becomes 5. Without a callback the
        // answer is true, which lets the copy go on.
        const CopyProgress rest = [&](std::uint64_t done) {
          return !progress || progress(half + done);
        };
        return PosixFileSystem::Copy(in, inOffset + half, out, length - half, rest, tap);
      }
    }
    return PosixFileSystem::Copy(in, inOffset, out, length, progress, tap);
  }
  // Here the limit counts from the start of this call, whatever inOffset is, unlike in ReadAt. A
  // length below the limit is copied whole, and the call still reports failure.
  std::uint64_t part = std::min(length, bytesBeforeFailure);
  CopyResult result = PosixFileSystem::Copy(in, inOffset, out, part, progress, tap);
  if (result.status != CopyStatus::Ok) return result;
  if (failsOut) WriteFails(NameOf(out), true);
  // When both sides are set to fail, the write failure is the one reported.
  return {failsOut ? CopyStatus::WriteFailed : CopyStatus::ReadFailed, Injected()};
}

std::error_code FaultyFileSystem::Sync(const File& file) {
  // `log` receives only syncs and deletions, while `changes` also takes folder syncs, renames and
  // moves, so order across those is checked in `changes`. Entries are made before the call and so
  // do not prove that it succeeded.
  Record(log, "sync " + NameOf(file));
  Record(changes, "sync " + NameOf(file));
  return PosixFileSystem::Sync(file);
}

std::error_code FaultyFileSystem::SetPermissions(const File& file, std::uint32_t permissions) {
  if (!failSetPermissions.empty() && NameOf(file) == failSetPermissions) return Injected();
  return PosixFileSystem::SetPermissions(file, permissions);
}

void FaultyFileSystem::Record(std::vector<std::string>& to, const std::string& entry) {
  std::lock_guard<std::mutex> hold(logMutex_);
  to.push_back(entry);
}

std::error_code FaultyFileSystem::SyncFolder(const Folder& folder) {
  Record(changes, "sync folder");
  return PosixFileSystem::SyncFolder(folder);
}

std::error_code FaultyFileSystem::KeepAside(const Folder& in, const std::string& name,
                                            std::string& asideName) {
  // EPERM is what link() reports on Linux when the file system has no hard links.
  if (noLinks) return {EPERM, std::system_category()};
  return PosixFileSystem::KeepAside(in, name, asideName);
}

std::error_code FaultyFileSystem::Rename(const Folder& in, const std::string& from,
                                         const std::string& to) {
  // The hook runs first, so it also sees renames that are then killed or made to fail.
  if (onRename) onRename(LastComponent(to));
  // Counts down over Rename and MoveAside together: with 2, the first such call goes through and
  // the second ends the process. _exit runs no destructors, so nothing gets tidied up, much as in
  // a crash.
  if (killAtRename > 0 && --killAtRename == 0) ::_exit(137);
  if (!failRename.empty() && LastComponent(to) == failRename) return Injected();
  Record(changes, "rename " + LastComponent(to));
  return PosixFileSystem::Rename(in, from, to);
}

std::error_code FaultyFileSystem::MoveAside(const Folder& in, const std::string& name,
                                            const std::string& asideName) {
  if (killAtRename > 0 && --killAtRename == 0) ::_exit(137);
  if (!failMoveAside.empty() && LastComponent(name) == failMoveAside) return Injected();
  // Records the name being moved away, whereas Rename records the name being taken.
  Record(changes, "move " + LastComponent(name));
  return PosixFileSystem::MoveAside(in, name, asideName);
}

std::error_code FaultyFileSystem::CloseHandle(NativeHandle handle) {
  // The name has to be looked up before the real close, which drops it from the map.
  std::string name;
  {
    std::lock_guard<std::mutex> hold(namesMutex_);
    auto at = names_.find(handle);
    if (at != names_.end()) name = at->second;
  }
  // The name is forgotten in CloseDescriptor, before the descriptor's
  // number can be given to another file.
  const std::error_code closed = PosixFileSystem::CloseHandle(handle);
  // The handle has really been closed by now, so a test of this failure leaks no descriptor.
  if (!failClose.empty() && name == failClose) return Injected();
  return closed;
}

int FaultyFileSystem::CloseDescriptor(int fd) {
  std::string name;
  {
    std::lock_guard<std::mutex> hold(namesMutex_);
    auto at = names_.find(fd);
    if (at != names_.end()) {
      name = at->second;
      names_.erase(at);
    }
  }
  const int closed = PosixFileSystem::CloseDescriptor(fd);
  if (failCloseBelow.empty() || name != failCloseBelow) return closed;
  // Set after the real close, which could overwrite errno; the caller sees -1 with EIO although
  // the descriptor is gone.
  errno = EIO;
  return -1;
}

LockResult FaultyFileSystem::AcquireLock(const Folder& in, const std::string& name, File& lock) {
  if (readOnlyLocks) {
    lock = File();
    return {LockState::FolderReadOnly, std::error_code(EROFS, std::system_category())};
  }
  return PosixFileSystem::AcquireLock(in, name, lock);
}

std::error_code FaultyFileSystem::Delete(const Folder& in, const std::string& name) {
  if (killAtDelete > 0 && --killAtDelete == 0) ::_exit(137);
  // Recorded before failDeletes is checked, so refused deletions show up too, unlike renames
  // refused by failRename.
  Record(log, "delete " + LastComponent(name));
  Record(changes, "delete " + LastComponent(name));
  if (failDeletes != 0) return {failDeletes, std::system_category()};
  return PosixFileSystem::Delete(in, name);
}

ScratchDir::ScratchDir() : ScratchDir(std::filesystem::temp_directory_path().string()) {}

ScratchDir::ScratchDir(const std::string& parent) {
  std::string pattern = parent;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += "kestrane-test-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards. The parent
  // folder must already exist.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern);
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Tests take rights away from folders; give them back to clean up.
  std::error_code ignored;
  // The iterator enters a folder only on increment, after the body has restored its rights, so
  // locked subfolders can be walked. The error_code overloads keep file system errors from
  // throwing out of the destructor.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links; without the second test, a link to a folder outside the scratch
    // folder would have that folder's rights changed.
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
  // Directory order is unspecified, so sorting lets tests compare against a fixed list. Only the
  // top level is listed, subfolders by name.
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
  // Marks the test as failed but does not stop it, so callers should check the result.
  ADD_FAILURE() << "could not split " << path << ": " << ::testing::PrintToString(messages.shown);
  return false;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state too, so this one check covers both.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  // For an empty file this sets failbit on `s`, which is harmless: str() still returns "".
  s << in.rdbuf();
  return s.str();
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  // The standard fixes the sequence of mt19937, so a seed gives the same bytes on every platform,
  // and a shorter result is a prefix of a longer one.
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

}  // namespace kestrane::test
