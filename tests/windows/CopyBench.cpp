// Prints how fast Win32FileSystem::Copy moves a file for a few buffer sizes:
//   wine windows_copy_bench.exe [MiB]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Win32FileSystem.h"

int main(int argc, char** argv) {
  using namespace kestrane;
  // The argument counts MiB and the shift turns it into bytes: the default 256 becomes 268435456.
  const std::uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256) << 20;
  char temp[MAX_PATH + 1] = {};
  ::GetTempPathA(sizeof temp, temp);
  const std::string source = "kestrane-copy-bench.bin";
  Win32FileSystem files;
  Folder folder;
  if (const std::error_code error = files.OpenFolder(temp, folder)) {
    std::fprintf(stderr, "%s: %s\n", temp, files.ErrorText(error).c_str());
    return 1;
  }
  {
    std::string name;
    File out;
    if (const std::error_code error = files.CreateTemporary(folder, source, out, name)) {
      std::fprintf(stderr, "%s: %s\n", source.c_str(), files.ErrorText(error).c_str());
      return 1;
    }
    std::string chunk(1 << 20, 'k');
    for (std::uint64_t done = 0; done < size; done += chunk.size())
      files.WriteAll(out, chunk.data(), chunk.size());
    // Closed before the rename, since Windows won't rename a file that is open without delete
    // sharing.
    out.Close();
    files.Rename(folder, name, source);
  }
  for (std::size_t buffer : {64u << 10, 128u << 10, 256u << 10, 1u << 20, 4u << 20, 16u << 20}) {
    files.SetBufferSize(buffer);
    // Both files are scoped to one round, so the source's exclusive handle is gone before the next
    // round opens it again.
    File in;
    files.OpenRead(folder, source, in);
    std::string name;
    File out;
    files.CreateTemporary(folder, source + ".out", out, name);
    const auto start = std::chrono::steady_clock::now();
    const CopyResult result = files.Copy(in, 0, out, size, {});
    // Closing falls inside the timed span, while opening the source and creating the output stay
    // outside it.
    out.Close();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Bytes over 1048576 give MiB, so 256 MiB in half a second prints as 512.0 MiB/s.
    std::printf("buffer %5zu KiB: %7.1f MiB/s%s\n", buffer >> 10, size / 1048576.0 / seconds,
                result.status == CopyStatus::Ok ? "" : " (failed)");
    files.Delete(folder, name);
  }
  files.Delete(folder, source);
}
