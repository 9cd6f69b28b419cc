/*
 * Tests the process-wide dbf settings object TDbfGlobals under a system locale each test picks
 * with UseSystem. It covers the default code page and language id, how SetDefaultLangId maps a
 * code page, the installed code page list and the computer name. It also checks that DbfGlobals()
 * hands out one shared instance until FreeDbfGlobals drops it.
 */
#include "dbf/globals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tests/support/system_locale.h"

namespace {

// Each test sees a fresh instance made under the system locale it chooses.
class DbfGlobalsTest : public SystemLocaleTest {
 protected:
  void SetUp() override {
    SystemLocaleTest::SetUp();
    // Freed after the base SetUp, so any leftover shared instance is gone before the test sets its
    // locale.
    FreeDbfGlobals();
  }
  void TearDown() override {
    // Freed before the base TearDown runs, so no shared instance made under this test's locale
    // reaches the next test.
    FreeDbfGlobals();
    SystemLocaleTest::TearDown();
  }
};

TEST_F(DbfGlobalsTest, DefaultsFollowTheSystemLocale) {
  struct Case {
    const char* label;
    int ansi, oem;
    uint32_t lcid;
    int lang_id;
  };
  const Case kCases[] = {
      {"English (US)", 1252, 437, 0x0409, 0x37},
      {"English (UK)", 1252, 850, 0x0809, 0x58},
      {"German", 1252, 850, 0x0407, 0x61},
      {"Russian", 1251, 866, 0x0419, 0xC9},
      {"Czech", 1250, 852, 0x0405, 0xC8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // Each case builds its own local TDbfGlobals after UseSystem, so its defaults come from that
    // case's locale.
    UseSystem(c.ansi, c.oem, c.lcid);
    TDbfGlobals globals;
    EXPECT_EQ(globals.DefaultCodePage(), c.ansi);
    EXPECT_EQ(globals.DefaultLangId(), c.lang_id);
    EXPECT_TRUE(globals.CurrencyAsBCD());
  }
}

TEST_F(DbfGlobalsTest, SetDefaultLangIdUsesTheUsersLocale) {
  UseSystem(1251, 866, 0x0419);
  TDbfGlobals globals;
  globals.SetDefaultLangId(866);
  EXPECT_EQ(globals.DefaultLangId(), 0x26);
  globals.SetDefaultLangId(1252);  // no Russian driver for 1252
  EXPECT_EQ(globals.DefaultLangId(), 0x26);
  // Changing the language id leaves the default code page at the system's ANSI page.
  EXPECT_EQ(globals.DefaultCodePage(), 1251);
}

TEST_F(DbfGlobalsTest, CodePagesAreTheInstalledOnes) {
  TDbfGlobals globals;
  std::vector<int> expected;
  // The installed pages come back as names, and stoi turns each into a number, so CodePages() must
  // match them in the same order.
  for (const std::string& name : platform::InstalledCodePages()) expected.push_back(std::stoi(name));
  EXPECT_EQ(globals.CodePages(), expected);
  EXPECT_TRUE(globals.CodePageInstalled(1252));
  EXPECT_TRUE(globals.CodePageInstalled(866));
  EXPECT_FALSE(globals.CodePageInstalled(0));
  EXPECT_FALSE(globals.CodePageInstalled(868));
  EXPECT_FALSE(globals.CodePageInstalled(-1));
}

TEST_F(DbfGlobalsTest, ComputerNameIsShortAndMeasured) {
  TDbfGlobals globals;
  EXPECT_LE(globals.ComputerName().size(), 15u);
  EXPECT_EQ(globals.ComputerNameLength(), static_cast<int32_t>(globals.ComputerName().size()));
}

TEST_F(DbfGlobalsTest, OneInstanceUntilFreed) {
  UseSystem(1252, 850, 0x0809);
  TDbfGlobals& first = DbfGlobals();
  EXPECT_EQ(&DbfGlobals(), &first);
  EXPECT_EQ(first.DefaultLangId(), 0x58);
  // The old instance kept the UK id 0x58 while it lived. After freeing, the next DbfGlobals() call
  // makes a fresh one that reads the Russian locale set below.
  FreeDbfGlobals();
  UseSystem(1251, 866, 0x0419);
  EXPECT_EQ(DbfGlobals().DefaultCodePage(), 1251);
  EXPECT_EQ(DbfGlobals().DefaultLangId(), 0xC9);
}

}  // namespace
