// The language of the program's own texts. The Japanese texts are the
// program's, written in the code as they are; every other language comes
// from a catalogue in GNU gettext's .mo form (po/<language>.po, compiled by
// msgfmt), looked up by the Japanese text.
//
// The rule: Japanese under a Japanese locale and under C/POSIX (so scripts
// read what they always read); English under every other locale. Unless the
// locale is C, LANGUAGE's list of languages comes first, as for GNU
// programs: its first entry that is Japanese or English decides. On Windows
// the user's UI language (GetUserDefaultUILanguage) stands for the locale,
// unless LC_ALL, LC_MESSAGES or LANG name one (as GNU programs take them
// there too).
//
// The catalogue is read here, not through the C library's gettext: that one
// picks its catalogue by the locale and LANGUAGE itself, and under de_DE it
// would find no German one and show the Japanese. Telling it "English" takes
// setting LANGUAGE for the whole process, which would turn the C library's
// own texts, the system's reasons in the messages, English as well.
#pragma once

#include <string>
#include <string_view>

// Marks a text for the catalogue where it is written (xgettext looks for
// N_), without translating it there: Tr does that where it is shown.
#define N_(text) text

namespace kestrane {

enum class Language { Japanese, English };

// The rule for the locale `messagesLocale` (the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty; "" is C) and the value of
// LANGUAGE.
Language LanguageForLocale(std::string_view messagesLocale, std::string_view languageList);

// This process's language by the rule, from its environment (and on Windows
// the user's UI language).
Language UserLanguage();

// The folder the catalogues are installed in, <folder>/<language>/LC_MESSAGES/
// kestrane.mo: PREFIX/share/locale for a program in PREFIX/bin (the build
// tree has the same layout), or else a folder "locale" beside the program.
// (The Windows programs carry their catalogue: UseCatalogue.)
std::string CatalogueFolder();

// Makes `language` the language of Tr, with its catalogue from `folder`
// (CatalogueFolder() when empty). Japanese needs no catalogue. Call it once
// at start-up, before any thread runs. False when the catalogue can't be
// read: the texts then stay Japanese.
bool UseLanguage(Language language, const std::string& folder = {});

// The same with the catalogue's bytes (a .mo file's contents), for a
// catalogue the program carries in itself.
bool UseCatalogue(Language language, std::string bytes);

// The language Tr is in: Japanese until UseLanguage has loaded another.
Language CurrentLanguage();

// `japanese`, one of the program's texts, in the language in use: the
// catalogue's translation, or the text itself where it has none.
const char* Tr(const char* japanese);

// The catalogue's name and the folder name of each language.
inline constexpr const char* kCatalogueName = "kestrane";
const char* LanguageCode(Language language);  // "ja", "en"

}  // namespace kestrane
