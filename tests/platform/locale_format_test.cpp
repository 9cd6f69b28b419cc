/*
 * Tests the locale-aware conversions. The decimal separator comes from the user locale unless it
 * is pinned with SetDecimalSeparator. StrToInt and StrToFloat parse text or throw EConvertError,
 * and FloatToStrFixed formats numbers with that separator. UseSystem, from SystemLocaleTest,
 * switches the locale that the code reads.
 */
#include "platform/locale_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/raises.h"
#include "tests/support/system_locale.h"

namespace {

class LocaleFormatTest : public SystemLocaleTest {
 protected:
  void TearDown() override {
    // Passing 0 clears the pin, so a separator pinned in one test does not leak into the next.
    platform::SetDecimalSeparator(0);
    SystemLocaleTest::TearDown();
  }
};

TEST_F(LocaleFormatTest, SeparatorFollowsTheUserLocaleUnlessPinned) {
  struct Case {
    uint32_t lcid;
    char separator;
  } cases[] = {
      {0x0409, '.'},  // English (United States)
      {0x0809, '.'},  // English (United Kingdom)
      {0x0407, ','},  // German
      {0x0419, ','},  // Russian
      {0x040C, ','},  // French
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcid);
    EXPECT_EQ(platform::LocaleDecimalSeparator(c.lcid), c.separator);
    // Both lookups must agree: the separator for an explicit LCID, and the one read after making
    // that LCID current.
    UseSystem(1252, 850, c.lcid);
    EXPECT_EQ(platform::DecimalSeparator(), c.separator);
  }
  // German gives ','. Pinning '.' overrides it, and pinning 0 falls back to the locale's value.
  UseSystem(1252, 850, 0x0407);
  platform::SetDecimalSeparator('.');
  EXPECT_EQ(platform::DecimalSeparator(), '.');
  platform::SetDecimalSeparator(0);
  EXPECT_EQ(platform::DecimalSeparator(), ',');
}

TEST_F(LocaleFormatTest, PosixLocaleNamesGiveTheirSeparator) {
  EXPECT_EQ(platform::LocaleDecimalSeparator(platform::SystemLocaleFromPosixName("C").lcid), '.');
  EXPECT_EQ(
      platform::LocaleDecimalSeparator(platform::SystemLocaleFromPosixName("de_DE.UTF-8").lcid),
      ',');
  EXPECT_EQ(
      platform::LocaleDecimalSeparator(platform::SystemLocaleFromPosixName("ru_RU.UTF-8").lcid),
      ',');
}

TEST_F(LocaleFormatTest, StrToIntAcceptsDecimalAndHexadecimalOnly) {
  struct Good {
    const char* text;
    int32_t value;
  } good[] = {
      {"0", 0},           {"  42 ", 42},        {"-17", -17},   {"+8", 8},
      {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {"$1F", 31},
      {"$ffffffff", -1},  {"$80000000", INT32_MIN}, {"$000000001", 1},
  };
  // "$" marks hexadecimal read as 32 bits, so "$ffffffff" wraps to -1 and "$80000000" to
  // INT32_MIN. Leading zeros do not count, but "$100000000" needs a ninth digit and is refused.
  // Decimal text must fit int32 and may be padded only at its ends with spaces.
  for (const Good& g : good) {
    SCOPED_TRACE(g.text);
    EXPECT_EQ(platform::StrToInt(g.text), g.value);
  }
  for (const char* bad : {"", " ", "-", "1e5", "1.0", "2147483648", "-2147483649",
                          "99999999999", "$", "$1G", "$100000000", "12a", "1 2"}) {
    SCOPED_TRACE(bad);
    // Every failure raises EConvertError with the input quoted, e.g. "12a" gives "'12a' is not a
    // valid integer value".
    EXPECT_THAT(
        [&] { platform::StrToInt(bad); },
        Raises<platform::EConvertError>(std::string("'") + bad + "' is not a valid integer value"));
  }
}

TEST_F(LocaleFormatTest, StrToFloatUsesOnlyTheUserSeparator) {
  // With ',' pinned, '.' is no separator, so "1.5" fails. An exponent needs digits, and overflow
  // still succeeds, yielding plus or minus HUGE_VAL.
  platform::SetDecimalSeparator(',');
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1,5", true, 1.5},      {" -0,25 ", true, -0.25}, {",5", true, 0.5},
      {"1,", true, 1.0},       {"1,5e3", true, 1500.0},  {"2E-2", true, 0.02},
      {"7", true, 7.0},        {"1.5", false, 0},        {",", false, 0},
      {"1,5e", false, 0},      {"e5", false, 0},         {"1,5,", false, 0},
      {"", false, 0},          {"1e999", true, HUGE_VAL}, {"-1e999", true, -HUGE_VAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double value = 0;
    ASSERT_EQ(platform::TryStrToFloat(c.text, &value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  EXPECT_THAT([] { platform::StrToFloat("1.5"); },
              Raises<platform::EConvertError>("'1.5' is not a valid floating point value"));
}

TEST_F(LocaleFormatTest, FloatToStrFixedRoundsTheShortestFormHalfAwayFromZero) {
  struct Case {
    double value;
    int digits;
    const char* text;
  } cases[] = {
      {3.14159, 2, "3.14"},
      {12345.6, 0, "12346"},
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {0.15, 1, "0.2"},       // the double is a hair below 0.15; people write 0.15
      {1.005, 2, "1.01"},
      {0.05, 1, "0.1"},
      {0.04, 1, "0.0"},
      {-0.001, 2, "0.00"},    // no minus on a zero result
      {9.999, 2, "10.00"},
      {0.0, 3, "0.000"},
      {5.0, 25, "5.000000000000000000"},  // at most 18 decimals
      {123456789012345678.0, 0, "123456789012345680"},
      {1e20, 2, "1E+20"},
      {-1.5e21, 2, "-1.5E+21"},
      {std::nan(""), 2, "NAN"},
      {-HUGE_VAL, 2, "-INF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Decimals are capped at 18, as 5.0 with 25 digits shows, and 1e20 leaves fixed form for
    // exponent form. 1.005 is first written shortest as "1.005", so rounding half away from zero
    // gives "1.01".
    EXPECT_EQ(platform::FloatToStrFixed(c.value, 18, c.digits), c.text);
  }
  platform::SetDecimalSeparator(',');
  // The pinned separator applies to output too.
  EXPECT_EQ(platform::FloatToStrFixed(3.14159, 18, 2), "3,14");
}

}  // namespace
