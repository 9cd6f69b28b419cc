/*
 * Tests how field_codec turns record bytes into typed values and typed values back into bytes. The
 * Table helper lays out TDbfFieldDefs one after another after the status byte and points a
 * RecordContext at them. It also allocates one heap record filled with '#', so untouched bytes
 * show and any access beyond the record reaches the sanitizers. Each test calls Add, and
 * AddNullFlags where needed, before Build, and only then reads or writes. FixtureTable parses
 * files written by other programs with its own descriptor reader, so values read from them, and
 * written back, must match those programs' bytes.
 */
#include "dbf/field_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbf/byte_order.h"
#include "dbf/table_format.h"
#include "platform/system.h"
#include "tests/support/system_locale.h"

namespace {

using field_codec::GetFieldDataFromDef;
using field_codec::RecordContext;
using field_codec::SetFieldDataFromDef;

// NaN and infinity have no text, date or stamp form. The tests expect them to be written as blanks
// or zero bytes with the null bit set, or clamped for currency.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A date that EncodeDate rejects fails the test and returns 0, day 0 of TDateTime. A wrong row in
// a case table therefore shows up as its own failure.
TDateTime Date(int year, int month, int day) {
  TDateTime value = 0;
  EXPECT_TRUE(EncodeDate(year, month, day, &value)) << year << "-" << month << "-" << day;
  return value;
}

// Lets case tables hold zero bytes and bytes above 127 as plain numbers, without escapes inside
// string literals.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// A table in memory: fields laid out one after the other from offset 1, and
// one record image of exactly the record size on the heap, so that the
// sanitizers see any access beyond it.
class Table {
 public:
  // The format goes to both the context and the definitions because it decides some field sizes:
  // 'T' is 8 bytes under tfFoxPro and 14 under tfDBase7 in the tests below.
  explicit Table(TTableFormat format, TDateTimeHandling handling = dtBDETimeStamp) {
    defs_.SetTableFormat(format);
    context_.table_format = format;
    context_.date_time_handling = handling;
    context_.field_defs = &defs_;
  }

  // SetSize runs before SetNativeFieldType, so letters with a fixed size (such as 'D' or 'L') get
  // that size from the letter, while 'C' and 'N' keep the size given. A null position of -1 means
  // the field has no null bit.
  TDbfFieldDef& Add(uint8_t letter, int32_t size = 0, int32_t precision = 0,
                    int32_t null_position = -1) {
    TDbfFieldDef& def = *defs_.Add();
    def.SetFieldName("F" + std::to_string(defs_.Count()));
    def.SetSize(size);
    def.SetPrecision(precision);
    def.SetNativeFieldType(letter);
    def.SetNullPosition(null_position);
    def.SetOffset(next_offset_);
    // The offset is advanced by the size after SetNativeFieldType, so fixed-size letters added
    // with size 0 still take their real width.
    next_offset_ += def.Size();
    return def;
  }
  // The null-flags field is an ordinary field of letter '0'. Only the context's pointer to it
  // tells the codec where a field's null bit lives.
  TDbfFieldDef& AddNullFlags(int32_t size) {
    TDbfFieldDef& def = Add('0', size);
    def.SetFieldName("_NULLFLAGS");
    context_.null_flags_field = &def;
    return def;
  }
  // Allocates the record image, filled with '#' so that untouched bytes show.
  void Build() {
    // Fields added after Build lie outside the record, because the record size is the offset
    // reached so far. The hostile tests use this on purpose.
    context_.record_size = next_offset_;
    record_ = std::make_unique<uint8_t[]>(static_cast<size_t>(next_offset_));
    std::memset(record_.get(), '#', static_cast<size_t>(next_offset_));
  }

  const RecordContext& context() const { return context_; }
  RecordContext& context() { return context_; }
  uint8_t* record() { return record_.get(); }
  // The image includes the status byte at offset 0, so a test can check that a field write left it
  // alone.
  std::string Image() const {
    return std::string(reinterpret_cast<const char*>(record_.get()),
                       static_cast<size_t>(context_.record_size));
  }

  std::string FieldBytes(const TDbfFieldDef& def) const {
    return Image().substr(static_cast<size_t>(def.Offset()), static_cast<size_t>(def.Size()));
  }
  // Stores `bytes`, blank-padded to the field size.
  void Put(const TDbfFieldDef& def, std::string bytes) {
    ASSERT_LE(bytes.size(), static_cast<size_t>(def.Size()));
    bytes.resize(static_cast<size_t>(def.Size()), ' ');
    std::memcpy(record_.get() + def.Offset(), bytes.data(), bytes.size());
  }

  // Asks only whether the field holds a value.
  bool Has(const TDbfFieldDef& def) const {
    // A null destination asks only whether the field holds a value. The field's own type is
    // passed, so no conversion is asked for.
    return GetFieldDataFromDef(context_, def, def.FieldType(), nullptr, record_.get());
  }
  template <typename T>
  std::optional<T> Get(const TDbfFieldDef& def, TFieldType type) const {
    T value{};
    if (!GetFieldDataFromDef(context_, def, type, &value, record_.get())) return std::nullopt;
    return value;
  }
  // Reads as ftString into a heap buffer of exactly Size() + 1 bytes.
  std::optional<std::string> GetString(const TDbfFieldDef& def) const {
    // One byte more than the field, for the terminator, and prefilled with '#' so that a missing
    // terminator shows. The memchr check demands a terminator whether or not there is a value.
    std::vector<char> dest(static_cast<size_t>(def.Size()) + 1, '#');
    const bool has = GetFieldDataFromDef(context_, def, ftString, dest.data(), record_.get());
    EXPECT_TRUE(std::memchr(dest.data(), '\0', dest.size()) != nullptr);
    if (!has) {
      EXPECT_EQ(dest[0], '\0') << "no value still gives an empty string";
      return std::nullopt;
    }
    return std::string(dest.data());
  }
  template <typename T>
  void Set(const TDbfFieldDef& def, TFieldType type, T value) {
    SetFieldDataFromDef(context_, def, type, &value, record_.get());
  }
  void SetString(const TDbfFieldDef& def, const std::string& text) {
    SetFieldDataFromDef(context_, def, ftString, text.c_str(), record_.get());
  }
  void SetNull(const TDbfFieldDef& def) {
    // A null source is how a field is set to NULL.
    SetFieldDataFromDef(context_, def, def.FieldType(), nullptr, record_.get());
  }

 private:
  TDbfFieldDefs defs_;
  RecordContext context_;
  // Starts at 1 because offset 0 is the record's status byte, which belongs to no field.
  int32_t next_offset_ = 1;
  std::unique_ptr<uint8_t[]> record_;
};

// ---- Text fields: strings ------------------------------------------------------

TEST(FieldCodecTextTest, ReadsCharacterFieldsAsStrings) {
  struct Case {
    const char* name;
    std::string stored;  // blank-padded to 10
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"leading blanks kept, trailing dropped", "   abc", "   abc"},
      {"all blanks", "", std::nullopt},
      {"full field", "ABCDEFGHIJ", "ABCDEFGHIJ"},
      {"inner blanks kept", "a b  c", "a b  c"},
      {"stops at a zero byte", Bytes({'a', 'b', 0, 'c', 'd'}), "ab"},
      // Only blanks are trimmed: a zero byte first is still something.
      {"zero byte first", Bytes({0, 'x'}), ""},
      {"8-bit bytes pass unchanged", Bytes({0xC4, 0xE9, 0xFF}), "\xC4\xE9\xFF"},
  };
  // The same cases run for 'C' and for letter 0x91, and both must give the same strings.
  for (uint8_t letter : {uint8_t{'C'}, uint8_t{0x91}}) {
    Table table(tfDBase4);
    const TDbfFieldDef& field = table.Add(letter, 10);
    table.Build();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Put blank-pads to 10, so "" is an all-blank field and reads as no value. A zero byte first
      // stops the text at once, but the field is not blank, so it reads as a present empty string.
      table.Put(field, c.stored);
      EXPECT_EQ(table.GetString(field), c.expected);
      EXPECT_EQ(table.Has(field), c.expected.has_value());
    }
  }
}

TEST(FieldCodecTextTest, WritesStringsCutAndBlankFilled) {
  struct Case {
    const char* text;
    const char* stored;
  };
  const Case cases[] = {
      {"ABCDEFGHIJKL", "ABCDEFGHIJ"},
      {"abc", "abc       "},
      {"  x", "  x       "},
      {"", "          "},
  };
  Table table(tfDBase4);
  const TDbfFieldDef& field = table.Add('C', 10);
  table.Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Texts longer than 10 are cut at 10 and shorter ones blank-filled, with no terminator stored.
    // The status byte must stay '#'.
    table.SetString(field, c.text);
    EXPECT_EQ(table.FieldBytes(field), c.stored);
    EXPECT_EQ(table.Image().substr(0, 1), "#") << "status byte untouched";
  }
  // NULL for a text field is the same ten blanks as an empty string, so both read back as no
  // value.
  table.SetNull(field);
  EXPECT_EQ(table.FieldBytes(field), "          ");
  EXPECT_FALSE(table.Has(field));
}

TEST(FieldCodecTextTest, LongFieldsStayInsideBuffers) {
  // A FoxPro character field wider than 255, full to the last byte: the
  // reader needs exactly Size() + 1 bytes; the writer reads a short source
  // only up to its terminator.
  Table table(tfFoxPro);
  const TDbfFieldDef& field = table.Add('C', 300);
  table.Build();
  const std::string full(300, 'x');
  // All 300 bytes are text, so the terminator must go at index 300, the last byte of GetString's
  // 301-byte buffer.
  table.Put(field, full);
  EXPECT_EQ(table.GetString(field), full);

  // Exactly three heap bytes: a writer that copied 300 bytes from its source would read past them,
  // and the sanitizers would report it.
  const std::vector<char> short_text = {'a', 'b', '\0'};  // heap, exactly 3 bytes
  SetFieldDataFromDef(table.context(), field, ftString, short_text.data(), table.record());
  EXPECT_EQ(table.FieldBytes(field), "ab" + std::string(298, ' '));
}

// ---- Text fields: numbers ---------------------------------------------------------

TEST(FieldCodecTextTest, ParsesNumbersWithAPointWhateverTheLocale) {
  struct Case {
    std::string stored;  // blank-padded to 20
    TFieldType type;
    double expected;  // integers too; all of them are exact as doubles
  };
  // Text that is not a whole number in range reads as the value 0, not as no value. This covers
  // two signs, blanks between digits, a point for the integer types, and overflow such as
  // 2147483648 for ftInteger or 32768 for ftSmallint. Blanks may sit between a single sign and the
  // digits. Floats take a point and an exponent, but no comma, hex, infinity, NaN or 1e999.
  const Case cases[] = {
      {"42", ftInteger, 42},
      {"       -42", ftInteger, -42},
      {"+42", ftInteger, 42},
      {"0000000042", ftInteger, 42},  // a memo block number
      {"+-42", ftInteger, 0},
      {"-  42", ftInteger, -42},  // the sign first, then the pad
      {"+ 42", ftInteger, 42},
      {"- -42", ftInteger, 0},
      {"-2147483648", ftInteger, -2147483648.0},
      {"4 2", ftInteger, 0},
      {"12.5", ftInteger, 0},
      {"-", ftInteger, 0},
      {"2147483647", ftInteger, 2147483647},
      {"2147483648", ftInteger, 0},  // out of range
      {Bytes({'4', '2', 0, 0, 0}), ftInteger, 42},  // ends at a zero byte
      {"32767", ftSmallint, 32767},
      {"-32768", ftSmallint, -32768},
      {"32768", ftSmallint, 0},
      {"-32769", ftSmallint, 0},
      {"-9007199254740993", ftLargeint, -9007199254740992.0},  // compared as double
      {"12.5", ftFloat, 12.5},
      {"   -0.05", ftFloat, -0.05},
      {"+3.25", ftFloat, 3.25},
      {"-1.5e3", ftFloat, -1500},
      {"2E-2", ftFloat, 0.02},
      {".5", ftFloat, 0.5},
      {"5.", ftFloat, 5},
      {"42", ftCurrency, 42},
      {"1,5", ftFloat, 0},
      {"12.5.1", ftFloat, 0},
      {"1e", ftFloat, 0},
      {"inf", ftFloat, 0},
      {"-infinity", ftFloat, 0},
      {"nan", ftFloat, 0},
      {"1e999", ftFloat, 0},
      {"--1", ftFloat, 0},
      {"0x10", ftFloat, 0},
  };
  Table table(tfDBase4);
  // One N field 20 wide with 2 decimals is reused for every case, since only the stored text
  // matters when reading.
  const TDbfFieldDef& field = table.Add('N', 20, 2);
  table.Build();
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.stored + "\"");
    table.Put(field, c.stored);
    switch (c.type) {
      case ftSmallint:
        EXPECT_EQ(table.Get<int16_t>(field, c.type), c.expected);
        break;
      case ftInteger:
        EXPECT_EQ(table.Get<int32_t>(field, c.type), c.expected);
        break;
      case ftLargeint:
        // -9007199254740993 has no exact double, so this case compares against the integer literal
        // instead of the expected column.
        EXPECT_EQ(table.Get<int64_t>(field, c.type), -9007199254740993);
        break;
      default:
        EXPECT_EQ(table.Get<double>(field, c.type), c.expected);
        break;
    }
  }
}

TEST(FieldCodecTextTest, WritesIntegersRightAligned) {
  struct Case {
    const char* name;
    uint8_t letter;
    int32_t size;
    TFieldType type;
    int64_t value;
    const char* stored;
  };
  // Integers are right-aligned with blanks, except in memo, blob and OLE block fields, which are
  // zero-filled to ten digits with the minus sign first. A number too wide keeps its rightmost
  // digits and a leading minus: 123456 in 4 bytes gives 3456, -123456 gives -456, and -7 in one
  // byte leaves only the sign.
  const Case cases[] = {
      {"memo block number", 'M', 10, ftInteger, 42, "0000000042"},
      {"blob block number", 'B', 10, ftInteger, 7, "0000000007"},
      {"OLE block number", 'G', 10, ftInteger, 123, "0000000123"},
      {"number", 'N', 5, ftInteger, 42, "   42"},
      {"negative: the sign next to the digits", 'N', 5, ftInteger, -42, "  -42"},
      {"negative block number", 'M', 10, ftInteger, -42, "-000000042"},
      {"too wide loses leading digits", 'N', 4, ftInteger, 123456, "3456"},
      {"too wide keeps the sign", 'N', 4, ftInteger, -123456, "-456"},
      {"negative in one byte", 'N', 1, ftInteger, -7, "-"},
      {"small integer", 'N', 4, ftSmallint, -999, "-999"},
      {"small integer padded with blanks", 'N', 6, ftSmallint, -5, "    -5"},
      {"large integer", 'N', 20, ftLargeint, INT64_MIN, "-9223372036854775808"},
      {"negative large integer", 'N', 12, ftLargeint, -1234567, "    -1234567"},
      {"character field", 'C', 6, ftInteger, 42, "    42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table(tfDBase4);
    const TDbfFieldDef& field = table.Add(c.letter, c.size);
    table.Build();
    switch (c.type) {
      case ftSmallint:
        table.Set(field, c.type, static_cast<int16_t>(c.value));
        EXPECT_EQ(table.Get<int16_t>(field, c.type), c.value);
        break;
      case ftInteger:
        table.Set(field, c.type, static_cast<int32_t>(c.value));
        // Reading back is skipped where digits were lost, since the stored text is then another
        // number or a lone sign, which reads as 0.
        if (std::abs(c.value) < 100000 && c.size > 1) {  // else digits were lost
          EXPECT_EQ(table.Get<int32_t>(field, c.type), c.value);
        }
        break;
      default:
        table.Set(field, c.type, c.value);
        EXPECT_EQ(table.Get<int64_t>(field, c.type), c.value);
        break;
    }
    EXPECT_EQ(table.FieldBytes(field), c.stored);
  }
}

// A number field of asterisks holds no value: shapelib and GDAL write a
// number they have none for so, Visual FoxPro one too wide for its field.
// Asterisks among digits are no number (0), as any other text.
TEST(FieldCodecTextTest, AsterisksAreNoValue) {
  struct Case {
    uint8_t letter;
    const char* stored;  // blank-padded to 8
    std::optional<double> expected;
  } cases[] = {
      {'N', "********", std::nullopt}, {'N', "   *****", std::nullopt},
      {'F', "*", std::nullopt},        {'N', "*** ***", std::nullopt},
      {'N', "  12*", 0.0},             {'N', "      12", 12.0},
      {'C', "***", std::nullopt},  // a text of asterisks is text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Table table(tfDBase3);
    // Numeric fields get 2 decimals, but only the stored text decides the outcome here.
    const TDbfFieldDef& field = table.Add(c.letter, 8, c.letter == 'C' ? 0 : 2);
    table.Build();
    std::string stored = c.stored;
    stored.resize(8, ' ');
    table.Put(field, stored);
    // In a C field the asterisks are ordinary text and come back with Put's trailing padding
    // trimmed.
    if (c.letter == 'C') {
      EXPECT_EQ(table.GetString(field), c.stored);
      continue;
    }
    // Asterisks and blanks alone mean no value for every read: float, integer, presence and text.
    // A digit among them makes the text a non-number, which reads as 0.
    EXPECT_EQ(table.Get<double>(field, ftFloat), c.expected);
    EXPECT_EQ(table.Get<int32_t>(field, ftInteger).has_value(), c.expected.has_value());
    EXPECT_EQ(table.Has(field), c.expected.has_value());
    // As a text it is empty, like a blank field.
    EXPECT_EQ(table.GetString(field).has_value(), c.expected.has_value());
  }
}

// A memo field that refers to no memo is blank, as other programs write it
// and read it; ten zeros, as older files have them, still mean no memo.
TEST(FieldCodecTextTest, NoMemoIsBlank) {
  for (uint8_t letter : {'M', 'B', 'G'}) {
    SCOPED_TRACE(letter);
    Table table(tfDBase3);
    const TDbfFieldDef& field = table.Add(letter, 10);
    table.Build();
    table.Set(field, ftInteger, int32_t{5});
    // Writing block 0 after block 5 must blank all ten bytes rather than write zeros, so the field
    // reads as no value.
    table.Set(field, ftInteger, int32_t{0});
    EXPECT_EQ(table.FieldBytes(field), std::string(10, ' '));
    EXPECT_FALSE(table.Has(field));
    // Ten zeros put in directly are still a present value, 0.
    table.Put(field, "0000000000");
    EXPECT_EQ(table.Get<int32_t>(field, ftInteger), 0);
  }
}

TEST(FieldCodecTextTest, FormatsFloatingNumbers) {
  struct Case {
    const char* name;
    int32_t size, precision;
    double value;
    const char* stored;
  };
  // Precision fixes the decimals, and binary-exact halves (0.125, 2.5) round to the even digit.
  // Too-wide values are handled in steps: 123456.78 is cut to its first 8 characters, and
  // 12345678.9 drops its decimals and rounds to 12345679. 99999999.999 rounds to 100000000, nine
  // digits, and falls back to the exponent form 1E8. Exponent forms keep the mantissa digits that
  // fit and are cut at the width.
  const Case cases[] = {
      {"fixed decimals", 8, 2, 12.5, "   12.50"},
      {"negative", 8, 2, -12.5, "  -12.50"},
      {"exact tie to even, down", 8, 2, 0.125, "    0.12"},
      {"exact tie to even, up", 8, 2, 0.375, "    0.38"},
      {"integer tie to even", 5, 0, 2.5, "    2"},
      {"integer tie to even, up", 5, 0, 3.5, "    4"},
      {"rounding carries", 6, 2, 9.999, " 10.00"},
      {"negative zero loses its sign", 8, 2, -0.001, "    0.00"},
      {"negative rounding to zero", 8, 0, -0.4, "       0"},
      {"significant digits", 10, 4, 1.23456, "    1.2346"},
      {"too wide loses trailing characters", 8, 2, 123456.78, "123456.7"},
      {"rounded to Size digits", 8, 2, 12345678.9, "12345679"},
      {"rounding makes the integer part too wide", 8, 2, 99999999.999, "     1E8"},
      {"exponent form with the digits that fit", 5, 0, 123456789, "1.2E8"},
      {"exponent form, one digit", 3, 0, 123456789, "1E8"},
      {"exponent form cut", 2, 0, 123456789, "1E"},
      {"huge", 20, 0, 1e300, "               1E300"},
      {"at most 18 significant digits", 20, 0, 12345678901234567890.0,
       "12345678901234567200"},
      {"at most Size significant digits", 20, 18, 1234.5, "1234.500000000000000"},
      {"tiny", 10, 2, 1e-300, "      0.00"},
  };
  // The nearest double to 12345678901234567890 is 12345678901234567168. Kept to 18 significant
  // digits it ends in 567200. The value 1234.5 at precision 18 would need 23 characters and stops
  // at 20.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table(tfDBase4);
    const TDbfFieldDef& field = table.Add('N', c.size, c.precision);
    table.Build();
    // Guards that SetNativeFieldType, which runs after SetSize and SetPrecision, kept the size and
    // decimals given.
    ASSERT_EQ(field.Size(), c.size);
    ASSERT_EQ(field.Precision(), c.precision);
    table.Set(field, ftFloat, c.value);
    EXPECT_EQ(table.FieldBytes(field), c.stored);
  }
}

TEST(FieldCodecTextTest, FloatingNumbersReadBack) {
  Table table(tfDBase4);
  const TDbfFieldDef& price = table.Add('N', 8, 2);
  const TDbfFieldDef& ratio = table.Add('F', 20, 10);
  table.Build();
  table.Set(price, ftFloat, 12.5);
  EXPECT_EQ(table.FieldBytes(price), "   12.50");
  EXPECT_EQ(table.Get<double>(price, ftFloat), 12.5);
  // Currency in a text N field is written like a float, so -7.25 at 2 decimals reads back exactly.
  table.Set(price, ftCurrency, -7.25);
  EXPECT_EQ(table.Get<double>(price, ftCurrency), -7.25);
  // Twenty characters with 10 decimals hold every digit of 3.1415926535, so the read equals the
  // literal.
  table.Set(ratio, ftFloat, 3.1415926535);
  EXPECT_EQ(table.FieldBytes(ratio), "        3.1415926535");
  EXPECT_EQ(table.Get<double>(ratio, ftFloat), 3.1415926535);
}

TEST(FieldCodecTextTest, NumbersWithoutAFormWriteNull) {
  Table table(tfFoxPro);
  // Null position 0 and a one-byte flags field let the null bit be checked alongside the blank
  // bytes.
  const TDbfFieldDef& number = table.Add('N', 8, 2, 0);
  table.AddNullFlags(1);
  table.Build();
  for (double value : {kNaN, -kNaN, kInf, -kInf}) {
    SCOPED_TRACE(value);
    // Each round starts from a stored 1.0, so writing NaN or infinity has to blank the field and
    // set the bit itself.
    table.Set(number, ftFloat, 1.0);
    ASSERT_TRUE(table.Has(number));
    table.Set(number, ftFloat, value);
    EXPECT_EQ(table.FieldBytes(number), "        ");
    EXPECT_FALSE(table.Has(number)) << "the null bit agrees";
    EXPECT_EQ(table.Get<double>(number, ftFloat), std::nullopt);
  }
}

TEST(FieldCodecTextTest, NullFillsNumbersWithBlanks) {
  Table table(tfDBase4);
  const TDbfFieldDef& number = table.Add('N', 5);
  table.Build();
  table.Set(number, ftInteger, int32_t{42});
  // Without a null-flags field, NULL is the blank bytes alone, and those read as no value.
  table.SetNull(number);
  EXPECT_EQ(table.FieldBytes(number), "     ");
  EXPECT_FALSE(table.Has(number));
  EXPECT_EQ(table.Get<int32_t>(number, ftInteger), std::nullopt);
}

// ---- Text fields: logicals and dates ------------------------------------------------

TEST(FieldCodecTextTest, Logicals) {
  struct Case {
    char stored;
    std::optional<int16_t> expected;
  };
  // 'T', 'Y' and their lower-case forms read as 1, and 'F', 'N' and theirs as 0. Any other byte,
  // blank included, is no value.
  const Case cases[] = {{'T', 1}, {'t', 1}, {'Y', 1}, {'y', 1}, {'F', 0},
                        {'f', 0}, {'N', 0}, {'n', 0}, {'?', std::nullopt}, {' ', std::nullopt}};
  Table table(tfDBase4);
  const TDbfFieldDef& field = table.Add('L');
  table.Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    table.Put(field, std::string(1, c.stored));
    EXPECT_EQ(table.Get<int16_t>(field, ftBoolean), c.expected);
  }
  // Any nonzero boolean, -2 here, is written as 'T'.
  table.Set(field, ftBoolean, int16_t{-2});
  EXPECT_EQ(table.FieldBytes(field), "T");
  table.Set(field, ftBoolean, int16_t{0});
  EXPECT_EQ(table.FieldBytes(field), "F");
}

TEST(FieldCodecTextTest, ReadsDatesAtFixedPositions) {
  // The expected year for "  240229" comes from the same window function and the current year, so
  // that case holds in any year.
  const int window_year = field_codec::ExpandTwoDigitYear(24, platform::Now().year);
  struct Case {
    const char* stored;
    std::optional<TDateTime> expected;
  };
  // Year, month and day are read from their fixed places, each allowing leading blanks. A part
  // that does not parse counts as 1. A day that does not exist, such as 29 Feb 2023 or month 13,
  // gives the value 0 rather than no value. "0024" is year 24 as written, while blanks before two
  // digits use the window. All zeros or all blanks are no date.
  const Case cases[] = {
      {"20240229", Date(2024, 2, 29)},
      {"20230229", 0.0},  // no such day: 30 Dec 1899, but a value
      {"19991231", Date(1999, 12, 31)},
      {"2024 2 9", Date(2024, 2, 9)},  // blanks before a part
      {"2024    ", Date(2024, 1, 1)},  // parts that do not parse count as 1
      {"202402xx", Date(2024, 2, 1)},
      {"20241301", 0.0},
      {"20240100", 0.0},
      {"00240229", Date(24, 2, 29)},  // year 24 as written: no window
      {"  240229", Date(window_year, 2, 29)},
      {"00000000", std::nullopt},  // no date, as shapelib and GDAL write it
      {"-0010101", 0.0},
      {"        ", std::nullopt},
  };
  Table table(tfDBase4);
  const TDbfFieldDef& field = table.Add('D');
  table.Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    table.Put(field, c.stored);
    EXPECT_EQ(table.Get<double>(field, ftDate), c.expected);
    // A date field read as a date-time has no time part.
    EXPECT_EQ(table.Get<double>(field, ftDateTime), c.expected);
  }
}

TEST(FieldCodecTextTest, WritesDates) {
  Table table(tfFoxPro);
  const TDbfFieldDef& date = table.Add('D', 8, 0, 0);
  const TDbfFieldDef& text = table.Add('C', 14);
  table.AddNullFlags(1);
  table.Build();

  // The time of day (0.75) is dropped on write, and the date reads back whole.
  table.Set(date, ftDate, Date(2024, 2, 29) + 0.75);
  EXPECT_EQ(table.FieldBytes(date), "20240229");
  EXPECT_EQ(table.Get<double>(date, ftDate), Date(2024, 2, 29));
  // Year 1 is written with its leading zeros, four digits in all.
  table.Set(date, ftDate, Date(1, 1, 1));
  EXPECT_EQ(table.FieldBytes(date), "00010101");
  // Eight bytes hold no time of day.
  table.Set(date, ftDateTime, Date(2000, 1, 1) + 0.5);
  EXPECT_EQ(table.FieldBytes(date), "20000101");

  const TDateTime stamp = Date(2001, 2, 3) + EncodeTime(4, 5, 6, 0);
  // A date-time written into a 14-byte text field takes the form YYYYMMDDhhmmss.
  table.Set(text, ftDateTime, stamp);
  EXPECT_EQ(table.FieldBytes(text), "20010203040506");
  // The time is read back only for fields whose own type is a date-time.
  EXPECT_EQ(table.Get<double>(text, ftDateTime), Date(2001, 2, 3));

  // NaN, infinity, 1e10 days (tens of millions of years) and the day before 1 Jan 0001 have no
  // eight-digit form. The field must be blanked and its null bit set.
  for (double value : {kNaN, kInf, 1e10, Date(1, 1, 1) - 1}) {
    SCOPED_TRACE(value);
    table.Set(date, ftDate, Date(2024, 2, 29));
    table.Set(date, ftDate, value);
    EXPECT_EQ(table.FieldBytes(date), "        ");
    EXPECT_FALSE(table.Has(date));
  }
}

TEST(ExpandTwoDigitYearTest, HundredYearsFromFiftyBeforeNow) {
  struct Case {
    int year, current_year, expected;
  };
  // The two digits take the year within the span from 50 years before the current year to 49 after
  // it. In 2025 that span is 1975 to 2074, so 75 gives 1975 and 74 gives 2074. In 2051 it starts
  // at 2001, so 0 gives 2100.
  const Case cases[] = {
      {24, 2025, 2024}, {75, 2025, 1975}, {74, 2025, 2074}, {0, 2025, 2000},
      {99, 2025, 1999}, {50, 2000, 1950}, {49, 2000, 2049}, {0, 2050, 2000},
      {99, 2050, 2099}, {0, 2051, 2100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << " in " << c.current_year);
    EXPECT_EQ(field_codec::ExpandTwoDigitYear(c.year, c.current_year), c.expected);
  }
}

TEST(FieldCodecTextTest, OtherTypesLeaveFieldAndDestUntouched) {
  Table table(tfDBase4);
  const TDbfFieldDef& field = table.Add('C', 8);
  table.Build();
  table.Put(field, "  12");
  // Types with no text form must report a value without writing dest, and a set must leave the
  // field unchanged.
  for (TFieldType type : {ftAutoInc, ftBCD, ftBytes, ftMemo, ftUnknown}) {
    SCOPED_TRACE(static_cast<int>(type));
    // A pattern with every byte different reveals a write of any width into dest.
    int64_t dest = 0x0102030405060708;
    EXPECT_TRUE(GetFieldDataFromDef(table.context(), field, type, &dest, table.record()));
    EXPECT_EQ(dest, 0x0102030405060708);
    table.Set(field, type, int64_t{99});
    EXPECT_EQ(table.FieldBytes(field), "  12    ");
  }
}

// ---- Binary fields --------------------------------------------------------------------

TEST(FieldCodecBinaryTest, IntegerFields) {
  struct Case {
    TTableFormat format;
    uint8_t letter;
    int32_t value;
    std::string stored;
  };
  // For dBase 7, 'I' and '+' are big-endian with the top bit inverted: 0 is 80 00 00 00 and
  // 0x01020304 is 81 02 03 04. FoxPro stores plain little-endian. INT32_MIN is left out for dBase
  // 7 because its bytes would be all zeros, which IntegerNull shows reading as NULL.
  const Case cases[] = {
      {tfDBase7, 'I', 0, Bytes({0x80, 0, 0, 0})},
      {tfDBase7, 'I', -1, Bytes({0x7F, 0xFF, 0xFF, 0xFF})},
      {tfDBase7, 'I', 1, Bytes({0x80, 0, 0, 1})},
      {tfDBase7, 'I', 0x01020304, Bytes({0x81, 2, 3, 4})},
      {tfDBase7, 'I', INT32_MAX, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {tfDBase7, 'I', INT32_MIN + 1, Bytes({0, 0, 0, 1})},
      {tfDBase7, '+', 17, Bytes({0x80, 0, 0, 17})},
      {tfFoxPro, 'I', 0, Bytes({0, 0, 0, 0})},
      {tfFoxPro, 'I', -1, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {tfFoxPro, 'I', 0x01020304, Bytes({4, 3, 2, 1})},
      {tfFoxPro, '+', INT32_MIN, Bytes({0, 0, 0, 0x80})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.letter << " " << c.value << " format " << c.format);
    Table table(c.format);
    const TDbfFieldDef& field = table.Add(c.letter);
    table.Build();
    // Written as the field's own type, then read back both as ftInteger and as ftAutoInc, which
    // must agree.
    table.Set(field, field.FieldType(), c.value);
    EXPECT_EQ(Hex(table.FieldBytes(field)), Hex(c.stored));
    EXPECT_EQ(table.Get<int32_t>(field, ftInteger), c.value);
    EXPECT_EQ(table.Get<int32_t>(field, ftAutoInc), c.value);
  }
}

TEST(FieldCodecBinaryTest, IntegerNull) {
  Table dbase7(tfDBase7);
  const TDbfFieldDef& level7 = dbase7.Add('I');
  dbase7.Build();
  dbase7.Set(level7, ftInteger, int32_t{5});
  // NULL for a dBase 7 integer is four zero bytes, distinct from the encoded 0 (80 00 00 00), and
  // reads as no value.
  dbase7.SetNull(level7);
  EXPECT_EQ(Hex(dbase7.FieldBytes(level7)), "00 00 00 00");
  EXPECT_FALSE(dbase7.Has(level7));
  EXPECT_EQ(dbase7.Get<int32_t>(level7, ftInteger), std::nullopt);

  // FoxPro integers have no NULL of their own: zero bytes are 0.
  Table foxpro(tfFoxPro);
  const TDbfFieldDef& fox = foxpro.Add('I');
  foxpro.Build();
  foxpro.Set(fox, ftInteger, int32_t{5});
  foxpro.SetNull(fox);
  EXPECT_EQ(Hex(foxpro.FieldBytes(fox)), "00 00 00 00");
  // For FoxPro the same zero bytes decode as the integer 0.
  EXPECT_EQ(foxpro.Get<int32_t>(fox, ftInteger), 0);
}

TEST(FieldCodecBinaryTest, DoubleFields) {
  struct Case {
    double value;
    const char* stored;
  };
  // 'O' doubles are stored big-endian with their bits transformed so that the stored bytes order
  // like the numbers. +0.0 and -0.0 get different bytes, and the bit comparison below checks that
  // their sign comes back.
  const Case cases[] = {
      {1.0, "BF F0 00 00 00 00 00 00"},
      {-1.0, "40 0F FF FF FF FF FF FF"},
      {0.0, "80 00 00 00 00 00 00 00"},
      {-0.0, "7F FF FF FF FF FF FF FF"},
      {2.5, "C0 04 00 00 00 00 00 00"},
  };
  Table table(tfDBase7);
  const TDbfFieldDef& field = table.Add('O');
  table.Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    table.Set(field, ftFloat, c.value);
    EXPECT_EQ(Hex(table.FieldBytes(field)), c.stored);
    const std::optional<double> back = table.Get<double>(field, ftFloat);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(DoubleBits(*back), DoubleBits(c.value)) << "the sign of zero too";
  }
  // NULL is eight zero bytes, and the field then reads as no value.
  table.SetNull(field);
  EXPECT_EQ(Hex(table.FieldBytes(field)), "00 00 00 00 00 00 00 00");
  EXPECT_FALSE(table.Has(field));
}

// The point of the encoding: stored bytes compare like the numbers.
TEST(FieldCodecBinaryTest, DoubleBytesSortLikeTheNumbers) {
  // Includes the neighbours of zero, the smallest denormals and both infinities. Each stored image
  // must compare greater than the previous one, starting from the empty string.
  const double ascending[] = {-kInf, -1e300, -1.0, -1e-300, -5e-324, -0.0,
                              0.0,   5e-324, 1e-300, 1.0,    1e300,   kInf};
  Table table(tfDBase7);
  const TDbfFieldDef& field = table.Add('O');
  table.Build();
  std::string previous;
  for (double value : ascending) {
    SCOPED_TRACE(value);
    table.Set(field, ftCurrency, value);
    const std::string stored = table.FieldBytes(field);
    EXPECT_LT(previous, stored);
    EXPECT_EQ(table.Get<double>(field, ftCurrency), value);
    previous = stored;
  }
}

TEST(FieldCodecBinaryTest, TimeStampFields) {
  const TDateTime noon = Date(2000, 1, 1) + 0.5;
  struct Case {
    const char* name;
    TDateTimeHandling handling;
    TDateTime value;
    const char* stored;
  };
  const Case cases[] = {
      // 730,120 days * 86,400,000 + 43,200,000 ms as a big-endian double.
      {"milliseconds", dtBDETimeStamp, noon, "42 CC AF C2 5B 07 00 00"},
      // A zero low half is a value, not NULL.
      {"plain date-time", dtDateTime, noon, "40 E1 D5 D0 00 00 00 00"},
      {"before 1899", dtDateTime, -1.25, "BF F4 00 00 00 00 00 00"},
  };
  // The time part must survive both an ftDateTime read and an ftDate read of the '@' field.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table(tfDBase7, c.handling);
    const TDbfFieldDef& field = table.Add('@');
    table.Build();
    table.Set(field, ftDateTime, c.value);
    EXPECT_EQ(Hex(table.FieldBytes(field)), c.stored);
    EXPECT_EQ(table.Get<double>(field, ftDateTime), c.value);
    EXPECT_EQ(table.Get<double>(field, ftDate), c.value);

    // A value with no stamp is written as eight zero bytes, the NULL form.
    for (double bad : {kNaN, kInf, 1e10}) {
      table.Set(field, ftDateTime, bad);
      EXPECT_EQ(Hex(table.FieldBytes(field)), "00 00 00 00 00 00 00 00") << bad;
      EXPECT_FALSE(table.Has(field));
    }
  }

  // A stored stamp outside the calendar reads as 30 Dec 1899.
  Table table(tfDBase7, dtBDETimeStamp);
  const TDbfFieldDef& field = table.Add('@');
  table.Build();
  uint8_t* bytes = table.record() + field.Offset();
  for (double stamp : {-5.0, 1e20, kNaN}) {
    SCOPED_TRACE(stamp);
    // Raw big-endian double bits are stored directly, bypassing the setter, to give stamps the
    // setter would never write.
    WriteBE64(bytes, DoubleBits(stamp));
    EXPECT_EQ(table.Get<double>(field, ftDateTime), 0.0);
  }
}

TEST(FieldCodecBinaryTest, JulianDateTimeFields) {
  Table table(tfFoxPro);
  const TDbfFieldDef& field = table.Add('T');
  table.Build();
  ASSERT_EQ(field.Size(), 8);
  uint8_t* bytes = table.record() + field.Offset();

  // Day 2451545 with 43,200,000 ms, half of the 86,400,000 in a day, reads as noon on 1 Jan 2000.
  // The first four bytes are a Julian day number and the next four the milliseconds of the day,
  // both little-endian.
  WriteLE32(bytes, 2451545);
  WriteLE32(bytes + 4, 43200000);
  EXPECT_EQ(table.Get<double>(field, ftDateTime), Date(2000, 1, 1) + 0.5);

  table.Set(field, ftDateTime, Date(2001, 2, 3) + EncodeTime(4, 5, 6, 0));
  EXPECT_EQ(Hex(table.FieldBytes(field)), "E8 69 25 00 50 65 E0 00");

  // Read as ftDate, a 'T' field keeps the time fraction, so -1.25 comes back unchanged.
  table.Set(field, ftDate, -1.25);
  EXPECT_EQ(table.Get<double>(field, ftDate), -1.25);

  struct Case {
    const char* name;
    uint32_t julian_day, ms_of_day;
    std::optional<TDateTime> expected;
  };
  // Only eight zero bytes are NULL. Other impossible contents read as the value 0: day 0 with 1
  // ms, 86,400,000 ms (a whole day too many), days before the calendar, blanks, and all bits set.
  const Case cases[] = {
      {"zero bytes are NULL", 0, 0, std::nullopt},
      {"day 0 with a millisecond is a value", 0, 1, 0.0},
      {"a day too many milliseconds", 2451545, 86400000, 0.0},
      {"before the calendar", 5, 0, 0.0},
      {"blanks", 0x20202020, 0x20202020, 0.0},
      {"all bits", 0xFFFFFFFF, 0xFFFFFFFF, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLE32(bytes, c.julian_day);
    WriteLE32(bytes + 4, c.ms_of_day);
    EXPECT_EQ(table.Get<double>(field, ftDateTime), c.expected);
  }

  for (double bad : {kNaN, -kInf, 1e10}) {
    // Each bad value follows a valid date, so the zero bytes show that the setter itself cleared
    // the field.
    table.Set(field, ftDateTime, Date(2000, 1, 1));
    table.Set(field, ftDateTime, bad);
    EXPECT_EQ(Hex(table.FieldBytes(field)), "00 00 00 00 00 00 00 00") << bad;
  }
}

TEST(FieldCodecBinaryTest, CurrencyFields) {
  struct Case {
    double value;
    int64_t units;
  };
  // Currency is a 64-bit count of ten-thousandths: 1.23456 is 12345.6 units and rounds to 12346.
  // Exact halves go to the even neighbour, and NaN stores 0. Values beyond the int64 range,
  // infinities included, saturate at INT64_MAX or INT64_MIN. 1e14 is 10^18 units and still fits.
  const Case cases[] = {
      {1.23456, 12346},
      {-0.0001, -1},
      {0.03125, 312},    // 312.5 exactly: halves go to the even neighbour
      {0.09375, 938},    // 937.5
      {-0.03125, -312},  // -312.5
      {1e14, 1000000000000000000},
      {kNaN, 0},
      {kInf, INT64_MAX},
      {1e300, INT64_MAX},
      {-kInf, INT64_MIN},
      {-1e300, INT64_MIN},
  };
  Table table(tfFoxPro);
  const TDbfFieldDef& field = table.Add('Y');
  table.Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    table.Set(field, ftCurrency, c.value);
    EXPECT_EQ(ReadLE64(table.record() + field.Offset()), static_cast<uint64_t>(c.units));
    // ftBCD exchanges the raw unit count as an int64_t, with no scaling.
    EXPECT_EQ(table.Get<int64_t>(field, ftBCD), c.units);
  }

  table.Set(field, ftCurrency, 1.23456);
  EXPECT_EQ(Hex(table.FieldBytes(field)), "3A 30 00 00 00 00 00 00");
  // Read as ftCurrency the units are divided by 10000: 12346 gives 1.2346.
  EXPECT_EQ(table.Get<double>(field, ftCurrency), 1.2346);

  table.Set(field, ftBCD, int64_t{-123456789});
  EXPECT_EQ(table.Get<int64_t>(field, ftBCD), -123456789);
  EXPECT_EQ(table.Get<double>(field, ftCurrency), -12345.6789);

  // Never NULL: zero bytes are 0.
  table.SetNull(field);
  EXPECT_EQ(Hex(table.FieldBytes(field)), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(table.Get<double>(field, ftCurrency), 0.0);
}

TEST(FieldCodecBinaryTest, TypesWithoutAFormLeaveFieldAndDestUntouched) {
  struct Case {
    uint8_t letter;
    TFieldType type;
  };
  // Binary fields asked for a type they have no conversion for must report a value, leave dest
  // alone, and let a set change nothing.
  const Case cases[] = {
      {'I', ftSmallint}, {'I', ftFloat}, {'I', ftString}, {'O', ftInteger},
      {'O', ftBCD},      {'@', ftFloat}, {'T', ftFloat},  {'Y', ftFloat},
      {'Y', ftInteger},  {'Y', ftString},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.letter << " as type " << c.type);
    Table table(tfFoxPro);
    const TDbfFieldDef& field = table.Add(c.letter);
    table.Build();
    const std::string before = table.FieldBytes(field);  // '#' bytes: a value
    int64_t dest = 0x0102030405060708;
    EXPECT_TRUE(GetFieldDataFromDef(table.context(), field, c.type, &dest, table.record()));
    EXPECT_EQ(dest, 0x0102030405060708);
    table.Set(field, c.type, int64_t{1});
    EXPECT_EQ(table.FieldBytes(field), before);
  }
}

// ---- Every letter --------------------------------------------------------------------

TEST(FieldCodecRoundTripTest, EveryLetter) {
  const TDateTime stamp = Date(2024, 5, 17) + EncodeTime(23, 59, 59, 0);
  struct Case {
    const char* name;
    TTableFormat format;
    TDateTimeHandling handling;
    uint8_t letter;
    int32_t size, precision;
    TFieldType type;
    int64_t integer;  // for integer and boolean types
    double real;      // for the others
  };
  // One round trip for each letter and type pair. 'B' uses block 7 because block 0 is written as
  // blanks and would read as no value. 'Y' with ftBCD uses INT64_MIN to reach the extreme of the
  // unit count.
  const Case cases[] = {
      {"N integer", tfDBase4, dtBDETimeStamp, 'N', 10, 0, ftInteger, -123456789, 0},
      {"N small", tfDBase4, dtBDETimeStamp, 'N', 4, 0, ftSmallint, -999, 0},
      {"N large", tfDBase4, dtBDETimeStamp, 'N', 20, 0, ftLargeint, -1234567890123456789, 0},
      {"N float", tfDBase4, dtBDETimeStamp, 'N', 12, 3, ftFloat, 0, -1234.567},
      {"F float", tfDBase4, dtBDETimeStamp, 'F', 20, 10, ftFloat, 0, 3.1415926535},
      {"N currency", tfDBase4, dtBDETimeStamp, 'N', 8, 2, ftCurrency, 0, 12.5},
      {"C float", tfDBase4, dtBDETimeStamp, 'C', 12, 0, ftFloat, 0, 271828},
      {"D", tfDBase4, dtBDETimeStamp, 'D', 8, 0, ftDate, 0, Date(2024, 2, 29)},
      {"L true", tfDBase4, dtBDETimeStamp, 'L', 1, 0, ftBoolean, 1, 0},
      {"L false", tfDBase4, dtBDETimeStamp, 'L', 1, 0, ftBoolean, 0, 0},
      {"M", tfDBase4, dtBDETimeStamp, 'M', 10, 0, ftInteger, 42, 0},
      {"B", tfDBase7, dtBDETimeStamp, 'B', 10, 0, ftInteger, 7, 0},  // block 0: NoMemoIsBlank
      {"G", tfFoxPro, dtBDETimeStamp, 'G', 10, 0, ftInteger, 2147483647, 0},
      {"I level 7", tfDBase7, dtBDETimeStamp, 'I', 4, 0, ftInteger, -5, 0},
      {"I FoxPro", tfFoxPro, dtBDETimeStamp, 'I', 4, 0, ftInteger, INT32_MIN, 0},
      {"+ level 7", tfDBase7, dtBDETimeStamp, '+', 4, 0, ftAutoInc, 17, 0},
      {"O tiny", tfDBase7, dtBDETimeStamp, 'O', 8, 0, ftFloat, 0, 1e-300},
      {"O negative", tfDBase7, dtBDETimeStamp, 'O', 8, 0, ftFloat, 0, -2.5},
      {"@ stamp", tfDBase7, dtBDETimeStamp, '@', 8, 0, ftDateTime, 0, stamp},
      {"@ date-time", tfDBase7, dtDateTime, '@', 8, 0, ftDateTime, 0, stamp},
      {"T", tfFoxPro, dtBDETimeStamp, 'T', 8, 0, ftDateTime, 0, stamp},
      {"Y currency", tfFoxPro, dtBDETimeStamp, 'Y', 8, 4, ftCurrency, 0, -1234.5678},
      {"Y BCD", tfFoxPro, dtBDETimeStamp, 'Y', 8, 4, ftBCD, INT64_MIN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table(c.format, c.handling);
    const TDbfFieldDef& field = table.Add(c.letter, c.size, c.precision);
    table.Build();
    // Chooses the C type each field type is exchanged in, the same pairing as the Table helpers.
    switch (c.type) {
      case ftSmallint:
      case ftBoolean:
        table.Set(field, c.type, static_cast<int16_t>(c.integer));
        EXPECT_EQ(table.Get<int16_t>(field, c.type), c.integer);
        break;
      case ftInteger:
      case ftAutoInc:
        table.Set(field, c.type, static_cast<int32_t>(c.integer));
        EXPECT_EQ(table.Get<int32_t>(field, c.type), c.integer);
        break;
      case ftLargeint:
      case ftBCD:
        table.Set(field, c.type, c.integer);
        EXPECT_EQ(table.Get<int64_t>(field, c.type), c.integer);
        break;
      default: {
        table.Set(field, c.type, c.real);
        const std::optional<double> back = table.Get<double>(field, c.type);
        ASSERT_TRUE(back.has_value());
        // Compared within a few units in the last place, since stamps are kept in milliseconds or
        // Julian days rather than as the double given.
        EXPECT_DOUBLE_EQ(*back, c.real);
        break;
      }
    }
    // The status byte at offset 0 must stay as Build left it after every write.
    EXPECT_EQ(table.Image()[0], '#') << "the status byte is not a field";
  }
}

// ---- Null flags and new records ---------------------------------------------------------

TEST(FieldCodecNullFlagsTest, FoxProNullableFields) {
  Table table(tfFoxPro);
  const TDbfFieldDef& name = table.Add('C', 5, 0, 0);
  const TDbfFieldDef& count = table.Add('I', 4, 0, 1);
  const TDbfFieldDef& plain = table.Add('N', 3);
  std::vector<const TDbfFieldDef*> more;
  // Seven logicals take null positions 2 to 8, so position 8 needs the second byte of a two-byte
  // flags field.
  for (int position = 2; position <= 8; ++position) more.push_back(&table.Add('L', 1, 0, position));
  const TDbfFieldDef& flags = table.AddNullFlags(2);
  table.Build();
  // InitRecord marks every nullable field null, so every flag bit is set.
  field_codec::InitRecord(table.context(), table.record());
  EXPECT_EQ(Hex(table.FieldBytes(flags)), "FF FF");

  EXPECT_FALSE(table.Has(name));
  EXPECT_FALSE(table.Has(count));
  EXPECT_FALSE(table.Has(*more.back()));
  // With a destination the bytes decide, not the bit: zero bytes are 0.
  EXPECT_EQ(table.Get<int32_t>(count, ftInteger), 0);

  // Setting a value clears the field's bit. Position n is bit n % 8 of byte n / 8, counted from
  // the low bit. Position 0 turns the first byte FF into FE, and position 8 turns the second byte
  // into FE.
  table.SetString(name, "abc");
  EXPECT_EQ(Hex(table.FieldBytes(flags)), "FE FF");
  EXPECT_TRUE(table.Has(name));
  table.Set(*more.back(), ftBoolean, int16_t{1});  // bit 8: the second byte
  EXPECT_EQ(Hex(table.FieldBytes(flags)), "FE FE");
  EXPECT_TRUE(table.Has(*more.back()));

  // NULL blanks the text and sets its bit again.
  table.SetNull(name);
  EXPECT_EQ(Hex(table.FieldBytes(flags)), "FF FE");
  EXPECT_EQ(table.FieldBytes(name), "     ");
  EXPECT_FALSE(table.Has(name));

  // Fields without a null bit leave the flags alone.
  table.Set(plain, ftSmallint, int16_t{7});
  field_codec::SetFieldNullFlag(table.context(), table.record(), plain, false);
  EXPECT_EQ(Hex(table.FieldBytes(flags)), "FF FE");

  // SetFieldNullFlag sets or clears a single bit directly: position 1 has the value 2, so FF
  // becomes FD and back.
  field_codec::SetFieldNullFlag(table.context(), table.record(), count, false);
  EXPECT_EQ(Hex(table.FieldBytes(flags)), "FD FE");
  field_codec::SetFieldNullFlag(table.context(), table.record(), count, true);
  EXPECT_EQ(Hex(table.FieldBytes(flags)), "FF FE");
}

TEST(FieldCodecInitRecordTest, BlankTextZeroBinaryAllNull) {
  Table table(tfDBase7);
  const TDbfFieldDef* fields[] = {
      &table.Add('C', 5), &table.Add('N', 4), &table.Add('D'), &table.Add('L'),
      &table.Add('M'),    &table.Add('I'),    &table.Add('+'), &table.Add('O'),
      &table.Add('@'),    &table.Add('Y'),    &table.Add('T'), &table.Add('F', 6, 2),
  };
  // Text letters start blank and binary letters as zero bytes. 'T' here is 14 zero bytes, the size
  // it gets outside FoxPro.
  const std::string expected[] = {
      "     ", "    ", "        ", " ", "          ", std::string(4, '\0'),
      std::string(4, '\0'), std::string(8, '\0'), std::string(8, '\0'), std::string(8, '\0'),
      std::string(14, '\0'), "      ",
  };
  table.Build();
  ASSERT_EQ(fields[10]->Size(), 14);  // 'T' outside FoxPro
  field_codec::InitRecord(table.context(), table.record());
  EXPECT_EQ(table.Image()[0], ' ') << "a live record";
  for (size_t i = 0; i < std::size(fields); ++i) {
    SCOPED_TRACE(testing::Message() << "letter " << fields[i]->NativeFieldType());
    // Every field reads as no value after InitRecord except the 'Y' currency field.
    EXPECT_EQ(Hex(table.FieldBytes(*fields[i])), Hex(expected[i]));
    // Currency has no NULL of its own: a new amount is 0.
    EXPECT_EQ(table.Has(*fields[i]), fields[i]->NativeFieldType() == 'Y');
  }
}

TEST(FieldCodecInitRecordTest, DefaultValuesClearTheirNullBit) {
  Table table(tfFoxPro);
  TDbfFieldDef& name = table.Add('C', 5, 0, 0);
  TDbfFieldDef& count = table.Add('N', 4, 0, 1);
  TDbfFieldDef& unused = table.Add('C', 3, 0, 2);
  const TDbfFieldDef& flags = table.AddNullFlags(1);
  table.Build();
  // A default lives in the definition's default buffer, which AllocBuffers creates. Only with
  // SetHasDefault does InitRecord copy it in and clear the field's null bit.
  name.AllocBuffers();
  std::memcpy(name.DefaultBuffer(), "abc  ", 5);
  name.SetHasDefault(true);
  count.AllocBuffers();
  std::memcpy(count.DefaultBuffer(), "  42", 4);
  count.SetHasDefault(true);
  unused.AllocBuffers();  // buffers, but no default
  std::memcpy(unused.DefaultBuffer(), "xyz", 3);

  field_codec::InitRecord(table.context(), table.record());
  // Bits 0 and 1 are cleared for the two defaults, and bit 2 stays set for `unused`: FF becomes
  // FC.
  EXPECT_EQ(Hex(table.FieldBytes(flags)), "FC");
  EXPECT_EQ(table.GetString(name), "abc");
  EXPECT_EQ(table.Get<int16_t>(count, ftSmallint), 42);
  EXPECT_EQ(table.FieldBytes(unused), "   ");
  EXPECT_FALSE(table.Has(unused));
}

TEST(FieldCodecInitRecordTest, WithoutFieldDefinitions) {
  Table table(tfFoxPro);
  table.Add('I');
  table.AddNullFlags(1);
  table.Build();
  // With no definitions the 'I' field gets blanks rather than zeros. The null-flags field is still
  // reached through the context's own pointer and set to FF.
  table.context().field_defs = nullptr;
  field_codec::InitRecord(table.context(), table.record());
  EXPECT_EQ(Hex(table.Image()), "20 20 20 20 20 FF");
}

// ---- Hostile definitions ---------------------------------------------------------------------

TEST(FieldCodecHostileTest, FieldsOutsideTheRecordAreNeverTouched) {
  struct Case {
    const char* name;
    int32_t offset, size;
  };
  // The record is 11 bytes, and each definition reaches outside it: straddling the end, past it,
  // before the start, or with an offset whose sum with the size overflows int32.
  const Case cases[] = {
      {"overruns the record", 9, 10},
      {"starts past the end", 11, 1},
      {"negative offset", -3, 4},
      {"offset near the int32 limit", INT32_MAX - 2, 10},
  };
  for (uint8_t letter : {uint8_t{'C'}, uint8_t{'N'}, uint8_t{'I'}, uint8_t{'Y'}, uint8_t{'T'}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", letter " << letter);
      Table table(tfFoxPro);
      table.Add('C', 10);
      table.Build();  // 11 bytes; the field added next lies outside
      TDbfFieldDef& field = table.Add(letter, 0);
      field.SetOffset(c.offset);
      // Only 'C' and 'N' take a size here; the binary letters keep the size their letter gives
      // them.
      if (letter == 'C' || letter == 'N') field.SetSize(c.size);
      const std::string before = table.Image();

      EXPECT_FALSE(table.Has(field));
      std::vector<char> dest(static_cast<size_t>(field.Size()) + 1, '#');
      EXPECT_FALSE(GetFieldDataFromDef(table.context(), field, ftString, dest.data(),
                                       table.record()));
      // Text fields are read as floats so that the numeric path is tried as well; other fields use
      // their own type.
      const TFieldType type = field.FieldType() == ftString ? ftFloat : field.FieldType();
      int64_t number = 5;
      EXPECT_FALSE(GetFieldDataFromDef(table.context(), field, type, &number, table.record()));
      EXPECT_EQ(number, 5);

      table.SetString(field, "abc");
      table.Set(field, ftInteger, int32_t{42});
      table.Set(field, ftCurrency, 1.5);
      table.Set(field, ftDateTime, 36526.5);
      table.SetNull(field);
      // Every get above failed and left its destination alone, and every set, NULL included, left
      // the image byte for byte as it was.
      EXPECT_EQ(table.Image(), before);
    }
  }
}

TEST(FieldCodecHostileTest, EmptyFieldsAndMissingRecords) {
  Table table(tfDBase4);
  TDbfFieldDef& empty = table.Add('C', 0);
  ASSERT_EQ(empty.Size(), 0);
  table.Build();
  EXPECT_EQ(table.GetString(empty), std::nullopt);
  for (TFieldType type : {ftString, ftInteger, ftSmallint, ftLargeint, ftBoolean, ftFloat,
                          ftDate, ftDateTime}) {
    SCOPED_TRACE(static_cast<int>(type));
    // Every type is written with a double source into the zero-width field. Nothing may land, so
    // the record stays the single '#' status byte.
    table.Set(empty, type, 123.0);
  }
  EXPECT_EQ(table.Image(), "#");

  const RecordContext& context = table.context();
  double dest = 5;
  // A null record fails every get and leaves dest alone. The setter, SetFieldNullFlag and
  // InitRecord must do nothing with it.
  EXPECT_FALSE(GetFieldDataFromDef(context, empty, ftFloat, &dest, nullptr));
  EXPECT_FALSE(GetFieldDataFromDef(context, empty, ftFloat, nullptr, nullptr));
  SetFieldDataFromDef(context, empty, ftFloat, &dest, nullptr);
  field_codec::SetFieldNullFlag(context, nullptr, empty, true);
  field_codec::InitRecord(context, nullptr);
  EXPECT_EQ(dest, 5);
}

TEST(FieldCodecHostileTest, ColumnsOutOfRange) {
  Table table(tfDBase4);
  table.Add('N', 5);
  table.Build();
  int32_t value = 42;
  // GetFieldData and SetFieldData take a column index into the context's definitions. Column 0 is
  // the only field.
  field_codec::SetFieldData(table.context(), 0, ftInteger, &value, table.record());
  EXPECT_EQ(table.Image(), "#   42");
  // Negative and past-the-end indexes fail the read, keep dest at 7, and write nothing.
  for (int column : {-1, 1, INT32_MAX}) {
    SCOPED_TRACE(column);
    int32_t dest = 7;
    EXPECT_FALSE(field_codec::GetFieldData(table.context(), column, ftInteger, &dest,
                                           table.record()));
    EXPECT_EQ(dest, 7);
    field_codec::SetFieldData(table.context(), column, ftInteger, &value, table.record());
  }
  EXPECT_EQ(table.Image(), "#   42");
  EXPECT_TRUE(field_codec::GetFieldData(table.context(), 0, ftInteger, &value, table.record()));

  // With no definitions, even column 0 cannot be found.
  table.context().field_defs = nullptr;
  EXPECT_FALSE(field_codec::GetFieldData(table.context(), 0, ftInteger, &value, table.record()));
}

TEST(FieldCodecHostileTest, NullBitsOutsideTheirField) {
  Table table(tfFoxPro);
  // A one-byte flags field holds positions 0 to 7, so position 8 and a negative position have no
  // bit.
  const TDbfFieldDef& far = table.Add('C', 2, 0, 8);  // flags hold 8 bits only
  const TDbfFieldDef& negative = table.Add('C', 2, 0, -5);
  const TDbfFieldDef& nullable = table.Add('C', 1, 0, 0);
  TDbfFieldDef& flags = table.AddNullFlags(1);
  table.Build();
  field_codec::InitRecord(table.context(), table.record());
  const std::string image = table.Image();
  field_codec::SetFieldNullFlag(table.context(), table.record(), far, false);
  field_codec::SetFieldNullFlag(table.context(), table.record(), negative, false);
  // Clearing bits that do not exist must change no byte of the record.
  EXPECT_EQ(table.Image(), image);
  // Without a usable bit the bytes answer.
  table.SetString(far, "ab");
  // With no usable bit, the field's bytes decide presence, and the flags byte stays FF.
  EXPECT_TRUE(table.Has(far));
  EXPECT_EQ(Hex(table.FieldBytes(flags)), "FF");

  // A _NULLFLAGS field beyond the record is ignored.
  flags.SetOffset(100);
  table.SetString(nullable, "x");
  EXPECT_TRUE(table.Has(nullable));
  // The image is the status blank, "ab", the negative field's blanks, "x", and the flags byte
  // still FF from InitRecord. Nothing was written at offset 100.
  EXPECT_EQ(table.Image(), std::string(" ab  x\xFF", 7));
}

TEST(FieldCodecHostileTest, OddPrecisionsAndWideTextNumbers) {
  Table table(tfDBase4);
  TDbfFieldDef& odd = table.Add(0x91, 30, 200);  // 0x91 keeps what it is given
  const TDbfFieldDef& wide = table.Add('C', 400);
  table.Build();
  ASSERT_EQ(odd.Precision(), 200);

  // Precision 200 exceeds the width, so decimals fill the 30 bytes: 1.5 followed by 27 zeros.
  table.Set(odd, ftFloat, 1.5);
  EXPECT_EQ(table.FieldBytes(odd), "1.5" + std::string(27, '0'));
  EXPECT_EQ(table.Get<double>(odd, ftFloat), 1.5);
  // A negative precision acts as no decimals. -2.5 rounds to the even -2, right-aligned in 30
  // bytes.
  odd.SetPrecision(-7);
  table.Set(odd, ftFloat, -2.5);
  EXPECT_EQ(table.FieldBytes(odd), std::string(28, ' ') + "-2");

  // 301 integer digits fit a 400-byte field: no exponent.
  table.Set(wide, ftFloat, 1e300);
  const std::string stored = table.FieldBytes(wide);
  // 301 digits leave 99 leading blanks. The first 18 significant digits of the double are written,
  // and every digit after them is a zero.
  EXPECT_EQ(stored.find_first_not_of(' '), 99u);
  EXPECT_EQ(stored.substr(99, 18), "100000000000000005");
  EXPECT_EQ(stored.find_first_not_of('0', 99 + 18), std::string::npos);
  const std::optional<double> back = table.Get<double>(wide, ftFloat);
  ASSERT_TRUE(back.has_value());
  EXPECT_NEAR(*back / 1e300, 1.0, 1e-15);
}

// ---- Tables written by other programs --------------------------------------------------------

// A table file read the plain way: 32-byte descriptors after a 32-byte
// header, offsets the running sum of the descriptors' sizes.
class FixtureTable {
 public:
  FixtureTable(const std::string& name, TTableFormat format) {
    std::ifstream in(std::string(TESSIVO_FIXTURES) + "/" + name, std::ios::binary);
    file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    using namespace table_format;
    // An unreadable file is recorded as a failure and padded to the fixed part, so parsing
    // continues over zero bytes.
    if (file_.size() < kFixedPart) {
      ADD_FAILURE() << "cannot read " << name;
      file_.resize(kFixedPart);
    }
    const uint8_t* bytes = Bytes();
    header_size_ = ReadLE16(bytes + kHeaderSizeOffset);
    defs_.SetTableFormat(format);
    // The record size comes from the file's header, not from the sum of the descriptors.
    context_ = RecordContext{format, dtBDETimeStamp, nullptr, &defs_,
                             ReadLE16(bytes + kRecordSizeOffset)};
    int32_t offset = kStatusSize;
    // Descriptors are read until the terminator byte or the end of the header, whichever comes
    // first.
    for (size_t at = kFixedPart; at + kDescriptorSize <= header_size_ && bytes[at] != kTerminator;
         at += kDescriptorSize) {
      TDbfFieldDef& def = *defs_.Add();
      int32_t size = bytes[at + kSizeOffset];
      int32_t precision = bytes[at + kDecimalsOffset];
      // FoxPro 'C' fields keep the high byte of their size in the decimals byte: size byte 44 with
      // decimals 1 makes 300.
      if (format == tfFoxPro && bytes[at + kTypeOffset] == 'C') {
        size += 256 * precision;
        precision = 0;
      }
      def.SetFieldName(std::string(reinterpret_cast<const char*>(bytes + at + kNameOffset)));
      def.SetSize(size);
      def.SetPrecision(precision);
      def.SetNativeFieldType(bytes[at + kTypeOffset]);
      // Offsets are the running sum of the sizes, starting after the status byte.
      def.SetOffset(offset);
      offset += size;
    }
  }

  const RecordContext& context() const { return context_; }
  int RecordCount() const {
    // Integer division drops any trailing bytes shorter than a record.
    return static_cast<int>((file_.size() - header_size_) / context_.record_size);
  }
  const uint8_t* Record(int index) const {
    EXPECT_LT(index, RecordCount());
    return Bytes() + header_size_ + static_cast<size_t>(index) * context_.record_size;
  }
  // Returns the first field with that name. An unknown name fails the test and falls back to field
  // 0.
  const TDbfFieldDef& Field(const std::string& name) const {
    for (int i = 0; i < defs_.Count(); ++i) {
      if (defs_[i].FieldName() == name) return defs_[i];
    }
    ADD_FAILURE() << "no field " << name;
    return defs_[0];
  }

  // Reads `name` of record `index` as `type`; false for NULL.
  template <typename T>
  bool Get(int index, const char* name, TFieldType type, T* dest) const {
    return GetFieldDataFromDef(context_, Field(name), type, dest, Record(index));
  }
  // Writes `value` into `name` of `image` (a copy of a record), after
  // spoiling the field's bytes.
  void Set(std::vector<uint8_t>* image, const char* name, TFieldType type,
           const void* value) const {
    const TDbfFieldDef& def = Field(name);
    // Filling the field with '#' first means every byte the original file holds must come from the
    // setter.
    std::memset(image->data() + def.Offset(), '#', static_cast<size_t>(def.Size()));
    SetFieldDataFromDef(context_, def, type, value, image->data());
  }
  std::vector<uint8_t> Copy(int index) const {
    return std::vector<uint8_t>(Record(index), Record(index) + context_.record_size);
  }

 private:
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(file_.data()); }

  std::string file_;
  size_t header_size_ = 0;
  TDbfFieldDefs defs_;
  RecordContext context_;
};

std::string HexOf(const std::vector<uint8_t>& bytes) {
  return Hex(std::string(bytes.begin(), bytes.end()));
}

// Visual FoxPro table of every type its writer has; the values put in are
// listed in vfp_types.expected.json. Each value must read as put in, and
// each value written back must give the writer's bytes.
TEST(FieldCodecFixtureTest, VisualFoxProTypes) {
  const FixtureTable table("pydbf/vfp_types.dbf", tfFoxPro);
  struct Expected {
    const char* name;
    int32_t qty;
    double price, ratio, cash;
    int32_t count;
    TDateTime born, stamp;
    int16_t ok;
  };
  const Expected records[] = {
      {"Alpha", 42, 12.5, 0.125, 1234.5678, 2147483646, Date(1999, 12, 31),
       Date(2001, 2, 3) + EncodeTime(4, 5, 6, 0), 1},
      {"Beta", -7, -0.05, -3.5, -0.0001, -2147483646, Date(2000, 2, 29), Date(1970, 1, 1), 0},
  };
  for (int r = 0; r < 2; ++r) {
    const Expected& e = records[r];
    SCOPED_TRACE(e.name);
    char name[21];
    int32_t qty = 0, count = 0;
    double price = 0, ratio = 0, cash = 0, born = 0, stamp = 0;
    int16_t ok = -1;
    // Each value is read as the type the table component would use for that column.
    EXPECT_TRUE(table.Get(r, "NAME", ftString, name));
    EXPECT_TRUE(table.Get(r, "QTY", ftInteger, &qty));
    EXPECT_TRUE(table.Get(r, "PRICE", ftFloat, &price));
    EXPECT_TRUE(table.Get(r, "RATIO", ftFloat, &ratio));
    EXPECT_TRUE(table.Get(r, "CASH", ftCurrency, &cash));
    EXPECT_TRUE(table.Get(r, "CNT", ftInteger, &count));
    EXPECT_TRUE(table.Get(r, "BORN", ftDate, &born));
    EXPECT_TRUE(table.Get(r, "STAMP", ftDateTime, &stamp));
    EXPECT_TRUE(table.Get(r, "OK", ftBoolean, &ok));
    EXPECT_STREQ(name, e.name);
    EXPECT_EQ(qty, e.qty);
    EXPECT_EQ(price, e.price);
    EXPECT_EQ(ratio, e.ratio);
    EXPECT_EQ(cash, e.cash);
    EXPECT_EQ(count, e.count);
    EXPECT_EQ(born, e.born);
    EXPECT_DOUBLE_EQ(stamp, e.stamp);
    EXPECT_EQ(ok, e.ok);

    // Each value is written back into a spoiled copy of its own record. Equal hex strings mean the
    // codec reproduces the other program's bytes, padding and encodings included.
    std::vector<uint8_t> image = table.Copy(r);
    table.Set(&image, "NAME", ftString, e.name);
    table.Set(&image, "QTY", ftInteger, &e.qty);
    table.Set(&image, "PRICE", ftFloat, &e.price);
    table.Set(&image, "RATIO", ftFloat, &e.ratio);
    table.Set(&image, "CASH", ftCurrency, &e.cash);
    table.Set(&image, "CNT", ftInteger, &e.count);
    table.Set(&image, "BORN", ftDate, &e.born);
    table.Set(&image, "STAMP", ftDateTime, &e.stamp);
    table.Set(&image, "OK", ftBoolean, &e.ok);
    EXPECT_EQ(HexOf(image), HexOf(table.Copy(r)));
  }
}

// dBase IV table from a second writer (values in xb4_types.expected.json),
// with a record whose fields are all blank.
TEST(FieldCodecFixtureTest, DBaseIVTypes) {
  const FixtureTable table("xbase64/xb4_types.dbf", tfDBase4);
  struct Expected {
    int index;
    const char* name;
    int32_t qty;
    double price, ratio;
    TDateTime born;
    int16_t ok;
  };
  // The first column is the record index in the file; record 2 is the all-blank record, checked at
  // the end.
  const Expected records[] = {
      {0, "Mango", 42, 12.5, 5.25, Date(1999, 12, 31), 1},
      {1, "apple", -7, -0.05, -0.875, Date(2000, 2, 29), 0},
      {4, "Zulu", 999999, 9999999.99, 124999.875, Date(2038, 1, 19), 1},
      {5, "Banana", 0, 0, 0, Date(1900, 1, 1), 0},
  };
  for (const Expected& e : records) {
    SCOPED_TRACE(e.name);
    char name[21];
    int32_t qty = 0, block = 0;
    double price = 0, ratio = 0, born = 0;
    int16_t ok = -1;
    EXPECT_TRUE(table.Get(e.index, "NAME", ftString, name));
    EXPECT_TRUE(table.Get(e.index, "QTY", ftInteger, &qty));
    EXPECT_TRUE(table.Get(e.index, "PRICE", ftFloat, &price));
    EXPECT_TRUE(table.Get(e.index, "RATIO", ftFloat, &ratio));
    EXPECT_TRUE(table.Get(e.index, "BORN", ftDate, &born));
    EXPECT_TRUE(table.Get(e.index, "OK", ftBoolean, &ok));
    EXPECT_STREQ(name, e.name);
    EXPECT_EQ(qty, e.qty);
    EXPECT_EQ(price, e.price);
    EXPECT_EQ(ratio, e.ratio);
    EXPECT_EQ(born, e.born);
    EXPECT_EQ(ok, e.ok);
    // This writer pads block numbers with blanks; they read all the same.
    EXPECT_EQ(table.Get(e.index, "LYRIC", ftInteger, &block), e.index != 5);

    std::vector<uint8_t> image = table.Copy(e.index);
    table.Set(&image, "NAME", ftString, e.name);
    table.Set(&image, "QTY", ftInteger, &e.qty);
    table.Set(&image, "PRICE", ftFloat, &e.price);
    table.Set(&image, "RATIO", ftFloat, &e.ratio);
    table.Set(&image, "BORN", ftDate, &e.born);
    table.Set(&image, "OK", ftBoolean, &e.ok);
    EXPECT_EQ(HexOf(image), HexOf(table.Copy(e.index)));
  }

  SCOPED_TRACE("blank record");
  // Prefilled with '#' so that the empty result shows the reader wrote a terminator.
  char name[21] = "#";
  for (const char* field : {"QTY", "PRICE", "RATIO", "BORN", "OK", "LYRIC"}) {
    // A null double pointer asks only for presence, whatever the field's letter, and every blank
    // field must answer no value.
    EXPECT_FALSE(table.Get(2, field, ftFloat, static_cast<double*>(nullptr))) << field;
  }
  EXPECT_FALSE(table.Get(2, "NAME", ftString, name));
  EXPECT_STREQ(name, "");
}

}  // namespace
