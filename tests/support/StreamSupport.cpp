/*
 * Makes test files whose bytes can be computed from a seed and an offset, measures and hashes
 * files, and runs an engine call in a forked child. One generator feeds both the files and the
 * expected bytes, so a test can check a range without keeping a copy of it. The file helpers
 * mostly throw on system errors, while the size, existence and free-space queries turn them into a
 * return value. A child's outcome comes back as text through a pipe and is parsed only after a
 * normal exit.
 */
#include "StreamSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace kestrane::test {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

// Each step can be undone in 64 bits, so different inputs never give the same output.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The eight offsets that share `offset >> 3` share one word. Offset 10 falls in word 1, and
// PatternByte shifts that word by 16 bits.
std::uint64_t PatternWord(std::uint64_t seed, std::uint64_t offset) {
  return Mix(seed * 0x100000001B3ULL ^ (offset >> 3));
}

void Fail(const std::string& what) { throw std::runtime_error(what); }

}  // namespace

unsigned char PatternByte(std::uint64_t seed, std::uint64_t offset) {
  return static_cast<unsigned char>(PatternWord(seed, offset) >> ((offset & 7) * 8));
}

std::string PatternBytes(std::uint64_t seed, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  std::uint64_t word = PatternWord(seed, offset);
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t at = offset + i;
    // A range may start inside a word, so the first word is taken before the loop. From offset
    // 4099 the first shift is 24 bits, and the next word begins at 4104, where i is 5.
    if (i > 0 && (at & 7) == 0) word = PatternWord(seed, at);
    bytes[i] = static_cast<char>(word >> ((at & 7) * 8));
  }
  return bytes;
}

void WritePatternAt(const std::string& path, std::uint64_t seed, std::uint64_t offset,
                    std::size_t length) {
  // Without O_TRUNC the bytes outside the range survive, so several calls can fill separate parts
  // of one file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) Fail("open " + path);
  for (std::size_t done = 0; done < length;) {
    const std::size_t n = std::min(kChunk, length - done);
    const std::string bytes = PatternBytes(seed, offset + done, n);
    if (::pwrite(fd, bytes.data(), n, static_cast<off_t>(offset + done)) !=
        static_cast<ssize_t>(n)) {
      ::close(fd);
      Fail("pwrite " + path);
    }
    done += n;
  }
  if (::close(fd) != 0) Fail("close " + path);
}

void WritePatternFile(const std::string& path, std::uint64_t seed, std::uint64_t size) {
  WriteFile(path, "");
  WritePatternAt(path, seed, 0, static_cast<std::size_t>(size));
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  // The link itself is examined, so a dangling symlink counts as existing. A path that can't be
  // examined counts as absent.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::int64_t FileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

std::uint64_t HashFile(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open " + path);
  std::string buffer(kChunk, '\0');
  // Starting from the length makes an empty range hash to 0.
  std::uint64_t hash = length;
  // Full chunks from the start of the range, so that the chunking never
  // depends on where the bytes sit in their file.
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - done));
    std::size_t got = 0;
    // pread may return less than asked. Hashing a partly filled chunk would make the result depend
    // on how the reads were split.
    while (got < want) {
      const ssize_t n =
          ::pread(fd, buffer.data() + got, want - got, static_cast<off_t>(offset + done + got));
      // Zero means the file ends before the range does, which is an error here too.
      if (n <= 0) {
        ::close(fd);
        Fail("pread " + path);
      }
      got += static_cast<std::size_t>(n);
    }
    // Mixing in the previous hash makes chunk order count. std::hash is only sure to repeat within
    // one run of the program, so don't store these values.
    hash = Mix(hash ^ std::hash<std::string_view>{}(std::string_view(buffer.data(), want)));
    done += want;
  }
  ::close(fd);
  return hash;
}

std::uint64_t HashWholeFile(const std::string& path) {
  const std::int64_t size = FileSize(path);
  if (size < 0) Fail("size " + path);
  return HashFile(path, 0, static_cast<std::uint64_t>(size));
}

std::uint64_t FreeBytes(const std::string& path) {
  struct statvfs st {};
  // Zero on failure makes a caller that compares it with the space it needs see too little.
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

void RecordingProgress::Begin(std::uint64_t newTotal) {
  ++begins;
  total = newTotal;
  // A second run starts again from 0 without counting as a step back, but `backwards` stays set
  // once it is true.
  last = 0;
}

void RecordingProgress::Advance(std::uint64_t done) {
  if (done < last) backwards = true;
  last = done;
}

void RecordingProgress::End() { ++ends; }

// What `body` changes in memory stays in the child; only its result and messages reach the caller.
ChildRun RunInChild(const std::function<int(RecordingMessages&)>& body) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) Fail("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    ::close(pipeFds[0]);
    // The default action would kill the child. Ignored, a write past the file-size limit fails
    // with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    RecordingMessages messages;
    int result = -1;
    // The child leaves through _exit on every path, so it never runs destructors or exit handlers
    // belonging to the parent's test.
    try {
      result = body(messages);
    } catch (...) {
      ::_exit(3);
    }
    // One line for the result, then one line per message: kind, tab, text.
    std::string report = std::to_string(result) + "\n";
    for (const auto& m : messages.shown)
      report += std::to_string(static_cast<int>(m.kind)) + "\t" + m.text + "\n";
    const char* at = report.data();
    std::size_t left = report.size();
    while (left > 0) {
      const ssize_t n = ::write(pipeFds[1], at, left);
      if (n <= 0) ::_exit(4);
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string report;
  char buffer[4096];
  // The pipe is drained before waiting, because a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildRun run;
  // Exit codes 3 and 4, or death by a signal, leave `result` at -1 and `shown` empty.
  run.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.exited) return run;
  std::istringstream lines(report);
  std::string line;
  if (std::getline(lines, line)) run.result = std::stoi(line);
  while (std::getline(lines, line)) {
    // Only the first tab separates the fields, so a message may hold tabs of its own.
    const auto tab = line.find('\t');
    run.shown.push_back(
        {static_cast<MessageKind>(std::stoi(line.substr(0, tab))), line.substr(tab + 1)});
  }
  return run;
}

}  // namespace kestrane::test
