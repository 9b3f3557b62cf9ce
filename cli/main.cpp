#include <atomic>
#include <clocale>
#include <csignal>
#include <iostream>

#include "Cli.h"
#include "Language.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// windows.h first: the shell's header builds on it.
#include <fcntl.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "CodePage.h"
#include "ConsoleText.h"
#include "EmbeddedCatalogue.h"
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

#ifdef _WIN32
// The arguments as typed. The C runtime's argv has them in the ANSI code
// page with a look-alike for each character the code page lacks ("café"
// becomes "cafe", another file), so they come from the wide command line
// instead, each in the ANSI code page exactly, as the engine names files;
// false, with the argument in UTF-8, for one that has no exact form there.
bool ArgumentsAsTyped(std::vector<std::string>& args, std::string& refused) {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wide(
      ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
  if (!wide) return true;  // keep the runtime's
  args.clear();
  for (int i = 1; i < count; ++i) {
    const std::wstring argument = wide.get()[i];
    auto ansi = kestrane::WideToAnsi(argument);
    if (!ansi) {
      refused = kestrane::WideToUtf8(argument).value_or("?");
      return false;
    }
    args.push_back(std::move(*ansi));
  }
  return true;
}

// `join --stdout`: the options stop at "--".
bool BytesOnStandardOutput(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "join") return false;
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--stdout") return true;
  }
  return false;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  CatchStopSignals();
  // The texts in the user's language (Language.h has the rule); without
  // the catalogue they stay Japanese.
#ifdef _WIN32
  // The program carries its catalogue.
  if (const kestrane::Language language = kestrane::UserLanguage();
      language != kestrane::Language::Japanese)
    kestrane::UseCatalogue(
        language, std::string(kestrane::kEnglishCatalogue, kestrane::kEnglishCatalogueSize));
#else
  kestrane::UseLanguage(kestrane::UserLanguage());
#endif
#ifdef _WIN32
  // File names go to the engine in the ANSI code page; the program's own
  // texts leave in the console's code page.
  std::string refused;
  const bool typed = ArgumentsAsTyped(args, refused);
  // A join to standard output writes bytes, not text: they go out as they
  // are, with no line-end translation either.
  std::optional<kestrane::ConsoleText> out;
  if (BytesOnStandardOutput(args))
    ::_setmode(::_fileno(stdout), _O_BINARY);
  else
    out.emplace(std::cout, STD_OUTPUT_HANDLE);
  kestrane::ConsoleText err(std::cerr, STD_ERROR_HANDLE);
  if (!typed) {
    std::string text =
        kestrane::Tr(N_("%1$s：この名前はシステムの文字コード（ANSI コード ページ "
                        "%2$s）で表せないため、扱えません。"));
    // The name is UTF-8 already: no conversion on the way in. It goes in
    // last, so that nothing in it is taken for a mark.
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"%2$s", std::to_string(::GetACP())},
          {"%1$s", refused}})
      if (const std::size_t at = text.find(mark); at != std::string::npos)
        text.replace(at, mark.size(), value);
    std::cerr << "kestrane-cli: " << text << "\n";
    return 2;
  }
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
