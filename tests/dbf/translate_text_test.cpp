/*
 * Tests TranslateText, which converts a buffer between two code pages, either into another buffer
 * or in place, and returns the length it was given. Before each call, UseSystem from the
 * SystemLocaleTest fixture sets the system ANSI and OEM code pages the case runs under. Output
 * buffers start filled with '#' so that any byte left unwritten stays visible.
 */
#include <gtest/gtest.h>

#include <string>

#include "dbf/common.h"
#include "platform/codepage.h"
#include "tests/support/system_locale.h"

namespace {

using TranslateTextTest = SystemLocaleTest;


TEST_F(TranslateTextTest, ConvertsBetweenCodePagesAsTheDesktopOsDoes) {
  struct Case {
    const char* label;
    int system_ansi, system_oem;
    int from, to;
    std::string src, expected;
  };
  // Each case gives the system pair, the source and target code pages, and the bytes before and
  // after conversion.
  const Case kCases[] = {
      // The system's own OEM/ANSI pair.
      {"Russian system, 866 to 1251", 1251, 866, 866, 1251,
       "\x8F\xE0\xA8\xA2\xA5\xE2 \xF0\xFC", "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB9"},
      {"Russian system, 1251 to 866", 1251, 866, 1251, 866,
       "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB9", "\x8F\xE0\xA8\xA2\xA5\xE2 \xF0\xFC"},
      {"US system, 437 to 1252", 1252, 437, 437, 1252, "K\x81\x84n", "K\xFC\xE4n"},
      {"US system, 1252 to 437", 1252, 437, 1252, 437, "K\xFC\xE4n \x8A", "K\x81\x84n S"},
      // Other pairs go through Unicode.
      {"US system, 850 to 1252", 1252, 437, 850, 1252, "\x81\x9B\xB5\xCF", "\xFC\xF8\xC1\xA4"},
      {"US system, 1252 to 850", 1252, 437, 1252, 850, "\xE9\xC1\xF8", "\x82\xB5\x9B"},
      {"US system, 437 to 850", 1252, 437, 437, 850, "\x9B\xE1\xC4", "\xBD\xE1\xC4"},
      {"US system, 866 to 1251", 1252, 437, 866, 1251, "\x80\xA0", "\xC0\xE0"},
      {"US system, Cyrillic has no Western letters", 1252, 437, 1251, 1252, "\xC0 1", "? 1"},
      {"Russian system, 866 to 437", 1251, 866, 866, 437, "\xC4\x80", "\xC4?"},
      {"Russian system, 1252 to 1251", 1251, 866, 1252, 1251, "\x80\xE9", "\x88" "e"},
      {"German system, 437 to 850", 1252, 850, 437, 850, "\x9B", "\xBD"},
      {"German system, 850 to 1252", 1252, 850, 850, 1252, "\x9B", "\xF8"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    UseSystem(c.system_ansi, c.system_oem, 0x0409);
    std::string dest(c.src.size(), '#');
    // The return value equals the input length in every case.
    EXPECT_EQ(TranslateText(c.from, c.to, c.src.data(), dest.data(),
                            static_cast<int>(c.src.size())),
              static_cast<int>(c.src.size()));
    EXPECT_EQ(Hex(dest), Hex(c.expected));
    // The same in place.
    std::string in_place = c.src;
    // The same conversion with one buffer as both source and target must give the same bytes.
    TranslateText(c.from, c.to, in_place.data(), in_place.data(),
                  static_cast<int>(in_place.size()));
    EXPECT_EQ(Hex(in_place), Hex(c.expected));
  }
}

TEST_F(TranslateTextTest, EqualCodePagesCopyOrLeaveInPlace) {
  UseSystem(1252, 437, 0x0409);
  std::string src = "\x81\xFF z";
  std::string dest(src.size(), '#');
  // With equal code pages the bytes are copied unchanged, and an in-place call leaves them as they
  // are.
  EXPECT_EQ(TranslateText(866, 866, src.data(), dest.data(), 4), 4);
  EXPECT_EQ(dest, src);
  EXPECT_EQ(TranslateText(866, 866, src.data(), src.data(), 4), 4);
  EXPECT_EQ(src, "\x81\xFF z");
}

TEST_F(TranslateTextTest, MinusOneMeansTheZeroTerminatedLength) {
  UseSystem(1252, 437, 0x0409);
  char text[] = "\x81\x84";
  // A length of -1 is replaced by the length up to the terminating zero, here 2.
  EXPECT_EQ(TranslateText(437, 1252, text, text, -1), 2);
  EXPECT_EQ(Hex(text), "FC E4");
}

TEST_F(TranslateTextTest, TextsNeedingMoreThan1024UnitsStayUnconverted) {
  UseSystem(1252, 437, 0x0409);
  struct Case {
    int length;
    bool converted;
  };
  // A text of 1024 bytes converts, but at 1025 the target stays all '#'. The call still returns
  // the full length.
  for (const Case& c : {Case{1024, true}, Case{1025, false}}) {
    SCOPED_TRACE(c.length);
    const std::string src(c.length, '\x81');  // ü in 850
    std::string dest(c.length, '#');
    EXPECT_EQ(TranslateText(850, 1252, src.data(), dest.data(), c.length), c.length);
    EXPECT_EQ(dest, std::string(c.length, c.converted ? '\xFC' : '#'));
  }
}

TEST_F(TranslateTextTest, NeverWritesMoreThanTheLength) {
  UseSystem(1252, 437, 0x0409);
  // Ã is A and a combining tilde in 1258: two bytes for one.
  char buffer[] = "\xC3#";
  // Only one byte may be written, so the output is cut to its first byte and the '#' after it
  // survives.
  EXPECT_EQ(TranslateText(1252, 1258, buffer, buffer, 1), 1);
  EXPECT_EQ(Hex(buffer), Hex("A#"));
  std::string two = "\xC3\xC3";
  // The two bytes of the first character fill the whole length, so nothing of the second source
  // character appears.
  EXPECT_EQ(TranslateText(1252, 1258, two.data(), two.data(), 2), 2);
  EXPECT_EQ(Hex(two), Hex("A\xDE"));
}

TEST_F(TranslateTextTest, UnknownCodePagesConvertNothingButReportTheLength) {
  UseSystem(1252, 437, 0x0409);
  std::string dest = "####";
  // An unknown source code page leaves the target untouched but still returns the length.
  EXPECT_EQ(TranslateText(12345, 1252, "abcd", dest.data(), 4), 4);
  EXPECT_EQ(dest, "####");
  // An empty input returns 0.
  EXPECT_EQ(TranslateText(437, 1252, "", dest.data(), 0), 0);
}

}  // namespace
