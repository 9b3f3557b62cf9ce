// The language rule, and the catalogues as msgfmt writes them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Language.h"
#include "Messages.h"
#include "TestSupport.h"

namespace kestrane {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

TEST(Language, FollowsTheLocaleAndLanguageList) {
  struct Row {
    const char* locale;
    const char* language;  // LANGUAGE
    Language expected;
  } rows[] = {
      {"ja_JP.UTF-8", "", Language::Japanese},
      {"ja_JP.eucJP", "", Language::Japanese},
      {"ja", "", Language::Japanese},
      {"C", "", Language::Japanese},
      {"POSIX", "", Language::Japanese},
      {"C.UTF-8", "", Language::Japanese},
      {"", "", Language::Japanese},  // nothing set is C
      {"en_US.UTF-8", "", Language::English},
      {"de_DE.UTF-8", "", Language::English},
      {"de_DE@euro", "", Language::English},
      {"jam_JM", "", Language::English},  // not Japanese for starting with "ja"
      // LANGUAGE's first entry that is one of ours decides.
      {"de_DE.UTF-8", "ja", Language::Japanese},
      {"de_DE.UTF-8", "fr:ja_JP:en", Language::Japanese},
      {"de_DE.UTF-8", "fr:en_GB.UTF-8:ja", Language::English},
      {"ja_JP.UTF-8", "en", Language::English},
      {"en_US.UTF-8", "::ja", Language::Japanese},
      // None of ours: the locale decides.
      {"ja_JP.UTF-8", "fr:de", Language::Japanese},
      {"de_DE.UTF-8", "fr:de", Language::English},
      // Under C, LANGUAGE is not read.
      {"C", "en", Language::Japanese},
      {"POSIX", "en", Language::Japanese},
      {"C.UTF-8", "en:ja", Language::Japanese},
  };
  for (const Row& row : rows)
    EXPECT_EQ(LanguageForLocale(row.locale, row.language), row.expected)
        << row.locale << " LANGUAGE=" << row.language;
}

// A catalogue of two texts, as msgfmt compiles it in either byte order.
class CatalogueTest : public ::testing::TestWithParam<const char*> {
 protected:
  void TearDown() override { UseLanguage(Language::Japanese); }

  // Compiles `po` into <folder>/en/LC_MESSAGES/kestrane.mo.
  static void Compile(const ScratchDir& folder, const std::string& po, const char* endianness) {
    std::filesystem::create_directories(folder / "en/LC_MESSAGES");
    WriteFile(folder / "en.po", po);
    const std::string command = std::string("msgfmt --endianness=") + endianness +
                                " --output-file=" + folder / "en/LC_MESSAGES/kestrane.mo" + " " +
                                folder / "en.po";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};

constexpr const char* kFixture =
    "msgid \"\"\n"
    "msgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\n"
    "msgid \"%sと%sは違います。\"\n"
    "msgstr \"%2$s is not %1$s.\"\n"
    "\n"
    "msgid \"中止\"\n"
    "msgstr \"Cancel\"\n"
    "\n"
    "msgid \"未訳\"\n"
    "msgstr \"\"\n";

TEST_P(CatalogueTest, GivesTheTranslationsAndKeepsTheRest) {
  ScratchDir folder;
  Compile(folder, kFixture, GetParam());
  EXPECT_EQ(CurrentLanguage(), Language::Japanese);
  EXPECT_STREQ(Tr("中止"), "中止");  // no catalogue yet

  ASSERT_TRUE(UseLanguage(Language::English, folder.Path()));
  EXPECT_EQ(CurrentLanguage(), Language::English);
  EXPECT_STREQ(Tr("中止"), "Cancel");
  // What the catalogue lacks, or leaves untranslated, stays as written.
  EXPECT_STREQ(Tr("未訳"), "未訳");
  EXPECT_STREQ(Tr("ほかの文"), "ほかの文");
  // The translation names the arguments in its own order.
  EXPECT_EQ(Format(Tr("%sと%sは違います。"), "a.D00", "b.D00"), "b.D00 is not a.D00.");
  EXPECT_EQ(Format("%sと%sは違います。", "a.D00", "b.D00"), "a.D00とb.D00は違います。");

  ASSERT_TRUE(UseLanguage(Language::Japanese));
  EXPECT_STREQ(Tr("中止"), "中止");
}

TEST_P(CatalogueTest, ADamagedOrMissingCatalogueLeavesTheTextsJapanese) {
  ScratchDir folder;
  Compile(folder, kFixture, GetParam());
  const std::string mo = folder / "en/LC_MESSAGES/kestrane.mo";
  const std::string whole = ReadFile(mo);
  for (const std::string& damaged :
       {whole.substr(0, whole.size() - 3),  // the last string's end cut off
        whole.substr(0, 20),                // the tables cut off
        std::string("not a catalogue at all, but long enough"), std::string()}) {
    WriteFile(mo, damaged);
    EXPECT_FALSE(UseLanguage(Language::English, folder.Path())) << damaged.size() << " bytes";
    EXPECT_EQ(CurrentLanguage(), Language::Japanese);
    EXPECT_STREQ(Tr("中止"), "中止");
  }
  std::filesystem::remove(mo);
  EXPECT_FALSE(UseLanguage(Language::English, folder.Path()));
  EXPECT_EQ(CurrentLanguage(), Language::Japanese);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, CatalogueTest, ::testing::Values("little", "big"));

// The build's own English catalogue reads, and the message-box captions come
// from it.
TEST(Language, TheBuildsCatalogueReads) {
  ASSERT_TRUE(UseLanguage(Language::English, KESTRANE_CATALOGUES));
  EXPECT_STREQ(CaptionOf(MessageKind::Error), "Error");
  EXPECT_EQ(Format(Tr("%sがオープンできません。"), "a.bin"), "Cannot open a.bin.");
  UseLanguage(Language::Japanese);
  EXPECT_STREQ(CaptionOf(MessageKind::Error), "エラーメッセージ");
}

}  // namespace
}  // namespace kestrane
