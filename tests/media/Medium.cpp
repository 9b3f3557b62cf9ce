/*
 * Works out once per process which medium the tests run on and what it can do, and gives them
 * helpers for writing, listing and naming files there. TheMedium turns two environment variables
 * into capability flags, then checks with statfs that the folder is on that kind of file system.
 * LongestNames picks its names by those flags, while WriteAnew and Snapshot work on whatever path
 * they are given.
 */
#include "Medium.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "TestSupport.h"

namespace kestrane::test {

const Medium& TheMedium() {
  static const Medium medium = [] {
    Medium m;
    const char* kind = std::getenv("KESTRANE_MEDIUM");
    const char* root = std::getenv("KESTRANE_MEDIUM_DIR");
    m.kind = kind && *kind ? kind : "tmp";
    m.root = root && *root ? root : std::filesystem::temp_directory_path().string();
    if (m.kind == "fat" || m.kind == "exfat") {
      m.ignoresCase = true;
      m.hardLinks = false;
      m.holdsModes = false;
      m.holes = Medium::Holes::Filled;
      m.namesInUnits = true;
      m.asciiNamesOnly = m.kind == "fat";
    } else if (m.kind == "tmpfs") {
      m.holes = Medium::Holes::Kept;
    } else if (m.kind != "tmpfs" && m.kind != "tmp") {
      ADD_FAILURE() << "unknown medium " << m.kind << " (fat, exfat, tmpfs or tmp)";
    }
    // The folder is on the medium named, not on the disk below it.
    struct statfs fs {};
    // A mismatch is recorded as a test failure but the medium is still returned, so the run goes
    // on. For tmp it is enough that statfs succeeds.
    if (::statfs(m.root.c_str(), &fs) != 0) {
      ADD_FAILURE() << "no medium at " << m.root;
    } else if (m.kind == "fat" || m.kind == "exfat") {
      EXPECT_EQ(fs.f_type, static_cast<decltype(fs.f_type)>(FUSE_SUPER_MAGIC))
          << m.root << " is no FUSE mount";
    } else if (m.kind == "tmpfs") {
      EXPECT_EQ(fs.f_type, static_cast<decltype(fs.f_type)>(TMPFS_MAGIC))
          << m.root << " is no tmpfs";
    }
    return m;
  }();
  return medium;
}

void WriteAnew(const std::string& path, const std::string& bytes) {
  ::unlink(path.c_str());
  WriteFile(path, bytes);
}

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    files[name] = entry.is_directory() ? "(folder)" : ReadFile(entry.path().string());
  }
  return files;
}

std::vector<std::pair<std::string, std::string>> LongestNames() {
  auto times = [](const std::string& text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
  };
  // With the dot that callers put between the parts, 200 + 1 + 54 = 255, in bytes and in UTF-16
  // units alike.
  std::vector<std::pair<std::string, std::string>> names{{times("a", 200), times("e", 54)}};
  if (TheMedium().asciiNamesOnly) return names;
  // Each of these characters is one UTF-16 unit but three UTF-8 bytes. By units, 200 + 1 + 54 =
  // 255; by bytes, 2 + 66 × 3 = 200, the dot, and 18 × 3 = 54 make 255 again.
  if (TheMedium().namesInUnits)
    names.emplace_back(times("あ", 200), times("え", 54));
  else
    names.emplace_back("ab" + times("あ", 66), times("え", 18));
  return names;
}

}  // namespace kestrane::test
