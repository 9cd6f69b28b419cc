// Fuzz target: the input is the text of a dBase expression. It is compiled
// with TDbfParser against three small tables held in memory, one per table
// format and each with a few records, and whatever compiles is evaluated on
// every record:
//
//   table     | fields
//   ----------+---------------------------------------------------------------
//   dBase IV  | NAME C 20, AMOUNT N 10.2, QTY N 4, COUNT N 8, BIG N 15,
//   (cp 850)  | RATE F 12.3, BIRTH D, FLAG L, NOTES M, UPPER C 5, E3 N 3
//   dBase 7   | TITLE C 30, ID I, STAMP @, PRICE O, SEQ +, DONE L, DAY D,
//   (cp 866)  | MEMO M
//   FoxPro    | CODE C 10, WHEN T, CASH Y, KOUNT I, RATIO B, PART N 6.1
//   (cp 1252) |
//
// The records: a blank one, one of ordinary values, one of extreme values,
// one of garbage bytes and one of zero bytes, as a damaged file could hold.
//
// Each table is tried with two parsers: one in the index key's settings
// (the defaults: raw texts, case ignored, no patterns), then switched to
// binary collation; one in the filter's settings (texts trimmed and
// translated, patterns on, case respected), then switched to ignoring case.
// Every switch recompiles. Last, a parser without a table (constants only,
// the user's locale) takes the text. Each value is computed twice on every
// record, and the two must be the same.
//
// The engine's errors (platform::Exception and its subclasses: syntax
// errors, unknown fields, conversion errors, division by zero, a value too
// long) are expected answers to a bad text; anything else that escapes,
// and every crash, sanitizer report, leak or hang, is a finding.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbf/common.h"
#include "dbf/dbf_file.h"
#include "dbf/field_def.h"
#include "dbf/new_table.h"
#include "dbf/table_format.h"
#include "expr/dbf_parser.h"
#include "expr/text_collation.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/locale_format.h"

namespace {

using Records = std::vector<std::vector<uint8_t>>;

struct Table {
  TDbfFile file;
  Records records;
};

// The value every field gets in the ordinary (0) and the extreme (1)
// record, by record-set type.
void SetValue(TDbfFile& file, const TDbfFieldDef& def, int which, uint8_t* record) {
  const int column = def.Index();
  switch (def.FieldType()) {
    case ftString: {
      static const char* const kTexts[] = {"Amazing grace", "\x82t\xE9 zz\xFF~*?'\"()"};
      file.SetFieldData(column, ftString, kTexts[which], record);
      break;
    }
    case ftSmallint: {
      const int16_t value = which == 0 ? 42 : -999;
      file.SetFieldData(column, ftSmallint, &value, record);
      break;
    }
    case ftInteger:
    case ftAutoInc: {
      const int32_t value = which == 0 ? 7 : INT32_MIN;
      file.SetFieldData(column, ftInteger, &value, record);
      break;
    }
    case ftLargeint: {
      const int64_t value = which == 0 ? 5000000000 : -999999999999999;
      file.SetFieldData(column, ftLargeint, &value, record);
      break;
    }
    case ftFloat: {
      const double value = which == 0 ? 12.5 : -1.0e300;
      file.SetFieldData(column, ftFloat, &value, record);
      break;
    }
    case ftDate:
    case ftDateTime: {
      TDateTime value = 0;
      if (which == 0) {
        EncodeDate(2024, 1, 31, &value);
      } else {
        EncodeDate(9999, 12, 31, &value);
        value += 0.99999;
      }
      file.SetFieldData(column, def.FieldType(), &value, record);
      break;
    }
    case ftBoolean: {
      const int16_t value = which == 0 ? 1 : 0;
      file.SetFieldData(column, ftBoolean, &value, record);
      break;
    }
    case ftBCD: {
      const int64_t value = which == 0 ? 123456 : INT64_MIN;
      file.SetFieldData(column, ftBCD, &value, record);
      break;
    }
    default:
      break;  // memo fields keep their blanks
  }
}

std::unique_ptr<Table> MakeTable(TTableFormat format, uint8_t lang_id, const char* name,
                                 const std::vector<FieldRow>& fields) {
  auto table = std::make_unique<Table>();
  TDbfFile& file = table->file;
  file.SetFileName(name);
  file.SetMode(amMemoryCreate);
  file.SetTableFormat(format);
  file.SetFileLangId(lang_id);
  CreateTable(file, fields);

  const size_t size = static_cast<size_t>(file.RecordSize());
  std::vector<uint8_t> record(size);
  file.InitRecord(record.data());
  table->records.push_back(record);
  for (int which = 0; which < 2; ++which) {
    file.InitRecord(record.data());
    for (int i = 0; i < file.FieldDefs().Count(); ++i) {
      SetValue(file, file.FieldDefs()[i], which, record.data());
    }
    table->records.push_back(record);
  }
  for (size_t k = 1; k < size; ++k) record[k] = static_cast<uint8_t>(k * 37 + 11);
  record[0] = table_format::kLiveRecord;
  table->records.push_back(record);
  std::memset(record.data() + 1, 0, size - 1);
  table->records.push_back(record);
  return table;
}

std::vector<std::unique_ptr<Table>>& Tables() {
  static std::vector<std::unique_ptr<Table>> tables;
  return tables;
}

bool SameValue(const ExprValue& a, const ExprValue& b) {
  return a.kind == b.kind && a.text == b.text && a.integer == b.integer &&
         std::memcmp(&a.number, &b.number, sizeof a.number) == 0 && a.boolean == b.boolean;
}

// Evaluates on every record, twice over: a value must not depend on what
// was evaluated before it.
void EvaluateAll(TDbfParser& parser, const Records& records) {
  std::vector<std::optional<ExprValue>> first;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < records.size(); ++i) {
      std::optional<ExprValue> value;
      try {
        value = parser.EvaluateValue(records[i].data());
      } catch (const platform::InternalError&) {
        __builtin_trap();  // a contract broken inside the engine is a finding
      } catch (const platform::Exception&) {
        // Division by zero and the like, on this record only.
      }
      if (round == 0) {
        first.push_back(std::move(value));
      } else if (first[i].has_value() != value.has_value() ||
                 (value.has_value() && !SameValue(*first[i], *value))) {
        __builtin_trap();
      }
    }
  }
}

// Compiles `text` and evaluates it, then switches `change` and does it
// again; a failure to compile ends the round.
template <typename Change>
void Round(TDbfParser& parser, const Records& records, const std::string& text, Change change) {
  try {
    parser.Parse(text);
    EvaluateAll(parser, records);
    change(parser);
    EvaluateAll(parser, records);
  } catch (const platform::InternalError&) {
    __builtin_trap();  // a contract broken inside the engine is a finding
  } catch (const platform::Exception&) {
    // Not an expression of this table, in these settings.
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetSystemLocale(platform::SystemLocale{1252, 437, 0x0409});
  platform::SetDecimalSeparator(0);
  std::vector<std::unique_ptr<Table>>& tables = Tables();
  tables.push_back(MakeTable(tfDBase4, 0x02, "four.dbf",
                             {{"NAME", 'C', 20, 0},
                              {"AMOUNT", 'N', 10, 2},
                              {"QTY", 'N', 4, 0},
                              {"COUNT", 'N', 8, 0},
                              {"BIG", 'N', 15, 0},
                              {"RATE", 'F', 12, 3},
                              {"BIRTH", 'D', 0, 0},
                              {"FLAG", 'L', 0, 0},
                              {"NOTES", 'M', 0, 0},
                              {"UPPER", 'C', 5, 0},
                              {"E3", 'N', 3, 0}}));
  tables.push_back(MakeTable(tfDBase7, 0x26, "seven.dbf",
                             {{"TITLE", 'C', 30, 0},
                              {"ID", 'I', 0, 0},
                              {"STAMP", '@', 0, 0},
                              {"PRICE", 'O', 0, 0},
                              {"SEQ", '+', 0, 0},
                              {"DONE", 'L', 0, 0},
                              {"DAY", 'D', 0, 0},
                              {"MEMO", 'M', 0, 0}}));
  tables.push_back(MakeTable(tfFoxPro, 0x03, "fox.dbf",
                             {{"CODE", 'C', 10, 0},
                              {"WHEN", 'T', 0, 0},
                              {"CASH", 'Y', 0, 0},
                              {"KOUNT", 'I', 0, 0},
                              {"RATIO", 'B', 8, 0},
                              {"PART", 'N', 6, 1}}));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::unique_ptr<Table>& table : Tables()) {
    TDbfParser key(&table->file);
    Round(key, table->records, text, [](TDbfParser& p) { p.SetCollationLocale(LocaleBinary); });

    TDbfParser filter(&table->file);
    filter.SetUseRawStrings(false);
    filter.SetAllowPartialMatch(true);
    filter.SetIgnoreCase(false);
    Round(filter, table->records, text, [](TDbfParser& p) { p.SetIgnoreCase(true); });
  }
  // No table: only constants, the user's locale for texts.
  static const Records kNoRecords = {{' '}};
  TDbfParser loose(nullptr);
  Round(loose, kNoRecords, text, [](TDbfParser& p) { p.SetIgnoreCase(false); });
  return 0;
}
