#include "Recovery.h"

#include <algorithm>
#include <cstring>

#include "CodePage.h"
#include "Manifest.h"

namespace kestrane::recovery {
namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsSetPar2Name(const std::string& base, const std::string& entry) {
  // The base as given (the caller finds it as the folder has it); the rest
  // in any letter case, as a set whose names were all changed in case
  // (copied to FAT, or by Windows) has it, and as par2 finds it. Another
  // set whose base differs only in case is not this one's.
  if (entry.size() < base.size() + 5 || entry.compare(0, base.size(), base) != 0 ||
      !EqualsIgnoringCase(std::string_view(entry).substr(entry.size() - 5), ".par2"))
    return false;
  if (entry.size() == base.size() + 5) return true;  // BASE.par2
  if (entry.size() <= base.size() + 6 || entry[base.size()] != '.') return false;
  const std::string_view middle =
      std::string_view(entry).substr(base.size() + 1, entry.size() - base.size() - 6);
  if (!EqualsIgnoringCase(middle.substr(0, 3), "vol")) return false;
  const std::size_t plus = middle.find('+');
  return plus != std::string_view::npos && AllDigits(middle.substr(3, plus - 3)) &&
         AllDigits(middle.substr(plus + 1));
}

std::vector<std::string> FindPar2Files(FileSystem& files, const Folder& folder,
                                       const std::string& base) {
  std::vector<std::string> entries, found;
  if (files.ListFolder(folder, entries)) return found;
  std::sort(entries.begin(), entries.end());
  // The index first: BASE.par2, else the first of its other cases.
  const std::string exact = base + ".par2";
  std::string index;
  for (const std::string& entry : entries)
    if (entry == exact ||
        (index.empty() && entry.size() == exact.size() && IsSetPar2Name(base, entry)))
      index = entry;
  if (!index.empty()) found.push_back(index);
  for (const std::string& entry : entries)
    if (entry != index && entry.size() > exact.size() && IsSetPar2Name(base, entry))
      found.push_back(entry);
  return found;
}

bool WrittenByUs(FileSystem& files, const Folder& folder, const std::string& entry) {
  File file;
  FileInfo info;
  if (files.OpenRead(folder, entry, file, &info) || !info.regular) return false;
  // The creator packet, last in each file: its header and "Kestrane".
  constexpr std::size_t kTail = 256;
  // The sizes are unsigned, so a file under 256 bytes starts at 0 instead of wrapping; one of 1000
  // bytes starts at 744.
  const std::uint64_t start = info.size > kTail ? info.size - kTail : 0;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(info.size - start));
  std::size_t got = 0;
  if (files.ReadAt(file, start, tail.data(), tail.size(), got) || got != tail.size()) return false;
  const std::uint8_t* creator = par2::TypeBytes(par2::PacketType::Creator);
  // Searches back from the end and judges the first magic it meets: that packet's length field
  // must reach exactly to the end of the file. The size test comes before the comparison to keep
  // it within tail.
  for (std::size_t at = tail.size(); at-- > 0;) {
    if (tail.size() - at < par2::kHeaderSize + 8 ||
        std::memcmp(tail.data() + at, par2::kMagic, sizeof par2::kMagic) != 0)
      continue;
    return par2::ReadLe64(tail.data() + at + 8) == tail.size() - at &&
           std::memcmp(tail.data() + at + 48, creator, 16) == 0 &&
           std::memcmp(tail.data() + at + par2::kHeaderSize, "Kestrane", 8) == 0;
  }
  return false;
}

std::string WithoutPar2Lines(std::string_view text, const std::string& base) {
  const std::string lower = LowerAscii(NameToUtf8(base).value_or(base));
  return WithoutLines(
      text, [&](const std::string& name) { return IsSetPar2Name(lower, LowerAscii(name)); });
}

int RecoverySlices(int count, int pieces, int percent) {
  long long slices = pieces;
  // A percentage wins over pieces and is rounded up: 25 percent of 10 gives (250 + 99) / 100 = 3.
  if (percent > 0) slices = (static_cast<long long>(count) * percent + 99) / 100;
  // count must be at least 1, as clamp needs its bounds in order.
  return static_cast<int>(std::clamp<long long>(slices, 1, count));
}

int MostSlicesPerPiece(int pieces, int others) {
  // Each small file takes a slice of its own.
  const long long room = static_cast<long long>(par2::kMostSlices) - std::max(0, others);
  return static_cast<int>(std::max(1LL, room / std::max(1, pieces)));
}

Layout LayoutFor(std::uint64_t largest, int pieces, int others, int piecesWorth,
                 int slicesPerPiece) {
  const int worth = std::max(1, piecesWorth);
  int wanted = slicesPerPiece;
  if (wanted <= 0) wanted = std::min(kDefaultSlicesPerPiece, std::max(1, 1024 / worth));
  wanted = std::clamp(wanted, 1, MostSlicesPerPiece(pieces, others));
  Layout layout;
  // The largest piece in `wanted` slices at most; each other piece is no
  // larger, so takes no more. A slice is a multiple of 4 bytes, as PAR2
  // wants, and of 64 where it is that long: each slice then begins on an
  // MD5 block of its piece, and the two MD5s are taken in step.
  const std::uint64_t each =
      (largest + static_cast<std::uint64_t>(wanted) - 1) / static_cast<std::uint64_t>(wanted);
  const std::uint64_t unit = each >= 64 ? 64 : 4;
  layout.sliceSize = std::max<std::uint64_t>(4, (each + unit - 1) / unit * unit);
  layout.slicesPerPiece = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, par2::SliceCount(largest, layout.sliceSize)));
  // And one for each small file, which takes a slice of its own: N pieces
  // lost with the info file are still rebuilt.
  layout.recoverySlices = layout.slicesPerPiece * static_cast<std::uint32_t>(worth) +
                          static_cast<std::uint32_t>(std::max(0, others));
  return layout;
}

}  // namespace kestrane::recovery
