/*
 * Converts dBase records to and from JSON objects. RecordJson converts each field's name to UTF-8
 * once, when it is built. ToJson reads each non-system field with the table's GetFieldData and
 * turns it into a JSON value by field type. FromJson checks each key and value, writes it with
 * SetFieldData, and reads numbers back to catch values the field cannot hold. Memo texts are
 * queued during that pass and written to the memo file only after every field has passed. The
 * shared memo_ stream carries both memo reads and memo writes.
 */
#include "tools/dbftool/table_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "dbf/common.h"
#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/field_def.h"
#include "dbf/memo_file.h"
#include "dbf/messages.h"
#include "dbf/table_format.h"
#include "platform/codepage.h"

namespace {

using Json = nlohmann::json;

// `name` is the field's name in UTF-8.
[[noreturn]] void Fail(const std::string& name, const std::string& what) {
  // Every check in FromJson fails through here, so each message starts with the field's UTF-8
  // name, e.g. "field QTY: expected a whole number".
  throw std::runtime_error("field " + name + ": " + what);
}

// For these types the record holds a memo block number, not the value itself.
bool IsMemoType(TFieldType type) {
  return type == ftMemo || type == ftBlob || type == ftDBaseOle;
}

// The field's type as dBase writes it: "N(5)", "N(8,2)", "F(10,3)", "I".
std::string FieldShape(const TDbfFieldDef& def) {
  const uint8_t letter = def.NativeFieldType();
  if (letter == 'N' || letter == 'F') {
    std::string shape = std::string(1, static_cast<char>(letter)) + "(" + std::to_string(def.Size());
    if (def.Precision() > 0) shape += "," + std::to_string(def.Precision());
    return shape + ")";
  }
  // 'I' and '+' fields are named with their width, e.g. "+ (32-bit)", so the message explains an
  // out-of-range refusal.
  if (letter == 'I' || letter == '+') return std::string(1, static_cast<char>(letter)) + " (32-bit)";
  if (letter == 'Y') return "Y (currency)";
  return std::string(1, static_cast<char>(letter));
}

[[noreturn]] void FailDoesNotFit(const std::string& name, const TDbfFieldDef& def,
                                 const Json& value) {
  // The value is shown as JSON text, giving e.g. "field QTY: 123456 does not fit N(5)".
  Fail(name, value.dump() + " does not fit " + FieldShape(def));
}

// N and F fields keep their digits as text, so the width in characters limits what they hold.
bool IsTextNumber(const TDbfFieldDef& def) {
  return def.NativeFieldType() == 'N' || def.NativeFieldType() == 'F';
}

// `value` (a JSON number) in fixed notation with `decimals` decimals, as a
// text number field shows it: rounded to the nearest (ties to even, of the
// binary value: 1.005 is just below and gives "1.00"); no sign on zero.
std::string FixedText(const Json& value, int decimals) {
  // Whole numbers are printed from their JSON text, not through a double, so no digit is lost: 42
  // with 2 decimals gives "42.00".
  if (value.is_number_integer()) {
    std::string text = value.dump();
    if (decimals > 0) text += "." + std::string(static_cast<size_t>(decimals), '0');
    return text;
  }
  // Large enough for the widest double in fixed notation (over 300 integer digits) plus at most 64
  // decimals and a sign.
  char buf[400];
  const double d = value.get<double>();
  const auto result = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed,
                                    std::min(decimals, 64));
  // If to_chars fails, the text is empty.
  std::string text(buf, result.ec == std::errc() ? result.ptr : buf);
  // A negative value that rounds to zero loses its sign: -0.001 with 2 decimals gives "-0.00",
  // then "0.00".
  if (text.size() > 1 && text[0] == '-' && text.find_first_of("123456789") == std::string::npos) {
    text.erase(0, 1);
  }
  return text;
}

// A JSON number as a double; false when it is an integer that the double
// does not hold exactly (beyond 2^53 most do not).
bool ExactDouble(const Json& value, double* out) {
  const double d = value.get<double>();
  *out = d;
  if (value.is_number_unsigned()) {
    // The bound is checked before the cast, because casting a double at or above 2^64 to uint64_t
    // is undefined. 2^53+1 reads as 2^53, casts back unequal, and gives false.
    return d < 18446744073709551616.0 && static_cast<uint64_t>(d) == value.get<uint64_t>();
  }
  if (value.is_number_integer()) {
    // Same round trip for signed integers, within [-2^63, 2^63).
    return d < 9223372036854775808.0 && d >= -9223372036854775808.0 &&
           static_cast<int64_t>(d) == value.get<int64_t>();
  }
  // A floating JSON number already is a double.
  return true;
}

// The number a text shows; the C locale's reading, whatever the process's.
double ParseNumber(const std::string& text) {
  double d = 0;
  // from_chars ignores the locale. On text it cannot read, d stays 0.
  std::from_chars(text.data(), text.data() + text.size(), d);
  return d;
}

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS" into a TDateTime; false when the
// text is not of that form or names no existing date or time.
bool ParseIsoDate(const std::string& text, bool with_time, TDateTime* result) {
  // The time parts default to 0 for the date-only form.
  int y, mo, d, h = 0, mi = 0, s = 0;
  char tail;
  // A date-time field also accepts a bare 10-character date, which reads as midnight.
  if (with_time && text.size() > 10) {
    // A trailing %c converts only if something follows the last number, which makes the count 7
    // and rejects the text; the text must also be exactly 19 characters.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6 ||
        text.size() != 19) {
      return false;
    }
  } else if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &tail) != 3 ||
             text.size() != 10) {
    return false;
  }
  // EncodeDate checks the date. The time parts are checked here.
  if (h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) return false;
  TDateTime date;
  if (!EncodeDate(y, mo, d, &date)) return false;
  *result = date + (date >= 0 ? 1 : -1) * EncodeTime(h, mi, s, 0);
  return true;
}

}  // namespace

std::string FormatIsoDate(double date) {
  int y, m, d;
  // %04d pads years below 1000 to four digits.
  DecodeDate(date, &y, &m, &d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string FormatIsoDateTime(double date_time) {
  int h, mi, s, ms;
  // Milliseconds are decoded but not printed.
  DecodeTime(date_time, &h, &mi, &s, &ms);
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", h, mi, s);
  return FormatIsoDate(date_time) + buf;
}

RecordJson::RecordJson(TDbfFile& table) : table_(table) {
  // Field names are bytes in the table's code page, as its texts are.
  const TDbfFieldDefs& defs = table_.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    // names_ has one entry per column, system fields included, so both directions can index it by
    // field index.
    names_.push_back(platform::CodePageToUtf8(table_.UseCodePage(), defs[i].FieldName()));
  }
}

nlohmann::ordered_json RecordJson::ToJson(int32_t rec_no, const uint8_t* record) {
  nlohmann::ordered_json out;
  // ordered_json keeps insertion order: _recno and _deleted first, then the fields in column
  // order.
  out["_recno"] = rec_no;
  // The record's first byte is its deletion flag.
  out["_deleted"] = record[0] == table_format::kDeletedRecord;
  const int code_page = table_.UseCodePage();
  const TDbfFieldDefs& defs = table_.FieldDefs();
  std::vector<char> text;
  for (int i = 0; i < defs.Count(); ++i) {
    const TDbfFieldDef& def = defs[i];
    if (def.IsSystemField()) continue;
    auto& value = out[names_[static_cast<size_t>(i)]];
    const TFieldType type = def.FieldType();
    // A set null bit means NULL whatever the field's bytes hold.
    if (def.NullPosition() >= 0 && table_.NullFlagsFieldDef() != nullptr &&
        !table_.GetFieldData(i, type, nullptr, record)) {
      value = nullptr;
      continue;
    }
    switch (type) {
      case ftString:
      case ftFixedChar:
      case ftWideString: {
        // Size plus one zeroed byte, so the text handed to CodePageToUtf8 stays terminated at the
        // field's end.
        text.assign(static_cast<size_t>(def.Size()) + 1, 0);
        // Wide string fields are read as ftString too, and converted from the code page like the
        // others.
        table_.GetFieldData(i, ftString, text.data(), record);
        value = platform::CodePageToUtf8(code_page, text.data());
        break;
      }
      case ftMemo:
      case ftBlob:
      case ftDBaseOle: {
        int32_t block = 0;
        std::string bytes;
        // A block of 0, an unreadable block number or a missing memo file gives "" rather than
        // null.
        if (table_.GetFieldData(i, ftInteger, &block, record) && block > 0 &&
            table_.MemoFile() != nullptr) {
          table_.MemoFile()->ReadMemo(block, memo_);
          bytes.assign(reinterpret_cast<const char*>(memo_.data().data()), memo_.data().size());
        }
        value = platform::CodePageToUtf8(code_page, bytes);
        break;
      }
      case ftSmallint:
      case ftInteger:
      case ftLargeint:
      case ftAutoInc: {
        int64_t n = 0;
        bool has = false;
        if (type == ftLargeint) {
          has = table_.GetFieldData(i, ftLargeint, &n, record);
        } else {
          int32_t n32 = 0;
          // Small integers are read as 32-bit integers; autoincrement fields keep their own type.
          has = table_.GetFieldData(i, type == ftAutoInc ? ftAutoInc : ftInteger, &n32, record);
          n = n32;
        }
        if (has) {
          value = n;
        } else {
          value = nullptr;
        }
        break;
      }
      case ftFloat:
      case ftCurrency:
      case ftBCD: {
        double d = 0;
        // BCD is read as currency. NaN and infinities become null, as JSON has no such numbers.
        if (table_.GetFieldData(i, type == ftBCD ? ftCurrency : ftFloat, &d, record) &&
            std::isfinite(d)) {
          value = d;
        } else {
          value = nullptr;
        }
        break;
      }
      case ftDate:
      case ftDateTime: {
        double d = 0;
        if (table_.GetFieldData(i, type, &d, record)) {
          value = type == ftDate ? FormatIsoDate(d) : FormatIsoDateTime(d);
        } else {
          value = nullptr;
        }
        break;
      }
      case ftBoolean: {
        int16_t b = 0;
        if (table_.GetFieldData(i, ftBoolean, &b, record)) {
          // Any non-zero value reads as true.
          value = b != 0;
        } else {
          value = nullptr;
        }
        break;
      }
      default: {
        // Raw bytes: as hexadecimal text.
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        // Types with no JSON mapping are shown as their raw bytes: 0x0A 0xFF gives "0aff".
        const uint8_t* p = record + def.Offset();
        for (int k = 0; k < def.Size(); ++k) {
          hex += kDigits[p[k] >> 4];
          hex += kDigits[p[k] & 15];
        }
        value = hex;
        break;
      }
    }
  }
  return out;
}

void RecordJson::FromJson(const Json& object, uint8_t* record) {
  if (!object.is_object()) throw std::runtime_error("a record must be a JSON object");
  const int code_page = table_.UseCodePage();
  struct MemoValue {
    int column;
    std::string bytes;
  };
  // Memo writes wait here until every field has been checked.
  std::vector<MemoValue> memos;

  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    if (key == "_recno") continue;  // dump output appends as it stands
    if (key == "_deleted") {
      if (!v.is_boolean()) throw std::runtime_error("_deleted: expected true or false");
      record[0] = v.get<bool>() ? table_format::kDeletedRecord : table_format::kLiveRecord;
      continue;
    }
    bool name_exact = true;
    // A key with characters the code page lacks cannot name a field and is reported as unknown.
    const std::string stored_name = platform::Utf8ToCodePage(code_page, key, &name_exact);
    const TDbfFieldDef* def = name_exact ? table_.FindFieldDef(stored_name) : nullptr;
    if (def == nullptr || def->IsSystemField()) {
      throw std::runtime_error("no field named " + key);
    }
    const int column = def->Index();
    const std::string& name = names_[static_cast<size_t>(column)];
    const TFieldType type = def->FieldType();
    if (v.is_null()) {
      // null clears a non-memo field. A null memo is left as the record already holds it.
      if (!IsMemoType(type)) table_.SetFieldData(column, type, nullptr, record);
      continue;
    }
    switch (type) {
      case ftString:
      case ftFixedChar:
      case ftWideString: {
        if (!v.is_string()) Fail(name, "expected a string");
        bool exact = true;
        std::string bytes = platform::Utf8ToCodePage(code_page, v.get<std::string>(), &exact);
        if (!exact) Fail(name, "text has characters that code page " + std::to_string(code_page) + " lacks");
        // The value is passed on as a C string, which would end at a zero byte.
        if (bytes.find('\0') != std::string::npos) Fail(name, "text contains a zero byte");
        // The length is measured after conversion to the code page, not in UTF-8 bytes.
        if (bytes.size() > static_cast<size_t>(def->Size())) {
          Fail(name, "text is " + std::to_string(bytes.size()) + " bytes, the field holds " +
                         std::to_string(def->Size()));
        }
        table_.SetFieldData(column, ftString, bytes.c_str(), record);
        break;
      }
      case ftMemo:
      case ftBlob:
      case ftDBaseOle: {
        if (!v.is_string()) Fail(name, "expected a string");
        // Checked here, before anything is queued, so no memo is written for a table that cannot
        // hold one.
        if (table_.MemoFile() == nullptr) Fail(name, "the table has no memo file");
        bool exact = true;
        std::string bytes = platform::Utf8ToCodePage(code_page, v.get<std::string>(), &exact);
        if (!exact) Fail(name, "text has characters that code page " + std::to_string(code_page) + " lacks");
        memos.push_back({column, std::move(bytes)});
        break;
      }
      case ftSmallint:
      case ftInteger:
      case ftLargeint:
      case ftAutoInc: {
        // A number the field cannot hold is refused: the engine would cut
        // its text to the field's width (123456 into N(5) reads 23456).
        if (!v.is_number_integer()) Fail(name, "expected a whole number");
        // Refused before get<int64_t> would wrap it to a negative number.
        if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
          FailDoesNotFit(name, *def, v);
        }
        const int64_t n = v.get<int64_t>();
        // The text width counts the decimals and any sign: 123456 into N(8,2) is "123456.00", 9
        // characters, so it is refused.
        if (IsTextNumber(*def) && FixedText(v, def->Precision()).size() > static_cast<size_t>(def->Size())) {
          FailDoesNotFit(name, *def, v);
        }
        int64_t stored = 0;
        if (type == ftLargeint) {
          table_.SetFieldData(column, ftLargeint, &n, record);
          // The value is read back so that a value the field's encoding changed fails the check
          // below.
          table_.GetFieldData(column, ftLargeint, &stored, record);
        } else {
          // The range is checked before narrowing to 32 bits.
          if (n < INT32_MIN || n > INT32_MAX) FailDoesNotFit(name, *def, v);
          const TFieldType as = type == ftAutoInc ? ftAutoInc : ftInteger;
          int32_t n32 = static_cast<int32_t>(n);
          table_.SetFieldData(column, as, &n32, record);
          // Cleared so the comparison sees only what the read returns.
          n32 = 0;
          table_.GetFieldData(column, as, &n32, record);
          stored = n32;
        }
        if (stored != n) FailDoesNotFit(name, *def, v);
        break;
      }
      case ftFloat:
      case ftCurrency:
      case ftBCD: {
        // Decimals beyond the field's are rounded (FixedText); a number
        // whose integer digits do not fit, or whose digits the field's text
        // cannot keep, is refused.
        if (!v.is_number()) Fail(name, "expected a number");
        double d = 0;
        if (!ExactDouble(v, &d)) FailDoesNotFit(name, *def, v);
        // Currency holds the value times 10000, and this keeps that product below 2^63: 1e15 gives
        // 1e19 and is refused.
        if (def->NativeFieldType() == 'Y' && std::fabs(d) * 10000 >= 9223372036854775807.0) {
          FailDoesNotFit(name, *def, v);
        }
        const TFieldType as = type == ftBCD ? ftCurrency : ftFloat;
        table_.SetFieldData(column, as, &d, record);
        // The stored value must equal what the rounded text reads as: 1.005 into N(8,2) is "1.00"
        // and must read back as 1.0.
        if (IsTextNumber(*def)) {
          const std::string text = FixedText(v, def->Precision());
          double stored = 0;
          table_.GetFieldData(column, as, &stored, record);
          if (text.size() > static_cast<size_t>(def->Size()) ||
              stored != ParseNumber(text)) {
            FailDoesNotFit(name, *def, v);
          }
        }
        break;
      }
      case ftDate:
      case ftDateTime: {
        TDateTime d;
        if (!v.is_string() || !ParseIsoDate(v.get<std::string>(), type == ftDateTime, &d)) {
          Fail(name, type == ftDate ? "expected a date \"YYYY-MM-DD\""
                                    : "expected a date-time \"YYYY-MM-DDTHH:MM:SS\"");
        }
        table_.SetFieldData(column, type, &d, record);
        break;
      }
      case ftBoolean: {
        if (!v.is_boolean()) Fail(name, "expected true or false");
        // Stored as a 16-bit 1 or 0.
        int16_t b = v.get<bool>() ? 1 : 0;
        table_.SetFieldData(column, ftBoolean, &b, record);
        break;
      }
      default:
        // Types with no JSON mapping are refused; hex from ToJson is not read back.
        Fail(name, "this field type cannot be set from JSON");
    }
  }

  // Every value is good: now the memos go to the memo file. A memo that
  // could not be stored stops the record: it must not point at blocks that
  // are not on the disk.
  for (const MemoValue& memo : memos) {
    // memo_ is refilled and rewound so WriteMemo reads the whole new text from the start.
    memo_.data().assign(memo.bytes.begin(), memo.bytes.end());
    memo_.Seek(0);
    int32_t block = 0;
    TMemoFile* memo_file = table_.MemoFile();
    // Whatever `block` holds after the call is stored as the field's block number.
    memo_file->WriteMemo(block, 0, memo_);
    if (memo_file->WriteError()) {
      // The error flag is cleared before throwing, so a later write does not start with it set.
      memo_file->ResetError();
      throw EDbfWriteError(MsgWriteError);
    }
    // The field gets its block number only after the memo has been written.
    table_.SetFieldData(memo.column, ftInteger, &block, record);
  }
}
