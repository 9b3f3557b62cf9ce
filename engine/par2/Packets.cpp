/*
 * Converts PAR2 packets between structures and bytes. The builders append fields in a fixed order
 * to a vector, numbers little-endian, and MakePacket puts a header with length, MD5, set id and
 * type before a finished body. The parsers take a body without its header and test its size before
 * reading; they don't verify the packet's MD5. Builders and parsers share their offsets only by
 * convention, so a layout change has to be made on both sides.
 */
#include "Packets.h"

#include <algorithm>
#include <cstring>

namespace kestrane::par2 {

namespace {

// The rows must stay in the order of PacketType's values, because TypeBytes and TypeOf convert
// between value and row number by a cast.
constexpr std::uint8_t kTypes[5][16] = {
    {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'M', 'a', 'i', 'n', '\0', '\0', '\0', '\0'},
    {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'F', 'i', 'l', 'e', 'D', 'e', 's', 'c'},
    {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'I', 'F', 'S', 'C', '\0', '\0', '\0', '\0'},
    {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'R', 'e', 'c', 'v', 'S', 'l', 'i', 'c'},
    {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'C', 'r', 'e', 'a', 't', 'o', 'r', '\0'},
};

// Writes the low `bytes` bytes of value and silently drops higher ones.
void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Put(std::vector<std::uint8_t>& out, const Md5Digest& digest) {
  out.insert(out.end(), digest.begin(), digest.end());
}

// Counts from the start of the vector, so it suits a body built on its own: 5 bytes grow to 8, and
// 8 stay 8.
void PadTo4(std::vector<std::uint8_t>& out) {
  while (out.size() % 4) out.push_back(0);
}

Md5Digest Take(const std::uint8_t* p) {
  Md5Digest d;
  std::memcpy(d.data(), p, 16);
  return d;
}

}  // namespace

std::uint64_t ReadLe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::uint32_t ReadLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// The type must have a row in kTypes; there is none for Other.
const std::uint8_t* TypeBytes(PacketType type) { return kTypes[static_cast<int>(type)]; }

PacketType TypeOf(const std::uint8_t* bytes16) {
  for (int t = 0; t < 5; ++t)
    if (std::memcmp(bytes16, kTypes[t], 16) == 0) return static_cast<PacketType>(t);
  return PacketType::Other;
}

// The name goes in without the zero padding that FileDescriptionBody adds, which would change the
// id.
Md5Digest FileId(const Md5Digest& hash16k, std::uint64_t length, const std::string& name) {
  std::vector<std::uint8_t> bytes;
  Put(bytes, hash16k);
  PutLe(bytes, length, 8);
  bytes.insert(bytes.end(), name.begin(), name.end());
  return Md5::Of(bytes.data(), bytes.size());
}

// Compares ids as 128-bit little-endian numbers, so byte 15 weighs most. Comparing the arrays with
// < would begin at byte 0 and give another order.
bool IdLess(const Md5Digest& a, const Md5Digest& b) {
  for (int i = 15; i >= 0; --i)
    if (a[i] != b[i]) return a[i] < b[i];
  return false;
}

std::uint64_t SliceCount(std::uint64_t length, std::uint64_t sliceSize) {
  // Rounds up without a sum that could overflow: 10 bytes in slices of 4 make 2 + 1 = 3, and an
  // empty file has 0. sliceSize must not be 0.
  return length / sliceSize + (length % sliceSize ? 1 : 0);
}

std::vector<std::uint8_t> MakePacket(const Md5Digest& setId, PacketType type,
                                     const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> packet(kMagic, kMagic + 8);
  PutLe(packet, kHeaderSize + body.size(), 8);
  packet.resize(32);  // the MD5, filled in below
  Put(packet, setId);
  packet.insert(packet.end(), TypeBytes(type), TypeBytes(type) + 16);
  packet.insert(packet.end(), body.begin(), body.end());
  // The hash covers set id, type and body, so it has to wait until they are in place. The magic
  // and the length before it are not covered.
  Md5Digest md5 = Md5::Of(packet.data() + 32, packet.size() - 32);
  std::copy(md5.begin(), md5.end(), packet.begin() + 16);
  return packet;
}

std::vector<std::uint8_t> MainBody(std::uint64_t sliceSize, const std::vector<Md5Digest>& ids) {
  std::vector<std::uint8_t> body;
  PutLe(body, sliceSize, 8);
  // The count equals the number of ids written, so ParseMain puts them all in recoverySet and none
  // in others.
  PutLe(body, ids.size(), 4);
  for (const auto& id : ids) Put(body, id);
  return body;
}

std::vector<std::uint8_t> FileDescriptionBody(const FileEntry& file) {
  std::vector<std::uint8_t> body;
  Put(body, file.id);
  Put(body, file.hash);
  Put(body, file.hash16k);
  PutLe(body, file.length, 8);
  body.insert(body.end(), file.name.begin(), file.name.end());
  PadTo4(body);
  return body;
}

std::vector<std::uint8_t> SliceChecksumsBody(const FileEntry& file) {
  std::vector<std::uint8_t> body;
  Put(body, file.id);
  for (const auto& slice : file.slices) {
    Put(body, slice.md5);
    PutLe(body, slice.crc, 4);
  }
  return body;
}

std::vector<std::uint8_t> CreatorBody(const std::string& creator) {
  std::vector<std::uint8_t> body(creator.begin(), creator.end());
  PadTo4(body);
  return body;
}

// Yields only what precedes the slice data, so a large slice needn't be copied. The length already
// counts the 4 exponent bytes and the slice, and md5 must be computed beforehand over everything
// from the set id to the end of the slice.
std::vector<std::uint8_t> RecoveryHead(const Md5Digest& setId, std::uint32_t exponent,
                                       std::uint64_t sliceSize, const Md5Digest& md5) {
  std::vector<std::uint8_t> head(kMagic, kMagic + 8);
  PutLe(head, kHeaderSize + 4 + sliceSize, 8);
  Put(head, md5);
  Put(head, setId);
  const std::uint8_t* type = TypeBytes(PacketType::Recovery);
  head.insert(head.end(), type, type + 16);
  PutLe(head, exponent, 4);
  return head;
}

std::optional<MainPacket> ParseMain(const std::uint8_t* body, std::size_t size) {
  if (size < 12) return std::nullopt;
  MainPacket main;
  main.sliceSize = ReadLe64(body);
  std::uint32_t count = ReadLe32(body + 8);
  // Dividing the size avoids multiplying an untested count. A body of 60 bytes holds (60 - 12) /
  // 16 = 3 ids; with a count of 2, the third goes to others.
  if (main.sliceSize == 0 || main.sliceSize % 4 || (size - 12) % 16 || (size - 12) / 16 < count)
    return std::nullopt;
  std::size_t all = (size - 12) / 16;
  for (std::size_t i = 0; i < all; ++i)
    (i < count ? main.recoverySet : main.others).push_back(Take(body + 12 + 16 * i));
  return main;
}

bool ParseFileDescription(const std::uint8_t* body, std::size_t size, FileEntry& file) {
  if (size < 56) return false;
  file.id = Take(body);
  file.hash = Take(body + 16);
  file.hash16k = Take(body + 32);
  file.length = ReadLe64(body + 48);
  const char* name = reinterpret_cast<const char*>(body + 56);
  // Trailing zeros are padding, so a name stored as 5 characters and 3 zeros comes back with 5.
  std::size_t length = size - 56;
  while (length && name[length - 1] == '\0') --length;
  file.name.assign(name, length);
  return true;
}

bool ParseSliceChecksums(const std::uint8_t* body, std::size_t size, Md5Digest& id,
                         std::vector<SliceCheck>& slices) {
  // An id of 16 bytes, then 20 per slice: 56 bytes give 2 entries and 16 give none. A refused size
  // leaves id and slices as they were.
  if (size < 16 || (size - 16) % 20) return false;
  id = Take(body);
  slices.clear();
  for (std::size_t p = 16; p < size; p += 20)
    slices.push_back({Take(body + p), ReadLe32(body + p + 16)});
  return true;
}

}  // namespace kestrane::par2
