// Reading a PAR2 set, checking its files and rebuilding the lost ones.
#include <algorithm>
#include <cstring>
#include <thread>

#include "CodePage.h"
#include "Coder.h"
#include "Cores.h"
#include "Galois.h"
#include "Par2.h"

namespace kestrane::par2 {

namespace {

// Gathers every packet with a sound MD5 from the index and the volumes beside it, learns from them
// which files and slices the set should hold, and marks each slice good or lost. Check must run
// first: it fills the SetCheck that Repair takes, including where each recovery slice's bytes lie,
// so the folder must stay unchanged between the two. Repair solves a linear system over the lost
// slices, hands sources, targets and factors to RunCoder, then compares the results with the
// recorded MD5s. Slices are numbered through the whole set in the order of the main packet, and
// the constants and the matrix depend on that order.
constexpr std::size_t kChunk = 1u << 20;
constexpr std::uint64_t kLargestCritical = 64u << 20;  // bytes of a non-recovery packet read whole

// A thread count of 0 means choose here: the usable cores, at least 1 and at most 16. A count
// given by the caller is taken as it is, without the cap.
unsigned Threads(const CheckOptions& options) {
  return options.threads ? options.threads : std::min(16u, std::max(1u, UsableCores()));
}

bool EndsWithPar2(const std::string& name) {
  if (name.size() < 5) return false;
  std::string tail = name.substr(name.size() - 5);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of non-ASCII names can be.
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".par2";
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

struct Packet {
  Md5Digest setId;
  PacketType type;
  std::uint64_t offset;  // of the packet in its file
  std::uint64_t length;
  std::vector<std::uint8_t> body;  // empty for recovery slices
};

// Every packet of `file` whose MD5 holds, found by its magic wherever it
// lies (damage may have moved or destroyed the ones before it).
std::error_code ScanPackets(FileSystem& files, const File& file, std::uint64_t size,
                            std::vector<Packet>& packets) {
  // The window is a little longer than a chunk, and the scan steps forward so that consecutive
  // windows overlap.
  std::vector<std::uint8_t> window(kChunk + sizeof kMagic);
  std::uint64_t at = 0;
  while (at + kHeaderSize <= size) {
    std::size_t got = 0;
    if (std::error_code error = ReadUpTo(files, file, at, window.data(), window.size(), got))
      return error;
    if (got < sizeof kMagic) break;
    auto found = std::search(window.begin(), window.begin() + got, kMagic, kMagic + sizeof kMagic);
    if (found == window.begin() + got) {
      // Steps back by one byte less than the magic, since a magic may begin in this window and end
      // in the next. With 8 bytes of magic and a full window of 1048584 bytes, the step is 1048577
      // and the last 7 bytes are looked at again.
      at += got - sizeof kMagic + 1;
      continue;
    }
    at += static_cast<std::uint64_t>(found - window.begin());
    std::uint8_t header[kHeaderSize];
    if (std::error_code error = ReadUpTo(files, file, at, header, kHeaderSize, got)) return error;
    if (got < kHeaderSize) break;
    const std::uint64_t length = ReadLe64(header + 8);
    Packet packet;
    std::memcpy(packet.setId.data(), header + 32, 16);
    packet.type = TypeOf(header + 48);
    packet.offset = at;
    packet.length = length;
    // The length comes from bytes that may be damaged, so it is bounded before anything is
    // allocated or read by it. Comparing it with size - at, rather than adding it to at, keeps a
    // huge value from wrapping round.
    bool valid = length >= kHeaderSize && length % 4 == 0 && length <= size - at &&
                 (packet.type == PacketType::Recovery || length <= kLargestCritical);
    if (valid) {
      Md5 md5;
      // The packet's MD5 covers what follows the MD5 field itself: the set id and type from the
      // header here, then the body in the loop below.
      md5.Update(header + 32, 32);
      if (packet.type != PacketType::Recovery) packet.body.resize(length - kHeaderSize);
      // Recovery packets can be as large as a slice, so they are hashed through a reused chunk
      // instead of being held in memory; the other types are read straight into their body.
      std::vector<std::uint8_t> chunk(packet.type == PacketType::Recovery ? kChunk : 0);
      for (std::uint64_t done = kHeaderSize; done < length && valid;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - done));
        std::uint8_t* into =
            packet.body.empty() ? chunk.data() : packet.body.data() + (done - kHeaderSize);
        if (std::error_code error = ReadUpTo(files, file, at + done, into, n, got)) return error;
        if (got < n) valid = false;
        md5.Update(into, n);
        done += n;
      }
      Md5Digest stated;
      std::memcpy(stated.data(), header + 16, 16);
      valid = valid && md5.Final() == stated;
      // A recovery packet must at least hold its four-byte exponent, which is read just below.
      if (packet.type == PacketType::Recovery && length < kHeaderSize + 4) valid = false;
    }
    if (valid) {
      // Only the exponent of a recovery packet is kept. Its data stays in the file and is found
      // again by the packet's offset when Repair needs it.
      if (packet.type == PacketType::Recovery) {
        std::uint8_t exponent[4];
        if (std::error_code error = ReadUpTo(files, file, at + kHeaderSize, exponent, 4, got))
          return error;
        packet.body.assign(exponent, exponent + 4);
      }
      packets.push_back(std::move(packet));
      at += length;
    } else {
      // The stated length of a bad packet can't be relied on to skip it, so the search resumes one
      // byte on and can still find a sound packet lying inside the claimed range.
      at += 1;
    }
  }
  return {};
}

// Checks one file of the set against its slices' checksums.
std::error_code CheckFile(FileSystem& files, const Folder& folder, std::uint64_t sliceSize,
                          FileCheck& check, const std::atomic<bool>* stop, Progress* progress) {
  const FileEntry& entry = check.entry;
  const std::uint64_t slices = SliceCount(entry.length, sliceSize);
  check.good.assign(static_cast<std::size_t>(slices), false);
  check.goodSlices = 0;
  check.status = FileStatus::Missing;
  File file;
  FileInfo info;
  // Any failure to open counts as Missing and not as an error, so one lost file doesn't stop the
  // check of the set. All its slices stay marked lost.
  if (files.OpenRead(folder, entry.name, file, &info)) return {};
  check.status = FileStatus::Damaged;
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(sliceSize, kChunk)));
  std::vector<std::uint8_t> zeros(buffer.size(), 0);
  Md5 whole;
  // A file of the wrong length can't be Complete, so its whole-file hash isn't computed, but its
  // slices are still checked because good ones can serve a repair.
  bool wholeOk = info.size == entry.length;
  for (std::uint64_t s = 0; s < slices; ++s) {
    if (stop && stop->load(std::memory_order_relaxed))
      return std::make_error_code(std::errc::operation_canceled);
    const std::uint64_t start = s * sliceSize;
    const std::uint64_t want = std::min(sliceSize, entry.length - start);
    Md5 md5;
    std::uint32_t crc = 0;
    std::uint64_t done = 0;
    bool present = true;
    while (done < want) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), want - done));
      std::size_t got = 0;
      if (std::error_code error = ReadUpTo(files, file, start + done, buffer.data(), n, got))
        return error;
      if (progress) progress->done.fetch_add(got, std::memory_order_relaxed);
      md5.Update(buffer.data(), got);
      crc = Crc32(crc, buffer.data(), got);
      if (wholeOk) whole.Update(buffer.data(), got);
      done += got;
      if (got < n) {
        present = false;
        break;
      }
    }
    if (!present) {
      wholeOk = false;
      break;  // the file ends here: the rest is lost
    }
    // Slice checksums are taken over full slices, the last one filled up with zeros. With 4-byte
    // slices and a 10-byte file, slice 2 starts at 8, has 2 bytes of data and gets 2 zeros. The
    // whole-file hash leaves this padding out.
    for (std::uint64_t pad = sliceSize - want; pad;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(pad, zeros.size()));
      md5.Update(zeros.data(), n);
      crc = Crc32(crc, zeros.data(), n);
      pad -= n;
    }
    // The cheap CRC is compared first, and the MD5 is finished only when it agrees. A slice
    // without a recorded checksum counts as lost.
    if (s < entry.slices.size() && entry.slices[s].crc == crc &&
        entry.slices[s].md5 == md5.Final()) {
      check.good[static_cast<std::size_t>(s)] = true;
      ++check.goodSlices;
    }
  }
  // A file with extra bytes at its end can have every slice good and still be Damaged; Repair then
  // writes it anew from its good slices, with nothing to solve.
  if (wholeOk && check.goodSlices == slices && whole.Final() == entry.hash)
    check.status = FileStatus::Complete;
  return {};
}

// The inverse of the n × n matrix `m` (row by row) by Gauss–Jordan
// elimination; false when it has none.
bool Invert(std::vector<std::uint16_t>& m, std::size_t n, std::vector<std::uint16_t>& inverse) {
  // Starts from the identity and applies to it each row operation that turns m into the identity,
  // so m is used up. Addition and subtraction in this field are both XOR.
  inverse.assign(n * n, 0);
  for (std::size_t i = 0; i < n; ++i) inverse[i * n + i] = 1;
  for (std::size_t col = 0; col < n; ++col) {
    // The search starts at row col because the rows above already hold the pivots of earlier
    // columns.
    std::size_t pivot = col;
    while (pivot < n && m[pivot * n + col] == 0) ++pivot;
    // No row left has a value in this column, so the rows aren't independent and no inverse
    // exists.
    if (pivot == n) return false;
    if (pivot != col)
      for (std::size_t k = 0; k < n; ++k) {
        std::swap(m[pivot * n + k], m[col * n + k]);
        std::swap(inverse[pivot * n + k], inverse[col * n + k]);
      }
    // Scales the pivot row so that its pivot becomes 1; the factor is taken before the loop
    // overwrites that entry.
    const std::uint16_t scale = gf::Divide(1, m[col * n + col]);
    for (std::size_t k = 0; k < n; ++k) {
      m[col * n + k] = gf::Multiply(m[col * n + k], scale);
      inverse[col * n + k] = gf::Multiply(inverse[col * n + k], scale);
    }
    for (std::size_t row = 0; row < n; ++row) {
      // The factor is copied first, since the loop below sets this very entry to 0 when it reaches
      // k == col.
      const std::uint16_t f = m[row * n + col];
      if (row == col || f == 0) continue;
      for (std::size_t k = 0; k < n; ++k) {
        m[row * n + k] ^= gf::Multiply(f, m[col * n + k]);
        inverse[row * n + k] ^= gf::Multiply(f, inverse[col * n + k]);
      }
    }
  }
  return true;
}

}  // namespace

// Relies on goodSlices being kept equal to the number of true entries in good, as both ways of
// checking a file do.
std::uint64_t SetCheck::MissingSlices() const {
  std::uint64_t missing = 0;
  for (const auto& file : files) missing += file.good.size() - file.goodSlices;
  return missing;
}

// Success means that the set could be read and judged, not that its files are sound: lost slices
// and missing files are reported in set. Failures are left for a set that can't be understood, a
// read error or a cancelled run.
Outcome Check(FileSystem& files, const Folder& folder, const std::string& indexName,
              const CheckOptions& options, SetCheck& set) {
  set = SetCheck();
  std::string base = indexName;
  // "a.par2" gives the base "a", which matches "a.vol0.par2" but also "ab.par2". Packets of such a
  // neighbour that carry another set id are dropped further down.
  if (EndsWithPar2(base)) base.resize(base.size() - 5);
  std::vector<std::string> names;
  if (std::error_code error = files.ListFolder(folder, names))
    return Failed(Problem::ReadFailed, folder.Path(), error);
  // Sorting makes the order of the volumes, and so the set chosen when the index has no main
  // packet, independent of the order of the listing.
  std::sort(names.begin(), names.end());
  // The index must stay at place 0: the loop below tells it by that place, and its main packet is
  // then the first one found.
  set.par2Names.push_back(indexName);
  for (const auto& name : names)
    if (name != indexName && name.compare(0, base.size(), base) == 0 && EndsWithPar2(name))
      set.par2Names.push_back(name);

  // Every valid packet, and the set the index names (or, without one there,
  // the first set found).
  std::vector<std::vector<Packet>> packets(set.par2Names.size());
  bool indexRead = false;
  for (std::size_t f = 0; f < set.par2Names.size(); ++f) {
    File file;
    FileInfo info;
    // A missing index, or a volume that can't be opened (gone since the
    // folder was listed, or a FIFO or folder at a volume's name): the other
    // files may do.
    if (files.OpenRead(folder, set.par2Names[f], file, &info)) continue;
    if (f == 0) indexRead = true;
    if (std::error_code error = ScanPackets(files, file, info.size, packets[f]))
      return Failed(Problem::ReadFailed, set.par2Names[f], error);
  }
  // This points into packets, which must not change from here on.
  const Packet* mainPacket = nullptr;
  for (const auto& inFile : packets)
    for (const auto& packet : inFile)
      if (!mainPacket && packet.type == PacketType::Main) mainPacket = &packet;
  if (!mainPacket) return Failed(Problem::NoIndex, indexName, {}, indexRead ? "" : "missing");
  set.setId = mainPacket->setId;
  auto main = ParseMain(mainPacket->body.data(), mainPacket->body.size());
  if (!main) return Failed(Problem::NoIndex, indexName);
  set.sliceSize = main->sliceSize;
  // The order of these ids fixes the numbering of all slices, by which Repair looks up their
  // constants.
  for (const auto& id : main->recoverySet) {
    FileCheck check;
    check.entry.id = id;
    set.files.push_back(std::move(check));
  }
  std::vector<bool> described(set.files.size()), checksummed(set.files.size());
  auto fileOf = [&](const Md5Digest& id) -> std::ptrdiff_t {
    for (std::size_t i = 0; i < set.files.size(); ++i)
      if (set.files[i].entry.id == id) return static_cast<std::ptrdiff_t>(i);
    return -1;
  };
  for (std::size_t f = 0; f < packets.size(); ++f)
    for (const auto& packet : packets[f]) {
      // Everything below belongs to the chosen set, so packets of another set can't add names,
      // checksums or recovery data to it.
      if (packet.setId != set.setId) continue;
      if (packet.type == PacketType::FileDescription) {
        FileEntry entry;
        if (!ParseFileDescription(packet.body.data(), packet.body.size(), entry)) continue;
        // Files of the folder only: a name that leads elsewhere is never
        // read or written.
        if (entry.name.empty() || entry.name == "." || entry.name == ".." ||
            entry.name.find_first_of("/\\") != std::string::npos)
          continue;
        // PAR2 files name files in UTF-8; the files are opened by the
        // system's names.
        entry.name = Utf8ToName(entry.name).value_or(entry.name);
        std::ptrdiff_t i = fileOf(entry.id);
        // Volumes may repeat the same description, so the first one wins and ids the main packet
        // doesn't list are ignored.
        if (i < 0 || described[i]) continue;
        // The checksum packet may have come before the description; its slices are carried over,
        // as the assignment below would otherwise wipe them.
        entry.slices = std::move(set.files[i].entry.slices);
        set.files[i].entry = std::move(entry);
        described[i] = true;
      } else if (packet.type == PacketType::SliceChecksums) {
        Md5Digest id;
        std::vector<SliceCheck> slices;
        if (!ParseSliceChecksums(packet.body.data(), packet.body.size(), id, slices)) continue;
        std::ptrdiff_t i = fileOf(id);
        if (i < 0 || checksummed[i]) continue;
        set.files[i].entry.slices = std::move(slices);
        checksummed[i] = true;
      } else if (packet.type == PacketType::Recovery &&
                 packet.length == kHeaderSize + 4 + set.sliceSize) {
        // The place recorded is that of the slice data, past the header and the four exponent
        // bytes; f is the index into par2Names from which Repair opens the file.
        set.recovery.emplace(ReadLe32(packet.body.data()),
                             RecoverySlice{f, packet.offset + kHeaderSize + 4});
      }
    }
  // Without both packets a file's name or its checksums are unknown, so nothing could be said
  // about it and the set is refused.
  for (std::size_t i = 0; i < set.files.size(); ++i)
    if (!described[i] || !checksummed[i])
      return Failed(Problem::NoIndex, indexName, {}, "incomplete");

  // A file is checked by one thread, so more threads than files would have nothing to do.
  const unsigned threads =
      std::min<unsigned>(Threads(options), static_cast<unsigned>(set.files.size()));
  std::vector<std::error_code> errors(set.files.size());
  if (options.progress) {
    std::uint64_t total = 0;
    for (const FileCheck& check : set.files) total += check.entry.length;
    options.progress->done = 0;
    options.progress->total = total;
  }
  // Each worker draws the next file number from this counter. No two get the same one, so each
  // writes its own FileCheck and error slot without a lock.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < set.files.size();) {
      FileCheck& check = set.files[i];
      FileInfo info;
      // With lengthsOnly, a regular file of the right length is taken as Complete unread. One that
      // fails this test gets the full check, which shows which of its slices are usable.
      if (options.lengthsOnly && !files.StatAt(folder, check.entry.name, info) && info.regular &&
          info.size == check.entry.length) {
        check.good.assign(static_cast<std::size_t>(SliceCount(check.entry.length, set.sliceSize)),
                          true);
        check.goodSlices = check.good.size();
        check.status = FileStatus::Complete;
        if (options.progress) options.progress->done.fetch_add(check.entry.length);
        continue;
      }
      errors[i] = CheckFile(files, folder, set.sliceSize, check, options.stop, options.progress);
    }
  };
  // A set without files gives a thread count of 0, which is raised to 1 here.
  Parallel(std::max(1u, threads), [&](unsigned) { work(); });
  // Errors are looked at only after the workers are done, in the set's order, so the file reported
  // doesn't depend on which thread finished first.
  for (std::size_t i = 0; i < set.files.size(); ++i) {
    if (errors[i] == std::errc::operation_canceled) return Failed(Problem::Cancelled, "");
    if (errors[i]) return Failed(Problem::ReadFailed, set.files[i].entry.name, errors[i]);
  }
  return {};
}

// Builds new contents for each file that isn't Complete through outputs, and leaves the set's own
// files only read. On failure, files already created there may be partly written, so they count
// only after a successful return.
Outcome Repair(FileSystem& files, const Folder& folder, const SetCheck& set,
               const CheckOptions& options, OutputFiles& outputs) {
  const std::uint64_t sliceSize = set.sliceSize;
  // Every slice of the set by its place in the set's order: where a good
  // one is read from, and which are lost.
  std::vector<std::size_t> lost;
  // The set-wide number of each file's first slice. Files of 3 and 2 slices give 0 and 3 with a
  // total of 5, so slice 1 of the second file has number 4.
  std::vector<std::uint64_t> firstSlice;
  std::uint64_t total = 0;
  for (const auto& file : set.files) {
    firstSlice.push_back(total);
    for (std::size_t s = 0; s < file.good.size(); ++s)
      if (!file.good[s]) lost.push_back(static_cast<std::size_t>(total + s));
    total += file.good.size();
  }
  // Each lost slice is an unknown and each recovery slice gives one equation, so at least as many
  // are needed.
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
  const std::size_t m = lost.size();
  // Row r stands for a recovery slice and column j for a lost one. The entry is the lost slice's
  // constant raised to the recovery exponent, the weight with which that slice entered the
  // recovery data.
  std::vector<std::uint16_t> matrix(m * m), inverse;
  for (std::size_t r = 0; r < m; ++r)
    for (std::size_t j = 0; j < m; ++j)
      matrix[r * m + j] = gf::Power(constants[lost[j]], exponents[r]);
  if (m && !Invert(matrix, m, inverse)) return Failed(Problem::Unsolvable, "");

  // Open what is read: the files with good slices and the PAR2 files used.
  std::vector<File> inputs(set.files.size());
  for (std::size_t i = 0; i < set.files.size(); ++i) {
    // Such a file may not exist at all, and nothing would be read from it.
    if (set.files[i].goodSlices == 0) continue;
    if (std::error_code error = files.OpenRead(folder, set.files[i].entry.name, inputs[i]))
      return Failed(Problem::ReadFailed, set.files[i].entry.name, error);
  }
  std::vector<File> par2(set.par2Names.size());
  for (const RecoverySlice* slice : used) {
    // Several of the slices used may lie in one volume, which is opened once.
    if (par2[slice->par2File]) continue;
    if (std::error_code error =
            files.OpenRead(folder, set.par2Names[slice->par2File], par2[slice->par2File]))
      return Failed(Problem::ReadFailed, set.par2Names[slice->par2File], error);
  }

  // The files rebuilt: their good slices copied over, the lost ones coded.
  CoderJob job;
  job.sliceSize = sliceSize;
  // Stays null for Complete files. A file with a lost slice is never Complete, so each target
  // below finds its output here.
  std::vector<File*> rebuilt(set.files.size(), nullptr);
  std::vector<std::uint8_t> buffer(kChunk);
  for (std::size_t i = 0; i < set.files.size(); ++i) {
    const FileCheck& file = set.files[i];
    if (file.status == FileStatus::Complete) continue;
    std::error_code error;
    rebuilt[i] = outputs.Create(file.entry.name, error);
    if (!rebuilt[i]) return Failed(Problem::WriteFailed, file.entry.name, error);
    for (std::size_t s = 0; s < file.good.size(); ++s) {
      if (!file.good[s]) continue;
      // The last slice ends with the file and not at a full slice, so no padding is written.
      const std::uint64_t start = s * sliceSize,
                          end = std::min(start + sliceSize, file.entry.length);
      for (std::uint64_t at = start; at < end;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - at)),
                    got = 0;
        // Check has counted these bytes as present, so a short read is an error even when the
        // system reports none.
        if ((error = ReadUpTo(files, inputs[i], at, buffer.data(), n, got)) || got < n)
          return Failed(Problem::ReadFailed, file.entry.name,
                        error ? error : std::make_error_code(std::errc::io_error));
        // Good slices keep their offsets, and the gaps between them are left for the coder to
        // fill.
        if ((error = files.WriteAllAt(*rebuilt[i], at, buffer.data(), n)))
          return Failed(Problem::WriteFailed, file.entry.name, error);
        at += n;
      }
    }
  }
  // Good slices of Complete files are sources too, because the recovery data mixes the slices of
  // the whole set and their share must be taken out.
  std::vector<std::size_t> sourceSlice;  // the set's slice of each input source
  for (std::size_t i = 0; i < set.files.size(); ++i)
    for (std::size_t s = 0; s < set.files[i].good.size(); ++s) {
      if (!set.files[i].good[s]) continue;
      const std::uint64_t start = s * sliceSize;
      job.sources.push_back(
          {&inputs[i], start, std::min(sliceSize, set.files[i].entry.length - start)});
      sourceSlice.push_back(static_cast<std::size_t>(firstSlice[i] + s));
    }
  // Sources run good slices first, then recovery slices. The factors of each target must be pushed
  // in this same order.
  const std::size_t inputSources = job.sources.size();
  for (const RecoverySlice* slice : used)
    job.sources.push_back({&par2[slice->par2File], slice->offset, sliceSize});
  std::vector<const FileCheck*> targetFile;
  std::vector<std::size_t> targetSlice;
  for (std::size_t j = 0; j < m; ++j) {
    // Finds the last file starting at or before the lost slice. With starts 0 and 3, slice 4 gives
    // file 1 and s = 1, while slice 2 gives file 0. An empty file shares its start with the next
    // one, and taking the last of equals passes over it.
    std::size_t i = static_cast<std::size_t>(
        std::upper_bound(firstSlice.begin(), firstSlice.end(), lost[j]) - firstSlice.begin() - 1);
    const std::uint64_t s = lost[j] - firstSlice[i], start = s * sliceSize;
    job.targets.push_back(
        {rebuilt[i], start, std::min(sliceSize, set.files[i].entry.length - start)});
    targetFile.push_back(&set.files[i]);
    targetSlice.push_back(static_cast<std::size_t>(s));
    // lost_j = Σ_r inverse[j][r] (recovery_r + Σ_present c_i^e_r input_i)
    for (std::size_t k = 0; k < inputSources; ++k) {
      // Folds the m recovery equations into one factor, so the coder needs a single multiplication
      // for each pair of source and target.
      std::uint16_t f = 0;
      for (std::size_t r = 0; r < m; ++r)
        f ^= gf::Multiply(inverse[j * m + r], gf::Power(constants[sourceSlice[k]], exponents[r]));
      job.factors.push_back(f);
    }
    for (std::size_t r = 0; r < m; ++r) job.factors.push_back(inverse[j * m + r]);
  }
  // One hash for each target, in the order of job.targets; they are finished below.
  std::vector<Md5> hashes(m);
  job.targetHashes = &hashes;
  job.threads = Threads(options);
  job.stop = options.stop;
  job.progress = options.progress;
  CoderResult coded = RunCoder(files, job);
  // Turns the File the coder names in a failure back into a file name by comparing addresses, with
  // inputs and rebuilt files both giving the set's name.
  auto nameOf = [&](const File* f) {
    for (std::size_t i = 0; i < set.files.size(); ++i)
      if (&inputs[i] == f || rebuilt[i] == f) return set.files[i].entry.name;
    for (std::size_t p = 0; p < par2.size(); ++p)
      if (&par2[p] == f) return set.par2Names[p];
    return std::string();
  };
  if (Outcome outcome = OutcomeOf(coded, nameOf); !outcome) return outcome;
  // Each rebuilt slice must be the one the set records.
  std::vector<std::uint8_t> zeros(
      static_cast<std::size_t>(std::min<std::uint64_t>(sliceSize, kChunk)), 0);
  for (std::size_t j = 0; j < m; ++j) {
    // The target may be shorter than a slice, while the recorded MD5 includes the zero padding, so
    // the zeros are added before the hash is finished.
    std::uint64_t pad = sliceSize - job.targets[j].length;
    while (pad) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(pad, zeros.size()));
      hashes[j].Update(zeros.data(), n);
      pad -= n;
    }
    // This catches wrong input that the arithmetic can't notice, such as a source changed since
    // Check or one accepted there by its length alone.
    if (hashes[j].Final() != targetFile[j]->entry.slices[targetSlice[j]].md5)
      return Failed(Problem::RebuiltDiffers, targetFile[j]->entry.name);
  }
  return {};
}

}  // namespace kestrane::par2
