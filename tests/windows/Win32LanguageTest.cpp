// The language rule on Windows, where the user's UI language stands in for
// a locale that no variable names.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Language.h"

namespace kestrane::test {
namespace {

// Sets (or with nullopt removes) environment variables for one test, and
// puts them back afterwards.
class Variables {
 public:
  ~Variables() {
    for (auto entry = saved_.rbegin(); entry != saved_.rend(); ++entry)
      Put(entry->first, entry->second);
  }
  void Set(const std::string& name, const std::optional<std::string>& value) {
    const char* now = std::getenv(name.c_str());
    saved_.push_back({name, now ? std::optional<std::string>(now) : std::nullopt});
    Put(name, value);
  }

 private:
  // An empty value removes the variable from the C runtime's copy and the
  // process's own.
  static void Put(const std::string& name, const std::optional<std::string>& value) {
    _putenv_s(name.c_str(), value ? value->c_str() : "");
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

bool JapaneseUi() { return (::GetUserDefaultUILanguage() & 0x3ff) == LANG_JAPANESE; }

TEST(Win32Language, WithoutLocaleVariablesTheUsersUiLanguageDecides) {
  Variables variables;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
    variables.Set(name, std::nullopt);
  // The Japanese run is one of a Japanese Windows: its UI is Japanese too.
  char expected[8] = {};
  if (::GetEnvironmentVariableA("KESTRANE_EXPECT_ACP", expected, sizeof expected) &&
      std::string(expected) == "932") {
    EXPECT_TRUE(JapaneseUi());
  }
  EXPECT_EQ(UserLanguage(), JapaneseUi() ? Language::Japanese : Language::English);

  struct Case {
    const char* what;
    const char* variable;
    const char* value;
    Language language;
  };
  const Case cases[] = {
      {"LANGUAGE first, Japanese", "LANGUAGE", "ja", Language::Japanese},
      {"LANGUAGE first, English", "LANGUAGE", "en", Language::English},
      {"a locale variable over the UI language: C", "LANG", "C", Language::Japanese},
      {"a locale variable over the UI language: German", "LC_ALL", "de_DE.UTF-8",
       Language::English},
      {"a locale variable over the UI language: Japanese", "LC_MESSAGES", "ja_JP.UTF-8",
       Language::Japanese},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Variables one;
    one.Set(c.variable, c.value);
    EXPECT_EQ(UserLanguage(), c.language);
  }
}

}  // namespace
}  // namespace kestrane::test
