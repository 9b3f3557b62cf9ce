// make-join-set DIR BASE EXT COUNT
//
// Cuts DIR/BASE.EXT (DIR/BASE when EXT is empty) into COUNT consecutive runs
// of nearly equal size, DIR/BASE.D00 onwards, and writes the join batch file
// DIR/BASE.bat beside them. Exit status 3, and nothing written, when no batch
// file can be built for the name; 2 for bad arguments or a file error.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "JoinBatch.h"
#include "PieceSet.h"

namespace {

bool WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: make-join-set DIR BASE EXT COUNT\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string base = argv[2];
  const std::string ext = argv[3];
  const int count = std::atoi(argv[4]);
  const std::string target = ext.empty() ? base : base + "." + ext;

  const auto batch = kestrane::BuildJoinBatch(base, ext, count);
  if (!batch) {
    std::cerr << "no join batch file for " << target << "\n";
    return 3;
  }
  std::ifstream in(dir / target, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << (dir / target).string() << "\n";
    return 2;
  }
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    const std::size_t size =
        source.size() / count + (static_cast<std::size_t>(i) < source.size() % count);
    if (!WriteAll(dir / (base + "." + kestrane::PieceSuffix(i)), source.substr(at, size))) {
      std::cerr << "cannot write piece " << i << "\n";
      return 2;
    }
    at += size;
  }
  if (!WriteAll(dir / (base + ".bat"), *batch)) {
    std::cerr << "cannot write the batch file\n";
    return 2;
  }
  return 0;
}
