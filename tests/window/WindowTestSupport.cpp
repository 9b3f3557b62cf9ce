/*
 * Gives a test its own directory under the system's temporary folder. The constructor picks and
 * creates the path, the helpers resolve entry names against it and move raw bytes in binary mode,
 * and the destructor removes the whole tree.
 */
#include "WindowTestSupport.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kestrane::test {

ScratchFolder::ScratchFolder() {
  static std::atomic<int> serial{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The counter keeps two folders apart when one process makes them within the same clock tick.
  path_ = std::filesystem::temp_directory_path() /
          ("kestrane-window-" + std::to_string(stamp) + "-" + std::to_string(serial++));
  std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  // With an error_code, a failed removal doesn't throw out of the destructor, which would end the
  // process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::Path(const std::string& name) const { return (path_ / name).string(); }

void ScratchFolder::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(path_ / name, std::ios::binary) << bytes;
}

std::string ScratchFolder::Read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ScratchFolder::Exists(const std::string& name) const {
  return std::filesystem::exists(path_ / name);
}

int ScratchFolder::Count() const {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path_)) ++count;
  return count;
}

}  // namespace kestrane::test
