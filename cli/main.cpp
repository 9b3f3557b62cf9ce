#include <unistd.h>

#include <csignal>
#include <iostream>

#include "Cli.h"
#include "PosixFileSystem.h"

int main(int argc, char** argv) {
  // A write past the file-size limit must fail like a full disk, so that the
  // split can clean up, instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  kestrane::PosixFileSystem files;
  kestrane::CliStreams streams{std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
  return kestrane::RunCli(args, streams, files);
}
