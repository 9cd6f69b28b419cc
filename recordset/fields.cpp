// Field objects. Every typed accessor goes through the native form of the
// field's type (see fields.h) and TField::GetData / SetData, which hand it
// to the data set; text formats are the user's (decimal separator) for
// numbers and ISO-like for dates.
#include "recordset/fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/exception.h"
#include "platform/format.h"
#include "platform/locale_format.h"
#include "recordset/dataset.h"
#include "recordset/names.h"
#include "recordset/date_time.h"
#include "recordset/field_defs.h"
#include "recordset/messages.h"
#include "vocabulary/database_error.h"

namespace {

// Reads the native value; the zero value for NULL.
template <typename T>
bool ReadValue(const TField& field, T* value) {
  *value = T{};
  // GetData may already have written into the buffer before reporting NULL, so the value is reset
  // again; callers then always see the zero value for NULL.
  if (!field.GetData(value)) {
    *value = T{};
    // False lets the AsString readers tell NULL (empty text) apart from a stored zero ("0").
    return false;
  }
  return true;
}

// The shortest text (at most 15 significant digits) that reads back as
// `value`, with the user's decimal separator.
std::string FloatText(double value) {
  // NaN never compares equal to itself, so the round-trip loop below would never stop early for
  // it; NaN and the infinities get fixed upper-case texts instead.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char text[64];
  std::to_chars_result r{};
  // Tries 1 to 15 significant digits and keeps the first text that reads back as exactly `value`.
  // For example, 0.1 stops at precision 1 with "0.1". For 1.0/3, no precision up to 15 reads back
  // exactly, so the 15-digit text from the last pass is kept.
  for (int precision = 1; precision <= 15; ++precision) {
    r = std::to_chars(text, text + sizeof(text), value, std::chars_format::general, precision);
    double back = 0;
    std::from_chars(text, r.ptr, back);
    if (back == value) break;
  }
  // Only the digits written by to_chars are kept. The '.' becomes the user's separator and the
  // exponent letter is upper-cased, so 1e20 (precision 1) gives "1E+20".
  std::string s(text, r.ptr);
  for (char& c : s) {
    if (c == '.') c = platform::DecimalSeparator();
    if (c == 'e') c = 'E';
  }
  return s;
}

// Trims only space characters, not tabs or other whitespace. "  12 " gives "12"; an all-space or
// empty text gives "".
std::string TrimBlanks(const std::string& s) {
  size_t begin = s.find_first_not_of(' ');
  if (begin == std::string::npos) return std::string();
  return s.substr(begin, s.find_last_not_of(' ') + 1 - begin);
}

// Throws kMsgFieldRange with the refused value and both limits formatted by FloatText, so a
// decimal limit shows the user's separator.
[[noreturn]] void RangeError(double value, const TField& field, double min, double max) {
  throw EDatabaseError(kMsgFieldRange,
                       FloatText(value), field.FieldName(), FloatText(min), FloatText(max));
}

// Field classes for the types that share a class with another type.
class TypedIntegerField : public TIntegerField {
 public:
  // These classes exist only to reach the protected constructors that take a type.
  // CreateFieldForType can then make ftWord, ftTime and the blob kinds report their own DataType.
  explicit TypedIntegerField(TFieldType type) : TIntegerField(type) {}
};
class TypedDateTimeField : public TDateTimeField {
 public:
  explicit TypedDateTimeField(TFieldType type) : TDateTimeField(type) {}
};
class TypedBlobField : public TBlobField {
 public:
  explicit TypedBlobField(TFieldType type) : TBlobField(type) {}
};

}  // namespace

// The table is indexed by the numeric value of TFieldType, so its order must follow the enum's.
// Any value past the table's end gives "Unknown".
std::string FieldTypeName(TFieldType type) {
  static const char* const kNames[] = {
      "Unknown",     "String", "Smallint",  "Integer",    "Word",     "Boolean",    "Float",
      "Currency",    "BCD",    "Date",      "Time",       "DateTime", "Bytes",      "VarBytes",
      "AutoInc",     "Blob",   "Memo",      "Graphic",    "FmtMemo",  "ParadoxOle", "DBaseOle",
      "TypedBinary", "Cursor", "FixedChar", "WideString", "Largeint",
  };
  const auto index = static_cast<size_t>(type);
  return index < std::size(kNames) ? kNames[index] : "Unknown";
}

// ---- TField ---------------------------------------------------------------

TField::TField(TFieldType data_type, int32_t size, bool is_blob)
    : data_type_(data_type), size_(size), is_blob_(is_blob) {}

TField::~TField() = default;

// The duplicate check runs only for a bound field whose name really changes. FindField may return
// this very field, which is not a duplicate. An unbound field takes any name.
void TField::SetFieldName(std::string name) {
  if (data_set_ != nullptr && !SameFieldName(name, field_name_)) {
    TField* other = data_set_->FindField(name);
    if (other != nullptr && other != this) {
      throw EDatabaseError(kMsgDuplicateFieldName, name);
    }
  }
  field_name_ = std::move(name);
}

// Size sets the layout of the native form, so it may change only while the data set is closed (or
// the field is unbound).
void TField::SetSize(int32_t size) {
  if (data_set_ != nullptr && data_set_->Active()) {
    throw EDatabaseError(kMsgDataSetOpen);
  }
  size_ = size;
}

// Changing the kind also resets the column: 0 (unbound until Bind) for a data field, -1 for
// calculated and lookup kinds.
void TField::SetFieldKind(TFieldKind kind) {
  if (data_set_ != nullptr && data_set_->Active()) {
    throw EDatabaseError(kMsgDataSetOpen);
  }
  field_kind_ = kind;
  field_no_ = kind == fkData ? 0 : -1;
}

// An unbound field has no position and gives -1.
int TField::Index() const { return data_set_ ? data_set_->Fields().IndexOf(this) : -1; }

const std::string& TField::DisplayLabel() const {
  return display_label_.empty() ? field_name_ : display_label_;
}

// The defaults are the widths of the texts AsString gives: 5 for "False", 10 for "YYYY-MM-DD", 19
// for "YYYY-MM-DD HH:MM:SS", and 6 for "-32768".
int TField::DisplayWidth() const {
  if (display_width_ > 0) return display_width_;
  switch (data_type_) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
    case ftVarBytes:
      return size_;
    case ftBoolean:
      return 5;
    case ftDate:
      return 10;
    case ftDateTime:
      return 19;
    case ftSmallint:
      return 6;
    case ftLargeint:
      return 15;
    default:
      return 10;
  }
}

// field_no_ > 0 rules out calculated and lookup fields (-1) and unbound data fields (0).
bool TField::CanModify() const {
  return !read_only_ && data_set_ != nullptr && data_set_->CanModify() && field_no_ > 0;
}

// A field with no data set, or whose data set is closed, counts as NULL.
bool TField::IsNull() const {
  if (data_set_ == nullptr || !data_set_->Active()) return true;
  // A blob written in this edit is not in the record yet: ask its stream.
  if (is_blob_ && data_set_->Editing())
    return static_cast<const TBlobField*>(this)->BlobSize() == 0;
  // A null buffer asks the data set only whether a value is present.
  return !GetData(nullptr);
}

// A blob field has no native form to write as NULL. It is emptied through a write stream that is
// opened and dropped at once. This path does not run OnValidate or CheckFieldWritable.
void TField::Clear() {
  if (is_blob_) {
    if (data_set_ == nullptr) throw EDatabaseError(kMsgFieldHasNoDataSet, field_name_);
    data_set_->CreateBlobStream(*this, bmWrite);  // an empty write empties the blob
    return;
  }
  // Writing NULL goes through WriteNative like any value, so the writability check and OnValidate
  // also run for it.
  SetData(nullptr);
}

// Each base accessor raises the type error. A subclass overrides only the accessors its type
// supports; for example, AsInteger on a TBooleanField raises "Cannot access field '...' as type
// Integer".
std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
// By default the 64-bit accessors go through the 32-bit ones, so any field with AsInteger also has
// AsLargeInt.
int64_t TField::AsLargeInt() const { return AsInteger(); }
// Values outside int32_t are refused before SetAsInteger is called; 3,000,000,000 raises the range
// error with limits -2147483648 and 2147483647.
void TField::SetAsLargeInt(int64_t value) {
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    RangeError(static_cast<double>(value), *this, std::numeric_limits<int32_t>::min(),
               std::numeric_limits<int32_t>::max());
  }
  SetAsInteger(static_cast<int32_t>(value));
}
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
double TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(double) { AccessError("DateTime"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }

// An unbound field reads as NULL.
bool TField::GetData(void* buffer) const {
  if (data_set_ == nullptr) return false;
  return data_set_->GetFieldData(*this, buffer);
}

void TField::SetData(const void* buffer) { WriteNative(buffer); }

// The order matters: a field with no data set raises first, then the data set checks writability,
// then OnValidate runs. A throw from any of these leaves the record unchanged.
void TField::WriteNative(const void* buffer) {
  if (data_set_ == nullptr) throw EDatabaseError(kMsgFieldHasNoDataSet, field_name_);
  data_set_->CheckFieldWritable(*this);
  if (OnValidate) OnValidate(*this);
  data_set_->SetFieldData(*this, buffer);
}

// A data field takes its definition's 1-based column, or 0 when `def` is null. Other kinds always
// get -1, whatever `def` is.
void TField::Bind(TDataSet* data_set, const TFieldDef* def) {
  data_set_ = data_set;
  if (field_kind_ != fkData) {
    field_no_ = -1;
  } else {
    field_no_ = def != nullptr ? def->FieldNo() : 0;
  }
}

// Run by the data set after it has stored a new value, not by SetData itself.
void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::AccessError(const char* type_name) const {
  throw EDatabaseError(kMsgFieldAccess, field_name_, type_name);
}

// ---- TStringField ---------------------------------------------------------

TStringField::TStringField(int32_t size) : TField(ftString, size, false) { SetTransliterate(true); }

// The buffer has Size()+1 zero bytes. NULL gives "". raw[size] is set to zero again, so the text
// stays terminated even when the data set fills every byte.
std::string TStringField::AsString() const {
  const size_t size = static_cast<size_t>(std::max(Size(), 0));
  std::vector<char> raw(size + 1, '\0');
  if (!GetData(raw.data())) return std::string();
  raw[size] = '\0';
  if (Transliterate() && DataSet() != nullptr) {
    // The code pages are single-byte: the result is never longer.
    std::vector<char> converted(size + 1, '\0');
    // false asks ConvertText for the direction opposite to SetAsString's. The returned length is
    // clamped to 0..Size() before the text is built.
    const int length = DataSet()->ConvertText(raw.data(), converted.data(), false);
    return std::string(converted.data(), std::min(static_cast<size_t>(std::max(length, 0)), size));
  }
  // strnlen stops at the first zero byte: with Size 5 and stored bytes "AB\0\0\0", the result is
  // "AB".
  return std::string(raw.data(), strnlen(raw.data(), size));
}

// Text longer than Size() is cut: with Size 3, "ABCDE" stores "ABC". The unused bytes stay zero,
// so the native form is always terminated.
void TStringField::SetAsString(const std::string& value) {
  const size_t size = static_cast<size_t>(std::max(Size(), 0));
  std::vector<char> raw(size + 1, '\0');
  if (Transliterate() && DataSet() != nullptr) {
    std::vector<char> converted(value.size() + 1, '\0');
    // The converted text is copied up to the smallest of the converted length, Size() and the
    // input length.
    const int length = DataSet()->ConvertText(value.c_str(), converted.data(), true);
    std::memcpy(raw.data(), converted.data(),
                std::min({static_cast<size_t>(std::max(length, 0)), size, value.size()}));
  } else {
    std::memcpy(raw.data(), value.data(), std::min(value.size(), size));
  }
  SetData(raw.data());
}

// Blank or empty text reads as 0 instead of reaching StrToInt; other text goes to StrToInt
// untrimmed.
int32_t TStringField::AsInteger() const {
  const std::string s = AsString();
  return TrimBlanks(s).empty() ? 0 : platform::StrToInt(s);
}
void TStringField::SetAsInteger(int32_t value) { SetAsString(std::to_string(value)); }

double TStringField::AsFloat() const {
  const std::string s = AsString();
  return TrimBlanks(s).empty() ? 0.0 : platform::StrToFloat(s);
}
void TStringField::SetAsFloat(double value) { SetAsString(FloatText(value)); }

// Only the first non-space character decides: "yes" and "True" give true; "no", "1" and "" give
// false.
bool TStringField::AsBoolean() const {
  const std::string s = TrimBlanks(AsString());
  if (s.empty()) return false;
  const char c = s[0];
  return c == 'T' || c == 't' || c == 'Y' || c == 'y';
}
// Writes "T" or "F", which AsBoolean reads back as the same value.
void TStringField::SetAsBoolean(bool value) { SetAsString(value ? "T" : "F"); }

// ---- Integers ---------------------------------------------------------------

TSmallintField::TSmallintField() : TNumericField(ftSmallint, 0, false) {}

std::string TSmallintField::AsString() const {
  int16_t v;
  return ReadValue(*this, &v) ? std::to_string(v) : std::string();
}
// Blank text stores NULL. Other text goes through StrToInt and then SetAsInteger, so the int16_t
// range check applies.
void TSmallintField::SetAsString(const std::string& value) {
  if (TrimBlanks(value).empty()) {
    Clear();
  } else {
    SetAsInteger(platform::StrToInt(value));
  }
}
int32_t TSmallintField::AsInteger() const {
  int16_t v;
  ReadValue(*this, &v);
  return v;
}
// Only -32768..32767 fits the native int16_t. For example, 40000 raises the range error naming
// "40000" and both limits.
void TSmallintField::SetAsInteger(int32_t value) {
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max()) {
    RangeError(value, *this, std::numeric_limits<int16_t>::min(),
               std::numeric_limits<int16_t>::max());
  }
  const int16_t v = static_cast<int16_t>(value);
  SetData(&v);
}
void TSmallintField::SetAsLargeInt(int64_t value) {
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max()) {
    RangeError(static_cast<double>(value), *this, std::numeric_limits<int16_t>::min(),
               std::numeric_limits<int16_t>::max());
  }
  SetAsInteger(static_cast<int32_t>(value));
}
// llround rounds halves away from zero (2.5 gives 3, -2.5 gives -3). The result is then
// range-checked by SetAsLargeInt.
void TSmallintField::SetAsFloat(double value) { SetAsLargeInt(std::llround(value)); }

TIntegerField::TIntegerField() : TNumericField(ftInteger, 0, false) {}
TIntegerField::TIntegerField(TFieldType type) : TNumericField(type, 0, false) {}

std::string TIntegerField::AsString() const {
  int32_t v;
  return ReadValue(*this, &v) ? std::to_string(v) : std::string();
}
void TIntegerField::SetAsString(const std::string& value) {
  if (TrimBlanks(value).empty()) {
    Clear();
  } else {
    SetAsInteger(platform::StrToInt(value));
  }
}
int32_t TIntegerField::AsInteger() const {
  int32_t v;
  ReadValue(*this, &v);
  return v;
}
// Every int32_t fits the native form, so no check is needed.
void TIntegerField::SetAsInteger(int32_t value) { SetData(&value); }
void TIntegerField::SetAsLargeInt(int64_t value) { TField::SetAsLargeInt(value); }
void TIntegerField::SetAsFloat(double value) {
  // The negated test also refuses NaN. The upper bound is exclusive at 2147483647.5, because that
  // value would round to 2147483648; 2147483647.4 passes and stores 2147483647.
  if (!(value >= -2147483648.5 && value < 2147483647.5)) {
    RangeError(value, *this, std::numeric_limits<int32_t>::min(),
               std::numeric_limits<int32_t>::max());
  }
  SetAsInteger(static_cast<int32_t>(std::llround(value)));
}

// Read-only makes CanModify false, so the program cannot write the value.
TAutoIncField::TAutoIncField() : TIntegerField(ftAutoInc) { SetReadOnly(true); }

TLargeintField::TLargeintField() : TNumericField(ftLargeint, 0, false) {}

std::string TLargeintField::AsString() const {
  int64_t v;
  return ReadValue(*this, &v) ? std::to_string(v) : std::string();
}
// Blank text stores NULL. Otherwise the whole trimmed text must be an integer, with one leading
// '+' skipped because from_chars does not accept it.
void TLargeintField::SetAsString(const std::string& value) {
  const std::string t = TrimBlanks(value);
  if (t.empty()) {
    Clear();
    return;
  }
  int64_t v = 0;
  const char* begin = t.data();
  if (*begin == '+') ++begin;
  auto r = std::from_chars(begin, t.data() + t.size(), v);
  // Trailing characters ("12x") and values beyond int64_t (from_chars reports result_out_of_range)
  // both raise EConvertError, quoting the untrimmed text.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
    throw platform::EConvertError(platform::Format(kMsgInvalidInteger, value));
  }
  SetAsLargeInt(v);
}
// The 64-bit value is checked against int32_t before narrowing; 5,000,000,000 raises the range
// error.
int32_t TLargeintField::AsInteger() const {
  const int64_t v = AsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    RangeError(static_cast<double>(v), *this, std::numeric_limits<int32_t>::min(),
               std::numeric_limits<int32_t>::max());
  }
  return static_cast<int32_t>(v);
}
int64_t TLargeintField::AsLargeInt() const {
  int64_t v;
  ReadValue(*this, &v);
  return v;
}
void TLargeintField::SetAsLargeInt(int64_t value) { SetData(&value); }
void TLargeintField::SetAsFloat(double value) {
  // The bounds are the int64_t range as a double holds it. The upper one is exclusive, so the
  // llround result stays inside int64_t; NaN fails the test and is refused.
  if (!(value >= -9.2233720368547758e18 && value < 9.2233720368547758e18)) {
    RangeError(value, *this, -9.2233720368547758e18, 9.2233720368547758e18);
  }
  SetAsLargeInt(std::llround(value));
}

// ---- Floating and fixed-point numbers ---------------------------------------

TFloatField::TFloatField() : TNumericField(ftFloat, 0, false) {}
TFloatField::TFloatField(TFieldType type) : TNumericField(type, 0, false) {}

std::string TFloatField::AsString() const {
  double v;
  return ReadValue(*this, &v) ? FloatText(v) : std::string();
}
void TFloatField::SetAsString(const std::string& value) {
  if (TrimBlanks(value).empty()) {
    Clear();
  } else {
    SetAsFloat(platform::StrToFloat(value));
  }
}
// Rounds halves away from zero (2.5 gives 3). A value that would round outside int32_t, or NaN,
// raises the range error instead.
int32_t TFloatField::AsInteger() const {
  const double v = AsFloat();
  if (!(v >= -2147483648.5 && v < 2147483647.5)) {
    RangeError(v, *this, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  }
  return static_cast<int32_t>(std::llround(v));
}
int64_t TFloatField::AsLargeInt() const {
  const double v = AsFloat();
  if (!(v >= -9.2233720368547758e18 && v < 9.2233720368547758e18)) {
    RangeError(v, *this, -9.2233720368547758e18, 9.2233720368547758e18);
  }
  return std::llround(v);
}
double TFloatField::AsFloat() const {
  double v;
  ReadValue(*this, &v);
  return v;
}
void TFloatField::SetAsFloat(double value) { SetData(&value); }

TCurrencyField::TCurrencyField() : TFloatField(ftCurrency) {}

TBCDField::TBCDField(int32_t size) : TNumericField(ftBCD, size, false) {}

// The stored integer is the amount times 10,000. For example, -123450 has magnitude 123450, giving
// whole part "12" and fraction 3450. The fraction is padded to four digits, trailing zeros are
// removed, and the result is "-12.345" with the user's separator.
std::string TBCDField::AsString() const {
  int64_t v;
  if (!ReadValue(*this, &v)) return std::string();
  const bool negative = v < 0;
  // The magnitude as unsigned, so that the smallest int64_t has one too.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string text = std::to_string(magnitude / 10000);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    // Adding 10000 and dropping the leading '1' keeps leading zeros: fraction 5 gives "0005",
    // which shows as ".0005".
    std::string digits = std::to_string(fraction + 10000).substr(1);  // 4 digits
    digits.erase(digits.find_last_not_of('0') + 1);
    text += platform::DecimalSeparator();
    text += digits;
  }
  return negative ? "-" + text : text;
}
void TBCDField::SetAsString(const std::string& value) {
  if (TrimBlanks(value).empty()) {
    Clear();
  } else {
    SetAsFloat(platform::StrToFloat(value));
  }
}
// Integer division truncates, so -25000 (-2.5) gives -2, not -3.
int32_t TBCDField::AsInteger() const {
  int64_t v;
  ReadValue(*this, &v);
  const int64_t whole = v / 10000;  // truncated toward zero
  if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max()) {
    RangeError(static_cast<double>(whole), *this, std::numeric_limits<int32_t>::min(),
               std::numeric_limits<int32_t>::max());
  }
  return static_cast<int32_t>(whole);
}
// 123450 reads as 12.345; NULL reads as 0.
double TBCDField::AsFloat() const {
  int64_t v;
  ReadValue(*this, &v);
  return static_cast<double>(v) / 10000.0;
}
// The amount is scaled, range-checked on the scaled value, then rounded. 1.23456 becomes 12345.6,
// stored as 12346 (1.2346). The error still reports the unscaled value and the unscaled limits.
void TBCDField::SetAsFloat(double value) {
  const double scaled = value * 10000.0;
  if (!(scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18)) {
    RangeError(value, *this, -922337203685477.5807, 922337203685477.5807);
  }
  const int64_t v = std::llround(scaled);
  SetData(&v);
}

// ---- Boolean -------------------------------------------------------------------

TBooleanField::TBooleanField() : TField(ftBoolean, 0, false) {}

// Any nonzero int16_t reads as "True"; NULL gives "".
std::string TBooleanField::AsString() const {
  int16_t v;
  if (!ReadValue(*this, &v)) return std::string();
  return v != 0 ? "True" : "False";
}
// Only ASCII letters are upper-cased (by subtracting 32) before matching the accepted words. The
// error quotes the untrimmed text.
void TBooleanField::SetAsString(const std::string& value) {
  std::string t = TrimBlanks(value);
  if (t.empty()) {
    Clear();
    return;
  }
  for (char& c : t) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (t == "TRUE" || t == "T" || t == "YES" || t == "Y") {
    SetAsBoolean(true);
  } else if (t == "FALSE" || t == "F" || t == "NO" || t == "N") {
    SetAsBoolean(false);
  } else {
    throw EDatabaseError(kMsgInvalidBoolean, value, FieldName());
  }
}
bool TBooleanField::AsBoolean() const {
  int16_t v;
  ReadValue(*this, &v);
  return v != 0;
}
void TBooleanField::SetAsBoolean(bool value) {
  const int16_t v = value ? 1 : 0;
  SetData(&v);
}

// ---- Dates -----------------------------------------------------------------------

TDateTimeField::TDateTimeField() : TField(ftDateTime, 0, false) {}
TDateTimeField::TDateTimeField(TFieldType type) : TField(type, 0, false) {}

// A NULL value gives "" rather than the text for day zero.
std::string TDateTimeField::AsString() const {
  double v;
  return ReadValue(*this, &v) ? recordset::FormatDateTime(v) : std::string();
}
void TDateTimeField::SetAsString(const std::string& value) {
  if (TrimBlanks(value).empty()) {
    Clear();
    return;
  }
  double v;
  // Blank text stores NULL. Text TryParseDateTime rejects raises EConvertError quoting the
  // untrimmed text.
  if (!recordset::TryParseDateTime(value, &v)) {
    throw platform::EConvertError(platform::Format(kMsgInvalidDateTime, value));
  }
  SetAsDateTime(v);
}
double TDateTimeField::AsDateTime() const {
  double v;
  ReadValue(*this, &v);
  return v;
}
void TDateTimeField::SetAsDateTime(double value) { SetData(&value); }

TDateField::TDateField() : TDateTimeField(ftDate) {}

// Only the text form and the writer differ from TDateTimeField; AsDateTime reads the stored double
// unchanged.
std::string TDateField::AsString() const {
  double v;
  return ReadValue(*this, &v) ? recordset::FormatDate(v) : std::string();
}
// trunc drops the fraction that holds the time of day: 45000.75 stores 45000. SetAsString and
// SetAsFloat reach this override too.
void TDateField::SetAsDateTime(double value) {
  const double day = std::trunc(value);
  SetData(&day);
}

// ---- Bytes and blobs ------------------------------------------------------------

TBytesField::TBytesField(int32_t size) : TField(ftBytes, size, false) {}

// The result is exactly Size() bytes, zero bytes included; it is not cut at the first zero the way
// string fields are.
std::string TBytesField::AsString() const {
  std::string raw(static_cast<size_t>(std::max(Size(), 0)), '\0');
  if (!GetData(raw.data())) return std::string();
  return raw;
}
// Shorter values are padded with zero bytes and longer ones are cut: with Size 4, "AB" stores
// "AB\0\0".
void TBytesField::SetAsString(const std::string& value) {
  std::string raw(static_cast<size_t>(std::max(Size(), 0)), '\0');
  std::memcpy(raw.data(), value.data(), std::min(value.size(), raw.size()));
  SetData(raw.data());
}

TBlobField::TBlobField() : TField(ftBlob, 0, true) {}
TBlobField::TBlobField(TFieldType type) : TField(type, 0, true) {}

// A closed or unbound data set, a missing stream or an empty blob all give "". The stream is
// rewound before reading. The text is cut to the bytes Read reports, clamped to 0..size.
std::string TBlobField::AsString() const {
  if (DataSet() == nullptr || !DataSet()->Active()) return std::string();
  std::unique_ptr<platform::Stream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
  if (!stream) return std::string();
  const int64_t size = stream->Size();
  if (size <= 0) return std::string();
  std::string content(static_cast<size_t>(size), '\0');
  stream->Seek(0);
  const platform::IoResult r = stream->Read(content.data(), size);
  content.resize(static_cast<size_t>(std::clamp<int64_t>(r.bytes, 0, size)));
  return content;
}

// The write stream is opened even for an empty value. Opening it alone is how Clear empties a
// blob, so "" leaves the blob empty.
void TBlobField::SetAsString(const std::string& value) {
  if (DataSet() == nullptr) throw EDatabaseError(kMsgFieldHasNoDataSet, FieldName());
  std::unique_ptr<platform::Stream> stream = DataSet()->CreateBlobStream(*this, bmWrite);
  if (!stream) return;
  if (!value.empty()) stream->Write(value.data(), static_cast<int64_t>(value.size()));
}

// Opens a fresh read stream on every call; IsNull relies on this size while the record is being
// edited.
int64_t TBlobField::BlobSize() const {
  if (DataSet() == nullptr || !DataSet()->Active()) return 0;
  std::unique_ptr<platform::Stream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
  return stream ? std::max<int64_t>(stream->Size(), 0) : 0;
}

// Memos carry text, so they convert between code pages like string fields; other blobs keep their
// bytes as stored.
TMemoField::TMemoField() : TBlobField(ftMemo) { SetTransliterate(true); }

// ---- Making fields ---------------------------------------------------------------

std::unique_ptr<TField> CreateFieldForType(TFieldType type, int32_t size, const std::string& name) {
  // Several types share a class. ftFixedChar and ftWideString get a TStringField whose DataType is
  // ftString, and ftFmtMemo gets a TMemoField typed ftMemo. ftWord, ftTime and the binary blob
  // kinds keep their own type through the Typed classes. Types not listed, such as ftVarBytes or
  // ftCursor, raise kMsgUnknownFieldType.
  std::unique_ptr<TField> field;
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      field = std::make_unique<TStringField>(size);
      break;
    case ftSmallint:
      field = std::make_unique<TSmallintField>();
      break;
    case ftInteger:
      field = std::make_unique<TIntegerField>();
      break;
    case ftWord:
      field = std::make_unique<TypedIntegerField>(ftWord);
      break;
    case ftAutoInc:
      field = std::make_unique<TAutoIncField>();
      break;
    case ftLargeint:
      field = std::make_unique<TLargeintField>();
      break;
    case ftBoolean:
      field = std::make_unique<TBooleanField>();
      break;
    case ftFloat:
      field = std::make_unique<TFloatField>();
      break;
    case ftCurrency:
      field = std::make_unique<TCurrencyField>();
      break;
    case ftBCD:
      field = std::make_unique<TBCDField>(size);
      break;
    case ftDate:
      field = std::make_unique<TDateField>();
      break;
    case ftTime:
      field = std::make_unique<TypedDateTimeField>(ftTime);
      break;
    case ftDateTime:
      field = std::make_unique<TDateTimeField>();
      break;
    case ftBytes:
      field = std::make_unique<TBytesField>(size);
      break;
    case ftMemo:
    case ftFmtMemo:
      field = std::make_unique<TMemoField>();
      break;
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      field = std::make_unique<TypedBlobField>(type);
      break;
    default:
      throw EDatabaseError(kMsgUnknownFieldType, name);
  }
  // The new field has no data set yet, so SetFieldName does no duplicate check here.
  field->SetFieldName(name);
  return field;
}

// ---- TFields --------------------------------------------------------------------

TField* TFields::FindField(const std::string& name) const {
  // A linear search that returns the first field whose name matches; any later duplicates are
  // never found.
  for (const auto& f : items_) {
    if (SameFieldName(f->FieldName(), name)) return f.get();
  }
  return nullptr;
}

// Matches by object identity, not by name; a field from another data set gives -1.
int TFields::IndexOf(const TField* field) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == field) return static_cast<int>(i);
  }
  return -1;
}

// Out-of-range indexes raise through CheckIndex before the vector is touched.
TField& TFields::operator[](int index) const {
  platform::CheckIndex(index, Count(), "field");
  return *items_[static_cast<size_t>(index)];
}

// No name check is made here, so duplicates are possible unless the caller checks first.
void TFields::Add(std::unique_ptr<TField> field) { items_.push_back(std::move(field)); }

// Hands ownership back to the caller. A field not in the list gives nullptr, and the list is
// unchanged.
std::unique_ptr<TField> TFields::Remove(TField* field) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->get() == field) {
      std::unique_ptr<TField> owned = std::move(*it);
      items_.erase(it);
      return owned;
    }
  }
  return nullptr;
}

// Destroys every owned field, so any TField pointer taken from this list is no longer valid
// afterwards.
void TFields::Clear() { items_.clear(); }
