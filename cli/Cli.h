// kestrane-cli: split and join piece sets from the command line.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace kestrane {

class FileSystem;

struct CliStreams {
  std::istream& in;       // answers to questions
  std::ostream& out;      // completion notices, --help, --version, resolve, verify
  std::ostream& err;      // errors, warnings, questions, usage, progress
  bool progress = false;  // show a progress line on `err`
  // Set by the program's signal handlers to the signal that asks it to stop;
  // the running operation then rolls back and the status is 128 + signal.
  // Lock-free, so that a handler may set it on whichever thread the signal
  // reaches while the engine's thread reads it.
  const std::atomic<int>* stopSignal = nullptr;
};

// Runs one command line (without the program name). Returns the exit status:
// 0 after the completion notice, 1 when the operation stopped or what it had
// for `out` could not be written (said on `err` with the reason), 2 for a
// wrong command line, 128 + the signal after a stop signal. A run's messages
// are written once it has rolled back.
int RunCli(const std::vector<std::string>& args, CliStreams streams, FileSystem& files);

// The progress line's text after `done` of `total` bytes in `seconds`:
// bytes done, total, share, rate and the time the rest takes at that rate.
std::string ProgressText(std::uint64_t done, std::uint64_t total, double seconds);

// The text of --help.
std::string CliHelp();

// Reads a --size value: a preset's item text ("1.44MB", "1.25MB", "720KB",
// "640KB", letter case ignored) or a whole number of bytes with an optional
// suffix KB, MB, GB (powers of 1000) or KiB, MiB, GiB (powers of 1024).
// Returns 0 when the text is not a size.

}  // namespace kestrane
