// Fixtures of the Windows tests: a fresh folder per test, files in it, and
// the code page the run has.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>

namespace kestrane::test {

class WindowsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // `name` in the folder, with a backslash.
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }
  void WriteFile(const std::string& path, const std::string& bytes) const;
  std::string ReadFile(const std::string& path) const;
  bool Hidden(const std::string& path) const;

  std::string dir_;
};

// True when the ANSI code page is 932, as under a Japanese locale.
bool JapaneseCodePage();

// A GetLastError() value as the file services return it.
std::error_code Win32Error(std::uint32_t error);
// What a call of the file services returns when it succeeds.
inline const std::error_code kOk;

// Bytes of a run of test data, different at every offset.
std::string Pattern(std::size_t size);

}  // namespace kestrane::test
