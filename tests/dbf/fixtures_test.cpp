// Tables written by other programs, each with the values that were put in:
// reading them right is the test of our byte layouts.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/memo_file.h"
#include "platform/codepage.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Each fixture is named by its folder plus the shared stem of its ".dbf" and ".expected.json"
// files. The names are sorted because directory_iterator gives no order, which keeps test names
// and their order stable from run to run.
std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  for (const char* dir : {"pydbf", "xbase64", "gdal"}) {
    fs::path folder = fs::path(TESSIVO_FIXTURES) / dir;
    // A missing folder is a failing case that names it, not a suite that
    // quietly expands to nothing.
    if (!fs::is_directory(folder)) {
      names.push_back(std::string(dir) + "/missing-folder");
      continue;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string file = entry.path().filename().string();
      const std::string suffix = ".expected.json";
      // Requiring a longer name rules out a file called just ".expected.json", whose stem would be
      // empty.
      if (file.size() > suffix.size() && file.ends_with(suffix)) {
        names.push_back(std::string(dir) + "/" + file.substr(0, file.size() - suffix.size()));
      }
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Writes two lowercase digits per byte, high nibble first, after "hex:"; for example, bytes 0x0A
// 0xFF give "hex:0aff".
std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "hex:";
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// What the table holds in field `column`, in the form the expected files
// use: text, or null.
Json ValueOf(TDbfFile& table, int column, const uint8_t* record) {
  // A field counts as null only if it has a null-flag position and the table has a null-flags
  // field. The call with a null buffer is used only for its answer on whether a value is present.
  const TDbfFieldDef& def = table.FieldDefs()[column];
  if (def.NullPosition() >= 0 && table.NullFlagsFieldDef() != nullptr &&
      !table.GetFieldData(column, def.FieldType(), nullptr, record)) {
    return nullptr;
  }
  const int code_page = table.UseCodePage();
  char buf[64];
  switch (def.FieldType()) {
    case ftString: {
      // One extra byte beyond the field size holds the terminator.
      std::vector<char> text(static_cast<size_t>(def.Size()) + 1);
      table.GetFieldData(column, ftString, text.data(), record);
      return platform::CodePageToUtf8(code_page, text.data());
    }
    case ftMemo:
    case ftBlob:
    case ftDBaseOle: {
      // Memo-like fields hold a block number. With no value or no memo file, the stream stays
      // empty, which gives "" for memos and "hex:" for blobs and OLE fields.
      int32_t block = 0;
      platform::MemoryStream memo;
      if (table.GetFieldData(column, ftInteger, &block, record) && table.MemoFile() != nullptr) {
        table.MemoFile()->ReadMemo(block, memo);
      }
      if (def.FieldType() == ftMemo) {
        return platform::CodePageToUtf8(
            code_page, std::string(memo.data().begin(), memo.data().end()));
      }
      return HexOf(memo.data());
    }
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    case ftAutoInc:
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
      double d = 0;
      bool has;
      // Integer and autoinc fields are read into an int32. The other numeric types are read as a
      // double, with BCD requested as currency.
      if (def.FieldType() == ftInteger || def.FieldType() == ftAutoInc) {
        int32_t n = 0;
        has = table.GetFieldData(column, def.FieldType(), &n, record);
        d = n;
      } else {
        has = table.GetFieldData(column, def.FieldType() == ftBCD ? ftCurrency : ftFloat, &d, record);
      }
      if (!has) return nullptr;
      // %.17g keeps enough digits for any double to round-trip.
      std::snprintf(buf, sizeof buf, "%.17g", d);
      return std::string(buf);
    }
    case ftDate:
    case ftDateTime: {
      double d = 0;
      if (!table.GetFieldData(column, def.FieldType(), &d, record)) return nullptr;
      int y, m, day, h, mi, s, ms;
      DecodeDate(d, &y, &m, &day);
      DecodeTime(d, &h, &mi, &s, &ms);
      // Dates print as year-month-day; date-times add hours, minutes and seconds, and drop the
      // milliseconds.
      if (def.FieldType() == ftDate) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, day);
      } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, m, day, h, mi, s);
      }
      return std::string(buf);
    }
    case ftBoolean: {
      int16_t b = 0;
      if (!table.GetFieldData(column, ftBoolean, &b, record)) return nullptr;
      return std::string(b ? "T" : "F");
    }
    default:
      // Unhandled types give "?", so any fixture that uses one fails visibly.
      return "?";
  }
}

// Where the other program wrote something else than it was given, we read
// what the bytes say. python3-dbf 0.96 sets no null flags in Visual FoxPro
// tables: its NULLs are stored as blanks and zeros, indistinguishable from
// an empty text, a zero amount or a missing memo.
struct KnownWriterFault {
  const char* fixture;
  size_t record;  // 1-based
  const char* field;
  Json stored;  // what the bytes hold instead
};
const KnownWriterFault kKnownWriterFaults[] = {
    {"pydbf/vfp_nulls", 2, "NAME", ""},
    {"pydbf/vfp_nulls", 2, "CASH", "0"},
    {"pydbf/vfp_nulls", 2, "CNT", "0"},
    {"pydbf/vfp_nulls", 2, "LYRIC", ""},
};

// A linear scan is enough for a handful of entries. Null means the fixture's own expected value
// applies.
const Json* KnownFault(const std::string& fixture, size_t record, const std::string& field) {
  for (const KnownWriterFault& f : kKnownWriterFaults) {
    if (fixture == f.fixture && record == f.record && field == f.field) return &f.stored;
  }
  return nullptr;
}

// The tolerance is relative at 1e-12 with a floor of 1, so near zero it becomes an absolute 1e-12.
// For example, "0.1" and "0.10000000000000001" compare equal.
bool SameNumber(const std::string& expected, const std::string& got) {
  double e = std::stod(expected), g = std::stod(got);
  return std::fabs(e - g) <= 1e-12 * std::max(1.0, std::fabs(e));
}

class FixtureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureTest, ReadsEveryValueAsWritten) {
  const fs::path base = fs::path(TESSIVO_FIXTURES) / GetParam();
  std::ifstream in(base.string() + ".expected.json");
  ASSERT_TRUE(in) << base;
  Json expected = Json::parse(in);

  TDbfFile table;
  table.SetFileName(base.string() + ".dbf");
  table.SetMode(amReadOnly);
  table.Open();
  // Without an open table nothing below can be read, so the test stops here.
  ASSERT_FALSE(table.OpenAborted());

  // Fields by name and letter, in order (system fields aside).
  std::vector<int> columns;
  // System fields are skipped because the expected files list only the user's fields, in table
  // order.
  for (int i = 0; i < table.FieldDefs().Count(); ++i) {
    if (!table.FieldDefs()[i].IsSystemField()) columns.push_back(i);
  }
  const Json& fields = expected["fields"];
  ASSERT_EQ(columns.size(), fields.size());
  for (size_t k = 0; k < columns.size(); ++k) {
    const TDbfFieldDef& def = table.FieldDefs()[columns[k]];
    EXPECT_EQ(def.FieldName(), fields[k][0].get<std::string>());
    EXPECT_EQ(std::string(1, static_cast<char>(def.NativeFieldType())), fields[k][1].get<std::string>());
  }

  const Json& records = expected["records"];
  ASSERT_EQ(table.GetRecordCount(), static_cast<int32_t>(records.size()));
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  for (size_t r = 0; r < records.size(); ++r) {
    SCOPED_TRACE(testing::Message() << "record " << r + 1);
    // Records are numbered from 1, and a full read returns RecordSize bytes.
    ASSERT_EQ(table.ReadRecord(static_cast<int32_t>(r + 1), record.data()), table.RecordSize());
    // The record's first byte is '*' when the record is deleted.
    EXPECT_EQ(record[0] == '*', records[r]["_deleted"].get<bool>());
    for (size_t k = 0; k < columns.size(); ++k) {
      const TDbfFieldDef& def = table.FieldDefs()[columns[k]];
      SCOPED_TRACE(def.FieldName());
      const Json* fault = KnownFault(GetParam(), r + 1, def.FieldName());
      const Json& want = fault != nullptr ? *fault : records[r][def.FieldName()];
      Json got = ValueOf(table, columns[k], record.data());
      const bool numeric = def.FieldType() == ftSmallint || def.FieldType() == ftInteger ||
                           def.FieldType() == ftLargeint || def.FieldType() == ftFloat ||
                           def.FieldType() == ftBCD || def.FieldType() == ftAutoInc;
      // The tolerance applies only when both sides are number strings; a null on either side falls
      // through to exact equality.
      if (numeric && want.is_string() && got.is_string()) {
        EXPECT_TRUE(SameNumber(want.get<std::string>(), got.get<std::string>()))
            << "want " << want << " got " << got;
      } else {
        EXPECT_EQ(got, want);
      }
    }
  }
}

// Every character other than a letter or digit becomes '_', so paths like "pydbf/vfp_nulls" become
// valid test names.
INSTANTIATE_TEST_SUITE_P(OtherWriters, FixtureTest, ::testing::ValuesIn(FixtureNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
