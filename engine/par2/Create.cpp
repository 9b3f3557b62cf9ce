// Writing a PAR2 set: the index and the recovery volumes.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <thread>

#include "CodePage.h"
#include "Coder.h"
#include "Cores.h"
#include "Galois.h"
#include "Par2.h"

namespace kestrane::par2 {

namespace {

// Builds a recovery set from a list of input files. Create checks the options, derives the file
// IDs and set ID from the inputs' first bytes, lengths and names, and fixes every packet's offset
// before any slice is coded. RunCoder then writes the recovery slices straight to those offsets
// while other threads hash the inputs, and the packets that depend on these hashes are written
// last, around the slices. TemporaryOutputs keeps its files under temporary names until Commit
// renames them; Create itself commits nothing and leaves that to its caller.
constexpr std::size_t kReadChunk = 1u << 20;

unsigned Digits(std::uint64_t n) {
  unsigned digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

// A number longer than `digits` comes out whole; the comparison keeps the unsigned subtraction
// from wrapping. Padded(7, 3) gives "007", Padded(1234, 3) gives "1234".
std::string Padded(std::uint64_t n, unsigned digits) {
  std::string text = std::to_string(n);
  return std::string(digits > text.size() ? digits - text.size() : 0, '0') + text;
}

Outcome BadOptions(const std::string& detail) {
  Outcome outcome;
  outcome.problem = Problem::BadOptions;
  outcome.detail = detail;
  return outcome;
}

// Reads exactly `length` bytes at `offset`; a file that ends before is a
// failed read.
std::error_code ReadExactly(FileSystem& files, const File& file, std::uint64_t offset, void* buffer,
                            std::size_t length) {
  auto bytes = static_cast<std::uint8_t*>(buffer);
  while (length) {
    std::size_t got = 0;
    if (std::error_code error = files.ReadAt(file, offset, bytes, length, got)) return error;
    // ReadAt may deliver less than asked, hence the loop; a read of nothing has to end it, or a
    // file that shrank would keep it turning forever.
    if (got == 0) return std::make_error_code(std::errc::io_error);
    offset += got;
    bytes += got;
    length -= got;
  }
  return {};
}

// The MD5s and CRCs of one input: of the whole file and of each slice.
std::error_code HashInput(FileSystem& files, const CreateInput& input, std::uint64_t sliceSize,
                          FileEntry& entry, const std::atomic<bool>* stop) {
  std::vector<std::uint8_t> buffer(kReadChunk);
  Md5 whole, slice;
  std::uint32_t crc = 0;
  std::uint64_t inSlice = 0;
  entry.slices.clear();
  // With a single slice the file's MD5 and the slice's run over the same bytes and part ways at
  // the zero padding, so the data is put through MD5 once.
  const bool oneSlice = SliceCount(input.length, sliceSize) == 1;
  auto endSlice = [&](Md5& md5) {
    // The last slice is hashed as if zeros filled it to the slice size.
    std::vector<std::uint8_t> zeros(
        static_cast<std::size_t>(std::min<std::uint64_t>(sliceSize - inSlice, kReadChunk)));
    // The zeros go into both the MD5 and the CRC. A slice size of 100 with 30 bytes read adds 70
    // zeros; a full slice adds none.
    for (std::uint64_t left = sliceSize - inSlice; left;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      md5.Update(zeros.data(), n);
      crc = Crc32(crc, zeros.data(), n);
      left -= n;
    }
    entry.slices.push_back({md5.Final(), crc});
    crc = 0;
    inSlice = 0;
  };
  for (std::uint64_t at = 0; at < input.length;) {
    if (stop && stop->load(std::memory_order_relaxed))
      return std::make_error_code(std::errc::operation_canceled);
    // A read stops at the slice's end, so its bytes belong to one slice. With slices of 1.5 MiB
    // the reads are 1 MiB, 0.5 MiB, 1 MiB and so on.
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({kReadChunk, input.length - at, sliceSize - inSlice}));
    if (std::error_code error = ReadExactly(files, *input.file, at, buffer.data(), n)) return error;
    whole.Update(buffer.data(), n);
    if (!oneSlice) slice.Update(buffer.data(), n);
    crc = Crc32(crc, buffer.data(), n);
    at += n;
    inSlice += n;
    // A file of exactly one full slice also gets here, but `slice` was fed nothing then; it is
    // ended after the loop from the whole file's MD5.
    if (inSlice == sliceSize && !oneSlice) {
      endSlice(slice);
      slice = Md5();
    }
  }
  if (oneSlice) {
    // Works on a copy because endSlice appends the padding and finishes the MD5, while `whole`
    // must still give the hash of the file without padding.
    Md5 copy = whole;  // the slice's bytes are the file's
    endSlice(copy);
  } else if (inSlice) {
    endSlice(slice);
  }
  entry.hash = whole.Final();
  return {};
}

// The same for up to four inputs at once, for slices of a multiple of 64
// bytes: each input's whole MD5 and its slice's take two lanes of one
// Md5Lanes, so that eight MD5s go side by side on one thread. `failed`
// says which input a failure is of.
constexpr std::size_t kInputsTogether = Md5Lanes::kLanes / 2;

// Works in rounds: read a chunk of each input, run the whole 64-byte blocks through the lanes,
// then close the slices and files that ended. `inputs` and `entries` run in parallel, and `count`
// may be at most kInputsTogether, since each input takes two lanes. On cancellation `failed` is
// left untouched.
std::error_code HashInputsTogether(FileSystem& files, const CreateInput* const* inputs,
                                   std::size_t count, std::uint64_t sliceSize,
                                   FileEntry* const* entries, const std::atomic<bool>* stop,
                                   std::size_t& failed) {
  struct Input {
    std::vector<std::uint8_t> buffer;
    std::uint64_t at = 0, inSlice = 0;
    // Both are reset each round. `hashed` grows by whole blocks, so what lies between it and
    // `read` at the end of a round is a tail of under 64 bytes.
    std::size_t read = 0, hashed = 0;  // of the buffer
    std::uint32_t crc = 0;
  };
  std::vector<Input> state(count);
  Md5Lanes lanes;
  // Input i has lanes 2i and 2i + 1: input 3 uses lane 6 for its file and lane 7 for its current
  // slice.
  auto whole = [](std::size_t i) { return static_cast<unsigned>(2 * i); };
  auto slice = [](std::size_t i) { return static_cast<unsigned>(2 * i + 1); };
  // The last slice is hashed as if zeros filled it to the slice size.
  auto endSlice = [&](std::size_t i, const std::uint8_t* tail, std::size_t size) {
    Input& input = state[i];
    // The lanes take whole blocks, so the tail and the padding are finished in a single MD5 that
    // goes on from the lane's state. The CRC has already covered the tail when the chunk was read;
    // here it takes just the zeros.
    PortableMd5 md5 = lanes.Lane(slice(i));
    md5.Update(tail, size);
    input.inSlice += size;
    static const std::uint8_t kZeros[4096] = {};
    for (std::uint64_t left = sliceSize - input.inSlice; left;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof kZeros));
      md5.Update(kZeros, n);
      input.crc = Crc32(input.crc, kZeros, n);
      left -= n;
    }
    entries[i]->slices.push_back({md5.Final(), input.crc});
  };
  for (std::size_t i = 0; i < count; ++i) {
    // No larger than the input, so small files don't each cost a full chunk.
    state[i].buffer.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(kReadChunk, std::max<std::uint64_t>(inputs[i]->length, 1))));
    entries[i]->slices.clear();
  }
  for (bool more = true; more;) {
    if (stop && stop->load(std::memory_order_relaxed))
      return std::make_error_code(std::errc::operation_canceled);
    // A chunk of each input not yet read to its end, within one slice.
    more = false;
    for (std::size_t i = 0; i < count; ++i) {
      Input& input = state[i];
      const std::uint64_t length = inputs[i]->length;
      // Clearing these for a finished input too makes the loops below pass over it while others in
      // the group still have data.
      input.read = input.hashed = 0;
      if (input.at >= length) continue;
      more = true;
      // The chunk and what is left of a slice are multiples of 64, so a partial block can remain
      // only at the file's end. With slices of 640, a file of 1000 bytes is read as 640 (10
      // blocks) and 360 (5 blocks and a tail of 40), then padded with 280 zeros.
      input.read = static_cast<std::size_t>(std::min<std::uint64_t>(
          {input.buffer.size(), length - input.at, sliceSize - input.inSlice}));
      if (std::error_code error =
              ReadExactly(files, *inputs[i]->file, input.at, input.buffer.data(), input.read)) {
        failed = i;
        return error;
      }
      input.crc = Crc32(input.crc, input.buffer.data(), input.read);
    }
    // Their whole blocks side by side, as many at a time as all have.
    for (;;) {
      const std::uint8_t* data[Md5Lanes::kLanes] = {};
      std::size_t blocks = SIZE_MAX;
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t left = (state[i].read - state[i].hashed) / 64;
        if (left == 0) continue;
        data[whole(i)] = data[slice(i)] = state[i].buffer.data() + state[i].hashed;
        // The shortest run sets the pace, so that no lane reads past its buffer. Inputs with 10
        // and 4 blocks left go 4 together, then the first goes on with its other 6.
        blocks = std::min(blocks, left);
      }
      // Unchanged from its start value, so no input has a whole block left.
      if (blocks == SIZE_MAX) break;
      lanes.Blocks(data, blocks);
      for (std::size_t i = 0; i < count; ++i)
        if (data[whole(i)]) state[i].hashed += blocks * 64;
    }
    for (std::size_t i = 0; i < count; ++i) {
      Input& input = state[i];
      if (input.read == 0) continue;
      input.at += input.read;
      // Counts the hashed bytes alone, because endSlice adds the tail's size itself; adding `read`
      // would count the tail twice and shorten the padding.
      input.inSlice += input.hashed;
      const std::uint8_t* tail = input.buffer.data() + input.hashed;
      const std::size_t tailSize = input.read - input.hashed;  // only at the file's end
      // Tested before the slice's end, so a file that ends exactly on a slice boundary closes its
      // last slice here, with an empty tail and no zeros, and not a second time below.
      if (input.at == inputs[i]->length) {
        PortableMd5 md5 = lanes.Lane(whole(i));
        md5.Update(tail, tailSize);
        entries[i]->hash = md5.Final();
        endSlice(i, tail, tailSize);
      } else if (input.inSlice == sliceSize) {
        // A full slice is a multiple of 64 bytes, so its lane holds all of it and needs no tail.
        // The lane must be restarted before the next round feeds it the next slice.
        entries[i]->slices.push_back({lanes.Lane(slice(i)).Final(), input.crc});
        lanes.Restart(slice(i));
        input.inSlice = 0;
        input.crc = 0;
      }
    }
  }
  // An empty file: the MD5 of no bytes, and no slices.
  for (std::size_t i = 0; i < count; ++i)
    if (inputs[i]->length == 0) entries[i]->hash = PortableMd5().Final();
  return {};
}

// One packet's place in a file.
struct Placed {
  // For a critical packet, an index one past the last stands for the creator packet. A recovery
  // slice is counted over all volumes, not within its own.
  std::size_t packet;  // index in the critical packets, or the recovery slice
  bool recovery;
  std::uint64_t offset;
};

}  // namespace

// An output whose temporary name is still set was not renamed by Commit, so it is closed and
// deleted; those already renamed stay.
TemporaryOutputs::~TemporaryOutputs() {
  for (auto& output : outputs_) {
    if (output->temporary.empty()) continue;
    output->file.Close();
    files_.Delete(folder_, output->temporary);
  }
}

// The pointer stays valid as more outputs are added, since each Output is allocated on its own and
// the vector moves just the pointers to them. A file that could not be created is not recorded.
File* TemporaryOutputs::Create(const std::string& name, std::error_code& error) {
  auto output = std::make_unique<Output>();
  output->name = name;
  error = files_.CreateTemporary(folder_, name, output->file, output->temporary);
  if (error) return nullptr;
  outputs_.push_back(std::move(output));
  return &outputs_.back()->file;
}

// Every file is closed before the first is renamed, so an error that shows up at closing leaves
// nothing under a final name. If a rename fails, the files renamed before it keep their final
// names.
std::error_code TemporaryOutputs::Commit(std::string& failedName) {
  for (auto& output : outputs_) {
    if (std::error_code error = output->file.Close()) {
      failedName = output->name;
      return error;
    }
  }
  for (auto& output : outputs_) {
    if (std::error_code error = files_.Rename(folder_, output->temporary, output->name)) {
      failedName = output->name;
      return error;
    }
    // Marks the output as committed, which keeps the destructor from deleting it.
    output->temporary.clear();
  }
  return {};
}

// Goes on past a failure so that every file gets closed, and returns the first error. The
// temporary names stay set, so the destructor still deletes files that aren't committed later.
std::error_code TemporaryOutputs::CloseAll() {
  std::error_code first;
  for (auto& output : outputs_)
    if (output->file.IsOpen()) {
      const std::error_code error = output->file.Close();
      if (!first) first = error;
    }
  return first;
}

// Empty for a name that isn't among the outputs, and for one already committed.
std::string TemporaryOutputs::TemporaryOf(const std::string& name) const {
  for (const auto& output : outputs_)
    if (output->name == name) return output->temporary;
  return {};
}

// The volumes hold 1, 2, 4 ... slices and the last takes the rest. A count of 10 from exponent 0
// has four bits, so four volumes of 1, 2, 4 and 3 slices, starting at exponents 0, 1, 3 and 7:
// "vol00+1", "vol01+2", "vol03+4", "vol07+3". A count of 0 gives none.
std::vector<Volume> PlanVolumes(const std::string& base, std::uint32_t firstExponent,
                                std::uint32_t count) {
  std::vector<Volume> volumes;
  unsigned files = 0;
  for (std::uint32_t left = count; left; left >>= 1) ++files;
  std::uint32_t exponent = firstExponent, most = 0;
  for (unsigned i = 0; i < files; ++i) {
    std::uint32_t n = i + 1 < files ? 1u << i : firstExponent + count - exponent;
    volumes.push_back({"", exponent, n});
    most = std::max(most, n);
    exponent += n;
  }
  const unsigned low = Digits(std::uint64_t{firstExponent} + count), high = Digits(most);
  for (auto& volume : volumes)
    volume.name = base + ".vol" + Padded(volume.firstExponent, low) + "+" +
                  Padded(volume.count, high) + ".par2";
  return volumes;
}

// Returns positions in `ids`, not the IDs: the first element says which input has the least ID.
std::vector<std::size_t> SetOrder(const std::vector<Md5Digest>& ids) {
  std::vector<std::size_t> order(ids.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return IdLess(ids[a], ids[b]); });
  return order;
}

std::vector<std::uint16_t> SliceConstants(std::size_t count) {
  std::vector<std::uint16_t> constants;
  constants.reserve(count);
  // 65535 is 3 * 5 * 17 * 257, so logs divisible by one of these are skipped: 1, 2, 4, 7, 8, 11
  // ... are taken. There are 32768 such logs; a larger `count` gets a shorter vector.
  for (std::uint32_t log = 1; constants.size() < count && log < 65535; ++log)
    if (std::gcd(log, 65535u) == 1) constants.push_back(gf::Exp(log));
  return constants;
}

Outcome Create(FileSystem& files, const std::vector<CreateInput>& inputs, const std::string& base,
               const CreateOptions& options, OutputFiles& outputs) {
  const std::uint64_t sliceSize = options.sliceSize;
  if (sliceSize == 0 || sliceSize % 4)
    return BadOptions("the slice size must be a positive multiple of 4");
  if (inputs.empty()) return BadOptions("no files to protect");
  std::uint64_t totalSlices = 0;
  for (const auto& input : inputs) {
    if (input.name.empty()) return BadOptions("a file without a name");
    totalSlices += SliceCount(input.length, sliceSize);
  }
  for (std::size_t i = 0; i < inputs.size(); ++i)
    for (std::size_t j = i + 1; j < inputs.size(); ++j)
      if (inputs[i].name == inputs[j].name) return BadOptions("two files named " + inputs[i].name);
  if (totalSlices > kMostSlices)
    return BadOptions(std::to_string(totalSlices) + " slices, more than PAR2's " +
                      std::to_string(kMostSlices));
  // Added in 64 bits, so large options can't wrap around and pass. 65000 + 535 is still accepted,
  // its last exponent being 65534.
  if (std::uint64_t{options.firstExponent} + options.recoverySlices > 65535)
    return BadOptions("recovery exponents past 65534");
  const unsigned threads =
      options.threads ? options.threads : std::min(16u, std::max(1u, UsableCores()));

  // The File IDs, and from them the set's order, its ID and the constants.
  std::vector<FileEntry> entries(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // PAR2 files name files in UTF-8, whatever the system's names are in.
    const std::string name = NameToUtf8(inputs[i].name).value_or(inputs[i].name);
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::uint64_t>(16384, inputs[i].length)));
    if (std::error_code error = ReadExactly(files, *inputs[i].file, 0, head.data(), head.size()))
      return Failed(Problem::ReadFailed, inputs[i].name, error);
    entries[i].hash16k = Md5::Of(head.data(), head.size());
    entries[i].length = inputs[i].length;
    entries[i].name = name;
    entries[i].id = FileId(entries[i].hash16k, inputs[i].length, name);
  }
  std::vector<Md5Digest> inputIds;
  for (const FileEntry& entry : entries) inputIds.push_back(entry.id);
  // From here on two orders are in use: `entries`, `inputs` and `hashErrors` keep the caller's,
  // while packets, sources and constants follow `order`. Mixing them up would pair slices with the
  // wrong constants.
  const std::vector<std::size_t> order = SetOrder(inputIds);
  std::vector<Md5Digest> ids;
  for (std::size_t i : order) ids.push_back(entries[i].id);
  const std::vector<std::uint8_t> mainBody = MainBody(sliceSize, ids);
  const Md5Digest setId = Md5::Of(mainBody.data(), mainBody.size());

  // The critical packets' sizes, known before their contents.
  std::vector<std::uint64_t> criticalSizes{kHeaderSize + mainBody.size()};
  // The layout's offsets rest on these sizes, so they must match the packets built after the
  // coding, in size and in order. Names are filled up to a multiple of 4: 5 bytes take 8.
  for (std::size_t i : order)
    criticalSizes.push_back(kHeaderSize + 56 + (entries[i].name.size() + 3) / 4 * 4);
  // 20 bytes for each slice: its MD5 of 16 and its CRC of 4.
  for (std::size_t i : order)
    criticalSizes.push_back(kHeaderSize + 16 + 20 * SliceCount(entries[i].length, sliceSize));
  const std::vector<std::uint8_t> creator =
      MakePacket(setId, PacketType::Creator, CreatorBody(options.creator));
  const std::uint64_t recoveryPacket = kHeaderSize + 4 + sliceSize;

  // The files, and in each the place of every packet.
  std::error_code error;
  File* index = outputs.Create(base + ".par2", error);
  if (!index) return Failed(Problem::WriteFailed, base + ".par2", error);
  const std::vector<Volume> volumes =
      options.recoverySlices ? PlanVolumes(base, options.firstExponent, options.recoverySlices)
                             : std::vector<Volume>{};
  std::vector<File*> volumeFiles;
  std::vector<std::vector<Placed>> layouts;
  CoderJob job;
  job.sliceSize = sliceSize;
  for (const auto& volume : volumes) {
    File* file = outputs.Create(volume.name, error);
    if (!file) return Failed(Problem::WriteFailed, volume.name, error);
    volumeFiles.push_back(file);
    // As par2cmdline lays a volume out: 1 + log2(count) copies of the
    // critical packets, spread evenly after the recovery slices.
    unsigned copies = 1;
    while ((2u << (copies - 1)) <= volume.count) ++copies;
    const std::size_t critical = criticalSizes.size() * copies;
    std::vector<Placed> layout;
    std::uint64_t offset = 0;
    std::size_t next = 0;
    for (std::uint32_t j = 0; j < volume.count; ++j) {
      // Volumes follow one another in exponent, so this index is also the target's position in
      // job.targets, pushed on the next line; the hashes are looked up by it later.
      layout.push_back({volume.firstExponent + j - options.firstExponent, true, offset});
      // The coding writes behind the header and the exponent, whose bytes are filled in once the
      // packet's MD5 is known.
      job.targets.push_back({file, offset + kHeaderSize + 4, sliceSize});
      offset += recoveryPacket;
      // Spreads the copies by rounding down a running share. A volume of 4 slices with 3 critical
      // packets has 3 copies, 9 packets, and the shares 9/4, 18/4, 27/4 and 36/4 place 2, 2, 2 and
      // 3 of them after the slices.
      for (std::size_t end = (j + 1) * critical / volume.count; next < end; ++next) {
        layout.push_back({next % criticalSizes.size(), false, offset});
        offset += criticalSizes[next % criticalSizes.size()];
      }
    }
    layout.push_back({criticalSizes.size(), false, offset});  // the creator
    layouts.push_back(std::move(layout));
    // The coding writes each slice a stripe at a time, past the end of what
    // is written so far. Where a file can't be written so (FAT and exFAT
    // through FUSE), it is first filled with zeros to its length, in order.
    bool keepsHoles = false;
    // A failure to find out counts as not keeping holes: the zeros cost time but suit either kind
    // of file.
    if (files.KeepsHoles(*file, keepsHoles) || !keepsHoles) {
      const std::vector<std::uint8_t> zeros(kReadChunk);
      const std::uint64_t length = offset + creator.size();
      for (std::uint64_t at = 0; at < length;) {
        if (options.stop && options.stop->load()) return Failed(Problem::Cancelled, "");
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, length - at));
        if ((error = files.WriteAllAt(*file, at, zeros.data(), n)))
          return Failed(Problem::WriteFailed, volume.name, error);
        at += n;
      }
    }
  }

  // The coding, and the inputs' hashes beside it.
  const std::vector<std::uint16_t> constants =
      SliceConstants(static_cast<std::size_t>(totalSlices));
  // Must follow the same order as the main packet's IDs, since source s is multiplied by powers of
  // constants[s]. With slices of 640, a file of 1000 bytes gives regions of 640 and 360 bytes.
  for (std::size_t i : order)
    for (std::uint64_t s = 0, n = SliceCount(inputs[i].length, sliceSize); s < n; ++s)
      job.sources.push_back(
          {inputs[i].file, s * sliceSize, std::min(sliceSize, inputs[i].length - s * sliceSize)});
  std::vector<Md5> hashes(job.targets.size());
  for (std::uint32_t r = 0; r < job.targets.size(); ++r) {
    std::vector<std::uint8_t> head = RecoveryHead(setId, options.firstExponent + r, sliceSize, {});
    // A packet's MD5 leaves out its first 32 bytes, which hold the MD5 itself. Each hash starts
    // with the rest of the head, and RunCoder goes on with the slice's bytes as it makes them.
    hashes[r].Update(head.data() + 32, head.size() - 32);
    // Fills one row per target, as RunCoder expects. For exponent 0 each factor is 1, so that
    // slice is the plain XOR of the sources.
    for (std::size_t s = 0; s < job.sources.size(); ++s)
      job.factors.push_back(gf::Power(constants[s], options.firstExponent + r));
  }
  job.targetHashes = &hashes;
  job.threads = threads;
  job.memory = options.memory;
  job.stop = options.stop;
  job.progress = options.progress;

  // The inputs' checksums, a few inputs at a time on each thread where
  // their slices take whole MD5 blocks, else one by one.
  std::vector<std::vector<std::size_t>> groups;
  // Ten inputs make groups of 4, 4 and 2; with slices that aren't a multiple of 64 bytes each
  // input is a group of its own.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (sliceSize % 64 || groups.empty() || groups.back().size() == kInputsTogether)
      groups.emplace_back();
    groups.back().push_back(i);
  }
  std::vector<std::error_code> hashErrors(inputs.size());
  std::atomic<std::size_t> nextGroup{0};
  auto hashInputs = [&] {
    // The counter hands each group to one thread, and a thread writes just its own group's entries
    // and errors, so these need no lock.
    for (std::size_t g; (g = nextGroup.fetch_add(1)) < groups.size();) {
      const std::vector<std::size_t>& group = groups[g];
      if (sliceSize % 64) {
        const std::size_t i = group.front();
        hashErrors[i] = HashInput(files, inputs[i], sliceSize, entries[i], options.stop);
        continue;
      }
      const CreateInput* given[kInputsTogether];
      FileEntry* taken[kInputsTogether];
      for (std::size_t k = 0; k < group.size(); ++k) {
        given[k] = &inputs[group[k]];
        taken[k] = &entries[group[k]];
      }
      std::size_t failed = 0;
      if (std::error_code error = HashInputsTogether(files, given, group.size(), sliceSize, taken,
                                                     options.stop, failed))
        hashErrors[group[failed]] = error;
    }
  };
  std::vector<std::thread> hashers;
  const unsigned hasherCount = std::min<unsigned>(threads, static_cast<unsigned>(groups.size()));
  for (unsigned t = 0; t < hasherCount; ++t) {
    try {
      hashers.emplace_back(hashInputs);
    } catch (const std::system_error&) {
      // The groups left over are taken by the threads that did start and by this one after the
      // coding.
      break;
    }
  }
  const CoderResult coded = RunCoder(files, job);
  hashInputs();  // what no thread could be had for
  // Joined before any return below: the threads use locals of this function, and destroying a
  // thread that is still joinable ends the program.
  for (auto& thread : hashers) thread.join();

  auto nameOf = [&](const File* file) {
    for (std::size_t i = 0; i < inputs.size(); ++i)
      if (inputs[i].file == file) return inputs[i].name;
    for (std::size_t v = 0; v < volumes.size(); ++v)
      if (volumeFiles[v] == file) return volumes[v].name;
    return std::string();
  };
  if (Outcome outcome = OutcomeOf(coded, nameOf); !outcome) return outcome;
  // Checked before the hash errors, because a cancelled hash leaves its error there too and would
  // be reported as a failed read.
  if (options.stop && options.stop->load()) return Failed(Problem::Cancelled, "");
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (hashErrors[i]) return Failed(Problem::ReadFailed, inputs[i].name, hashErrors[i]);

  std::vector<std::vector<std::uint8_t>> critical{MakePacket(setId, PacketType::Main, mainBody)};
  // Same sequence as in criticalSizes: main, descriptions, checksums. The layouts refer to packets
  // by that index. The hashes these bodies need are complete since the join.
  for (std::size_t i : order)
    critical.push_back(
        MakePacket(setId, PacketType::FileDescription, FileDescriptionBody(entries[i])));
  for (std::size_t i : order)
    critical.push_back(
        MakePacket(setId, PacketType::SliceChecksums, SliceChecksumsBody(entries[i])));

  // Every file as the runs of bytes it is made of besides the recovery
  // slices' bytes, written by the coding.
  struct Run {
    std::uint64_t offset;
    // Not owned: points into `critical`, `creator` or `heads`, which have to outlive the writing.
    const std::uint8_t* bytes;
    std::size_t size;
  };
  std::vector<std::string> names{base + ".par2"};
  std::vector<File*> outs{index};
  std::vector<std::vector<Run>> runs(1);
  std::uint64_t offset = 0;
  for (const auto& packet : critical) {
    runs[0].push_back({offset, packet.data(), packet.size()});
    offset += packet.size();
  }
  runs[0].push_back({offset, creator.data(), creator.size()});
  std::vector<std::vector<std::uint8_t>> heads;
  heads.reserve(job.targets.size());
  for (std::size_t v = 0; v < volumes.size(); ++v) {
    names.push_back(volumes[v].name);
    outs.push_back(volumeFiles[v]);
    runs.emplace_back();
    for (const Placed& placed : layouts[v]) {
      if (placed.recovery) {
        const auto r = static_cast<std::uint32_t>(placed.packet);
        // The coding has fed the whole slice by now, so the MD5 can be finished and the head built
        // again with it in place of the empty one.
        heads.push_back(
            RecoveryHead(setId, options.firstExponent + r, sliceSize, hashes[r].Final()));
        runs.back().push_back({placed.offset, heads.back().data(), heads.back().size()});
        continue;
      }
      const std::vector<std::uint8_t>& packet =
          placed.packet < critical.size() ? critical[placed.packet] : creator;
      runs.back().push_back({placed.offset, packet.data(), packet.size()});
    }
  }

  // The files are written side by side.
  std::vector<std::error_code> errors(outs.size());
  std::atomic<std::size_t> next{0};
  const std::size_t tasks = outs.size();
  auto work = [&] {
    // A file is written by a single thread, so its error slot has one writer. After an error the
    // rest of that file is skipped, while the other files go on.
    for (std::size_t f; (f = next.fetch_add(1)) < tasks;) {
      // In writes of a chunk each: one write of a whole slice can wait a
      // long time in the kernel for the writeback of what went before.
      for (const Run& run : runs[f]) {
        for (std::size_t at = 0; at < run.size && !errors[f]; at += kReadChunk)
          errors[f] = files.WriteAllAt(*outs[f], run.offset + at, run.bytes + at,
                                       std::min(kReadChunk, run.size - at));
        if (errors[f]) break;
      }
    }
  };
  // At least two threads where there are two files, even if one was asked for. The index is always
  // among the tasks, so the count is never 0, which Parallel could not take: it runs count - 1
  // itself.
  Parallel(static_cast<unsigned>(std::min<std::size_t>(tasks, std::max(2u, threads))),
           [&](unsigned) { work(); });
  for (std::size_t f = 0; f < outs.size(); ++f)
    if (errors[f]) return Failed(Problem::WriteFailed, names[f], errors[f]);
  if (options.stop && options.stop->load()) return Failed(Problem::Cancelled, "");
  return {};
}

}  // namespace kestrane::par2
