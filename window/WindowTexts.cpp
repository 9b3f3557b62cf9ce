/*
 * Formats the program's version for display, using its first two numbers.
 */
#include "kestrane/window/WindowTexts.h"

#include <kestrane/version.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrane::text {

std::string VersionText() {
  // kVersion is "MAJOR.MINOR[.PATCH]"; a missing part counts as 0.
  const char* version = version::kVersion;
  const long major = std::strtol(version, nullptr, 10);
  const char* dot = std::strchr(version, '.');
  const long minor = dot ? std::strtol(dot + 1, nullptr, 10) : 0;
  char text[32];
  // The minor number is padded to two digits and the patch is dropped: 2.7.1 becomes "Ver 2.07".
  std::snprintf(text, sizeof text, "Ver %ld.%02ld", major, minor);
  return text;
}

}  // namespace kestrane::text
