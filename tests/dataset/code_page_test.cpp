// Code pages: how the open table's code page is matched against the
// system's, what a handler does about one that is not available, and text
// crossing between the system's ANSI code page and the table's, in string
// fields and memos.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset/dbf_table.h"
#include "tests/dataset/dataset_fixture.h"
#include "tests/support/raises.h"
#include "tests/support/system_locale.h"
#include "vocabulary/database_error.h"

namespace dataset_test {
namespace {

using CodePageTest = DatasetTest;

struct SystemSpec {
  int ansi;
  int oem;
  uint32_t lcid;
};
constexpr SystemSpec kEnglish{1252, 437, 0x0409};
constexpr SystemSpec kRussian{1251, 866, 0x0419};

// Language drivers: 0x01 code page 437, 0x03 1252, 0x37 850, 0x65 866,
// 0x68 895 (not available here).
TEST_F(CodePageTest, TableCodePageIsMatchedAgainstTheSystem) {
  struct Case {
    const char* name;
    SystemSpec system;
    uint8_t lang_id;
    TCodePageMatch match;
  } cases[] = {
      {"ansi", kEnglish, 0x03, cpmAnsi},
      {"oem", kEnglish, 0x01, cpmOem},
      {"installed", kEnglish, 0x65, cpmInstalled},
      {"installed_850", kEnglish, 0x37, cpmInstalled},
      {"oem_ru", kRussian, 0x65, cpmOem},
      {"installed_ru", kRussian, 0x03, cpmInstalled},
      {"unavailable", kEnglish, 0x68, cpmUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseSystem(c.system.ansi, c.system.oem, c.system.lcid);
    const std::string file = std::string(c.name) + ".dbf";
    MakeTable(PathOf(file), 4, {{"NAME", ftString, 10}}, {{{"a"}}}, c.lang_id);
    TDbfTable table;
    int warned = 0;
    table.OnLanguageWarning = [&](TDbfTable&, TDbfLanguageAction&) { ++warned; };
    OpenTable(table, file);
    EXPECT_EQ(table.CodePageMatch(), c.match);
    EXPECT_EQ(warned, c.match == cpmUnavailable ? 1 : 0);
    EXPECT_EQ(table.CanModify(), c.match != cpmUnavailable);
  }
}

TEST_F(CodePageTest, LanguageWarningDecidesAboutAnUnavailableCodePage) {
  MakeTable(PathOf("t.dbf"), 4, {{"NAME", ftString, 10}}, {{{"a\xE9"}}}, 0x68);
  struct Case {
    TDbfLanguageAction action;
    TCodePageMatch match;
    int code_page;
  } cases[] = {
      {laKeep, cpmUnavailable, 895},
      {laUseOem, cpmOem, 437},
      {laUseAnsi, cpmAnsi, 1252},
      {laUseDefault, cpmAnsi, 1252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    TDbfTable table;
    table.OnLanguageWarning = [&](TDbfTable& dbf, TDbfLanguageAction& action) {
      EXPECT_EQ(&dbf, &table);
      EXPECT_EQ(action, laKeep);
      action = c.action;
    };
    OpenTable(table, "t.dbf");
    ASSERT_TRUE(table.Active());
    EXPECT_EQ(table.CodePageMatch(), c.match);
    EXPECT_EQ(table.DbfFile()->UseCodePage(), c.code_page);
    if (c.match == cpmUnavailable) {
      EXPECT_THAT([&] { table.Edit(); },
                  Raises<EDatabaseError>("Cannot modify a read-only dataset"));
    } else {
      table.Edit();
      table.Cancel();
    }
    if (c.match == cpmAnsi) {
      EXPECT_EQ(table.FieldByName("NAME").AsString(), "a\xE9");
    }
  }
}

// Text in the system's ANSI code page and the same text as the table keeps
// it.
struct Crossing {
  const char* name;
  SystemSpec system;
  int level;
  uint8_t lang_id;
  std::string ansi;
  std::string stored;
  int field_size;
};

class TextCrossingTest : public DatasetTest, public testing::WithParamInterface<Crossing> {};

TEST_P(TextCrossingTest, TextRoundTripsThroughTheTableCodePage) {
  const Crossing& c = GetParam();
  UseSystem(c.system.ansi, c.system.oem, c.system.lcid);
  // A long memo: several conversion pieces.
  std::string long_ansi, long_stored;
  for (int i = 0; i < 150; ++i) {
    long_ansi += c.ansi + " ";
    long_stored += c.stored + " ";
  }
  const std::vector<Column> columns = {{"NAME", ftString, c.field_size}, {"NOTE", ftMemo, 0}};
  MakeTable(PathOf("t.dbf"), c.level, columns, {{{c.stored, long_stored}}}, c.lang_id);
  {
    TDbfTable table;
    OpenTable(table, "t.dbf");
    // Written by another program: read in the system's code page.
    EXPECT_EQ(Hex(table.FieldByName("NAME").AsString()), Hex(c.ansi));
    EXPECT_EQ(table.FieldByName("NOTE").AsString(), long_ansi);
    // Written by us: stored in the table's.
    table.Append();
    table.FieldByName("NAME").SetAsString(c.ansi);
    table.FieldByName("NOTE").SetAsString(long_ansi);
    table.Post();
    EXPECT_EQ(Hex(table.FieldByName("NAME").AsString()), Hex(c.ansi));
    EXPECT_EQ(table.FieldByName("NOTE").AsString(), long_ansi);
  }
  EXPECT_EQ(Hex(StoredText(PathOf("t.dbf"), 2, 0)), Hex(c.stored));
  EXPECT_EQ(StoredText(PathOf("t.dbf"), 2, 1), long_stored);
  TDbfTable table;
  OpenTable(table, "t.dbf");
  table.Last();
  EXPECT_EQ(Hex(table.FieldByName("NAME").AsString()), Hex(c.ansi));
  EXPECT_EQ(table.FieldByName("NOTE").AsString(), long_ansi);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, TextCrossingTest,
    testing::Values(
        // Degree sign, middle dot and currency sign exist in both 1252 and 866.
        Crossing{"cp866_on_1252", kEnglish, 4, 0x65, "20\xB0 \xB7\xA4", "20\xF8 \xFA\xFD", 20},
        Crossing{"cp866_on_1251", kRussian, 4, 0x65, "\xCF\xF0\xE8\xE2\xE5\xF2",
                 "\x8F\xE0\xA8\xA2\xA5\xE2", 20},
        Crossing{"cp850_on_1252", kEnglish, 4, 0x37, "Caf\xE9", "Caf\x82", 20},
        Crossing{"cp1252_on_1252", kEnglish, 3, 0x00, "Caf\xE9", "Caf\xE9", 20},
        // A FoxPro text field longer than one conversion piece.
        Crossing{"long_field", kEnglish, 25, 0x65, std::string(1500, 'x') + "\xB0",
                 std::string(1500, 'x') + "\xF8", 1600}),
    [](const testing::TestParamInfo<Crossing>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dataset_test
