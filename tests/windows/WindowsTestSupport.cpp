/*
 * Gives each test case a folder of its own under the system's temporary path and helpers to write,
 * read and inspect files there. SetUp must succeed before Path is used, since it sets dir_, and
 * TearDown deletes the whole tree. The case at the end checks the active code page against the
 * environment.
 */
#include "WindowsTestSupport.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kestrane::test {

void WindowsFolderTest::SetUp() {
  char temp[MAX_PATH + 1] = {};
  ASSERT_GT(::GetTempPathA(sizeof temp, temp), 0u);
  static int serial = 0;
  // The process id separates programs running side by side, the serial the cases within one
  // program.
  dir_ = std::string(temp) + "kestrane-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(++serial);
  ASSERT_TRUE(::CreateDirectoryA(dir_.c_str(), nullptr)) << dir_;
}

void WindowsFolderTest::TearDown() {
  std::error_code error;
  std::filesystem::remove_all(dir_, error);
}

void WindowsFolderTest::WriteFile(const std::string& path, const std::string& bytes) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string WindowsFolderTest::ReadFile(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WindowsFolderTest::Hidden(const std::string& path) const {
  // Failure returns a value with every bit set, the hidden bit too, so it is ruled out before the
  // mask.
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

bool JapaneseCodePage() { return ::GetACP() == 932; }

std::error_code Win32Error(std::uint32_t error) {
  return {static_cast<int>(error), std::system_category()};
}

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // The product alone repeats every 256 bytes; i / 251 breaks that, so offset 0 holds 0 and offset
  // 256 holds 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

// In every Windows test program: a run started for a code page (the
// Japanese runs set KESTRANE_EXPECT_ACP=932) has it, else every case that
// turns on it would only be skipped.
TEST(Win32CodePageTest, IsTheOneTheRunAsksFor) {
  char expected[16] = {};
  const DWORD length = ::GetEnvironmentVariableA("KESTRANE_EXPECT_ACP", expected, sizeof expected);
  if (length == 0 || length >= sizeof expected) GTEST_SKIP() << "the run asks for no code page";
  EXPECT_EQ(::GetACP(), std::strtoul(expected, nullptr, 10))
      << "the ANSI code page this run was started for is not active";
}

}  // namespace kestrane::test
