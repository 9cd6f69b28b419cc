/*
 * Checks the table of language-driver ids that a table header byte carries, and the conversions
 * built on it. LangIdInfo maps an id to its code page, locale and packed name suffix, and
 * IsDbaseLangId and IsFoxProLangId sort ids into two styles. FindLangId and
 * LangIdFromCodePageLocale search the table backwards from a code page and a locale or suffix.
 * BuildLangName spells a driver name, and LangIdFromLangName and CodePageFromLangName parse one.
 * The name tests show that building and parsing do not always round-trip, and that a malformed
 * code page throws only in LangIdFromLangName.
 */
#include "dbf/lang_id.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/exception.h"
#include "tests/support/raises.h"

namespace {

TEST(LangIdTest, HeaderByteGivesTheDriversCodePageAndLocale) {
  struct Case {
    uint8_t id;
    int code_page;
    uint32_t locale;
  };
  const Case kCases[] = {
      {0x00, 0, kNoLocale},   {0x01, 437, 0x0409},    {0x03, 1252, 0x0809},
      {0x04, 10000, 0x0809},  {0x1B, 437, 0x0409},    {0x26, 866, 0x0419},
      {0x57, 1252, 0},        {0x58, 1252, 0x0809},   {0x65, 866, 0x0419},
      {0x7A, 936, 0x21004},   {0x8E, 868, 0x0402},    {0xC9, 1251, 0x0419},
      {0xCB, 1253, 0x0408},   {0x05, 0, 0},           {0x21, 0, 0},
      {0xFF, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << int{c.id});
    EXPECT_EQ(LangIdInfo(c.id).code_page, c.code_page);
    EXPECT_EQ(LangIdInfo(c.id).locale, c.locale);
  }
  // 0x00 and 0x8E carry named suffix constants rather than packed letters, and 0x9B carries no
  // suffix at all, which reads as 0.
  EXPECT_EQ(LangIdInfo(0x00).name_suffix, kLangNameNone);
  EXPECT_EQ(LangIdInfo(0x8E).name_suffix, kLangNameBgdb868);
  EXPECT_EQ(LangIdInfo(0x9B).name_suffix, 0u);
  EXPECT_EQ(LangIdInfo(0x58).name_suffix, PackLangNameSuffix("WE0"));
  // The three letters are packed little-endian: 'W' 0x57, 'E' 0x45 and '0' 0x30 give 0x00304557,
  // with the unused top byte zero.
  EXPECT_EQ(PackLangNameSuffix("WE0"), 0x00304557u);  // 'W' in the low byte
}

TEST(LangIdTest, KindsOfIds) {
  // 0x00 belongs to neither style, and each sampled id below falls in exactly one style; 0x5D and
  // 0x5E are neighbours yet differ.
  EXPECT_FALSE(IsDbaseLangId(0x00));
  EXPECT_FALSE(IsFoxProLangId(0x00));
  for (int id : {0x01, 0x04, 0x5E, 0xFF}) {
    EXPECT_TRUE(IsFoxProLangId(static_cast<uint8_t>(id))) << id;
    EXPECT_FALSE(IsDbaseLangId(static_cast<uint8_t>(id))) << id;
  }
  for (int id : {0x05, 0x37, 0x5D}) {
    EXPECT_TRUE(IsDbaseLangId(static_cast<uint8_t>(id))) << id;
    EXPECT_FALSE(IsFoxProLangId(static_cast<uint8_t>(id))) << id;
  }
}

TEST(LangIdTest, FindLangIdPrefersTheHighestIdOfTheWantedStyle) {
  struct Case {
    const char* label;
    int code_page;
    uint32_t value;
    LangIdColumn column;
    bool fox_style;
    int id;
  };
  // A code page of 0 matches any code page. The wanted style is only a preference: with fox_style
  // false a FoxPro id is still returned when no dBase id matches (0x61), and with it true a dBase
  // id comes back (0x10). Among several matches of the wanted style the highest id wins, and 0
  // means that no row matched.
  const Case kCases[] = {
      {"dBase id wins", 437, 0x0409, LangIdColumn::kLocale, false, 0x1B},
      {"FoxPro id asked for", 437, 0x0409, LangIdColumn::kLocale, true, 0x01},
      {"any code page, highest dBase id", 0, 0x0409, LangIdColumn::kLocale, false, 0x37},
      {"only a FoxPro id matches", 1252, 0x0407, LangIdColumn::kLocale, false, 0x61},
      {"FoxPro asked, none matches", 850, 0x0407, LangIdColumn::kLocale, true, 0x10},
      {"highest of two FoxPro ids", 1250, 0x0405, LangIdColumn::kLocale, false, 0xC8},
      {"dBase among FoxPro ids", 865, 0x0414, LangIdColumn::kLocale, false, 0x17},
      {"FoxPro among them", 865, 0x0414, LangIdColumn::kLocale, true, 0x66},
      {"nothing", 1252, 0x0419, LangIdColumn::kLocale, false, 0},
      {"suffix column", 1252, PackLangNameSuffix("WE0"), LangIdColumn::kNameSuffix, false, 0x58},
      {"two-letter suffix", 437, PackLangNameSuffix("NO"), LangIdColumn::kNameSuffix, true, 0x5F},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(FindLangId(c.code_page, c.value, c.column, c.fox_style), c.id);
  }
}

TEST(LangIdTest, LangIdFromCodePageLocale) {
  struct Case {
    int code_page;
    uint32_t locale;
    bool fox_style;
    int id;
  };
  // The results follow FindLangId's rules on the locale column: the highest id of the wanted
  // style, then the other style, and 0 when even any code page finds no row, as for locale 0x0999.
  const Case kCases[] = {
      {1252, 0x0409, false, 0x37},   // no 1252 driver for US English: any code page
      {1252, 0x0809, false, 0x58},   // dBase 0x58 over FoxPro 0x03
      {1252, 0x0809, true, 0x03},
      {1252, 0x0407, false, 0x61},   // only a FoxPro driver
      {1252, 0x10409, false, 0x37},  // the sort order bits do not count
      {866, 0x0419, false, 0x26},
      {866, 0x0419, true, 0x65},
      {1251, 0x0419, false, 0xC9},
      {1253, 0x0408, false, 0xCB},
      {1251, 0x0999, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.code_page << " 0x" << std::hex << c.locale);
    EXPECT_EQ(LangIdFromCodePageLocale(c.code_page, c.locale, c.fox_style), c.id);
  }
}

TEST(LangIdTest, NamesAndTheIdsTheyLeadBackTo) {
  struct Case {
    int code_page;
    uint32_t locale;
    bool fox_style;
    const char* name;
    int id_from_name;
  };
  // Each name is what BuildLangName writes for the code page and locale. The last three rows are
  // names it produces that LangIdFromLangName maps back to no id.
  const Case kCases[] = {
      {1252, 0x0809, false, "DBWINWE0", 0x58},
      {437, 0x0409, false, "DB437US0", 0x1B},
      {1252, 0x0407, true, "FOXDEWIN", 0x61},
      {1252, 0x0414, true, "FOXNOWIN", 0x62},
      {866, 0x0419, false, "DB866RU0", 0x26},
      {850, 0x0409, false, "DB850US0", 0x37},
      {1255, 0x040D, false, "DB1255REW", 0},
      {1250, 0x0405, false, "DB1250CZ0", 0},  // reads code page 125, suffix "0CZ"
      {1250, 0x0409, false, "DB1250US0", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildLangName(c.code_page, c.locale, c.fox_style), c.name);
    EXPECT_EQ(LangIdFromLangName(c.name), c.id_from_name);
  }
}

TEST(LangIdTest, BuildLangNameSpecialCases) {
  // These three leave the usual pattern: the 868 driver's name puts its letters first, a pair
  // without a driver gives an empty name, and a FoxPro-style name with a four-digit code page puts
  // the code page last.
  EXPECT_EQ(BuildLangName(868, 0x0402, false), "BGDB868");
  EXPECT_EQ(BuildLangName(1251, 0x0999, false), "");  // no driver: id 0 has no name
  EXPECT_EQ(BuildLangName(1250, 0x0405, true), "FOXCZ01250");
}

TEST(LangIdTest, LangIdFromLangNameReadsUpToTheZeroByte) {
  // Header name fields are fixed-width and zero-padded. Padding the name to 32 bytes shows that
  // the zeros are not taken into the suffix.
  std::string header_name("DBWINWE0");
  header_name.resize(32, '\0');
  EXPECT_EQ(LangIdFromLangName(header_name), 0x58);
  // Bytes after the first zero byte are ignored even when they are letters.
  EXPECT_EQ(LangIdFromLangName(std::string("DB437US0\0ZZZ", 12)), 0x1B);
  EXPECT_EQ(LangIdFromLangName("DBREWREW"), 0x7D);  // "REW" stands for 1255
}

TEST(LangIdTest, LangIdFromLangNameRejectsACodePageThatIsNoNumber) {
  struct Case {
    const char* name;
    const char* message;
  };
  // The message quotes the exact three characters taken as the code page: those after 'DB' for
  // dBase names, or after 'FOX' and two suffix letters for FoxPro names, so 'FOXUK0WIN' yields
  // '0WI'. Names too short to hold them quote an empty text. In every case an exception is thrown
  // instead of 0 being returned.
  const Case kCases[] = {
      {"DBABCUS0", "'ABC' is not a valid integer value"},
      {"FOXUK0WIN", "'0WI' is not a valid integer value"},
      {"DB4 7US0", "'4 7' is not a valid integer value"},
      {"FOXDE", "'' is not a valid integer value"},
      {"DB", "'' is not a valid integer value"},
      {"", "'' is not a valid integer value"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT([&] { LangIdFromLangName(c.name); }, Raises<platform::Exception>(c.message));
  }
}

TEST(LangIdTest, CodePageOfADbase7TableFromItsName) {
  struct Case {
    std::string name;
    int code_page;
  };
  // CodePageFromLangName returns 0 where the digits fail instead of throwing. Unlike
  // LangIdFromLangName it reads all the digits after 'DB', so 'DB1250CZ0' gives 1250 and 'DB85'
  // gives 85. A name not starting with 'DB' or 'FOX' gives 0, and nothing after a zero byte is
  // read, so "DB\0 1252" gives 0.
  const Case kCases[] = {
      {"DBWINWE0", 1252},
      {"DBWINUS0", 1252},
      {"DBHEBREW", 1255},
      {"DB437US0", 437},
      {"DB866RU0", 866},
      {"DB1250CZ0", 1250},  // the fourth digit counts here
      {"DB1251RU0", 1251},
      {"DBXYZUS0", 0},
      {"DB85", 85},
      {"DB", 0},
      {"FOXDEWIN", 1252},
      {"FOXDE437", 437},
      {"FOXDEX", 0},
      {"FOX", 0},
      {"BGDB868", 0},
      {"", 0},
      {std::string("DB437US0\0\0\0\0", 12), 437},
      {std::string("DB\0" "1252", 7), 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodePageFromLangName(c.name), c.code_page);
  }
}

}  // namespace
