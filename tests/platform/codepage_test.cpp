/*
 * Checks the platform layer's code page and locale emulation against how a desktop OS behaves. It
 * covers mapping POSIX locale names to ANSI and OEM code pages and locale ids, listing installed
 * code pages, and converting bytes to and from UTF-16 and UTF-8 with best-fit fallback. It also
 * covers OEM/ANSI translation, locale-aware comparison and in-place case mapping. Most tests loop
 * over a table of cases under SCOPED_TRACE, so a failure names its row. Tests on the
 * SystemLocaleTest fixture first set the system code pages with UseSystem and then call functions
 * that read them, such as AnsiUpperBuff or OemToAnsiBuff; the others pass a code page or locale id
 * explicitly.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/system_locale.h"

namespace platform {
namespace {



// The table shows that the territory, not only the language, picks the OEM page: "en_US" gets 437
// but "en_GB" and "en_AU" get 850. Encoding suffixes such as ".UTF-8" and the "@euro" modifier
// change nothing, while "@latin" moves "sr_RS" from 1251/855 to 1250/852.
TEST(SystemLocaleFromPosixNameTest, AsADesktopOsSetsThem) {
  struct Case {
    const char* name;
    int ansi, oem;
    uint32_t lcid;
  };
  // Empty, "C", "POSIX" and the bare "C.UTF-8" all fall back to the same triple as an unknown
  // name: 1252, 437 and 0x0409.
  const Case kCases[] = {
      {"", 1252, 437, 0x0409},
      {"C", 1252, 437, 0x0409},
      {"POSIX", 1252, 437, 0x0409},
      {"C.UTF-8", 1252, 437, 0x0409},
      {"en_US.UTF-8", 1252, 437, 0x0409},
      {"en", 1252, 437, 0x0409},
      {"en_GB.UTF-8", 1252, 850, 0x0809},
      {"en_AU", 1252, 850, 0x0C09},
      {"de_DE", 1252, 850, 0x0407},
      {"de_DE@euro", 1252, 850, 0x0407},
      {"de_AT.ISO-8859-1", 1252, 850, 0x0C07},
      {"fr_FR.UTF-8", 1252, 850, 0x040C},
      {"fr_CA", 1252, 850, 0x0C0C},
      {"es_ES", 1252, 850, 0x0C0A},
      {"nl_NL", 1252, 850, 0x0413},
      {"sv_SE", 1252, 850, 0x041D},
      {"pt_BR", 1252, 850, 0x0416},
      {"ru_RU.UTF-8", 1251, 866, 0x0419},
      {"ru", 1251, 866, 0x0419},
      {"uk_UA", 1251, 866, 0x0422},
      {"bg_BG", 1251, 866, 0x0402},
      {"sr_RS", 1251, 855, 0x281A},
      {"sr_RS@latin", 1250, 852, 0x241A},
      {"pl_PL", 1250, 852, 0x0415},
      {"cs_CZ", 1250, 852, 0x0405},
      {"hu_HU", 1250, 852, 0x040E},
      {"sk_SK", 1250, 852, 0x041B},
      {"sl_SI", 1250, 852, 0x0424},
      {"hr_HR", 1250, 852, 0x041A},
      {"ro_RO", 1250, 852, 0x0418},
      {"el_GR.UTF-8", 1253, 737, 0x0408},
      {"tr_TR", 1254, 857, 0x041F},
      {"he_IL", 1255, 862, 0x040D},
      {"ar_SA", 1256, 720, 0x0401},
      {"lt_LT", 1257, 775, 0x0427},
      {"lv_LV", 1257, 775, 0x0426},
      {"et_EE", 1257, 775, 0x0425},
      {"vi_VN", 1258, 1258, 0x042A},
      {"th_TH", 874, 874, 0x041E},
      {"ja_JP.UTF-8", 932, 932, 0x0411},
      {"zh_CN.UTF-8", 936, 936, 0x0804},
      {"zh_TW.UTF-8", 950, 950, 0x0404},
      {"ko_KR.EUC-KR", 949, 949, 0x0412},
      // Unknown, or without an 8-bit code page: English (US).
      {"xx_YY", 1252, 437, 0x0409},
      {"hy_AM", 1252, 437, 0x0409},
  };
  // All three fields are checked for every row, so a name that gets the right ANSI page but the
  // wrong OEM page still fails.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SystemLocale locale = SystemLocaleFromPosixName(c.name);
    EXPECT_EQ(locale.ansi_code_page, c.ansi);
    EXPECT_EQ(locale.oem_code_page, c.oem);
    EXPECT_EQ(locale.lcid, c.lcid);
  }
}

// After UseSystem, four separate accessors must all report the new values, so none of them may
// keep its own copy of the earlier setting.
TEST_F(SystemLocaleTest, SetSystemLocaleReplacesTheSystemSettings) {
  UseSystem(1251, 866, 0x0419);
  EXPECT_EQ(AnsiCodePage(), 1251);
  EXPECT_EQ(OemCodePage(), 866);
  EXPECT_EQ(UserDefaultLocale(), 0x0419u);
  EXPECT_EQ(CurrentSystemLocale().lcid, 0x0419u);
}

// InstalledCodePages returns decimal strings, so std::stoi turns them into numbers before checking
// order and membership.
TEST(CodePageTest, InstalledCodePagesAreTheUsual8BitOnesAscending) {
  std::vector<std::string> names = InstalledCodePages();
  std::vector<int> numbers;
  for (const std::string& name : names) numbers.push_back(std::stoi(name));
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  // On a sorted vector, adjacent_find finding nothing means there are no duplicates, so together
  // with is_sorted the list is strictly ascending.
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
  for (int expected : {437, 737, 775, 850, 852, 855, 857, 860, 861, 862, 863, 865, 866, 869,
                       874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 10000,
                       10006, 10007, 10029, 10081}) {
    SCOPED_TRACE(expected);
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), expected), numbers.end());
  }
  // The list and IsCodePageInstalled must agree: every listed page answers true, and every page in
  // the absent list below answers false and is not listed.
  for (int number : numbers) EXPECT_TRUE(IsCodePageInstalled(number)) << number;
  // Double-byte, unknown and DOS-only pages a desktop OS does not install.
  for (int absent : {0, 932, 936, 949, 950, 867, 868, 895, 620, 65001, 12345}) {
    EXPECT_FALSE(IsCodePageInstalled(absent)) << absent;
    EXPECT_EQ(std::find(numbers.begin(), numbers.end(), absent), numbers.end()) << absent;
  }
}

// UTF-8 (65001) is a code page of up to four bytes a character, as tables
// whose code page file names it hold their texts; like the double-byte
// pages it is known but not installed as an 8-bit page. ISO-8859 pages are.
TEST(CodePageTest, Utf8AndIsoPagesAreKnown) {
  // UTF-8 to UTF-8 is the identity for one-, two-, three- and four-byte sequences, and exact stays
  // true because nothing is replaced.
  for (const char* text : {"plain", "Москва", "日本語", "\xF0\x9D\x84\x9E clef"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CodePageToUtf8(65001, text), text);
    bool exact = false;
    EXPECT_EQ(Utf8ToCodePage(65001, text, &exact), text);
    EXPECT_TRUE(exact);
  }
  // A sequence cut short is a hole, and what follows reads afresh.
  EXPECT_EQ(CodePageToUtf8(65001, "\xD0x"), "\xEF\xBF\xBDx");
  // Known and installed are separate properties: 65001 converts but is not installed, and 28595 is
  // both installed and converts.
  EXPECT_TRUE(IsCodePageKnown(65001));
  EXPECT_FALSE(IsCodePageInstalled(65001));
  EXPECT_TRUE(IsCodePageInstalled(28595));
  EXPECT_EQ(CodePageToUtf8(28595, "\xBC\xDE\xE1"), "Мос");
  // 20866 is not known, so it cannot be passed to the conversions that need a known page.
  EXPECT_FALSE(IsCodePageKnown(20866));
}

// For every installed page, each of the 256 bytes must decode to exactly one UTF-16 unit. Bytes
// below 0x80 must decode to themselves, and every byte that does not decode to U+FFFD must encode
// back to the same byte.
TEST(CodePageTest, EveryMappedByteOfEveryInstalledCodePageSurvivesUtf16) {
  for (const std::string& name : InstalledCodePages()) {
    const int code_page = std::stoi(name);
    SCOPED_TRACE(code_page);
    int mapped = 0;
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      char16_t wide[4] = {};
      // ASSERT inside the loop returns from the whole test, so one page whose byte fails to decode
      // stops the checks of the remaining pages too.
      ASSERT_EQ(MultiByteToWide(code_page, &byte, 1, wide, 4), 1) << "byte " << b;
      if (b < 0x80) {
        EXPECT_EQ(wide[0], static_cast<char16_t>(b)) << "ASCII byte " << b;
      }
      // U+FFFD marks an unmapped byte; it cannot round trip, so it is skipped and not counted.
      if (wide[0] == 0xFFFD) continue;  // a hole in the code page
      ++mapped;
      char back[4] = {};
      ASSERT_EQ(WideToMultiByte(code_page, wide, 1, back, 4), 1) << "byte " << b;
      // back[0] is cast to unsigned char because plain char may be signed, and b runs from 0 to
      // 255.
      EXPECT_EQ(static_cast<unsigned char>(back[0]), b) << "U+" << std::hex << int{wide[0]};
    }
    // A page must map at least 200 of its 256 bytes, so a page that decodes most bytes to holes
    // fails even though each hole is skipped.
    EXPECT_GE(mapped, 200);
  }
}

// These are spot checks against the desktop OS's own tables. In 437, the bytes 0x1A and 0x7F stay
// control codes rather than becoming graphic symbols. In 1252, 0x81 decodes to U+0081 instead of a
// hole. In 1258, 0xEC on its own decodes to the combining U+0301.
TEST(CodePageTest, BytesDecodeAsTheDesktopOsDecodesThem) {
  struct Case {
    int code_page;
    unsigned char byte;
    char16_t unit;
  };
  const Case kCases[] = {
      {437, 0x81, u'ü'},    {437, 0xC4, u'─'},    {437, 0x1A, 0x001A},  {437, 0x7F, 0x007F},
      {850, 0xD5, u'ı'},    {866, 0x80, u'А'},    {866, 0xF0, u'Ё'},    {866, 0xFC, u'№'},
      {1251, 0xC0, u'А'},   {1251, 0xB9, u'№'},   {1252, 0x80, u'€'},   {1252, 0x9F, u'Ÿ'},
      {1252, 0x81, 0x0081}, {1253, 0xC1, u'Α'},   {874, 0xA1, u'ก'},    {10000, 0x8A, u'ä'},
      {10007, 0x80, u'А'},  {1258, 0xEC, 0x0301},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.code_page << " byte " << int(c.byte));
    const char byte = static_cast<char>(c.byte);
    char16_t wide[2] = {};
    ASSERT_EQ(MultiByteToWide(c.code_page, &byte, 1, wide, 2), 1);
    EXPECT_EQ(wide[0], c.unit);
  }
}

// MultiByteToWide returns the number of UTF-16 units written, and 0 for a buffer that is too
// small, an unknown page or an empty input. In 1258 a base letter followed by 0xEC yields one
// precomposed unit, so 2 bytes give a count of 1.
TEST(CodePageTest, MultiByteToWideComposesAndChecksItsLimits) {
  char16_t wide[8] = {};
  // Vietnamese spells letters with combining marks; they arrive precomposed.
  EXPECT_EQ(MultiByteToWide(1258, "a\xEC", 2, wide, 8), 1);
  EXPECT_EQ(wide[0], u'á');
  EXPECT_EQ(MultiByteToWide(1258, "\xE2\xEC", 2, wide, 8), 1);
  EXPECT_EQ(wide[0], u'ấ');
  // -1 converts up to and including the terminator.
  EXPECT_EQ(MultiByteToWide(1252, "\xE4x", -1, wide, 8), 3);
  EXPECT_EQ(std::u16string(wide, 3), std::u16string(u"äx\0", 3));
  EXPECT_EQ(MultiByteToWide(1252, "abc", 3, wide, 2), 0);      // too small
  EXPECT_EQ(MultiByteToWide(12345, "abc", 3, wide, 8), 0);     // unknown code page
  EXPECT_EQ(MultiByteToWide(1252, "abc", 0, wide, 8), 0);
}

// Shift-JIS input of 4 bytes gives 3 units because the pair 0x82 0x60 counts once, and
// WideToMultiByte turns those 3 units back into the same 4 bytes.
TEST(CodePageTest, DoubleBytePagesConvertPairs) {
  char16_t wide[8] = {};
  // Shift-JIS: "a", fullwidth A (0x82 0x60), half-width katakana A (0xB1).
  ASSERT_EQ(MultiByteToWide(932, "a\x82\x60\xB1", 4, wide, 8), 3);
  EXPECT_EQ(std::u16string(wide, 3), u"aＡｱ");
  char back[8] = {};
  ASSERT_EQ(WideToMultiByte(932, wide, 3, back, 8), 4);
  EXPECT_EQ(std::string(back, 4), "a\x82\x60\xB1");
  // A lead byte at the end stands for nothing known.
  ASSERT_EQ(MultiByteToWide(936, "x\x81", 2, wide, 8), 2);
  EXPECT_EQ(wide[1], 0xFFFD);
}

// WideToMultiByte first tries an exact byte, then a best fit such as dropping the accent or
// narrowing a fullwidth form, then '?'. In 1258 a precomposed letter is spelled back out as a base
// byte plus a combining byte. A lone surrogate and a whole surrogate pair each become a single
// '?'.
TEST(CodePageTest, WideToMultiByteUsesBestFitThenQuestionMark) {
  struct Case {
    const char* label;
    int code_page;
    std::u16string text;
    std::string bytes;
  };
  const Case kCases[] = {
      {"exact", 1252, u"€ä", "\x80\xE4"},
      {"accent dropped", 1252, u"Āčő", "Aco"},
      {"accent dropped for Cyrillic", 1251, u"ä", "a"},
      {"fullwidth form", 1252, u"Ａ", "A"},
      {"no counterpart", 437, u"中", "?"},
      {"combining marks spelled out", 1258, u"ấ", "\xE2\xEC"},
      {"lone surrogate", 1252, std::u16string(1, char16_t(0xD800)), "?"},
      {"supplementary character", 1252, u"😀", "?"},
      {"terminator kept", 1252, std::u16string(u"a\0", 2), std::string("a\0", 2)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    char out[16] = {};
    int written = WideToMultiByte(c.code_page, c.text.data(), static_cast<int>(c.text.size()),
                                  out, sizeof out);
    // std::max(written, 0) keeps a failed call from building a string with a negative length; the
    // empty result then shows up as a hex mismatch.
    EXPECT_EQ(Hex(std::string(out, std::max(written, 0))), Hex(c.bytes));
  }
}

// Conversion is all or nothing: five units cannot fit in four bytes, so the call returns 0 and
// leaves "xxxx" untouched rather than writing a partial prefix.
TEST(CodePageTest, WideToMultiByteFailsWhenTheDestinationIsTooSmall) {
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(WideToMultiByte(1252, u"abcde", 5, out, 4), 0);
  EXPECT_EQ(std::string(out, 4), "xxxx");
  EXPECT_EQ(WideToMultiByte(1252, u"ab", -1, out, 4), 3);  // with the terminator
  EXPECT_EQ(std::string(out, 3), std::string("ab\0", 3));
  // An unknown code page returns 0 even though the buffer is large enough.
  EXPECT_EQ(WideToMultiByte(12345, u"ab", 2, out, 4), 0);
}

// OemToAnsiBuff and AnsiToOemBuff read the pages set by UseSystem and map byte for byte, so the
// output is as long as the input. Bytes with no counterpart get a best fit, and control bytes,
// including NUL, are kept. Each case runs once into a separate buffer and once in place, and both
// must give the same bytes.
TEST_F(SystemLocaleTest, OemAndAnsiConvertByteForByte) {
  struct Case {
    const char* label;
    int ansi, oem;
    bool to_ansi;
    std::string from, to;
  };
  const Case kCases[] = {
      {"Cyrillic 866 to 1251", 1251, 866, true, "\x8F\xE0\xA8\xA2\xA5\xE2 \xF0\xF1 \xFC",
       "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8 \xB9"},
      {"Cyrillic 1251 to 866", 1251, 866, false, "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8 \xB9",
       "\x8F\xE0\xA8\xA2\xA5\xE2 \xF0\xF1 \xFC"},
      {"Western 437 to 1252", 1252, 437, true, "\x81\x84\x94\xE1\x9C\x82",
       "\xFC\xE4\xF6\xDF\xA3\xE9"},
      {"Western 1252 to 437", 1252, 437, false, "\xFC\xE4\xF6\xDF\xA3\xE9",
       "\x81\x84\x94\xE1\x9C\x82"},
      {"best fit 1252 to 437", 1252, 437, false, "\x8A\x9A", "Ss"},
      {"controls stay", 1252, 437, true, std::string("\x00\x1A\x1C\x7F", 4),
       std::string("\x00\x1A\x1C\x7F", 4)},
      {"Greek 737 to 1253", 1253, 737, true, "\x80\x98", "\xC1\xE1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    UseSystem(c.ansi, c.oem, 0x0409);
    // The output is prefilled with '#' so that any byte the conversion skips shows up in the hex
    // comparison.
    std::string out(c.from.size(), '#');
    const int length = static_cast<int>(c.from.size());
    if (c.to_ansi) {
      OemToAnsiBuff(c.from.data(), out.data(), length);
    } else {
      AnsiToOemBuff(c.from.data(), out.data(), length);
    }
    EXPECT_EQ(Hex(out), Hex(c.to));
    // In place gives the same.
    std::string in_place = c.from;
    if (c.to_ansi) {
      OemToAnsiBuff(in_place.data(), in_place.data(), length);
    } else {
      AnsiToOemBuff(in_place.data(), in_place.data(), length);
    }
    EXPECT_EQ(Hex(in_place), Hex(c.to));
  }
}

// Only the given length is converted: with length 1 the first 0x81 becomes 0xFC, and the second is
// left as "81".
TEST_F(SystemLocaleTest, OemToAnsiConvertsOnlyTheGivenLength) {
  UseSystem(1252, 437, 0x0409);
  char buffer[] = "\x81\x81";
  OemToAnsiBuff(buffer, buffer, 1);
  EXPECT_EQ(Hex(std::string(buffer, 2)), "FC 81");
}

// CompareLocaleText only promises the sign of its result, so Sign folds any value to -1, 0 or 1
// before comparing it with the table.
int Sign(int value) { return (value > 0) - (value < 0); }

TEST(CompareLocaleTextTest, RussianSortsCyrillicAlphabetically) {
  // In 1251 capitals come before all small letters byte-wise; the collation
  // interleaves them in the order of the alphabet.
  std::vector<std::string> words = {"\xDF\xEC\xE0",          // Яма
                                    "\xE0\xE8\xF1\xF2",      // аист
                                    "\xDE\xEB\xE0",          // Юла
                                    "\xC1\xEE\xF0\xF9",      // Борщ
                                    "\xE6\xF3\xEA",          // жук
                                    "\xE2\xEE\xE4\xE0"};     // вода
  // A length of -1 makes CompareLocaleText read up to the terminator; the comparator turns its
  // result into a strict ordering for std::sort.
  std::sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
    return CompareLocaleText(0x0419, 0, a.data(), -1, b.data(), -1) < 0;
  });
  const std::vector<std::string> kExpected = {"\xE0\xE8\xF1\xF2", "\xC1\xEE\xF0\xF9",
                                              "\xE2\xEE\xE4\xE0", "\xE6\xF3\xEA",
                                              "\xDE\xEB\xE0",     "\xDF\xEC\xE0"};
  EXPECT_EQ(words, kExpected);
}

// Each case also runs with its arguments swapped and must give the opposite sign, so the order is
// antisymmetric. Without kCompareIgnoreCase, "a" still sorts before "B", so letters are compared
// first and case only breaks ties: "abc" is before "ABC". Accents still count under
// kCompareIgnoreCase. 0x0400 stands for the user default locale, and an unknown id still gives an
// order.
TEST(CompareLocaleTextTest, CaseAndAccents) {
  struct Case {
    const char* label;
    uint32_t lcid;
    unsigned flags;
    const char* a;
    const char* b;
    int sign;
  };
  const Case kCases[] = {
      {"a before B ignoring case", 0x0409, kCompareIgnoreCase, "a", "B", -1},
      {"a before B with case", 0x0409, 0, "a", "B", -1},
      {"case ignored", 0x0409, kCompareIgnoreCase, "abc", "ABC", 0},
      {"case counts", 0x0409, 0, "abc", "ABC", -1},
      {"accents count ignoring case", 0x0409, kCompareIgnoreCase, "r\xE9sum\xE9", "RESUME", 1},
      {"umlaut within the alphabet", 0x0407, 0, "\xC4pfel", "Birne", -1},
      {"umlaut after its letter", 0x0407, 0, "\xC4pfel", "Apfel", 1},
      {"equal", 0x0407, 0, "Lied", "Lied", 0},
      {"shorter first", 0x0409, 0, "Lie", "Lied", -1},
      {"Russian ignoring case", 0x0419, kCompareIgnoreCase, "\xE0\xE1\xE2", "\xC0\xC1\xC2", 0},
      {"user default locale", 0x0400, kCompareIgnoreCase, "x", "X", 0},
      {"unknown locale still orders", 0x10000, 0, "a", "b", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // Sign is applied before the comparison, so only the direction is checked and not how large
    // the returned value is.
    EXPECT_EQ(Sign(CompareLocaleText(c.lcid, c.flags, c.a, -1, c.b, -1)), c.sign);
    EXPECT_EQ(Sign(CompareLocaleText(c.lcid, c.flags, c.b, -1, c.a, -1)), -c.sign);
  }
}

TEST(CompareLocaleTextTest, ComparesOnlyTheGivenLengths) {
  // With explicit lengths, only that many bytes take part: "abc" against "abc" is equal, and a
  // 3-byte string before its own 4-byte extension is less.
  EXPECT_EQ(CompareLocaleText(0x0409, 0, "abcX", 3, "abcY", 3), 0);
  EXPECT_LT(CompareLocaleText(0x0409, 0, "abcX", 3, "abcY", 4), 0);
  // Two empty strings compare equal even when one pointer is null, as long as its length is 0.
  EXPECT_EQ(CompareLocaleText(0x0409, 0, "", 0, nullptr, 0), 0);
}

// UpperBuffInCodePage and LowerBuffInCodePage work in place and never change the length. Each row
// is uppercased and then lowercased again, so the mapping must be its own inverse for these bytes
// in the given page.
TEST(CaseMappingTest, ByteForByteInEachCodePage) {
  struct Case {
    const char* label;
    int code_page;
    std::string lower, upper;
  };
  // Round trips in both directions.
  const Case kCases[] = {
      {"ASCII", 1252, "song 12", "SONG 12"},
      {"Western", 1252, "\xE4\xF6\xFC\xE9\xFF\x9A\x9C", "\xC4\xD6\xDC\xC9\x9F\x8A\x8C"},
      {"Cyrillic 1251", 1251, "\xE0\xE1\xFF\xB8\xB3\xA2", "\xC0\xC1\xDF\xA8\xB2\xA1"},
      {"Cyrillic 866", 866, "\xA0\xAF\xE0\xEF\xF1", "\x80\x8F\x90\x9F\xF0"},
      {"DOS Latin US", 437, "\x81\x84\x87\x82\xA4", "\x9A\x8E\x80\x90\xA5"},
      {"Greek", 1253, "\xE1\xF9", "\xC1\xD9"},
      {"Central European", 1250, "\xB9\xE8\xBF", "\xA5\xC8\xAF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::string text = c.lower;
    UpperBuffInCodePage(c.code_page, text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(Hex(text), Hex(c.upper));
    LowerBuffInCodePage(c.code_page, text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(Hex(text), Hex(c.lower));
  }
}

// A character is left unchanged when its case partner is not a single byte of the same page: its
// capital may be two characters, or may exist only in another script. Digits and signs have no
// partner at all, and an unknown code page leaves every byte as it is.
TEST(CaseMappingTest, CharactersWithoutASingleByteCasePartnerStay) {
  struct Case {
    const char* label;
    int code_page;
    bool upper;
    std::string text;
  };
  const Case kCases[] = {
      {"sharp s has no one-character capital", 1252, true, "\xDF"},
      {"micro sign's capital is Greek", 1252, true, "\xB5"},
      {"i diaeresis has no capital in 437", 437, true, "\x8B"},
      {"sharp s in 437", 437, true, "\xE1"},
      {"digits and signs", 1251, false, "12 -+?"},
      {"unknown code page", 12345, true, "abc"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::string text = c.text;
    if (c.upper) {
      UpperBuffInCodePage(c.code_page, text.data(), static_cast<int>(text.size()));
    } else {
      LowerBuffInCodePage(c.code_page, text.data(), static_cast<int>(text.size()));
    }
    EXPECT_EQ(Hex(text), Hex(c.text));
  }
}

// Case mapping knows the lead bytes of 932, so the trail byte after 0x83 is skipped even though as
// a single byte it would be 'a', while the bytes around the pair are still uppercased.
TEST(CaseMappingTest, TrailBytesOfDoubleBytePagesStay) {
  // 0x83 0x61 is one Shift-JIS character whose trail byte reads as 'a'.
  std::string text = "a\x83\x61z";
  UpperBuffInCodePage(932, text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(Hex(text), Hex("A\x83\x61Z"));
}

// AnsiUpperBuff and AnsiLowerBuff use the system ANSI page set by UseSystem. With a length of 2
// the third byte stays lowercase, and after switching to 1252 the same byte 0xE0 maps to a
// different capital.
TEST_F(SystemLocaleTest, AnsiCaseMappingFollowsTheSystemCodePage) {
  UseSystem(1251, 866, 0x0419);
  std::string text = "\xE0z\xE0";  // а z а
  AnsiUpperBuff(text.data(), 2);
  EXPECT_EQ(Hex(text), Hex("\xC0Z\xE0"));
  AnsiLowerBuff(text.data(), 3);
  EXPECT_EQ(Hex(text), Hex("\xE0z\xE0"));
  UseSystem(1252, 437, 0x0409);
  text = "\xE0";  // à
  AnsiUpperBuff(text.data(), 1);
  EXPECT_EQ(Hex(text), "C0");
}

// SupportedLocales must be ascending with no duplicates, and the binary_search checks below are
// only valid because of that ordering.
TEST(LocaleTest, SupportedLocalesAreSpecificAndAscending) {
  const std::vector<uint32_t> locales = SupportedLocales();
  EXPECT_TRUE(std::is_sorted(locales.begin(), locales.end()));
  EXPECT_EQ(std::adjacent_find(locales.begin(), locales.end()), locales.end());
  // Every locale the language drivers name.
  for (uint32_t lcid : {0x0401u, 0x0402u, 0x0404u, 0x0405u, 0x0406u, 0x0407u, 0x0408u, 0x0409u,
                        0x040Au, 0x040Bu, 0x040Cu, 0x040Du, 0x040Eu, 0x040Fu, 0x0410u, 0x0411u,
                        0x0412u, 0x0413u, 0x0414u, 0x0415u, 0x0416u, 0x0419u, 0x041Bu, 0x041Du,
                        0x041Eu, 0x041Fu, 0x0804u, 0x0809u, 0x0C04u, 0x0C0Cu}) {
    // Each locale in the list must be present, found by binary search over the sorted vector.
    EXPECT_TRUE(std::binary_search(locales.begin(), locales.end(), lcid)) << std::hex << lcid;
  }
  // Neutral languages, the binary sort marker, "no locale".
  for (uint32_t lcid : {0x0000u, 0x0009u, 0x0A03u, 0x10000u}) {
    EXPECT_FALSE(std::binary_search(locales.begin(), locales.end(), lcid)) << std::hex << lcid;
  }
}

// Both functions return 0 for an id that is not a supported specific locale, such as a neutral
// language, 0x0A03 or 0x10000. 0x21004 still yields code pages, so bits above the low 16 do not
// make a known locale unsupported.
TEST(LocaleTest, DefaultCodePagesOfALocale) {
  struct Case {
    uint32_t lcid;
    int ansi, oem;
  };
  const Case kCases[] = {
      {0x0409, 1252, 437}, {0x0809, 1252, 850}, {0x0407, 1252, 850}, {0x0419, 1251, 866},
      {0x0422, 1251, 866}, {0x0405, 1250, 852}, {0x0408, 1253, 737}, {0x041F, 1254, 857},
      {0x040D, 1255, 862}, {0x0401, 1256, 720}, {0x0427, 1257, 775}, {0x042A, 1258, 1258},
      {0x041E, 874, 874},  {0x0411, 932, 932},  {0x0412, 949, 949},  {0x0804, 936, 936},
      {0x0404, 950, 950},  {0x0C04, 950, 950},  {0x0C1A, 1251, 855}, {0x081A, 1250, 852},
      {0x21004, 936, 936},  // another sort order of a known locale
      {0x0000, 0, 0},      {0x0009, 0, 0},      {0x0A03, 0, 0},      {0x10000, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.lcid);
    EXPECT_EQ(LocaleAnsiCodePage(c.lcid), c.ansi);
    EXPECT_EQ(LocaleOemCodePage(c.lcid), c.oem);
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Each row converts from the code page to UTF-8 and back, and must come back byte for byte with
// exact set to true. CR LF passes through unchanged, and empty text gives empty text.
TEST(Utf8Test, ConvertsWholeTextsBothWays) {
  struct Case {
    const char* label;
    int code_page;
    std::string bytes;  // in the code page
    std::string utf8;
  } cases[] = {
      {"Cyrillic 1251", 1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"Cyrillic 866", 866, "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"},
      {"Western 1252", 1252, "Gr\xFC\xDF \x80", "Grüß €"},
      {"DOS 437", 437, "\x81\x84", "üä"},
      {"ASCII with CR LF", 1252, "a\r\nb", "a\r\nb"},
      {"empty", 1252, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CodePageToUtf8(c.code_page, c.bytes), c.utf8);
    bool exact = false;
    EXPECT_EQ(Hex(Utf8ToCodePage(c.code_page, c.utf8, &exact)), Hex(c.bytes));
    EXPECT_TRUE(exact);
  }
}

// exact is set back to true before each call, so each EXPECT_FALSE shows that this particular call
// cleared it. A character with no counterpart and an invalid UTF-8 byte both become '?', and a
// best-fit 'A' counts as inexact too.
TEST(Utf8Test, WhatTheCodePageLacksIsReplacedAndReported) {
  bool exact = true;
  EXPECT_EQ(Utf8ToCodePage(1252, "a\xE6\x97\xA5z", &exact), "a?z");  // 日
  EXPECT_FALSE(exact);
  exact = true;
  EXPECT_EQ(Utf8ToCodePage(1252, "a\xFF" "b", &exact), "a?b");  // not UTF-8
  EXPECT_FALSE(exact);
  exact = true;
  EXPECT_EQ(Utf8ToCodePage(1252, "\xC4\x80", &exact), "A");  // Ā: best fit
  EXPECT_FALSE(exact);
}

}  // namespace
}  // namespace platform
