#include "FileSystem.h"

namespace kestrane {

std::string TemporaryTarget(const std::string& entryName) {
  static constexpr std::string_view kMark = ".kestrane-";
  constexpr std::size_t kSuffix = 6;
  if (entryName.size() < 1 + kMark.size() + kSuffix + 1 || entryName[0] != '.') return {};
  const std::size_t markAt = entryName.size() - kSuffix - kMark.size();
  if (entryName.compare(markAt, kMark.size(), kMark) != 0) return {};
  return entryName.substr(1, markAt - 1);
}

}  // namespace kestrane
