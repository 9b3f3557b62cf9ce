#include <atomic>
#include <clocale>
#include <csignal>
#include <iostream>

#include "Cli.h"

#ifdef _WIN32
#include <io.h>

#include <cstdio>

#include "ConsoleText.h"
#include "Win32FileSystem.h"
#else
#include <unistd.h>

#include "PosixFileSystem.h"
#endif

namespace {

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void AskToStop(int signal) { stopSignal.store(signal); }

// Ctrl-C, a terminal hang-up or a polite kill roll the operation back.
void CatchStopSignals() {
#ifdef _WIN32
  std::signal(SIGINT, AskToStop);
  std::signal(SIGTERM, AskToStop);
#else
  // No SA_RESTART: a question waiting for its answer ends as a No.
  struct sigaction action {};
  action.sa_handler = AskToStop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  CatchStopSignals();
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
  // A closed pipe on standard output or error fails the write instead of
  // ending the process, so that the run still rolls back and tells its status.
  std::signal(SIGPIPE, SIG_IGN);
  // The system's reasons and the question's yes in the user's language.
  std::setlocale(LC_ALL, "");
  kestrane::PosixFileSystem files;
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
#endif
  kestrane::CliStreams streams{std::cin, std::cout, std::cerr, terminal, &stopSignal};
  return kestrane::RunCli(args, streams, files);
}
