#include <iostream>

#include "Cli.h"

#ifdef _WIN32
#include <io.h>

#include <cstdio>

#include "ConsoleText.h"
#include "Win32FileSystem.h"
#else
#include <unistd.h>

#include <csignal>

#include "PosixFileSystem.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
#ifdef _WIN32
  // File names arrive in the ANSI code page and go to the engine as they
  // are; the program's own texts leave in the console's code page.
  kestrane::ConsoleText out(std::cout), err(std::cerr);
  kestrane::Win32FileSystem files;
  const bool terminal = ::_isatty(::_fileno(stderr)) != 0;
#else
  // A write past the file-size limit must fail like a full disk, so that the
  // split can clean up, instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  kestrane::PosixFileSystem files;
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
#endif
  kestrane::CliStreams streams{std::cin, std::cout, std::cerr, terminal};
  return kestrane::RunCli(args, streams, files);
}
