// libFuzzer entry point: the PAR2 reader on arbitrary bytes. Each input is
// written as data.par2 (every packet of a set may lie in one file) into a
// scratch folder that holds four pieces as a damaged set leaves them: one
// whole, one missing, one with a byte changed and one under its name in
// other letters. Check runs on it, then Repair into temporaries that are
// never committed. A crash, a read outside memory, undefined behaviour, an
// allocation past -malloc_limit_mb or an input past -timeout is a finding.
//
// With KESTRANE_FUZZ_PIECES=FOLDER set, the pieces are written whole into
// FOLDER instead, for sets to be made of them as seeds (tools/fuzz.sh).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Par2.h"
#include "PosixFileSystem.h"

namespace {

using namespace kestrane;

struct Piece {
  const char* name;
  std::size_t size;
};
constexpr Piece kPieces[] = {
    {"data.D00", 3000}, {"data.D01", 2500}, {"data.D02", 1999}, {"data.D03", 1000}};

std::string Bytes(std::size_t piece, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 0x9e3779b9u * static_cast<std::uint32_t>(piece + 1);
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path folder;

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* seeds = std::getenv("KESTRANE_FUZZ_PIECES")) {
    for (std::size_t i = 0; i < std::size(kPieces); ++i)
      Write(std::filesystem::path(seeds) / kPieces[i].name, Bytes(i, kPieces[i].size));
    std::exit(0);
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-par2-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  folder = pattern;
  std::atexit(RemoveFolder);
  Write(folder / kPieces[0].name, Bytes(0, kPieces[0].size));
  std::string damaged = Bytes(2, kPieces[2].size);
  damaged[1000] ^= 0x40;
  Write(folder / kPieces[2].name, damaged);
  Write(folder / "DATA.d03", Bytes(3, kPieces[3].size));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Write(folder / "data.par2", std::string(reinterpret_cast<const char*>(data), size));
  PosixFileSystem files;
  Folder opened;
  if (files.OpenFolder(folder.string(), opened)) std::abort();
  par2::CheckOptions options;
  options.threads = 1;
  par2::SetCheck set;
  par2::Outcome outcome = par2::Check(files, opened, "data.par2", options, set);
  (void)par2::Describe(outcome, files);
  if (!outcome) return 0;
  (void)par2::Describe(set);
  par2::TemporaryOutputs outputs(files, opened);
  outcome = par2::Repair(files, opened, set, options, outputs);
  (void)par2::Describe(outcome, files);
  return 0;  // the outputs go uncommitted
}
