// Windows only: the program's texts are UTF-8. A ConsoleText put on a
// stream passes what goes through it on line by line: to a console as UTF-16
// (WriteConsoleW, which shows every character the console's font has,
// whatever its code page); into a file or a pipe in the console's output
// code page, as the console is set up (the code page is read, never
// changed), or without a console the OEM code page, as for the console's own
// programs. A line that is not UTF-8 is taken as ANSI code page text, such
// as a file name.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace kestrane {

class ConsoleText : public std::streambuf {
 public:
  // Installs itself on `stream`, which writes to the standard handle
  // `handle` (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE), until destroyed.
  ConsoleText(std::ostream& stream, unsigned long handle);
  ~ConsoleText() override;
  ConsoleText(const ConsoleText&) = delete;
  ConsoleText& operator=(const ConsoleText&) = delete;

  // `utf8` in the code page `codePage`; bytes that are not UTF-8 are read in
  // the ANSI code page. Characters the code page lacks become its default
  // character, never a look-alike.
  static std::string Convert(const std::string& utf8, unsigned codePage);
  // The code page the console shows text in.
  static unsigned OutputCodePage();
  // `text` as UTF-16: UTF-8, or else the ANSI code page.
  static std::wstring Wide(const std::string& text);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Passes every whole line on, and with `all` the rest as well.
  bool Pass(bool all);

  std::ostream& stream_;
  std::streambuf* target_;
  std::string pending_;
  unsigned codePage_;
  void* console_;  // the console the handle is, or null
};

}  // namespace kestrane
