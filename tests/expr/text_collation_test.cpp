/*
 * Tests TextCollation, which compares byte texts either by unsigned byte value (LocaleBinary) or
 * by a locale's order, optionally ignoring case. Texts are first translated from the table's text
 * code page into a collation code page. The fixture fixes the system code pages and locale, so
 * results do not depend on the machine. Further tests check which code pages a collation reports,
 * the translation itself, and that case conversion follows the text code page.
 */
#include "expr/text_collation.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"
#include "tests/support/system_locale.h"

namespace {

class TextCollationTest : public SystemLocaleTest {
 protected:
  void SetUp() override {
    SystemLocaleTest::SetUp();
    UseSystem(1252, 437, 0x0409);
  }
};

// Passes explicit lengths, so texts with embedded zero bytes reach Compare whole; the cases then
// show that a zero byte ends the comparison.
int Compare(const TextCollation& collation, const std::string& a, const std::string& b,
            unsigned flags = 0) {
  return collation.Compare(a.data(), static_cast<int>(a.size()), b.data(),
                           static_cast<int>(b.size()), flags);
}

TEST_F(TextCollationTest, OrderOfTexts) {
  // The constructor takes the locale first, then two code pages; CodePages shows that for a binary
  // collation the first is the collation code page and the second the text code page.
  const TextCollation binary(LocaleBinary, 1252, 1252);
  const TextCollation english(0x0409, 1252, 1252);
  const TextCollation binary_850(LocaleBinary, 850, 1252);  // filter texts of a DOS table
  const TextCollation english_850(0x0409, 850, 850);        // raw texts of a DOS table
  const unsigned kNoCase = platform::kCompareIgnoreCase;
  struct Case {
    const char* label;
    const TextCollation* collation;
    std::string a, b;
    unsigned flags;
    int order;
  } cases[] = {
      {"bytes: lower case after upper", &binary, "a", "B", 0, 1},
      {"bytes ignoring case", &binary, "a", "A", kNoCase, 0},
      {"bytes ignoring case, order", &binary, "a", "B", kNoCase, -1},
      {"bytes: shorter first", &binary, "ab", "abc", 0, -1},
      {"bytes: a shared zero byte ends", &binary, std::string("ab\0x", 4),
       std::string("ab\0y", 4), 0, 0},
      {"bytes: zero against a letter", &binary, std::string("ab\0x", 4), "abcx", 0, -1},
      {"bytes: high bytes unsigned", &binary, "\xE9", "z", 0, 1},
      // In 1252 É (C9) comes before é (E9); in 850 É (90) after é (82): a
      // binary collation orders by the table's code page.
      {"bytes in 1252", &binary, "\xC9", "\xE9", 0, -1},
      {"bytes in the table's 850", &binary_850, "\xC9", "\xE9", 0, 1},
      {"locale: letters before case", &english, "a", "B", 0, -1},
      {"locale ignoring case", &english, "abc", "ABC", kNoCase, 0},
      {"locale with case", &english, "abc", "ABC", 0, -1},
      {"locale: accents after base letters", &english, "\xE9", "f", 0, -1},
      // 82 is é in 850: translated to 1252 before collating.
      {"locale over 850 texts", &english_850, "\x82", "f", 0, -1},
      {"locale over 850 texts, equal", &english_850, "\x82t\x82", "\x90T\x90", kNoCase, 0},
  };
  // Each case is also checked with its operands swapped and expects the negated order, so Compare
  // must return exactly -1, 0 or 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Compare(*c.collation, c.a, c.b, c.flags), c.order);
    EXPECT_EQ(Compare(*c.collation, c.b, c.a, c.flags), -c.order);
  }
}

TEST_F(TextCollationTest, CodePages) {
  const TextCollation binary_850(LocaleBinary, 850, 1252);
  EXPECT_EQ(binary_850.CollationCodePage(), 850);
  EXPECT_EQ(binary_850.TextCodePage(), 1252);
  const TextCollation russian(0x0419, 866, 866);
  // For a locale collation, the collation code page comes from the locale rather than the table:
  // the Russian locale over 866 texts reports 1251.
  EXPECT_EQ(russian.CollationCodePage(), 1251);
  const TextCollation defaults;
  EXPECT_EQ(defaults.Locale(), 0x0409u);
  EXPECT_EQ(defaults.TextCodePage(), 1252);
  std::string translated;
  const TextCollation english_850(0x0409, 850, 850);
  // Bytes 82 and 90 (é and É in 850) come out as E9 and C9, their 1252 codes.
  english_850.ToCollationCodePage("\x82\x90", 2, &translated);
  EXPECT_EQ(Hex(translated), "E9 C9");
}

TEST_F(TextCollationTest, CaseConversionUsesTheTextCodePage) {
  std::string text = "\x82t\x82";  // été in 850
  // Converts in place, in code page 850: 82 becomes 90 and 't' becomes 54.
  TextCollation(0x0409, 850, 850).UpperCase(text.data(), 3);
  EXPECT_EQ(Hex(text), "90 54 90");
  text = "\xC9T\xC9";
  TextCollation(0x0409, 1252, 1252).LowerCase(text.data(), 3);
  EXPECT_EQ(Hex(text), "E9 74 E9");
}

}  // namespace
