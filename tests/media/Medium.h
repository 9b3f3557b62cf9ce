// The medium the media tests run on, as media.sh made it: its kind
// (KESTRANE_MEDIUM) and the folder where it is mounted (KESTRANE_MEDIUM_DIR).
// Without them, a plain folder of the temp folder.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kestrane::test {

struct Medium {
  std::string kind;  // fat, exfat, tmpfs or tmp
  std::string root;  // the folder on the medium the tests write into
  // What the kind of medium is known to do.
  bool ignoresCase = false;  // names equal but for ASCII case are one entry
  bool hardLinks = true;     // a file can have a second name
  bool holdsModes = true;    // chmod changes a file's permission bits
  // The longest name is 255 UTF-16 units (FAT, exFAT), not 255 bytes.
  bool namesInUnits = false;
  bool asciiNamesOnly = false;  // fusefat takes no other names
  // A write past the end leaves a hole (yes, no, or not known here: a plain
  // folder may be on any file system).
  enum class Holes { Kept, Filled, Unknown } holes = Holes::Unknown;
};

// The medium of this run; a test failure when the environment names an
// unknown one.
const Medium& TheMedium();

// Writes `bytes` to a new file at `path`, deleting what was there first,
// as a file is copied onto a stick: fusefat garbles a file written over in
// place (opened with O_TRUNC) and then hangs.
void WriteAnew(const std::string& path, const std::string& bytes);

// Every entry of a folder with its bytes; "(folder)" for a folder.
std::map<std::string, std::string> Snapshot(const std::string& dir);

// The longest names the medium takes, as base and extension: 255 bytes, or
// 255 UTF-16 units on FAT and exFAT; in ASCII, and in three-byte characters
// too where the medium takes them.
std::vector<std::pair<std::string, std::string>> LongestNames();

}  // namespace kestrane::test
