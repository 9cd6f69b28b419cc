/*
 * Tests the expression parser bound to a dBase table. A fixture creates a table with three people,
 * opens it exclusively and keeps each record image in memory; the records are never written to the
 * file, so Evaluate always runs on those buffers. The tests compile index-key and filter
 * expressions and check result kinds, lengths, per-record values, filter verdicts and error
 * messages. FilterParser applies the filter settings (decoded strings, partial match, a chosen
 * case rule), while a bare TDbfParser keeps its raw-string defaults. Several tests show that
 * changing a setting recompiles the stored expression text straight away.
 */
#include "expr/dbf_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/globals.h"
#include "dbf/new_table.h"
#include "platform/codepage.h"
#include "platform/locale_format.h"
#include "tests/support/engine_test.h"
#include "tests/support/system_locale.h"
#include "tests/support/temp_dir.h"

namespace {

// The people of this table:
//   1 Smith  Boston  12.50  -5  100  5000000000  2024-01-31  T
//   2 Johnny Austin   7.00   3   -7           1  (none)      F
//   3 jones  \x82vian 0.25   0    0           0  1999-12-31  (blank)
// 'é' is 0x82 in the table's code page, 850 (a dBase IV table made under
// an English system).
class DbfParserTest : public EngineTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, because the table file is created under its PathOf
    // directory.
    EngineTest::SetUp();
    // Resets the separator so a value left behind by another test cannot change how numbers are
    // read or written here.
    platform::SetDecimalSeparator(0);
    // AddRecord writes fields by index 0 to 7, so the first eight definitions must keep their
    // positions. NOTES (a memo) and LONGTEXT (101 characters) are there to trigger errors, and
    // UPPER and E3 have names that clash with a function and with an exponent.
    Create({{"NAME", 'C', 20, 0},
            {"CITY", 'C', 15, 0},
            {"AMOUNT", 'N', 10, 2},
            {"QTY", 'N', 4, 0},
            {"COUNT", 'N', 8, 0},
            {"BIG", 'N', 15, 0},
            {"BIRTH", 'D', 8, 0},
            {"FLAG", 'L', 1, 0},
            {"NOTES", 'M', 10, 0},
            {"LONGTEXT", 'C', 101, 0},
            {"UPPER", 'C', 5, 0},
            {"E3", 'N', 3, 0}});
    // The table must be open before AddRecord, because RecordSize, InitRecord and SetFieldData
    // read its field layout.
    table_.SetFileName(PathOf("people.dbf"));
    table_.SetMode(amExclusiveOpen);
    table_.Open();
    AddRecord("Smith", "Boston", 12.5, -5, 100, 5000000000, 2024, 1, 31, 1);
    AddRecord("Johnny", "Austin", 7.0, 3, -7, 1, 0, 0, 0, 0);
    // The city is a raw byte in the table's code page, not in the source encoding.
    AddRecord("jones", "\x82vian", 0.25, 0, 0, 0, 1999, 12, 31, -1);
  }

  void TearDown() override {
    table_.Close();
    // The separator is reset again so that a test which changed it leaves nothing behind.
    platform::SetDecimalSeparator(0);
    EngineTest::TearDown();
  }

  void Create(const std::vector<FieldRow>& fields) {
    CreateTableFile(PathOf("people.dbf"), tfDBase4, fields);
  }

  // `flag`: 1 true, 0 false, -1 blank. A date of year 0 stays empty.
  void AddRecord(const char* name, const char* city, double amount, int16_t qty, int32_t count,
                 int64_t big, int year, int month, int day, int flag) {
    // The buffer is as long as one record. InitRecord fills in the blank content, so any field
    // that is skipped (the date for year 0, the flag for -1, NOTES, LONGTEXT, UPPER, E3) keeps
    // that content.
    std::vector<uint8_t> rec(static_cast<size_t>(table_.RecordSize()));
    table_.InitRecord(rec.data());
    table_.SetFieldData(0, ftString, name, rec.data());
    table_.SetFieldData(1, ftString, city, rec.data());
    table_.SetFieldData(2, ftFloat, &amount, rec.data());
    table_.SetFieldData(3, ftSmallint, &qty, rec.data());
    table_.SetFieldData(4, ftInteger, &count, rec.data());
    table_.SetFieldData(5, ftLargeint, &big, rec.data());
    // Without a date the field stays empty, and it evaluates as day 0: DTOS gives "18991230" and
    // the value is 0.0 (see ValuesOnEveryRecord).
    if (year != 0) {
      TDateTime date = 0;
      EncodeDate(year, month, day, &date);
      table_.SetFieldData(6, ftDate, &date, rec.data());
    }
    // With flag -1 nothing is written, so FLAG reads as a blank character, as in "one " in
    // ValuesOnEveryRecord.
    if (flag >= 0) {
      int16_t value = static_cast<int16_t>(flag);
      table_.SetFieldData(7, ftBoolean, &value, rec.data());
    }
    // Only this in-memory copy holds the record. Index i in records_ is person i + 1.
    records_.push_back(rec);
  }

  const uint8_t* Record(int i) const { return records_[static_cast<size_t>(i)].data(); }

  // "1 0 1": the filter's verdict on each record in turn.
  std::string Verdicts(TDbfParser& parser) {
    std::string out;
    for (size_t i = 0; i < records_.size(); ++i) {
      if (!out.empty()) out += ' ';
      // The filter's result is a pointer to its value, and a nonzero first byte counts as true.
      out += parser.Evaluate(records_[i].data())[0] != 0 ? '1' : '0';
    }
    return out;
  }

  // The filter settings of the table component.
  std::unique_ptr<TDbfParser> FilterParser(bool ignore_case) {
    auto parser = std::make_unique<TDbfParser>(&table_);
    parser->SetUseRawStrings(false);
    parser->SetAllowPartialMatch(true);
    parser->SetIgnoreCase(ignore_case);
    return parser;
  }

  // Only platform::Exception is caught, so any other exception type escapes and fails the test.
  // "parsed" marks the case where no error was thrown.
  static std::string ParseError(TDbfParser& parser, const std::string& text) {
    try {
      parser.Parse(text);
    } catch (const platform::Exception& e) {
      return e.Message();
    }
    return "parsed";
  }

  TDbfFile table_;
  std::vector<std::vector<uint8_t>> records_;
};

// Lengths add up across "+": 20 + 15 = 35 for NAME + CITY, and 15 + 8 + 4 = 27 for CITY +
// DTOS(BIRTH) + STR(QTY, 4). Integer fields give 4 bytes whatever their width (4 or 8), and BIG
// (15 digits) gives an 8-byte large integer. Only a bare field name is non-compound.
TEST_F(DbfParserTest, KindsAndLengthsOfIndexKeys) {
  struct Case {
    const char* text;
    char kind;
    int32_t length;
    bool compound;
  } cases[] = {
      {"NAME", 'S', 20, false},
      {"name", 'S', 20, false},  // field names in any case
      {"NAME + CITY", 'S', 35, true},
      {"UPPER(NAME)", 'S', 20, true},
      {"DTOS(BIRTH)", 'S', 8, true},
      {"STR(AMOUNT, 10)", 'S', 10, true},
      {"SUBSTR(NAME, 1, 3)", 'S', 3, true},
      {"CITY + DTOS(BIRTH) + STR(QTY, 4)", 'S', 27, true},
      {"QTY", 'I', 4, false},
      {"COUNT", 'I', 4, false},
      {"COUNT + QTY", 'I', 4, true},
      {"AMOUNT", 'F', 8, false},
      {"AMOUNT * 2", 'F', 8, true},
      {"BIG", 'L', 8, false},
      {"BIG + 1", 'L', 8, true},
      {"BIRTH", 'D', 8, false},
      {"AMOUNT > 1", 'B', 1, true},
      {"FLAG", 'S', 1, false},  // a logical field is a one-character text
      {"E3", 'I', 4, false},
  };
  // One parser serves every case, and each Parse replaces the one before it.
  TDbfParser parser(&table_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    parser.Parse(c.text);
    EXPECT_EQ(KindToLetter(parser.ResultKind()), c.kind);
    EXPECT_EQ(parser.ValueLength(), c.length);
    EXPECT_EQ(parser.IsCompound(), c.compound);
    // The text is kept as written, so "name" stays in lower case.
    EXPECT_EQ(parser.ExpressionText(), c.text);
  }
}

// By default a bare text field is not copied: Evaluate points straight into the record image at
// the field's offset, blanks included.
TEST_F(DbfParserTest, RawBareTextFieldIsTheRecordImageItself) {
  TDbfParser parser(&table_);
  parser.Parse("name");
  const char* value = parser.Evaluate(Record(0));
  EXPECT_EQ(value, reinterpret_cast<const char*>(Record(0)) + table_.FieldDefs()[0].Offset());
  EXPECT_EQ(parser.EvaluateValue(Record(0)).text, "Smith" + std::string(15, ' '));

  parser.SetUseRawStrings(false);  // recompiles at once
  EXPECT_EQ(parser.ValueLength(), 20);
  EXPECT_STREQ(parser.Evaluate(Record(0)), "Smith");
}

// `text` followed by blanks up to `width` characters.
std::string Pad(const std::string& text, size_t width) {
  // width must be at least text.size(), or the subtraction wraps around.
  return text + std::string(width - text.size(), ' ');
}

// One parser serves every case. Records 1 to 3 are Smith, Johnny and jones as listed above the
// fixture.
TEST_F(DbfParserTest, ValuesOnEveryRecord) {
  TDbfParser parser(&table_);
  struct Case {
    const char* text;
    std::string values[3];
  } cases[] = {
      {"NAME + CITY", {Pad("Smith", 20) + Pad("Boston", 15), Pad("Johnny", 20) + Pad("Austin", 15),
                       Pad("jones", 20) + Pad("\x82vian", 15)}},
      {"UPPER(CITY)", {Pad("BOSTON", 15), Pad("AUSTIN", 15), Pad("\x90VIAN", 15)}},  // in 850
      {"DTOS(BIRTH)", {"20240131", "18991230", "19991231"}},  // an empty date is day 0
      {"STR(QTY, 3)", {"- 5", "  3", "  0"}},
      {"STR(QTY)", {"-5", "3", "0"}},
      {"STR(AMOUNT, 6, 1)", {"  12.5", "   7.0", "   0.3"}},
      {"STR(COUNT / 2, 4)", {"  50", "-  3", "   0"}},  // -7 / 2 truncates to -3
      {"SUBSTR(NAME, 2, 3) + FLAG", {"mitT", "ohnF", "one "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    parser.Parse(c.text);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i + 1);
      // Both sides go through Hex, so a mismatch in the high code-page bytes is shown in the same
      // form for each.
      EXPECT_EQ(Hex(parser.EvaluateValue(Record(i)).text), Hex(c.values[i]));
    }
  }
  parser.Parse("BIG + 1");
  EXPECT_EQ(parser.EvaluateValue(Record(0)).integer, 5000000001);
  parser.Parse("QTY");
  EXPECT_EQ(parser.EvaluateValue(Record(0)).integer, -5);
  parser.Parse("AMOUNT / 4");
  // 12.5 / 4 is exactly 3.125, so an exact comparison of the double holds.
  EXPECT_EQ(parser.EvaluateValue(Record(0)).number, 3.125);
  parser.Parse("BIRTH");
  TDateTime date = 0;
  EncodeDate(1999, 12, 31, &date);
  EXPECT_EQ(parser.EvaluateValue(Record(2)).number, date);
  // Johnny's empty date evaluates to 0.0.
  EXPECT_EQ(parser.EvaluateValue(Record(1)).number, 0.0);
}

// The patterns use "*" because FilterParser allows partial matches. "Jo*" matches only Johnny,
// "jo*" matches only jones, and with ignore_case set "jo*" matches both.
TEST_F(DbfParserTest, Filters) {
  struct Case {
    bool ignore_case;
    const char* text;
    const char* verdicts;
  } cases[] = {
      {false, "NAME = 'Smith'", "1 0 0"},  // trailing blanks are trimmed off
      {false, "FLAG = 'T'", "1 0 0"},
      {false, "QTY < 0", "1 0 0"},
      {false, "COUNT / 2 = 0 - 3", "0 1 0"},
      {false, "BIG > 4.9e9", "1 0 0"},
      {false, "AMOUNT > 12.4 AND AMOUNT < 12.6", "1 0 0"},
      {false, "DTOS(BIRTH) = '18991230'", "0 1 0"},
      {false, "DTOS(BIRTH) > '2000'", "1 0 0"},
      {false, "NAME = 'Jo*'", "0 1 0"},
      {true, "NAME = 'jo*'", "0 1 1"},
      {false, "NAME = 'jo*'", "0 0 1"},
      {true, "NAME = '*TH'", "1 0 0"},
      {true, "NAME = '*oh*'", "0 1 0"},
      {false, "CITY = '\xE9vian'", "0 0 1"},  // texts translated to the ANSI code page
      {true, "UPPER(CITY) = '\xC9VIAN'", "0 0 1"},
      {true, "NAME < 'K'", "0 1 1"},
      {true, "NOT NAME < 'K' OR FLAG = 'F'", "1 1 0"},
      // dBase's dotted spellings.
      {true, ".NOT. NAME < 'K' .OR. FLAG = 'F'", "1 1 0"},
      {false, "QTY>0-6.AND.QTY<0", "1 0 0"},
      {false, ".t. .and. COUNT < 0", "0 1 0"},
      {false, ".F.", "0 0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case gets a new parser, because the case rule differs from case to case.
    auto parser = FilterParser(c.ignore_case);
    parser->Parse(c.text);
    EXPECT_EQ(Verdicts(*parser), c.verdicts);
  }
}

TEST_F(DbfParserTest, RawTextsKeepTheirBlanksAndCodePage) {
  TDbfParser parser(&table_);
  // Raw strings keep the table's code page, and decoded strings use 1252.
  EXPECT_EQ(parser.TextCodePage(), 850);
  parser.SetUseRawStrings(false);
  EXPECT_EQ(parser.TextCodePage(), 1252);  // known before anything is parsed
  parser.SetUseRawStrings(true);
  parser.Parse("NAME = 'Smith'");
  // In raw mode 'Smith' is compared against the full 20-byte image with its blanks, so no record
  // matches.
  EXPECT_EQ(Verdicts(parser), "0 0 0");
  // A literal in the table's code page, blanks and all.
  parser.Parse("CITY = '" + Pad("\x82vian", 15) + "'");
  EXPECT_EQ(Verdicts(parser), "0 0 1");
  parser.SetUseRawStrings(false);
  EXPECT_EQ(parser.TextCodePage(), 1252);
}

// Each setter recompiles the kept text. After SetIgnoreCase(false), 'smith' no longer matches
// Smith. After SetAllowPartialMatch(false), the "*" is taken as a plain character, so no name
// matches.
TEST_F(DbfParserTest, ChangingASettingRecompiles) {
  auto parser = FilterParser(/*ignore_case=*/true);
  parser->Parse("NAME = 'smith'");
  EXPECT_EQ(Verdicts(*parser), "1 0 0");
  parser->SetIgnoreCase(false);
  EXPECT_EQ(parser->ExpressionText(), "NAME = 'smith'");
  EXPECT_EQ(Verdicts(*parser), "0 0 0");
  parser->Parse("NAME = 'Jo*'");
  EXPECT_EQ(Verdicts(*parser), "0 1 0");
  parser->SetAllowPartialMatch(false);
  EXPECT_EQ(Verdicts(*parser), "0 0 0");
}

// '#' is not an operator, so it is reported as an unknown field name. A bare "UPPER" resolves to
// the function, not the field. Five NAMEs plus 'x' make 5 × 20 + 1 = 101 characters, one more than
// the limit of 100.
TEST_F(DbfParserTest, Errors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"NOTES", "Field \"NOTES\" is an invalid field type to base index on."},
      {"UPPER(NOTES)", "Field \"NOTES\" is an invalid field type to base index on."},
      {"NOSUCH + 1", "Index based on unknown field \"NOSUCH\"."},
      {"NAME # 'x'", "Index based on unknown field \"#\"."},
      {"LONGTEXT", "Index result for \"LONGTEXT\" too long, >100 characters (101)."},
      {"STR(AMOUNT, 300)", "Index result for \"STR(AMOUNT, 300)\" too long, >100 characters (300)."},
      {"STR(1.5, 300)", "Index result for \"STR(1.5, 300)\" too long, >100 characters (300)."},
      {"NAME + NAME + NAME + NAME + NAME + 'x'",
       "Index result for \"NAME + NAME + NAME + NAME + NAME + 'x'\" too long, >100 characters "
       "(101)."},
      {"UPPER", "Cannot replace variable/function MaxFunctionArg doesn't match"},
      {"NAME +", "Argument type mismatch"},
      {"SUBSTR(NAME,,1)", "Missing argument in call of 'SUBSTR'"},
      {"NAME NAME", "Missing operator between 'NAME' and 'NAME'"},
  };
  TDbfParser parser(&table_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseError(parser, c.text), c.message);
    // A failed parse clears the expression text and the result kind.
    EXPECT_EQ(parser.ExpressionText(), "");
    EXPECT_EQ(parser.ResultKind(), vkUnknown);
  }
  // A word comes first: UPPER is the function, the field named UPPER can only
  // be used alone (where it fails, above).
  parser.Parse("UPPER(CITY)");
  EXPECT_EQ(parser.EvaluateValue(Record(1)).text, "AUSTIN         ");
  // After errors the parser works as new.
  parser.Parse("E3 + 1");
  // E3 is read as a field, not as an exponent. Smith's E3 was never set and reads as 0, so 0 + 1 =
  // 1.
  EXPECT_EQ(parser.EvaluateValue(Record(0)).integer, 1);
}

// The bracket error comes from the parser, the memo field from the dBase layer, and the number
// from platform conversion.
TEST_F(DbfParserTest, ErrorTypes) {
  TDbfParser parser(&table_);
  EXPECT_THROW(parser.Parse("(NAME"), EParserException);
  EXPECT_THROW(parser.Parse("NOTES"), EDbfError);
  EXPECT_THROW(parser.Parse("1e5"), platform::EConvertError);
}

// With no table, only constants compile and every name is an unknown field. SetTable makes the
// fields resolvable for later parses.
TEST_F(DbfParserTest, ParserWithoutTable) {
  TDbfParser parser(nullptr);
  parser.Parse("1 + 2");
  EXPECT_EQ(parser.EvaluateValue(nullptr).integer, 3);
  parser.Parse("'ab' + 'c'");
  EXPECT_EQ(parser.ValueLength(), 3);
  EXPECT_EQ(ParseError(parser, "NAME"), "Index based on unknown field \"NAME\".");
  parser.SetTable(&table_);
  parser.Parse("NAME");
  EXPECT_EQ(parser.ValueLength(), 20);
}

TEST_F(DbfParserTest, CollationOfTheTableDecidesTextOrder) {
  // Driver 0x37 maps to English (United States): the locale's order.
  EXPECT_EQ(DefaultCollationLocale(table_), 0x0409u);
  TDbfParser parser(&table_);
  parser.SetIgnoreCase(false);
  parser.Parse("NAME < 'K'");
  // In locale order "jones" comes before "K" even with case respected.
  EXPECT_EQ(Verdicts(parser), "0 1 1");  // jones sorts with Johnny
  // An index that collates byte-wise: lower case after upper case.
  parser.SetCollationLocale(LocaleBinary);
  // Byte-wise, lower-case 'j' sorts after upper-case 'K', so jones fails the test.
  EXPECT_EQ(Verdicts(parser), "0 1 0");
}

// A table whose language driver names no locale (driver 0, or 0x57) has its
// texts compared in the user's locale by a filter, as the user orders them;
// its index keys stay byte-wise.
TEST_F(DbfParserTest, FiltersOfATableWithoutLocaleUseTheUsersLocale) {
  const FieldRow fields[] = {{"NAME", 'C', 10}};
  // Each pass recreates plain.dbf at the same path with a different format and driver.
  for (const auto& [format, driver] : {std::pair{tfDBase3, 0x00}, std::pair{tfDBase4, 0x57}}) {
    SCOPED_TRACE(driver);
    const std::string path = PathOf("plain.dbf");
    CreateTableFile(path, format, fields, static_cast<uint8_t>(driver));
    TDbfFile table;
    table.SetFileName(path);
    table.SetMode(amExclusiveOpen);
    table.Open();
    std::vector<std::vector<uint8_t>> records;
    for (const char* name : {"abc", "Bob", "ZED"}) {
      records.emplace_back(static_cast<size_t>(table.RecordSize()));
      table.InitRecord(records.back().data());
      table.SetFieldData(0, ftString, name, records.back().data());
    }
    auto verdicts = [&](TDbfParser& parser) {
      std::string out;
      for (const auto& rec : records) out += parser.Evaluate(rec.data())[0] != 0 ? '1' : '0';
      return out;
    };
    EXPECT_EQ(DefaultCollationLocale(table), LocaleBinary);
    TDbfParser filter(&table);
    filter.SetUseRawStrings(false);
    filter.SetAllowPartialMatch(true);
    filter.SetIgnoreCase(false);
    filter.Parse("NAME < 'B'");
    // In the user's locale only "abc" comes before "B". "Bob" does not, since "B" is a prefix of
    // it.
    EXPECT_EQ(verdicts(filter), "100");
    TDbfParser key(&table);
    key.SetIgnoreCase(false);
    // A key compares raw 10-byte images, so the literal is padded to the field width. "Bob" then
    // loses on 'o' against a blank, and "abc" loses byte-wise.
    key.Parse("NAME < 'B         '");
    EXPECT_EQ(verdicts(key), "000");  // byte-wise: 'a' after 'B'
  }
}

// Each pass compiles an expression and then fails on a second one. The last check shows that 200
// such rounds leave the parser giving the same verdicts as a new one.
TEST_F(DbfParserTest, ManyParsesDoNotAccumulate) {
  auto parser = FilterParser(true);
  for (int i = 0; i < 200; ++i) {
    parser->Parse("NAME = 'Jo*' AND AMOUNT > 1.5 AND STR(COUNT, 3) + 'x' <> 'y'");
    EXPECT_THROW(parser->Parse("NAME = 'a' +"), EParserException);
  }
  parser->Parse("NAME = 'Jo*'");
  EXPECT_EQ(Verdicts(*parser), "0 1 1");
}

}  // namespace
