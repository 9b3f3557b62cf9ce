#include "Language.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kestrane {
namespace {

// The language part of a locale or LANGUAGE entry: "ja" of "ja_JP.UTF-8".
std::string_view LanguagePart(std::string_view name) {
  return name.substr(0, name.find_first_of("_.@"));
}

// A catalogue in GNU gettext's .mo form: a header of 32-bit words (magic
// number, revision, number of strings, offsets of the two tables), then for
// each string a table entry of length and offset, the originals in one
// table and their translations in the other, each string ending in NUL.
class Catalogue {
 public:
  bool Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return false;
    return Take(std::move(bytes));
  }

  bool Take(std::string bytes) {
    data_ = std::move(bytes);
    texts_.clear();
    std::uint32_t magic = 0;
    if (!Word(0, magic)) return false;
    if (magic == 0x950412de)
      swapped_ = false;
    else if (magic == 0xde120495)
      swapped_ = true;
    else
      return false;
    std::uint32_t revision = 0, count = 0, originals = 0, translations = 0;
    if (!Word(4, revision) || (revision >> 16) > 1 || !Word(8, count) || !Word(12, originals) ||
        !Word(16, translations))
      return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string_view original, translation;
      if (!String(originals + 8 * std::uint64_t{i}, original) ||
          !String(translations + 8 * std::uint64_t{i}, translation))
        return false;
      // The header (the empty original) and plural forms are not ours; an
      // empty translation is none.
      if (original.empty() || translation.empty()) continue;
      if (original.find('\0') != std::string_view::npos) continue;
      texts_.emplace(original, translation.data());
    }
    return true;
  }

  const char* Find(const char* original) const {
    const auto found = texts_.find(original);
    return found == texts_.end() ? nullptr : found->second;
  }

 private:
  bool Word(std::uint64_t at, std::uint32_t& value) const {
    if (at + 4 > data_.size()) return false;
    unsigned char bytes[4];
    std::memcpy(bytes, data_.data() + at, 4);
    value = swapped_ ? (std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                        std::uint32_t{bytes[2]} << 8 | bytes[3])
                     : (std::uint32_t{bytes[3]} << 24 | std::uint32_t{bytes[2]} << 16 |
                        std::uint32_t{bytes[1]} << 8 | bytes[0]);
    return true;
  }
  // The string of the table entry at `at`; its NUL must be there.
  bool String(std::uint64_t at, std::string_view& text) const {
    std::uint32_t length = 0, offset = 0;
    if (!Word(at, length) || !Word(at + 4, offset)) return false;
    if (std::uint64_t{offset} + length >= data_.size() || data_[offset + length] != '\0')
      return false;
    text = std::string_view(data_.data() + offset, length);
    return true;
  }

  std::string data_;
  bool swapped_ = false;
  std::unordered_map<std::string_view, const char*> texts_;
};

struct State {
  Language language = Language::Japanese;
  std::unique_ptr<Catalogue> catalogue;
};

State& Current() {
  static State state;
  return state;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The locale that names the language of messages, as POSIX orders them.
std::string MessagesLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = Environment(name);
    if (!value.empty()) return value;
  }
  return {};
}

// The folder the program is in, or "" when it can't be told.
std::string ProgramFolder() {
#ifdef _WIN32
  char path[MAX_PATH + 1];
  const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return {};
  std::string program(path, length);
  const std::size_t slash = program.find_last_of("\\/");
#else
  std::vector<char> path(4096);
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  std::string program(path.data(), static_cast<std::size_t>(length));
  const std::size_t slash = program.rfind('/');
#endif
  return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

std::string CatalogueFile(const std::string& folder, Language language) {
  std::string path = folder;
  path += '/';
  path += LanguageCode(language);
  path += "/LC_MESSAGES/";
  path += kCatalogueName;
  path += ".mo";
  return path;
}

bool Exists(const std::string& path) { return std::ifstream(path, std::ios::binary).good(); }

}  // namespace

Language LanguageForLocale(std::string_view messagesLocale, std::string_view languageList) {
  const std::string_view locale = LanguagePart(messagesLocale);
  // C and POSIX keep the program's own texts, and LANGUAGE is not read there.
  if (locale.empty() || locale == "C" || locale == "POSIX") return Language::Japanese;
  while (!languageList.empty()) {
    const std::size_t colon = languageList.find(':');
    const std::string_view entry = LanguagePart(languageList.substr(0, colon));
    if (entry == "ja") return Language::Japanese;
    if (entry == "en") return Language::English;
    languageList.remove_prefix(colon == std::string_view::npos ? languageList.size() : colon + 1);
  }
  return locale == "ja" ? Language::Japanese : Language::English;
}

Language UserLanguage() {
  std::string locale = MessagesLocale();
#ifdef _WIN32
  if (locale.empty()) {
    // The primary language of the user's UI language: LANG_JAPANESE is 0x11.
    locale = (::GetUserDefaultUILanguage() & 0x3ff) == 0x11 ? "ja_JP" : "en_US";
  }
#endif
  return LanguageForLocale(locale, Environment("LANGUAGE"));
}

std::string CatalogueFolder() {
  const std::string program = ProgramFolder();
  if (program.empty()) return {};
  const std::string installed = program + "/../share/locale";
  if (Exists(CatalogueFile(installed, Language::English))) return installed;
  return program + "/locale";
}

namespace {

bool Use(Language language, std::unique_ptr<Catalogue> catalogue) {
  State& state = Current();
  const bool usable = language == Language::Japanese || catalogue;
  state.language = usable ? language : Language::Japanese;
  state.catalogue = language == Language::Japanese ? nullptr : std::move(catalogue);
  return usable;
}

}  // namespace

bool UseLanguage(Language language, const std::string& folder) {
  if (language == Language::Japanese) return Use(language, nullptr);
  auto catalogue = std::make_unique<Catalogue>();
  if (!catalogue->Load(CatalogueFile(folder.empty() ? CatalogueFolder() : folder, language)))
    catalogue.reset();
  return Use(language, std::move(catalogue));
}

bool UseCatalogue(Language language, std::string bytes) {
  if (language == Language::Japanese) return Use(language, nullptr);
  auto catalogue = std::make_unique<Catalogue>();
  if (!catalogue->Take(std::move(bytes))) catalogue.reset();
  return Use(language, std::move(catalogue));
}

Language CurrentLanguage() { return Current().language; }

const char* Tr(const char* japanese) {
  const State& state = Current();
  if (!state.catalogue || !japanese) return japanese;
  const char* translated = state.catalogue->Find(japanese);
  return translated ? translated : japanese;
}

const char* LanguageCode(Language language) { return language == Language::Japanese ? "ja" : "en"; }

}  // namespace kestrane
