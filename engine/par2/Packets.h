// The packets of a PAR2 recovery set, after the Parity Volume Set
// Specification 2.0: what they hold and their bytes. Every packet is a
// 64-byte header (magic, length, the packet's MD5, the recovery set's ID,
// type) and a body whose length is a multiple of 4; integers are
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Hashes.h"

namespace kestrane::par2 {

inline constexpr std::size_t kHeaderSize = 64;
inline constexpr char kMagic[8] = {'P', 'A', 'R', '2', '\0', 'P', 'K', 'T'};

enum class PacketType { Main, FileDescription, SliceChecksums, Recovery, Creator, Other };

// The 16 bytes of a packet type's name.
const std::uint8_t* TypeBytes(PacketType type);
PacketType TypeOf(const std::uint8_t* bytes16);

struct SliceCheck {
  Md5Digest md5{};
  std::uint32_t crc = 0;
  bool operator==(const SliceCheck&) const = default;
};

// One file of the recovery set, as its description and checksum packets
// give it.
struct FileEntry {
  Md5Digest id{};
  Md5Digest hash{};     // of the whole file
  Md5Digest hash16k{};  // of its first 16 KiB (all of it when shorter)
  std::uint64_t length = 0;
  std::string name;
  std::vector<SliceCheck> slices;  // each slice zero-padded to the slice size
};

// The File ID: MD5 of the first 16 KiB's MD5, the length and the name.
Md5Digest FileId(const Md5Digest& hash16k, std::uint64_t length, const std::string& name);
// PAR2's order of File IDs: as 128-bit little-endian numbers.
bool IdLess(const Md5Digest& a, const Md5Digest& b);

// Slices a file of `length` bytes takes.
std::uint64_t SliceCount(std::uint64_t length, std::uint64_t sliceSize);

// A whole packet: header (with its MD5) and `body`.
std::vector<std::uint8_t> MakePacket(const Md5Digest& setId, PacketType type,
                                     const std::vector<std::uint8_t>& body);
// The main packet's body: the slice size and the recovery set's File IDs in
// PAR2's order. The recovery set's ID is its MD5.
std::vector<std::uint8_t> MainBody(std::uint64_t sliceSize, const std::vector<Md5Digest>& ids);
std::vector<std::uint8_t> FileDescriptionBody(const FileEntry& file);
std::vector<std::uint8_t> SliceChecksumsBody(const FileEntry& file);
std::vector<std::uint8_t> CreatorBody(const std::string& creator);
// The header of a recovery slice packet and its exponent: the 68 bytes
// before the slice's data. `md5` is that of the packet, from byte 32 on.
std::vector<std::uint8_t> RecoveryHead(const Md5Digest& setId, std::uint32_t exponent,
                                       std::uint64_t sliceSize, const Md5Digest& md5);

// Bodies read back; empty when a body is malformed.
struct MainPacket {
  std::uint64_t sliceSize = 0;
  std::vector<Md5Digest> recoverySet;
  std::vector<Md5Digest> others;  // files listed without recovery
};
std::optional<MainPacket> ParseMain(const std::uint8_t* body, std::size_t size);
// Fills the description part of `file`.
bool ParseFileDescription(const std::uint8_t* body, std::size_t size, FileEntry& file);
// The File ID and the slices' checksums.
bool ParseSliceChecksums(const std::uint8_t* body, std::size_t size, Md5Digest& id,
                         std::vector<SliceCheck>& slices);

std::uint64_t ReadLe64(const std::uint8_t* p);
std::uint32_t ReadLe32(const std::uint8_t* p);

}  // namespace kestrane::par2
