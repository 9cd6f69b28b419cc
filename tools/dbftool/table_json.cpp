#include "tools/dbftool/table_json.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "dbf/common.h"
#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/field_def.h"
#include "dbf/memo_file.h"
#include "dbf/messages.h"
#include "platform/codepage.h"

namespace {

using Json = nlohmann::json;

[[noreturn]] void Fail(const TDbfFieldDef& def, const std::string& what) {
  throw std::runtime_error("field " + def.FieldName() + ": " + what);
}

bool IsMemoType(TFieldType type) {
  return type == ftMemo || type == ftBlob || type == ftDBaseOle;
}

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS" into a TDateTime; false when the
// text is not of that form or names no existing date or time.
bool ParseIsoDate(const std::string& text, bool with_time, TDateTime* result) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  char tail;
  if (with_time && text.size() > 10) {
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6 ||
        text.size() != 19) {
      return false;
    }
  } else if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &tail) != 3 ||
             text.size() != 10) {
    return false;
  }
  if (h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) return false;
  TDateTime date;
  if (!EncodeDate(y, mo, d, &date)) return false;
  *result = date + (date >= 0 ? 1 : -1) * EncodeTime(h, mi, s, 0);
  return true;
}

}  // namespace

std::string FormatIsoDate(double date) {
  int y, m, d;
  DecodeDate(date, &y, &m, &d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string FormatIsoDateTime(double date_time) {
  int h, mi, s, ms;
  DecodeTime(date_time, &h, &mi, &s, &ms);
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", h, mi, s);
  return FormatIsoDate(date_time) + buf;
}

RecordJson::RecordJson(TDbfFile& table) : table_(table) {}

nlohmann::ordered_json RecordJson::ToJson(int32_t rec_no, const uint8_t* record) {
  nlohmann::ordered_json out;
  out["_recno"] = rec_no;
  out["_deleted"] = record[0] == '*';
  const int code_page = table_.UseCodePage();
  const TDbfFieldDefs& defs = table_.FieldDefs();
  std::vector<char> text;
  for (int i = 0; i < defs.Count(); ++i) {
    const TDbfFieldDef& def = defs[i];
    if (def.IsSystemField()) continue;
    auto& value = out[def.FieldName()];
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
        text.assign(static_cast<size_t>(def.Size()) + 1, 0);
        table_.GetFieldData(i, ftString, text.data(), record);
        value = platform::CodePageToUtf8(code_page, text.data());
        break;
      }
      case ftMemo:
      case ftBlob:
      case ftDBaseOle: {
        int32_t block = 0;
        std::string bytes;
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
  std::vector<MemoValue> memos;

  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    if (key == "_recno") continue;  // dump output appends as it stands
    if (key == "_deleted") {
      if (!v.is_boolean()) throw std::runtime_error("_deleted: expected true or false");
      record[0] = v.get<bool>() ? '*' : ' ';
      continue;
    }
    const TDbfFieldDef* def = table_.FindFieldDef(key);
    if (def == nullptr || def->IsSystemField()) {
      throw std::runtime_error("no field named " + key);
    }
    const int column = def->Index();
    const TFieldType type = def->FieldType();
    if (v.is_null()) {
      if (!IsMemoType(type)) table_.SetFieldData(column, type, nullptr, record);
      continue;
    }
    switch (type) {
      case ftString:
      case ftFixedChar:
      case ftWideString: {
        if (!v.is_string()) Fail(*def, "expected a string");
        bool exact = true;
        std::string bytes = platform::Utf8ToCodePage(code_page, v.get<std::string>(), &exact);
        if (!exact) Fail(*def, "text has characters that code page " + std::to_string(code_page) + " lacks");
        if (bytes.find('\0') != std::string::npos) Fail(*def, "text contains a zero byte");
        if (bytes.size() > static_cast<size_t>(def->Size())) {
          Fail(*def, "text is " + std::to_string(bytes.size()) + " bytes, the field holds " +
                         std::to_string(def->Size()));
        }
        table_.SetFieldData(column, ftString, bytes.c_str(), record);
        break;
      }
      case ftMemo:
      case ftBlob:
      case ftDBaseOle: {
        if (!v.is_string()) Fail(*def, "expected a string");
        if (table_.MemoFile() == nullptr) Fail(*def, "the table has no memo file");
        bool exact = true;
        std::string bytes = platform::Utf8ToCodePage(code_page, v.get<std::string>(), &exact);
        if (!exact) Fail(*def, "text has characters that code page " + std::to_string(code_page) + " lacks");
        memos.push_back({column, std::move(bytes)});
        break;
      }
      case ftSmallint:
      case ftInteger:
      case ftLargeint:
      case ftAutoInc: {
        if (!v.is_number_integer()) Fail(*def, "expected a whole number");
        int64_t n = v.get<int64_t>();
        if (type == ftLargeint) {
          table_.SetFieldData(column, ftLargeint, &n, record);
        } else {
          if (n < INT32_MIN || n > INT32_MAX) Fail(*def, "number out of range");
          int32_t n32 = static_cast<int32_t>(n);
          table_.SetFieldData(column, type == ftAutoInc ? ftAutoInc : ftInteger, &n32, record);
        }
        break;
      }
      case ftFloat:
      case ftCurrency:
      case ftBCD: {
        if (!v.is_number()) Fail(*def, "expected a number");
        double d = v.get<double>();
        table_.SetFieldData(column, type == ftBCD ? ftCurrency : ftFloat, &d, record);
        break;
      }
      case ftDate:
      case ftDateTime: {
        TDateTime d;
        if (!v.is_string() || !ParseIsoDate(v.get<std::string>(), type == ftDateTime, &d)) {
          Fail(*def, type == ftDate ? "expected a date \"YYYY-MM-DD\""
                                    : "expected a date-time \"YYYY-MM-DDTHH:MM:SS\"");
        }
        table_.SetFieldData(column, type, &d, record);
        break;
      }
      case ftBoolean: {
        if (!v.is_boolean()) Fail(*def, "expected true or false");
        int16_t b = v.get<bool>() ? 1 : 0;
        table_.SetFieldData(column, ftBoolean, &b, record);
        break;
      }
      default:
        Fail(*def, "this field type cannot be set from JSON");
    }
  }

  // Every value is good: now the memos go to the memo file. A memo that
  // could not be stored stops the record: it must not point at blocks that
  // are not on the disk.
  for (const MemoValue& memo : memos) {
    memo_.data().assign(memo.bytes.begin(), memo.bytes.end());
    memo_.Seek(0);
    int32_t block = 0;
    TMemoFile* memo_file = table_.MemoFile();
    memo_file->WriteMemo(block, 0, memo_);
    if (memo_file->WriteError()) {
      memo_file->ResetError();
      throw EDbfWriteError(MsgWriteError);
    }
    table_.SetFieldData(memo.column, ftInteger, &block, record);
  }
}
