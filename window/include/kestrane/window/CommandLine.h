// The window's own command-line options, answered before any window exists.
#pragma once

#include <optional>
#include <ostream>

namespace kestrane {

// When the first argument is --help or --version, writes the usage or the
// version to `out` and returns the exit status 0. Otherwise returns nothing,
// and the first argument, if any, names the file to open: a file named like
// an option is given with a directory, as in ./--help.
std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::ostream& out);

}  // namespace kestrane
