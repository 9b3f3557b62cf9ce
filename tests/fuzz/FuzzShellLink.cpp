// libFuzzer entry point: the shell-link reader on arbitrary bytes. Any read
// outside the input or undefined behaviour is a crash under the sanitizers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ShellLink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto link = kestrane::ParseShellLink(std::span<const unsigned char>(data, size));
  if (link) {
    // Touch every text so that a bad string length or a bad pointer shows.
    std::size_t total = 0;
    for (const auto* text :
         {&link->localBasePath, &link->commonPathSuffix, &link->netName, &link->deviceName,
          &link->localPath, &link->networkPath, &link->name, &link->relativePath, &link->workingDir,
          &link->arguments, &link->iconLocation}) {
      if (*text) {
        for (char c : **text) total += static_cast<unsigned char>(c);
      }
    }
    if (total == 1) return 0;  // keeps the loop from being optimised away
  }
  return 0;
}
