#include <unistd.h>

#include <clocale>
#include <csignal>
#include <iostream>

#include "Cli.h"
#include "PosixFileSystem.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void AskToStop(int signal) { stopSignal = signal; }

// Ctrl-C, a terminal hang-up or a polite kill roll the operation back. No
// SA_RESTART: a question waiting for its answer ends as a No.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = AskToStop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit must fail like a full disk, so that the
  // split can clean up, instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  CatchStopSignals();
  // The system's reasons and the question's yes in the user's language.
  std::setlocale(LC_ALL, "");
  std::vector<std::string> args(argv + 1, argv + argc);
  kestrane::PosixFileSystem files;
  kestrane::CliStreams streams{std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1,
                               &stopSignal};
  return kestrane::RunCli(args, streams, files);
}
