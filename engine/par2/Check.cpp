// Reading a PAR2 set, checking its files and rebuilding the lost ones.
//
// PAR2 files come from other people, and may be damaged or made to do harm:
// nothing they state is allocated, looped over or read before it is checked
// against the packets actually present and PAR2's own limits, every loop
// over a count they give looks at the stop flag, and a run out of memory
// ends as NoMemory.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "CodePage.h"
#include "Coder.h"
#include "Cores.h"
#include "Galois.h"
#include "Par2.h"

namespace kestrane::par2 {

namespace {

constexpr std::size_t kChunk = 1u << 20;
// A main, file description or slice checksum packet longer than this is
// taken for damage: a main packet of 12 + 16 bytes a file and a checksum
// packet of 16 + 20 bytes a slice stay below 1 MiB for kMostSlices.
constexpr std::uint64_t kLargestCritical = 4u << 20;
// The most bytes of such packets kept, all told (a copy of one already kept
// is not kept again): kMostSlices files with names of 300 bytes take 20 MiB.
constexpr std::uint64_t kMostCritical = 32u << 20;
// The exponents of recovery slices lie below 65535: past it, the powers of
// the slices' constants come round again.
constexpr std::uint32_t kExponents = 65535;
// Recovery slices remembered while the set is not yet known (the index
// lost, the main packet further on): no more than two sets' worth.
constexpr std::size_t kMostUnclaimed = 2 * kExponents;
// The largest slice size taken that is larger than every file of the set.
// Such a slice size only wastes each recovery slice on zeros, and no
// creator picks one beyond a few KiB; but checking a file then hashes the
// zeros up to a slice, which this bounds to what reading 1 MiB costs (a
// slice size of 2^40 would otherwise be hashed for hours).
constexpr std::uint64_t kLargestSpareSlice = 1u << 20;

// A thread count of 0 means choose here: the usable cores, at least 1 and at most 16. A count
// given by the caller is taken as it is, without the cap.
unsigned Threads(const CheckOptions& options) {
  return options.threads ? options.threads : std::min(16u, std::max(1u, UsableCores()));
}

bool Stopped(const std::atomic<bool>* stop) {
  return stop && stop->load(std::memory_order_relaxed);
}

std::error_code Cancelled() { return std::make_error_code(std::errc::operation_canceled); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), Lower);
  return name;
}

// Equal but for the case of ASCII letters.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

bool EndsWithPar2(const std::string& name) {
  return name.size() >= 5 && SameIgnoringCase(name.substr(name.size() - 5), ".par2");
}

// Reads up to `length` bytes at `offset`, fewer only at the end of the file.
std::error_code ReadUpTo(FileSystem& files, const File& file, std::uint64_t offset,
                         std::uint8_t* buffer, std::size_t length, std::size_t& got) {
  got = 0;
  while (got < length) {
    std::size_t n = 0;
    if (std::error_code error = files.ReadAt(file, offset + got, buffer + got, length - got, n))
      return error;
    // A read of 0 bytes is taken as the end of the file. A merely short read goes round again, so
    // callers can take got < length to mean that the file ended.
    if (n == 0) break;
    got += n;
  }
  return {};
}

// Hashes `count` zeros into `md5` and `crc`: the padding of a short slice.
template <typename Hash>
void HashZeros(std::uint64_t count, Hash& md5, std::uint32_t& crc) {
  static const std::vector<std::uint8_t> zeros(kChunk, 0);
  while (count) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
    md5.Update(zeros.data(), n);
    crc = Crc32(crc, zeros.data(), n);
    count -= n;
  }
}

// ------------------------------------------------------------ the packets

// A main, file description or slice checksum packet that passed its MD5.
struct Critical {
  Md5Digest setId;
  PacketType type;
  std::size_t par2File;  // in SetCheck::par2Names
  std::vector<std::uint8_t> body;
};

// A recovery slice packet that passed its MD5.
struct FoundSlice {
  Md5Digest setId;
  std::uint32_t exponent;
  std::size_t par2File;
  std::uint64_t offset;  // of the slice's data
  std::uint64_t length;  // of the packet
};

// What the PAR2 files hold, read file by file. The set is the one of the
// first main packet (the index's, when it has one); once it is known,
// packets of other sets are passed over.
struct Packets {
  std::vector<Critical> critical;
  std::set<Md5Digest> kept;  // the MD5s of the critical packets kept
  std::uint64_t criticalBytes = 0;
  std::vector<FoundSlice> recovery;
  std::vector<bool> exponentKept;  // of the set's recovery slices, once the set is known

  bool known = false;
  Md5Digest setId{};
  std::optional<MainPacket> main;
  std::size_t mainFile = 0;
  bool mainMalformed = false;  // the first main packet passed its MD5 but not its reading

  std::size_t tooMuchIn = SIZE_MAX;  // the PAR2 file where kMostCritical ran out

  // Takes the main packet `packet` from `par2File` as the set's.
  void Claim(Critical&& packet) {
    known = true;
    setId = packet.setId;
    mainFile = packet.par2File;
    main = ParseMain(packet.body.data(), packet.body.size());
    if (!main) mainMalformed = true;
    std::erase_if(critical, [&](const Critical& c) { return c.setId != setId; });
    criticalBytes = 0;
    for (const Critical& c : critical) criticalBytes += c.body.size();
    exponentKept.assign(kExponents, false);
    std::vector<FoundSlice> mine;
    for (const FoundSlice& slice : recovery)
      if (slice.setId == setId && Fits(slice) && !exponentKept[slice.exponent]) {
        exponentKept[slice.exponent] = true;
        mine.push_back(slice);
      }
    recovery = std::move(mine);
  }

  bool Fits(const FoundSlice& slice) const {
    return main && slice.length == kHeaderSize + 4 + main->sliceSize;
  }
};

// Every packet of `file` whose MD5 holds, found by its magic wherever it
// lies (damage may have moved or destroyed the ones before it), into
// `found`. Reads stay linear in the file's size whatever it holds: packets
// not needed (of another set or an unknown type, creators, copies, slices
// already had) are searched through like any bytes rather than hashed, and
// once the packets that failed their MD5 have cost the file's size again,
// the bytes such a packet claims are passed over whole.
std::error_code ScanPackets(FileSystem& files, const File& file, std::uint64_t size,
                            std::size_t par2File, Packets& found, const std::atomic<bool>* stop) {
  std::vector<std::uint8_t> window(kChunk), chunk;
  std::uint64_t windowAt = 0;
  std::size_t windowLength = 0;
  // The bytes from `offset` in the window, at least `want` of them unless
  // the file ends first.
  auto bytesAt = [&](std::uint64_t offset, std::size_t want, const std::uint8_t*& p,
                     std::size_t& have) -> std::error_code {
    const std::uint64_t end = windowAt + windowLength;
    if (offset < windowAt || (offset + want > end && end < size)) {
      windowAt = offset;
      if (std::error_code error =
              ReadUpTo(files, file, offset, window.data(), window.size(), windowLength))
        return error;
    }
    p = window.data() + (offset - windowAt);
    have = static_cast<std::size_t>(windowAt + windowLength - offset);
    return {};
  };
  // Hashes the `length` bytes of the packet at `at` after the header's
  // first 32, into `md5`; `into` takes them when not null.
  auto hash = [&](std::uint64_t at, std::uint64_t length, const std::uint8_t* header, Md5& md5,
                  std::uint8_t* into, bool& whole) -> std::error_code {
    md5.Update(header + 32, kHeaderSize - 32);
    if (!into && chunk.empty()) chunk.resize(kChunk);
    whole = true;
    for (std::uint64_t done = kHeaderSize; done < length;) {
      if (Stopped(stop)) return Cancelled();
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - done));
      std::uint8_t* to = into ? into + (done - kHeaderSize) : chunk.data();
      std::size_t got = 0;
      if (std::error_code error = ReadUpTo(files, file, at + done, to, n, got)) return error;
      if (got < n) {
        whole = false;
        return {};
      }
      md5.Update(to, n);
      done += n;
    }
    return {};
  };

  std::uint64_t at = 0, wasted = 0;
  const std::uint64_t patience = size + 4 * kLargestCritical;
  while (at + kHeaderSize <= size) {
    if (Stopped(stop)) return Cancelled();
    const std::uint8_t* p = nullptr;
    std::size_t have = 0;
    if (std::error_code error = bytesAt(at, kHeaderSize, p, have)) return error;
    const std::uint8_t* magic = std::search(p, p + have, kMagic, kMagic + sizeof kMagic);
    if (magic == p + have) {
      if (have < kHeaderSize || at + have >= size) break;
      at += have - (sizeof kMagic - 1);
      continue;
    }
    at += static_cast<std::uint64_t>(magic - p);
    if (at + kHeaderSize > size) break;
    if (std::error_code error = bytesAt(at, kHeaderSize + 4, p, have)) return error;
    std::uint8_t header[kHeaderSize + 4] = {};
    std::memcpy(header, p, std::min(have, sizeof header));
    const std::uint64_t length = ReadLe64(header + 8);
    Md5Digest stated, setId;
    std::memcpy(stated.data(), header + 16, 16);
    std::memcpy(setId.data(), header + 32, 16);
    const PacketType type = TypeOf(header + 48);
    // The magic can't overlap itself: the next packet starts past it.
    const std::uint64_t passOver = sizeof kMagic;
    const bool framed = length >= kHeaderSize && length % 4 == 0 && length <= size - at;
    if (!framed || type == PacketType::Other || type == PacketType::Creator ||
        (found.known && setId != found.setId)) {
      at += passOver;
      continue;
    }
    Md5 md5;
    bool whole = false;
    if (type == PacketType::Recovery) {
      const std::uint32_t exponent = ReadLe32(header + kHeaderSize);
      FoundSlice slice{setId, exponent, par2File, at + kHeaderSize + 4, length};
      if (length < kHeaderSize + 4 || exponent >= kExponents ||
          (found.known && (!found.Fits(slice) || found.exponentKept[exponent])) ||
          (!found.known && found.recovery.size() >= kMostUnclaimed)) {
        at += passOver;
        continue;
      }
      if (std::error_code error = hash(at, length, header, md5, nullptr, whole)) return error;
      if (whole && md5.Final() == stated) {
        if (found.known) found.exponentKept[exponent] = true;
        found.recovery.push_back(slice);
        at += length;
        continue;
      }
    } else {
      if (length > kLargestCritical || found.kept.contains(stated) ||
          (type == PacketType::Main && found.known)) {
        at += passOver;
        continue;
      }
      Critical packet{setId, type, par2File, std::vector<std::uint8_t>(length - kHeaderSize)};
      if (std::error_code error = hash(at, length, header, md5, packet.body.data(), whole))
        return error;
      if (whole && md5.Final() == stated) {
        at += length;
        if (type == PacketType::Main) {
          found.Claim(std::move(packet));
          continue;
        }
        found.criticalBytes += packet.body.size();
        if (found.criticalBytes > kMostCritical) {
          found.tooMuchIn = par2File;
          return {};
        }
        found.kept.insert(stated);
        found.critical.push_back(std::move(packet));
        continue;
      }
    }
    wasted += length;
    at += wasted > patience ? length : passOver;
  }
  return {};
}

// -------------------------------------------------------------- the files

// The checksums of the slices of a file as read from its start: slice k
// lies at k × the slice size, and `sums[k]` is that of its first
// `covered[k]` bytes and zeros up to the slice size.
struct ReadSlices {
  std::vector<SliceCheck> sums;
  std::vector<std::uint64_t> covered;
};

// Checksums the slices of `file` from slice `first` on, up to `end` bytes
// into it (or its end, when sooner), into `read`; with `whole`, from the
// first slice, also the MD5 of all the bytes read.
std::error_code SumSlices(FileSystem& files, const File& file, std::uint64_t sliceSize,
                          std::uint64_t first, std::uint64_t end, ReadSlices& read,
                          const std::atomic<bool>* stop, Progress* progress,
                          Md5Digest* whole = nullptr) {
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(sliceSize, kChunk)));
  // Slices of a multiple of 64 bytes begin between the whole file's MD5
  // blocks: the file's and each slice's are taken in step.
  const bool inStep = whole && first == 0 && sliceSize % 64 == 0;
  Md5 wholeAlone;
  Md5Pair pair;
  for (std::uint64_t start = first * sliceSize; start < end; start += sliceSize) {
    const std::uint64_t want = std::min(sliceSize, end - start);
    Md5 md5;
    std::uint32_t crc = 0;
    std::uint64_t done = 0;
    while (done < want) {
      if (Stopped(stop)) return Cancelled();
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), want - done));
      std::size_t got = 0;
      if (std::error_code error = ReadUpTo(files, file, start + done, buffer.data(), n, got))
        return error;
      if (progress) progress->done.fetch_add(got, std::memory_order_relaxed);
      if (inStep) {
        pair.Update(buffer.data(), got);
      } else {
        md5.Update(buffer.data(), got);
        if (whole) wholeAlone.Update(buffer.data(), got);
      }
      crc = Crc32(crc, buffer.data(), got);
      done += got;
      if (got < n) break;
    }
    if (done == 0) break;  // the file ends here
    Md5Digest digest;
    if (!inStep) {
      HashZeros(sliceSize - done, md5, crc);
      digest = md5.Final();
    } else if (done == sliceSize) {
      digest = pair.RestartSecond();
    } else {
      // A short slice is the last one read: it goes on alone.
      PortableMd5 last = pair.Second();
      HashZeros(sliceSize - done, last, crc);
      digest = last.Final();
    }
    read.sums.push_back({digest, crc});
    read.covered.push_back(done);
    if (done < want) break;
  }
  if (whole) *whole = inStep ? pair.First().Final() : wholeAlone.Final();
  return {};
}

// Checks one file of the set against its slices' checksums, under its own
// name; what was read of it goes into `read`.
std::error_code CheckFile(FileSystem& files, const Folder& folder, std::uint64_t sliceSize,
                          FileCheck& check, ReadSlices& read, const std::atomic<bool>* stop,
                          Progress* progress) {
  const FileEntry& entry = check.entry;
  check.goodSlices = 0;
  check.status = FileStatus::Missing;
  File file;
  FileInfo info;
  if (files.OpenRead(folder, entry.name, file, &info)) return {};
  check.status = FileStatus::Damaged;
  Md5Digest whole{};
  if (std::error_code error =
          SumSlices(files, file, sliceSize, 0, entry.length, read, stop, progress, &whole))
    return error;
  for (std::size_t s = 0; s < read.sums.size(); ++s) {
    const std::uint64_t want = std::min(sliceSize, entry.length - s * sliceSize);
    if (read.covered[s] == want && read.sums[s] == entry.slices[s]) {
      check.good[s] = true;
      ++check.goodSlices;
    }
  }
  if (info.size == entry.length && check.goodSlices == check.good.size()) {
    if (whole == entry.hash)
      check.status = FileStatus::Complete;
    else
      check.hashDiffers = true;
  }
  return {};
}

// Finds the slices that are good nowhere by name in the other files that
// may hold them: the set's files, whose slices were read by name (a piece
// swapped for another holds that one's slices at the same places, since
// every file starts at a slice) and whose bytes past their set length are
// read now, and the files named as a set file but for the case of ASCII
// letters. Slices are matched at the places slices start only, not at
// every byte: the slices of a renamed or swapped file lie there, and a
// file shifted by some bytes is damage that recovery rebuilds.
std::error_code FindCopies(FileSystem& files, const Folder& folder,
                           const std::vector<std::string>& names, bool namesIgnoreCase,
                           std::vector<ReadSlices>& read, const CheckOptions& options,
                           SetCheck& set) {
  struct Wanted {
    std::size_t file, slice;
    std::uint64_t length;
  };
  std::map<std::pair<std::uint32_t, Md5Digest>, std::vector<Wanted>> wanted;
  for (std::size_t i = 0; i < set.files.size(); ++i) {
    FileCheck& file = set.files[i];
    file.copies.assign(file.good.size(), std::nullopt);
    for (std::size_t s = 0; s < file.good.size(); ++s)
      if (!file.good[s])
        wanted[{file.entry.slices[s].crc, file.entry.slices[s].md5}].push_back(
            {i, s, std::min(set.sliceSize, file.entry.length - s * set.sliceSize)});
  }
  if (wanted.empty()) return {};
  // A copy lies within the length of the set's largest file: a file is read
  // that far at most.
  std::uint64_t reach = 0;
  for (const FileCheck& file : set.files) reach = std::max(reach, file.entry.length);
  // Takes the slices of `sums` (of the file `name`) for the slices wanted.
  auto match = [&](const std::string& name, const ReadSlices& sums) {
    std::optional<std::size_t> index;
    for (std::size_t k = 0; k < sums.sums.size(); ++k) {
      auto it = wanted.find({sums.sums[k].crc, sums.sums[k].md5});
      if (it == wanted.end()) continue;
      // The copy is read for the slice's length: it must have been hashed
      // that far (its zeros hashed as padding may be other bytes there).
      for (auto w = it->second.begin(); w != it->second.end();) {
        if (w->length > sums.covered[k]) {
          ++w;
          continue;
        }
        if (!index) {
          index = set.elsewhere.size();
          set.elsewhere.push_back(name);
        }
        FileCheck& file = set.files[w->file];
        file.copies[w->slice] = SliceCopy{*index, k * set.sliceSize};
        ++file.copiedSlices;
        w = it->second.erase(w);
      }
      if (it->second.empty()) wanted.erase(it);
    }
  };
  for (std::size_t i = 0; i < set.files.size() && !wanted.empty(); ++i) {
    const FileCheck& file = set.files[i];
    if (file.status == FileStatus::Missing) continue;
    ReadSlices& sums = read[i];
    // The bytes past the set's length, as a piece swapped for a shorter
    // one has them, from the slice the set's length ends in.
    FileInfo info;
    if (!files.StatAt(folder, file.entry.name, info) && info.size > file.entry.length &&
        file.entry.length < reach) {
      File opened;
      if (!files.OpenRead(folder, file.entry.name, opened)) {
        const std::uint64_t from = file.entry.length / set.sliceSize;
        sums.sums.resize(std::min<std::size_t>(sums.sums.size(), static_cast<std::size_t>(from)));
        sums.covered.resize(sums.sums.size());
        if (sums.sums.size() == from) {
          if (std::error_code error =
                  SumSlices(files, opened, set.sliceSize, from, std::min(info.size, reach), sums,
                            options.stop, nullptr, nullptr))
            return error;
        }
      }
    }
    match(file.entry.name, sums);
  }
  if (namesIgnoreCase) return {};  // the names in other cases are the same files
  std::set<std::string> own, lowered;
  for (const FileCheck& file : set.files) {
    own.insert(file.entry.name);
    lowered.insert(Lowered(file.entry.name));
  }
  for (const std::string& name : names) {
    if (wanted.empty()) break;
    if (own.contains(name) || !lowered.contains(Lowered(name))) continue;
    File opened;
    FileInfo info;
    if (files.OpenRead(folder, name, opened, &info)) continue;  // not a readable file
    const std::uint64_t end = std::min(info.size, reach);
    if (options.progress) options.progress->total.fetch_add(end);
    ReadSlices sums;
    if (std::error_code error = SumSlices(files, opened, set.sliceSize, 0, end, sums, options.stop,
                                          options.progress, nullptr))
      return error;
    match(name, sums);
  }
  return {};
}

Outcome CheckSet(FileSystem& files, const Folder& folder, const std::string& indexName,
                 const CheckOptions& options, SetCheck& set) {
  set = SetCheck();
  std::string base = indexName;
  if (EndsWithPar2(base)) base.resize(base.size() - 5);
  std::vector<std::string> names;
  if (std::error_code error = files.ListFolder(folder, names))
    return Failed(Problem::ReadFailed, folder.Path(), error);
  std::sort(names.begin(), names.end());
  set.par2Names.push_back(indexName);
  for (const auto& name : names)
    if (name != indexName && name.compare(0, base.size(), base) == 0 && EndsWithPar2(name))
      set.par2Names.push_back(name);

  // Every packet needed, from the index first.
  Packets found;
  bool indexRead = false;
  for (std::size_t f = 0; f < set.par2Names.size(); ++f) {
    File file;
    FileInfo info;
    // A missing index, or a volume that can't be opened (gone since the
    // folder was listed, or a FIFO or folder at a volume's name): the other
    // files may do.
    if (files.OpenRead(folder, set.par2Names[f], file, &info)) continue;
    if (f == 0) indexRead = true;
    std::error_code error = ScanPackets(files, file, info.size, f, found, options.stop);
    if (error == std::errc::operation_canceled) return Failed(Problem::Cancelled, "");
    if (error) return Failed(Problem::ReadFailed, set.par2Names[f], error);
    if (found.tooMuchIn != SIZE_MAX)
      return Failed(Problem::Invalid, set.par2Names[f], {},
                    "more than " + std::to_string(kMostCritical >> 20) +
                        " MiB of file descriptions and checksums");
  }
  if (!found.known) return Failed(Problem::NoIndex, indexName, {}, indexRead ? "" : "missing");
  const std::string& mainName = set.par2Names[found.mainFile];
  if (found.mainMalformed) return Failed(Problem::Invalid, mainName, {}, "a malformed main packet");
  set.setId = found.setId;
  set.sliceSize = found.main->sliceSize;
  const std::vector<Md5Digest>& ids = found.main->recoverySet;
  if (ids.size() > kMostSlices)
    return Failed(Problem::Invalid, mainName, {},
                  std::to_string(ids.size()) + " files, more than PAR2's " +
                      std::to_string(kMostSlices) + " slices");
  // Each file takes a description of its own: the packets present bound
  // the files, before any is made.
  const std::size_t described = static_cast<std::size_t>(
      std::count_if(found.critical.begin(), found.critical.end(),
                    [](const Critical& c) { return c.type == PacketType::FileDescription; }));
  if (ids.size() > described) return Failed(Problem::NoIndex, indexName, {}, "incomplete");
  std::map<Md5Digest, std::size_t> fileOf;
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (!fileOf.emplace(ids[i], i).second)
      return Failed(Problem::Invalid, mainName, {}, "a file listed twice");
  set.files.resize(ids.size());
  std::vector<bool> haveDescription(ids.size()), haveChecksums(ids.size());
  std::vector<std::size_t> describedIn(ids.size());
  for (Critical& packet : found.critical) {
    if (packet.type == PacketType::FileDescription) {
      FileEntry entry;
      if (!ParseFileDescription(packet.body.data(), packet.body.size(), entry)) continue;
      // Files of the folder only: a name that leads elsewhere, or that the
      // system would read only up to a NUL, is never read or written.
      if (entry.name.empty() || entry.name == "." || entry.name == ".." ||
          entry.name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        continue;
      // PAR2 files name files in UTF-8; the files are opened by the
      // system's names.
      entry.name = Utf8ToName(entry.name).value_or(entry.name);
      auto it = fileOf.find(entry.id);
      if (it == fileOf.end() || haveDescription[it->second]) continue;
      FileEntry& into = set.files[it->second].entry;
      entry.slices = std::move(into.slices);
      into = std::move(entry);
      haveDescription[it->second] = true;
      describedIn[it->second] = packet.par2File;
    } else if (packet.type == PacketType::SliceChecksums) {
      Md5Digest id;
      std::vector<SliceCheck> slices;
      if (!ParseSliceChecksums(packet.body.data(), packet.body.size(), id, slices)) continue;
      auto it = fileOf.find(id);
      if (it == fileOf.end() || haveChecksums[it->second]) continue;
      set.files[it->second].entry.slices = std::move(slices);
      haveChecksums[it->second] = true;
    }
    packet.body = {};
  }
  found.critical.clear();
  for (std::size_t i = 0; i < set.files.size(); ++i)
    if (!haveDescription[i] || !haveChecksums[i])
      return Failed(Problem::NoIndex, indexName, {}, "incomplete");

  // What the packets state, against one another and PAR2's limits.
  std::uint64_t slices = 0, largest = 0;
  for (std::size_t i = 0; i < set.files.size(); ++i) {
    const FileEntry& entry = set.files[i].entry;
    const std::uint64_t count = SliceCount(entry.length, set.sliceSize);
    const std::string& in = set.par2Names[describedIn[i]];
    if (count != entry.slices.size())
      return Failed(Problem::Invalid, in, {},
                    entry.name + ": " + std::to_string(entry.slices.size()) +
                        " slice checksums for " + std::to_string(count) + " slices");
    slices += count;
    if (slices > kMostSlices)
      return Failed(Problem::Invalid, in, {},
                    "more than PAR2's " + std::to_string(kMostSlices) + " slices");
    largest = std::max(largest, entry.length);
  }
  if (set.sliceSize > std::max((largest + 3) / 4 * 4, kLargestSpareSlice))
    return Failed(Problem::Invalid, mainName, {},
                  "a slice size of " + std::to_string(set.sliceSize) + " for files of " +
                      std::to_string(largest) + " bytes at most");
  bool ignoresCase = false;
  if (files.NamesIgnoreCase(folder, ignoresCase)) ignoresCase = false;
  {
    // Two files of one name would be written over each other.
    std::vector<std::string> sorted;
    for (const FileCheck& file : set.files) {
      sorted.push_back(ignoresCase ? Lowered(file.entry.name) : file.entry.name);
    }
    std::sort(sorted.begin(), sorted.end());
    auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end())
      return Failed(Problem::Invalid, mainName, {}, "two files named " + *twice);
  }
  for (const FoundSlice& slice : found.recovery)
    if (slice.setId == set.setId && found.Fits(slice))
      set.recovery.emplace(slice.exponent, RecoverySlice{slice.par2File, slice.offset});
  found.recovery.clear();

  // Each file under its own name.
  const unsigned threads =
      std::min<unsigned>(Threads(options), static_cast<unsigned>(set.files.size()));
  std::vector<std::error_code> errors(set.files.size());
  std::vector<ReadSlices> read(set.files.size());
  if (options.progress) {
    std::uint64_t total = 0;
    for (const FileCheck& check : set.files) total += check.entry.length;
    options.progress->done = 0;
    options.progress->total = total;
  }
  for (FileCheck& check : set.files)
    check.good.assign(static_cast<std::size_t>(SliceCount(check.entry.length, set.sliceSize)),
                      false);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < set.files.size();) {
      FileCheck& check = set.files[i];
      if (Stopped(options.stop)) {
        errors[i] = Cancelled();
        continue;
      }
      try {
        FileInfo info;
        if (options.lengthsOnly && !files.StatAt(folder, check.entry.name, info) && info.regular &&
            info.size == check.entry.length) {
          check.good.assign(check.good.size(), true);
          check.goodSlices = check.good.size();
          check.status = FileStatus::Complete;
          if (options.progress) options.progress->done.fetch_add(check.entry.length);
          continue;
        }
        errors[i] =
            CheckFile(files, folder, set.sliceSize, check, read[i], options.stop, options.progress);
      } catch (const std::bad_alloc&) {
        errors[i] = std::make_error_code(std::errc::not_enough_memory);
      }
    }
  };
  Parallel(std::max(1u, threads), [&](unsigned) { work(); });
  for (std::size_t i = 0; i < set.files.size(); ++i) {
    if (errors[i] == std::errc::operation_canceled) return Failed(Problem::Cancelled, "");
    if (errors[i] == std::errc::not_enough_memory) return Failed(Problem::NoMemory, "");
    if (errors[i]) return Failed(Problem::ReadFailed, set.files[i].entry.name, errors[i]);
  }

  // The slices not good by name, wherever else they lie.
  std::vector<std::string> others;
  for (const std::string& name : names)
    if (!EndsWithPar2(name)) others.push_back(name);
  if (std::error_code error = FindCopies(files, folder, others, ignoresCase, read, options, set)) {
    if (error == std::errc::operation_canceled) return Failed(Problem::Cancelled, "");
    return Failed(Problem::ReadFailed, folder.Path(), error);
  }
  return {};
}

// ------------------------------------------------------------- repairing

// The most bytes of coded slices kept to hash each rebuilt file whole, in
// order, after the coding wrote them stripe by stripe across all slices.
constexpr std::uint64_t kMostKept = 16u << 20;

// The file services the coding runs on: the caller's, which also keep a copy
// of what is written into the files rebuilt while `kMostKept` allows; a file
// with a write past it is marked, and keeps none.
class KeepingWrites : public FileSystem {
 public:
  explicit KeepingWrites(FileSystem& files) : files_(files) {}

  // The bytes kept of `file` from `offset` on, by offset; false when some
  // were not kept.
  bool Kept(const File* file, std::map<std::uint64_t, std::vector<std::uint8_t>>*& kept) {
    if (dropped_.contains(file)) return false;
    kept = &kept_[file];
    return true;
  }

  std::error_code WriteAllAt(const File& file, std::uint64_t offset, const void* buffer,
                             std::size_t length) override {
    {
      std::lock_guard lock(mutex_);
      if (!dropped_.contains(&file)) {
        if (bytes_ + length <= kMostKept) {
          const auto* p = static_cast<const std::uint8_t*>(buffer);
          kept_[&file][offset].assign(p, p + length);
          bytes_ += length;
        } else {
          dropped_.insert(&file);
          for (const auto& [at, bytes] : kept_[&file]) bytes_ -= bytes.size();
          kept_.erase(&file);
        }
      }
    }
    return files_.WriteAllAt(file, offset, buffer, length);
  }
  std::error_code ReadAt(const File& file, std::uint64_t offset, void* buffer, std::size_t length,
                         std::size_t& got) override {
    return files_.ReadAt(file, offset, buffer, length, got);
  }

  // The rest goes to the caller's services unchanged; the coding calls none
  // of it.
  std::error_code OpenFolder(const std::string& path, Folder& folder) override {
    return files_.OpenFolder(path, folder);
  }
  std::error_code OpenRead(const Folder& in, const std::string& name, File& file,
                           FileInfo* info) override {
    return files_.OpenRead(in, name, file, info);
  }
  std::error_code CreateTemporary(const Folder& in, const std::string& target, File& file,
                                  std::string& tempName) override {
    return files_.CreateTemporary(in, target, file, tempName);
  }
  std::error_code Stat(const File& file, FileInfo& info) override {
    return files_.Stat(file, info);
  }
  std::error_code StatAt(const Folder& in, const std::string& name, FileInfo& info) override {
    return files_.StatAt(in, name, info);
  }
  std::error_code Lookup(const Folder& in, const std::string& name) override {
    return files_.Lookup(in, name);
  }
  std::error_code ListFolder(const Folder& folder, std::vector<std::string>& names) override {
    return files_.ListFolder(folder, names);
  }
  std::error_code NamesIgnoreCase(const Folder& folder, bool& ignoresCase) override {
    return files_.NamesIgnoreCase(folder, ignoresCase);
  }
  std::error_code ReadMapped(const File& file, std::uint64_t offset, std::uint64_t length,
                             const MappedUse& use, bool& mapped) override {
    return files_.ReadMapped(file, offset, length, use, mapped);
  }
  std::error_code ReadNext(const File& file, void* buffer, std::size_t length,
                           std::size_t& got) override {
    return files_.ReadNext(file, buffer, length, got);
  }
  std::error_code OpenStandardInput(File& file) override { return files_.OpenStandardInput(file); }
  std::error_code WriteAll(const File& file, const void* buffer, std::size_t length) override {
    return files_.WriteAll(file, buffer, length);
  }
  std::error_code KeepsHoles(const File& file, bool& keepsHoles) override {
    return files_.KeepsHoles(file, keepsHoles);
  }
  CopyResult Copy(const File& in, std::uint64_t inOffset, const File& out, std::uint64_t length,
                  const CopyProgress& progress, CopyTap* tap) override {
    return files_.Copy(in, inOffset, out, length, progress, tap);
  }
  std::size_t CopyChunk() const override { return files_.CopyChunk(); }
  std::error_code Sync(const File& file) override { return files_.Sync(file); }
  std::error_code SyncFolder(const Folder& folder) override { return files_.SyncFolder(folder); }
  std::error_code SetPermissions(const File& file, std::uint32_t permissions) override {
    return files_.SetPermissions(file, permissions);
  }
  std::error_code SetModified(const File& file, std::int64_t modified) override {
    return files_.SetModified(file, modified);
  }
  std::error_code Rename(const Folder& in, const std::string& from,
                         const std::string& to) override {
    return files_.Rename(in, from, to);
  }
  std::error_code KeepAside(const Folder& in, const std::string& name,
                            std::string& asideName) override {
    return files_.KeepAside(in, name, asideName);
  }
  std::error_code MoveAside(const Folder& in, const std::string& name,
                            const std::string& asideName) override {
    return files_.MoveAside(in, name, asideName);
  }
  std::error_code Delete(const Folder& in, const std::string& name) override {
    return files_.Delete(in, name);
  }
  std::error_code DeleteIfUnheld(const Folder& in, const std::string& name) override {
    return files_.DeleteIfUnheld(in, name);
  }
  LockResult AcquireLock(const Folder& in, const std::string& name, File& lock) override {
    return files_.AcquireLock(in, name, lock);
  }
  void ReleaseLock(const Folder& in, File& lock, const std::string& name) override {
    files_.ReleaseLock(in, lock, name);
  }
  std::string ErrorText(int error) const override { return files_.ErrorText(error); }

 protected:
  // Files are opened and closed by the caller's services, never by these.
  std::error_code CloseHandle(NativeHandle) override {
    return std::make_error_code(std::errc::bad_file_descriptor);
  }
  bool NameTaken(const std::error_code&) const override { return false; }
  std::error_code NamesExhausted() const override {
    return std::make_error_code(std::errc::file_exists);
  }

 private:
  FileSystem& files_;
  std::mutex mutex_;
  std::uint64_t bytes_ = 0;
  std::map<const File*, std::map<std::uint64_t, std::vector<std::uint8_t>>> kept_;
  std::set<const File*> dropped_;
};

// Where each slice of a file being rebuilt comes from: a place in a file
// read, or the coding's target `target`.
struct Piece {
  const File* from = nullptr;
  std::string name;  // of `from`
  std::uint64_t offset = 0;
  std::size_t target = SIZE_MAX;
};

Outcome RepairSet(FileSystem& files, const Folder& folder, const SetCheck& set,
                  const CheckOptions& options, OutputFiles& outputs) {
  const std::uint64_t sliceSize = set.sliceSize;
  if (sliceSize == 0)
    return Failed(Problem::Invalid, set.par2Names.empty() ? "" : set.par2Names[0], {},
                  "no set checked");
  for (const FileCheck& file : set.files) {
    const std::uint64_t slices = SliceCount(file.entry.length, sliceSize);
    if (file.entry.slices.size() != slices || file.good.size() != slices ||
        (!file.copies.empty() && file.copies.size() != slices))
      return Failed(Problem::Invalid, set.par2Names.empty() ? "" : set.par2Names[0], {},
                    "a check of another set");
    for (const auto& copy : file.copies)
      if (copy && copy->file >= set.elsewhere.size())
        return Failed(Problem::Invalid, set.par2Names.empty() ? "" : set.par2Names[0], {},
                      "a check of another set");
  }
  // Rebuilt from the same bytes, such a file would differ again.
  for (const FileCheck& file : set.files)
    if (file.status != FileStatus::Complete && file.hashDiffers)
      return Failed(Problem::RebuiltDiffers, file.entry.name);

  // Every slice of the set by its place in the set's order: the lost ones,
  // good nowhere, and where the others are read from.
  std::map<std::string, File> opened;
  auto open = [&](const std::string& name, const File*& file) -> std::error_code {
    auto it = opened.find(name);
    if (it == opened.end()) {
      File f;
      if (std::error_code error = files.OpenRead(folder, name, f)) return error;
      it = opened.emplace(name, std::move(f)).first;
    }
    file = &it->second;
    return {};
  };
  std::vector<std::size_t> lost;
  std::vector<std::vector<Piece>> pieces(set.files.size());
  std::vector<std::uint64_t> firstSlice;  // of each file in the set's order
  std::vector<Region> sources;
  std::vector<std::size_t> sourceSlice;  // the set's slice of each source
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < set.files.size(); ++i) {
    const FileCheck& file = set.files[i];
    firstSlice.push_back(total);
    pieces[i].resize(file.good.size());
    for (std::size_t s = 0; s < file.good.size(); ++s, ++total) {
      Piece& piece = pieces[i][s];
      if (file.good[s]) {
        piece.name = file.entry.name;
        piece.offset = s * sliceSize;
      } else if (!file.copies.empty() && file.copies[s]) {
        piece.name = set.elsewhere[file.copies[s]->file];
        piece.offset = file.copies[s]->offset;
      } else {
        lost.push_back(static_cast<std::size_t>(total));
        continue;
      }
      if (std::error_code error = open(piece.name, piece.from))
        return Failed(Problem::ReadFailed, piece.name, error);
      sources.push_back(
          {piece.from, piece.offset, std::min(sliceSize, file.entry.length - s * sliceSize)});
      sourceSlice.push_back(static_cast<std::size_t>(total));
    }
  }
  if (lost.size() > set.recovery.size()) return Failed(Problem::NotEnough, "");
  const std::vector<std::uint16_t> constants = SliceConstants(static_cast<std::size_t>(total));

  // The recovery slices taken: the first ones, one per lost slice.
  std::vector<std::uint32_t> exponents;
  std::vector<const RecoverySlice*> used;
  for (const auto& [exponent, slice] : set.recovery) {
    if (exponents.size() == lost.size()) break;
    exponents.push_back(exponent);
    used.push_back(&slice);
  }
  // recovery_r = Σ_all c_i^e_r input_i, so with M[r][j] = c_lost_j^e_r,
  // lost_j = Σ_r M⁻¹[j][r] (recovery_r + Σ_present c_k^e_r input_k): the
  // factors of the present inputs are M⁻¹ × P, P[r][k] = c_k^e_r.
  const std::size_t m = lost.size();
  CoderJob job;
  job.sliceSize = sliceSize;
  if (m) {
    std::vector<std::uint16_t> matrix(m * m), inverse;
    for (std::size_t r = 0; r < m; ++r) {
      if (Stopped(options.stop)) return Failed(Problem::Cancelled, "");
      for (std::size_t j = 0; j < m; ++j)
        matrix[r * m + j] = gf::Power(constants[lost[j]], exponents[r]);
    }
    if (!gf::Invert(matrix, m, inverse, options.stop))
      return Failed(Stopped(options.stop) ? Problem::Cancelled : Problem::Unsolvable, "");
    const std::size_t inputs = sources.size(), row = inputs + m;
    job.factors.assign(m * row, 0);
    if (!gf::MultiplyMatrices(
            inverse, m, m,
            [&](std::size_t r, std::uint16_t* powers) {
              for (std::size_t k = 0; k < inputs; ++k)
                powers[k] = gf::Power(constants[sourceSlice[k]], exponents[r]);
            },
            inputs, job.factors.data(), row, options.stop))
      return Failed(Problem::Cancelled, "");
    for (std::size_t j = 0; j < m; ++j)
      std::copy_n(inverse.begin() + static_cast<std::ptrdiff_t>(j * m), m,
                  job.factors.begin() + static_cast<std::ptrdiff_t>(j * row + inputs));
  }
  std::vector<File> par2(set.par2Names.size());
  for (const RecoverySlice* slice : used) {
    if (!par2[slice->par2File]) {
      if (std::error_code error =
              files.OpenRead(folder, set.par2Names[slice->par2File], par2[slice->par2File]))
        return Failed(Problem::ReadFailed, set.par2Names[slice->par2File], error);
    }
    sources.push_back({&par2[slice->par2File], slice->offset, sliceSize});
  }
  job.sources = std::move(sources);

  // The files rebuilt, and the coding's targets in them.
  std::vector<File*> rebuilt(set.files.size(), nullptr);
  for (std::size_t i = 0; i < set.files.size(); ++i) {
    const FileCheck& file = set.files[i];
    if (file.status == FileStatus::Complete) continue;
    std::error_code error;
    rebuilt[i] = outputs.Create(file.entry.name, error);
    if (!rebuilt[i]) return Failed(Problem::WriteFailed, file.entry.name, error);
    // The coding writes many slices of one file side by side, past its end.
    // Where a file can't be written there (FAT and exFAT through FUSE), it
    // is first filled with zeros to its length, in order.
    bool keepsHoles = false;
    if (!files.KeepsHoles(*rebuilt[i], keepsHoles) && keepsHoles) continue;
    const std::vector<std::uint8_t> zeros(
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, file.entry.length)));
    for (std::uint64_t at = 0; at < file.entry.length;) {
      if (Stopped(options.stop)) return Failed(Problem::Cancelled, "");
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, file.entry.length - at));
      if ((error = files.WriteAllAt(*rebuilt[i], at, zeros.data(), n)))
        return Failed(Problem::WriteFailed, file.entry.name, error);
      at += n;
    }
  }
  std::vector<const FileCheck*> targetFile;
  std::vector<std::size_t> targetSlice;
  for (std::size_t j = 0; j < m; ++j) {
    const std::size_t i = static_cast<std::size_t>(
        std::upper_bound(firstSlice.begin(), firstSlice.end(), lost[j]) - firstSlice.begin() - 1);
    const std::size_t s = static_cast<std::size_t>(lost[j] - firstSlice[i]);
    const std::uint64_t start = s * sliceSize;
    job.targets.push_back(
        {rebuilt[i], start, std::min(sliceSize, set.files[i].entry.length - start)});
    targetFile.push_back(&set.files[i]);
    targetSlice.push_back(s);
    pieces[i][s].target = j;
  }
  std::vector<Md5> hashes(m);
  job.targetHashes = &hashes;
  job.threads = Threads(options);
  job.stop = options.stop;
  job.progress = options.progress;
  KeepingWrites keeping(files);
  CoderResult coded = RunCoder(keeping, job);
  auto nameOf = [&](const File* f) {
    for (const auto& [name, file] : opened)
      if (&file == f) return name;
    for (std::size_t i = 0; i < set.files.size(); ++i)
      if (rebuilt[i] == f) return set.files[i].entry.name;
    for (std::size_t p = 0; p < par2.size(); ++p)
      if (&par2[p] == f) return set.par2Names[p];
    return std::string();
  };
  if (Outcome outcome = OutcomeOf(coded, nameOf); !outcome) return outcome;
  // A stop during the last stripe: the files are not handed over.
  if (Stopped(options.stop)) return Failed(Problem::Cancelled, "");
  // Each coded slice must be the one the set records.
  for (std::size_t j = 0; j < m; ++j) {
    std::uint32_t crc = 0;
    HashZeros(sliceSize - job.targets[j].length, hashes[j], crc);
    if (hashes[j].Final() != targetFile[j]->entry.slices[targetSlice[j]].md5)
      return Failed(Problem::RebuiltDiffers, targetFile[j]->entry.name);
  }

  // The slices found copied in, and each file hashed in order as it goes,
  // its coded slices from the bytes kept of them: a file must have the
  // set's MD5. Only a file with more coded bytes than were kept rests on
  // its slices' MD5s alone.
  std::vector<std::uint8_t> buffer(kChunk);
  for (std::size_t i = 0; i < set.files.size(); ++i) {
    if (!rebuilt[i]) continue;
    const FileCheck& file = set.files[i];
    std::map<std::uint64_t, std::vector<std::uint8_t>>* kept = nullptr;
    bool inOrder = keeping.Kept(rebuilt[i], kept);
    Md5 whole;
    for (std::size_t s = 0; s < pieces[i].size(); ++s) {
      const Piece& piece = pieces[i][s];
      const std::uint64_t start = s * sliceSize,
                          length = std::min(sliceSize, file.entry.length - start);
      if (piece.target != SIZE_MAX) {
        // The coding's writes of the slice, end to end.
        for (std::uint64_t at = start; inOrder && at < start + length;) {
          auto it = kept->find(at);
          if (it == kept->end() || it->second.empty()) {
            inOrder = false;
            break;
          }
          whole.Update(it->second.data(), it->second.size());
          at += it->second.size();
        }
        continue;
      }
      for (std::uint64_t done = 0; done < length;) {
        if (Stopped(options.stop)) return Failed(Problem::Cancelled, "");
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - done));
        std::size_t got = 0;
        std::error_code error =
            ReadUpTo(files, *piece.from, piece.offset + done, buffer.data(), n, got);
        if (error || got < n)
          return Failed(Problem::ReadFailed, piece.name,
                        error ? error : std::make_error_code(std::errc::io_error));
        if ((error = files.WriteAllAt(*rebuilt[i], start + done, buffer.data(), n)))
          return Failed(Problem::WriteFailed, file.entry.name, error);
        if (inOrder) whole.Update(buffer.data(), n);
        done += n;
      }
    }
    if (inOrder && whole.Final() != file.entry.hash)
      return Failed(Problem::RebuiltDiffers, file.entry.name);
  }
  return {};
}

}  // namespace

std::uint64_t SetCheck::MissingSlices() const {
  std::uint64_t missing = 0;
  for (const auto& file : files) missing += file.LostSlices();
  return missing;
}

Outcome Check(FileSystem& files, const Folder& folder, const std::string& indexName,
              const CheckOptions& options, SetCheck& set) {
  try {
    return CheckSet(files, folder, indexName, options, set);
  } catch (const std::bad_alloc&) {
    set = SetCheck();
    return Failed(Problem::NoMemory, "");
  }
}

Outcome Repair(FileSystem& files, const Folder& folder, const SetCheck& set,
               const CheckOptions& options, OutputFiles& outputs) {
  try {
    return RepairSet(files, folder, set, options, outputs);
  } catch (const std::bad_alloc&) {
    return Failed(Problem::NoMemory, "");
  }
}

}  // namespace kestrane::par2
