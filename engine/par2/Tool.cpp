// kestrane-par2: the PAR2 library on the command line, for the tests and the
// benchmark. Files are named relative to the current folder.
//
//   kestrane-par2 create [-t THREADS] BASE SLICE_SIZE RECOVERY_SLICES FILE...
//   kestrane-par2 verify [-t THREADS] BASE.par2     exit 0 complete, 1 damaged
//   kestrane-par2 repair [-t THREADS] BASE.par2     exit 0 repaired or complete
//
// Exit 2 for a wrong command line or a failure.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Par2.h"
#ifdef _WIN32
#include "Win32FileSystem.h"
using PlatformFiles = kestrane::Win32FileSystem;
#else
#include "PosixFileSystem.h"
using PlatformFiles = kestrane::PosixFileSystem;
#endif

namespace {

using namespace kestrane;

// Returns the exit code, so that main can end with `return Usage()`.
int Usage() {
  std::fputs(
      "usage: kestrane-par2 create [-t THREADS] BASE SLICE_SIZE RECOVERY_SLICES FILE...\n"
      "       kestrane-par2 verify|repair [-t THREADS] BASE.par2\n",
      stderr);
  return 2;
}

// Goes to stderr, apart from the findings of a check on stdout. The 2 keeps a failed run distinct
// from verify's 1 for a damaged set.
int Fail(const par2::Outcome& outcome, FileSystem& files) {
  std::fprintf(stderr, "%s\n", par2::Describe(outcome, files).c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string command = args[0];
  args.erase(args.begin());
  unsigned threads = 0;
  // Taken only directly after the command. Removing both words puts the positional arguments at
  // args[0] whether or not the option was given. Text without a leading number parses as 0, which
  // means the default thread count.
  if (args.size() >= 2 && args[0] == "-t") {
    threads = static_cast<unsigned>(std::strtoul(args[1].c_str(), nullptr, 10));
    args.erase(args.begin(), args.begin() + 2);
  }
  PlatformFiles files;
  Folder folder;
  if (std::error_code error = files.OpenFolder("", folder)) {
    std::fprintf(stderr, "the current folder: %s\n", files.ErrorText(error).c_str());
    return 2;
  }
  if (command == "create") {
    // BASE, SLICE_SIZE, RECOVERY_SLICES and at least one FILE.
    if (args.size() < 4) return Usage();
    par2::CreateOptions options;
    // The numbers aren't checked here; text without digits becomes 0 and is passed on to Create.
    options.sliceSize = std::strtoull(args[1].c_str(), nullptr, 10);
    options.recoverySlices = static_cast<std::uint32_t>(std::strtoul(args[2].c_str(), nullptr, 10));
    options.threads = threads;
    // Sized once, before the loop: `inputs` keeps pointers to these elements, which growing the
    // vector would invalidate. FILE arguments start at args[3], so args[i] belongs to opened[i -
    // 3].
    std::vector<File> opened(args.size() - 3);
    std::vector<par2::CreateInput> inputs;
    for (std::size_t i = 3; i < args.size(); ++i) {
      FileInfo info;
      if (std::error_code error = files.OpenRead(folder, args[i], opened[i - 3], &info)) {
        std::fprintf(stderr, "%s: %s\n", args[i].c_str(), files.ErrorText(error).c_str());
        return 2;
      }
      // `known` stays null, so Create takes the checksums by reading the file.
      inputs.push_back({&opened[i - 3], args[i], info.size});
    }
    // Every return before Commit() succeeds destroys this object, which deletes the temporaries
    // not yet committed.
    par2::TemporaryOutputs outputs(files, folder);
    par2::Outcome outcome = par2::Create(files, inputs, args[0], options, outputs);
    if (!outcome) return Fail(outcome, files);
    std::string failed;
    if (std::error_code error = outputs.Commit(failed)) {
      std::fprintf(stderr, "%s: %s\n", failed.c_str(), files.ErrorText(error).c_str());
      return 2;
    }
    return 0;
  }
  // Any command other than the three ends here too. Both remaining ones take just the name of the
  // index file.
  if ((command != "verify" && command != "repair") || args.size() != 1) return Usage();
  par2::CheckOptions options;
  options.threads = threads;
  par2::SetCheck set;
  par2::Outcome outcome = par2::Check(files, folder, args[0], options, set);
  if (!outcome) return Fail(outcome, files);
  // Printed before the exit code is chosen, so repair lists what it found as well.
  for (const auto& line : par2::Describe(set)) std::printf("%s\n", line.c_str());
  bool complete = true;
  for (const auto& file : set.files)
    complete = complete && file.status == par2::FileStatus::Complete;
  // A complete set ends both commands alike, before any output is made.
  if (complete) return 0;
  if (command == "verify") return 1;
  // The rebuilt files stay under temporary names until Commit(), so a failed Repair leaves the
  // damaged files in the folder as they were.
  par2::TemporaryOutputs outputs(files, folder);
  outcome = par2::Repair(files, folder, set, options, outputs);
  if (!outcome) return Fail(outcome, files);
  std::string failed;
  if (std::error_code error = outputs.Commit(failed)) {
    std::fprintf(stderr, "%s: %s\n", failed.c_str(), files.ErrorText(error).c_str());
    return 2;
  }
  // `set` still holds the statuses from before the repair, so these are the files that were
  // rebuilt.
  for (const auto& file : set.files)
    if (file.status != par2::FileStatus::Complete)
      std::printf("%sを修復しました。\n", file.entry.name.c_str());
  return 0;
}
