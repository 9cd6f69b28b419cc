// Field encodings in a record image. The image is one status byte (0x20
// live, 0x2A '*' deleted) followed by every field's Size() bytes at its
// Offset(). By type letter:
//
//   letter          | bytes | layout
//   ----------------+-------+------------------------------------------------
//   '+', 'I' FoxPro |   4   | int32 little-endian; never NULL
//   '+', 'I' others |   4   | (v XOR 0x80000000) big-endian; 00 00 00 00 NULL
//   'O'             |   8   | big-endian double bits, sign bit set for a
//                   |       | positive value, all bits inverted for a
//                   |       | negative one (bytes sort like the numbers);
//                   |       | eight zero bytes NULL
//   '@'             |   8   | big-endian double: milliseconds since day 1 of
//                   |       | year 1 (dtBDETimeStamp) or a TDateTime
//                   |       | (dtDateTime); eight zero bytes NULL
//   'T'             |   8   | int32 LE Julian day, int32 LE milliseconds of
//                   |       | the day; eight zero bytes NULL
//   'Y'             |   8   | int64 LE, amount * 10,000; never NULL
//   'M' 'G' 'B' 'P' |   4   | Visual FoxPro memo block number, int32 LE;
//     in FoxPro     |       | 0 = no memo
//   'B' in FoxPro   |   8   | Visual FoxPro double, little-endian
//   anything else   | Size  | text: blanks are NULL, and so are numbers of
//                   |       | asterisks and dates of eight zeros (shapelib,
//                   |       | GDAL). Numbers right-aligned
//                   |       | ('.' as decimal point), dates YYYYMMDD[hhmmss],
//                   |       | logicals T/F, memo block numbers 10 digits
//                   |       | (blanks: no memo; ten zeros read the same)
//
//   _NULLFLAGS ('0'): bit n (byte n / 8, value 1 << n % 8) set = the field
//   with NullPosition n is NULL.
//
// Text is parsed with std::from_chars, which knows no locale. Nothing here
// allocates: these run for every field of every record read.
#include "dbf/field_codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>

#include "dbf/byte_order.h"
#include "dbf/julian_day.h"
#include "platform/system.h"

namespace field_codec {

namespace {

constexpr uint8_t kBlank = 0x20;
constexpr uint64_t kSignBit = uint64_t{1} << 63;
constexpr double kCurrencyScale = 10000.0;

// Significant digits a floating number written as text keeps at most.
constexpr int kMaxSignificantDigits = 18;
// Decimals beyond this are never shown: text fields are at most 20 wide
// for numbers, and the precision of odd letters is not corrected.
constexpr int kMaxDecimals = 64;
// Longest floating text: sign, 309 integer digits of the largest double,
// point, kMaxDecimals decimals.
constexpr int kFloatTextSize = 400;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when the field's Size() bytes lie wholly within the record image.
bool FieldInRecord(const RecordContext& table, const TDbfFieldDef& field) {
  const int64_t offset = field.Offset();
  const int64_t size = field.Size();
  return offset >= 0 && size >= 0 && offset + size <= int64_t{table.record_size};
}

// Visual FoxPro stores some letters in binary where other tables keep
// text: memo block numbers as 4-byte integers, and 'B' as an 8-byte double.
// They are told apart by their size; here they take internal letters of
// their own (lower case, which no stored letter is after reading).
constexpr uint8_t kFoxMemoRef = 'm';
constexpr uint8_t kFoxDouble = 'b';

uint8_t Encoding(const RecordContext& table, const TDbfFieldDef& field) {
  const uint8_t letter = field.NativeFieldType();
  if (table.table_format != tfFoxPro) return letter;
  switch (letter) {
    case 'M':
    case 'G':
    case 'P':
      return field.Size() == 4 ? kFoxMemoRef : letter;
    case 'B':
      if (field.Size() == 4) return kFoxMemoRef;
      return field.Size() == 8 ? kFoxDouble : letter;
    default:
      return letter;
  }
}

// The bytes a binary letter occupies; 0 for the text letters.
int BinaryWidth(uint8_t letter) {
  switch (letter) {
    case '+':
    case 'I':
    case kFoxMemoRef:
      return 4;
    case kFoxDouble:
    case 'O':
    case '@':
    case 'T':
    case 'Y':
      return 8;
    default:
      return 0;
  }
}

// Where `field`'s null bit lives: the index in the record image of the
// _NULLFLAGS byte, and the bit's mask in it. -1 when the field has no bit or
// the bit lies outside the _NULLFLAGS field or the record.
int64_t NullFlagIndex(const RecordContext& table, const TDbfFieldDef& field, uint8_t* mask) {
  const TDbfFieldDef* flags = table.null_flags_field;
  const int32_t position = field.NullPosition();
  if (flags == nullptr || position < 0 || !FieldInRecord(table, *flags)) return -1;
  if (position / 8 >= flags->Size()) return -1;
  *mask = static_cast<uint8_t>(1u << (position % 8));
  return int64_t{flags->Offset()} + position / 8;
}

template <typename T>
T Load(const void* from) {
  T value;
  std::memcpy(&value, from, sizeof value);
  return value;
}

template <typename T>
void Store(void* to, T value) {
  std::memcpy(to, &value, sizeof value);
}

// ---- Parsing text ------------------------------------------------------------

// Takes an optional sign from the front of [*first, last), and the blanks
// after it: "-  42" is how fixed-width writers that put the sign first
// show -42. Returns true for '-'.
bool TakeSign(const char** first, const char* last) {
  const char* p = *first;
  if (p == last || (*p != '+' && *p != '-')) return false;
  const bool negative = *p == '-';
  ++p;
  while (p < last && *p == ' ') ++p;
  *first = p;
  return negative;
}

// The whole of [first, last) as a decimal integer with an optional sign;
// false (and `value` untouched) for anything else, overflow included.
template <typename Int>
bool ParseInteger(const char* first, const char* last, Int* value) {
  const bool negative = TakeSign(&first, last);
  if (first == last || !IsDigit(*first)) return false;
  // The magnitude as unsigned, so that the minimum of Int parses too.
  using Unsigned = std::make_unsigned_t<Int>;
  Unsigned magnitude;
  const std::from_chars_result result = std::from_chars(first, last, magnitude);
  if (result.ec != std::errc() || result.ptr != last) return false;
  constexpr Unsigned kMax = static_cast<Unsigned>(std::numeric_limits<Int>::max());
  if (magnitude > kMax + (negative ? 1u : 0u)) return false;
  *value = negative ? static_cast<Int>(static_cast<Unsigned>(0) - magnitude)
                    : static_cast<Int>(magnitude);
  return true;
}

// The whole of [first, last) as a decimal floating number: optional sign,
// digits with an optional '.', optional exponent. No "inf" or "nan".
bool ParseDouble(const char* first, const char* last, double* value) {
  const bool negative = TakeSign(&first, last);
  if (first == last || !(IsDigit(*first) || *first == '.')) return false;
  double parsed;
  const std::from_chars_result result =
      std::from_chars(first, last, parsed, std::chars_format::general);
  if (result.ec != std::errc() || result.ptr != last) return false;
  *value = negative ? -parsed : parsed;
  return true;
}

// A date or time part at bytes [pos, pos + length) of a text field: blanks,
// then a decimal integer. Bytes past the field's end are missing; a part
// that does not parse counts as 1.
int DatePart(const char* field, int32_t size, int pos, int length) {
  if (pos >= size) return 1;
  const char* first = field + pos;
  const char* last = field + std::min(pos + length, size);
  while (first < last && *first == ' ') ++first;
  int value = 1;
  if (!ParseInteger(first, last, &value)) return 1;
  return value;
}

int CurrentYear() { return platform::Now().year; }

// The date (and, for a date-time field read as ftDateTime, the time) at
// the fixed positions of a text field; 0.0 for one that does not exist.
TDateTime ReadTextDate(const TDbfFieldDef& field, TFieldType type, const char* text, int32_t size) {
  int year = DatePart(text, size, 0, 4);
  const int month = DatePart(text, size, 4, 2);
  const int day = DatePart(text, size, 6, 2);
  if (year >= 0 && year < 100 && size >= 2 && text[0] == ' ' && text[1] == ' ') {
    year = ExpandTwoDigitYear(year, CurrentYear());
  }
  TDateTime date = 0;
  if (!EncodeDate(year, month, day, &date)) return 0;
  if (field.FieldType() == ftDateTime && type == ftDateTime) {
    const int hour = DatePart(text, size, 8, 2);
    const int minute = DatePart(text, size, 10, 2);
    const int second = DatePart(text, size, 12, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
      return 0;
    }
    const TDateTime time = EncodeTime(hour, minute, second, 0);
    date = date >= 0 ? date + time : date - time;
  }
  return date;
}

// The end of [first, last) without its trailing blanks. Wide character
// fields are mostly blanks, so they are skipped eight at a time.
const char* TrimTrailingBlanks(const char* first, const char* last) {
  constexpr uint64_t kEightBlanks = 0x2020202020202020u;
  while (last - first >= 8 && Load<uint64_t>(last - 8) == kEightBlanks) last -= 8;
  while (last > first && last[-1] == ' ') --last;
  return last;
}

// Texts that stand for no value in a field of `letter`: shapelib and GDAL
// (and Visual FoxPro for a number too wide) fill a number field with
// asterisks, and shapelib writes a date it has none for as eight zeros.
// [first, last) has no trailing blanks.
bool NoValueText(uint8_t letter, const char* first, const char* last) {
  if (letter == 'N' || letter == 'F') {
    bool star = false;
    for (const char* p = first; p < last; ++p) {
      if (*p == '*') {
        star = true;
      } else if (*p != ' ') {
        return false;
      }
    }
    return star;
  }
  if (letter == 'D') {
    while (first < last && *first == ' ') ++first;
    return last - first == 8 && std::all_of(first, last, [](char c) { return c == '0'; });
  }
  return false;
}

bool ReadText(const TDbfFieldDef& field, TFieldType type, void* dest, const uint8_t* src,
              int32_t size) {
  const char* const text = reinterpret_cast<const char*>(src);
  const char* first = text;
  const char* last = TrimTrailingBlanks(text, text + size);
  if (type != ftString) {
    while (first < last && *first == ' ') ++first;
  }
  // A logical holding '?' has not been given a value yet.
  const bool has_value =
      first < last && !(type != ftString && *first == '?' && field.NativeFieldType() == 'L') &&
      !NoValueText(field.NativeFieldType(), first, last);
  if (dest == nullptr) return has_value;
  if (!has_value && type == ftString) {
    *static_cast<char*>(dest) = '\0';
    return false;
  }

  if (type == ftString) {
    char* out = static_cast<char*>(dest);
    size_t length = static_cast<size_t>(last - first);
    if (const void* zero = std::memchr(first, 0, length)) {
      length = static_cast<size_t>(static_cast<const char*>(zero) - first);
    }
    if (length > 0) std::memcpy(out, first, length);
    out[length] = '\0';
    return has_value;
  }
  if (!has_value) return false;

  // Numbers end at a zero byte, as a C string would.
  const char* number_end = last;
  if (const void* zero = std::memchr(first, 0, static_cast<size_t>(last - first))) {
    number_end = TrimTrailingBlanks(first, static_cast<const char*>(zero));
  }

  switch (type) {
    case ftSmallint: {
      int16_t value = 0;
      ParseInteger(first, number_end, &value);
      Store(dest, value);
      break;
    }
    case ftInteger: {
      int32_t value = 0;
      ParseInteger(first, number_end, &value);
      Store(dest, value);
      break;
    }
    case ftLargeint: {
      int64_t value = 0;
      ParseInteger(first, number_end, &value);
      Store(dest, value);
      break;
    }
    case ftBoolean:
      // T and Y (either case) are true; F, N and anything else false.
      Store(dest, static_cast<int16_t>(*first == 'T' || *first == 't' || *first == 'Y' ||
                                               *first == 'y'
                                           ? 1
                                           : 0));
      break;
    case ftFloat:
    case ftCurrency: {
      double value = 0;
      ParseDouble(first, number_end, &value);
      Store(dest, value);
      break;
    }
    case ftDate:
    case ftDateTime:
      Store(dest, ReadTextDate(field, type, text, size));
      break;
    default:
      break;
  }
  return true;
}

// ---- Reading binary fields -------------------------------------------------------

bool ReadBinary(const RecordContext& table, uint8_t letter, TFieldType type, void* dest,
                const uint8_t* src) {
  switch (letter) {
    case '+':
    case 'I': {
      int32_t value;
      bool has_value = true;
      if (table.table_format == tfFoxPro) {
        value = static_cast<int32_t>(ReadLE32(src));
      } else {
        const uint32_t stored = ReadBE32(src);
        has_value = stored != 0;
        value = static_cast<int32_t>(stored ^ 0x80000000u);
      }
      if (has_value && dest != nullptr && (type == ftInteger || type == ftAutoInc)) {
        Store(dest, value);
      }
      return has_value;
    }
    case 'O': {
      uint64_t bits = ReadBE64(src);
      if (bits == 0) return false;
      // A stored positive (as a signed integer) came from a negative value
      // with all bits inverted; anything else had its sign bit set.
      bits = static_cast<int64_t>(bits) > 0 ? ~bits : bits ^ kSignBit;
      if (dest != nullptr && (type == ftFloat || type == ftCurrency)) {
        Store(dest, BitsDouble(bits));
      }
      return true;
    }
    case '@': {
      // NULL is eight zero bytes. A non-zero high half with a zero low half
      // is a real value: every double with 21 significant bits or fewer,
      // such as TDateTime 36526.5 or the stamp of 30 Sep 1974 00:00.
      const uint64_t bits = ReadBE64(src);
      if (bits == 0) return false;
      double value = BitsDouble(bits);
      if (table.date_time_handling == dtBDETimeStamp) value = BdeMillisecondsToDateTime(value);
      if (dest != nullptr && (type == ftDate || type == ftDateTime)) Store(dest, value);
      return true;
    }
    case 'T': {
      const uint32_t julian_day = ReadLE32(src);
      const uint32_t ms_of_day = ReadLE32(src + 4);
      if (julian_day == 0 && ms_of_day == 0) return false;
      if (dest != nullptr && (type == ftDate || type == ftDateTime)) {
        TDateTime value = 0;
        JulianToDateTime(static_cast<int32_t>(julian_day), static_cast<int32_t>(ms_of_day), &value);
        Store(dest, value);
      }
      return true;
    }
    case kFoxMemoRef: {
      const int32_t block = static_cast<int32_t>(ReadLE32(src));
      if (block == 0) return false;
      if (dest != nullptr && (type == ftInteger || type == ftAutoInc)) Store(dest, block);
      return true;
    }
    case kFoxDouble: {
      if (dest != nullptr && (type == ftFloat || type == ftCurrency)) {
        Store(dest, BitsDouble(ReadLE64(src)));
      }
      return true;
    }
    case 'Y': {
      const int64_t units = static_cast<int64_t>(ReadLE64(src));
      if (dest != nullptr) {
        if (type == ftCurrency) {
          Store(dest, static_cast<double>(units) / kCurrencyScale);
        } else if (type == ftBCD) {
          Store(dest, units);
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// ---- Writing text ----------------------------------------------------------------

// FormatIntFixed puts the sign in the first byte, before the pad. With a
// blank pad the sign goes right before the digits instead ("  -42", not
// "-  42"), as numbers in these fields are written by every other program
// and as the readers here and elsewhere parse them.
void MoveSignToDigits(char* dest, int width) {
  if (width < 2 || dest[0] != '-' || dest[1] != ' ') return;
  int first_digit = 1;
  while (first_digit < width && dest[first_digit] == ' ') ++first_digit;
  dest[0] = ' ';
  dest[first_digit - 1] = '-';
}

void WriteIntText(int64_t value, bool is_64_bit, int32_t size, char* dest, char pad) {
  if (is_64_bit) {
    FormatInt64Fixed(value, size, dest, pad);
  } else {
    FormatIntFixed(static_cast<int32_t>(value), size, dest, pad);
  }
  if (pad == ' ') MoveSignToDigits(dest, size);
}

// The decimal exponent of the first digit of a std::to_chars scientific
// text ("1.25e+02" -> 2), at `e`, the 'e'.
int ScientificExponent(const char* e, const char* end) {
  const bool negative = e[1] == '-';
  int exponent = 0;
  std::from_chars(e + 2, end, exponent);
  return negative ? -exponent : exponent;
}

// `value` (finite) with at most `digits` significant digits in the form
// "1.2345E12" (no trailing zeros after the point, no '+'); returns the
// length.
int FormatExponent(double value, int digits, char* out) {
  char scientific[64];
  const std::to_chars_result result = std::to_chars(
      scientific, scientific + sizeof scientific, value, std::chars_format::scientific, digits - 1);
  const char* e = std::find(scientific, result.ptr, 'e');
  const char* mantissa_end = e;
  if (std::find(static_cast<const char*>(scientific), e, '.') != e) {
    while (mantissa_end[-1] == '0') --mantissa_end;
    if (mantissa_end[-1] == '.') --mantissa_end;
  }
  int length = static_cast<int>(mantissa_end - scientific);
  std::memcpy(out, scientific, static_cast<size_t>(length));
  out[length++] = 'E';
  length += static_cast<int>(
      std::to_chars(out + length, out + kFloatTextSize, ScientificExponent(e, result.ptr)).ptr -
      (out + length));
  return length;
}

// `value` (finite) as a text field of `size` bytes and `precision` decimals
// shows it, before the cut to `size`; returns the length.
int FormatFloat(double value, int32_t size, int32_t precision, char* out) {
  const int significant = std::min<int32_t>(size, kMaxSignificantDigits);
  const int decimals = std::clamp<int32_t>(precision, 0, kMaxDecimals);

  // Rounding to the significant digits first tells how many integer digits
  // the shown number has (9.999 may become 10.0).
  char scientific[64];
  const std::to_chars_result sci = std::to_chars(scientific, scientific + sizeof scientific, value,
                                                 std::chars_format::scientific, significant - 1);
  const char* e = std::find(scientific, sci.ptr, 'e');
  const int exponent = ScientificExponent(e, sci.ptr);

  int length = 0;
  if (exponent >= size) {
    // More integer digits than the field is wide: the exponent form, with
    // as many digits as fit (at least one; the cut follows).
    for (int digits = significant; digits >= 1; --digits) {
      length = FormatExponent(value, digits, out);
      if (length <= size) break;
    }
    return length;
  }

  const int rounding_decimals = std::min(decimals, significant - 1 - exponent);
  if (rounding_decimals >= 0) {
    length = static_cast<int>(
        std::to_chars(out, out + kFloatTextSize, value, std::chars_format::fixed, rounding_decimals)
            .ptr -
        out);
  } else {
    // The significant digits end left of the point (fields wider than 18):
    // the rounded digits, then zeros up to the point.
    for (const char* p = scientific; p < e; ++p) {
      if (*p != '.') out[length++] = *p;
    }
    const int zeros = exponent + 1 - significant;
    std::memset(out + length, '0', static_cast<size_t>(zeros));
    length += zeros;
  }
  if (decimals > 0 && rounding_decimals < decimals) {
    if (rounding_decimals <= 0) out[length++] = '.';
    const int missing = decimals - std::max(rounding_decimals, 0);
    std::memset(out + length, '0', static_cast<size_t>(missing));
    length += missing;
  }

  // "-0.00" reads as zero anyway; show it without the sign.
  if (out[0] == '-' &&
      std::none_of(out + 1, out + length, [](char c) { return c >= '1' && c <= '9'; })) {
    std::memmove(out, out + 1, static_cast<size_t>(length - 1));
    --length;
  }
  return length;
}

void WriteFloatText(double value, int32_t size, int32_t precision, uint8_t* dst) {
  if (size <= 0) return;
  char text[kFloatTextSize];
  int length = FormatFloat(value, size, precision, text);
  if (length > size) length = size;
  std::memset(dst, kBlank, static_cast<size_t>(size - length));
  std::memcpy(dst + (size - length), text, static_cast<size_t>(length));
}

void WriteTextDate(TFieldType type, TDateTime value, uint8_t* dst, int32_t size) {
  char text[14];
  int year, month, day;
  DecodeDate(value, &year, &month, &day);
  FormatIntFixed(year, 4, text, '0');
  FormatIntFixed(month, 2, text + 4, '0');
  FormatIntFixed(day, 2, text + 6, '0');
  int length = 8;
  if (type == ftDateTime) {
    int hour, minute, second, millisecond;
    DecodeTime(value, &hour, &minute, &second, &millisecond);
    FormatIntFixed(hour, 2, text + 8, '0');
    FormatIntFixed(minute, 2, text + 10, '0');
    FormatIntFixed(second, 2, text + 12, '0');
    length = 14;
  }
  std::memcpy(dst, text, static_cast<size_t>(std::min(length, size)));
}

void WriteText(const TDbfFieldDef& field, TFieldType type, const void* value, uint8_t* dst,
               int32_t size) {
  if (value == nullptr) {
    std::memset(dst, kBlank, static_cast<size_t>(size));
    return;
  }
  char* const out = reinterpret_cast<char*>(dst);
  switch (type) {
    case ftString: {
      // Only the bytes up to the terminator are read, at most `size`.
      const char* text = static_cast<const char*>(value);
      int32_t length = 0;
      while (length < size && text[length] != '\0') ++length;
      std::memcpy(dst, text, static_cast<size_t>(length));
      std::memset(dst + length, kBlank, static_cast<size_t>(size - length));
      break;
    }
    case ftSmallint:
      WriteIntText(Load<int16_t>(value), false, size, out, ' ');
      break;
    case ftInteger:
      if (field.IsBlobType()) {
        // Memo block numbers are stored with leading zeros; "no memo" is
        // blanks, as every other writer leaves it (some readers fail on
        // ten zeros).
        const int32_t block = Load<int32_t>(value);
        if (block == 0) {
          std::memset(dst, kBlank, static_cast<size_t>(size));
        } else {
          WriteIntText(block, false, size, out, '0');
        }
        break;
      }
      WriteIntText(Load<int32_t>(value), false, size, out, ' ');
      break;
    case ftLargeint:
      WriteIntText(Load<int64_t>(value), true, size, out, ' ');
      break;
    case ftBoolean:
      if (size > 0) dst[0] = Load<int16_t>(value) != 0 ? 'T' : 'F';
      break;
    case ftFloat:
    case ftCurrency:
      WriteFloatText(Load<double>(value), size, field.Precision(), dst);
      break;
    case ftDate:
    case ftDateTime:
      WriteTextDate(type, Load<double>(value), dst, size);
      break;
    default:
      break;
  }
}

// ---- Writing binary fields -------------------------------------------------------

// `amount` * 10,000 to the nearest integer, halves to the even neighbour;
// NaN gives 0 and amounts beyond the range of int64_t its nearest end.
int64_t CurrencyUnits(double amount) {
  if (std::isnan(amount)) return 0;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  const double scaled = amount * kCurrencyScale;
  if (scaled >= kTwoTo63) return std::numeric_limits<int64_t>::max();
  if (scaled < -kTwoTo63) return std::numeric_limits<int64_t>::min();
  // Both steps are exact; a fraction exists only below 2^52, far inside
  // the range.
  double rounded = std::floor(scaled);
  const double fraction = scaled - rounded;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0)) rounded += 1;
  return static_cast<int64_t>(rounded);
}

void WriteBinary(const RecordContext& table, uint8_t letter, TFieldType type, const void* value,
                 uint8_t* dst) {
  const int width = BinaryWidth(letter);
  if (value == nullptr) {
    std::memset(dst, 0, static_cast<size_t>(width));
    return;
  }
  switch (letter) {
    case '+':
    case 'I': {
      if (type != ftInteger && type != ftAutoInc) return;
      const uint32_t bits = static_cast<uint32_t>(Load<int32_t>(value));
      if (table.table_format == tfFoxPro) {
        WriteLE32(dst, bits);
      } else {
        WriteBE32(dst, bits ^ 0x80000000u);
      }
      return;
    }
    case 'O': {
      if (type != ftFloat && type != ftCurrency) return;
      const uint64_t bits = DoubleBits(Load<double>(value));
      // The sign bit decides, so -0.0 keeps its sign and NaNs their bits.
      WriteBE64(dst, (bits & kSignBit) != 0 ? ~bits : bits | kSignBit);
      return;
    }
    case '@': {
      if (type != ftDate && type != ftDateTime) return;
      const double date_time = Load<double>(value);
      const double stored = table.date_time_handling == dtBDETimeStamp
                                ? DateTimeToBdeMilliseconds(date_time)
                                : date_time;
      WriteBE64(dst, DoubleBits(stored));
      return;
    }
    case 'T': {
      if (type != ftDate && type != ftDateTime) return;
      int32_t julian_day = 0;
      int32_t ms_of_day = 0;
      DateTimeToJulian(Load<double>(value), &julian_day, &ms_of_day);
      WriteLE32(dst, static_cast<uint32_t>(julian_day));
      WriteLE32(dst + 4, static_cast<uint32_t>(ms_of_day));
      return;
    }
    case kFoxMemoRef: {
      if (type != ftInteger && type != ftAutoInc) return;
      WriteLE32(dst, static_cast<uint32_t>(Load<int32_t>(value)));
      return;
    }
    case kFoxDouble: {
      if (type != ftFloat && type != ftCurrency) return;
      WriteLE64(dst, DoubleBits(Load<double>(value)));
      return;
    }
    case 'Y': {
      int64_t units;
      if (type == ftCurrency) {
        units = CurrencyUnits(Load<double>(value));
      } else if (type == ftBCD) {
        units = Load<int64_t>(value);
      } else {
        return;
      }
      WriteLE64(dst, static_cast<uint64_t>(units));
      return;
    }
    default:
      return;
  }
}

bool InCalendar(TDateTime value) { return DateTimeToBdeMilliseconds(value) > 0; }

// True when `value` of `type` has no form in the field but NULL: a
// non-finite number for text, a date outside the calendar for text, '@'
// and 'T' fields.
bool WritesAsNull(const TDbfFieldDef& field, TFieldType type, const void* value) {
  const bool is_date = type == ftDate || type == ftDateTime;
  const bool is_float = type == ftFloat || type == ftCurrency;
  if (!is_date && !is_float) return false;
  const uint8_t letter = field.NativeFieldType();
  if (letter == '@' || letter == 'T') return is_date && !InCalendar(Load<double>(value));
  if (BinaryWidth(letter) != 0) return false;
  return is_date ? !InCalendar(Load<double>(value)) : !std::isfinite(Load<double>(value));
}

}  // namespace

bool GetFieldDataFromDef(const RecordContext& table, const TDbfFieldDef& field, TFieldType type,
                         void* dest, const void* record) {
  if (record == nullptr) return false;
  const uint8_t* const image = static_cast<const uint8_t*>(record);
  if (dest == nullptr) {
    uint8_t mask = 0;
    const int64_t flag = NullFlagIndex(table, field, &mask);
    if (flag >= 0) return (image[flag] & mask) == 0;
  }
  if (!FieldInRecord(table, field)) return false;
  const uint8_t* const src = image + field.Offset();
  const uint8_t letter = Encoding(table, field);
  const int width = BinaryWidth(letter);
  if (width == 0) return ReadText(field, type, dest, src, field.Size());
  if (field.Size() < width) return false;
  return ReadBinary(table, letter, type, dest, src);
}

bool GetFieldData(const RecordContext& table, int column, TFieldType type, void* dest,
                  const void* record) {
  if (table.field_defs == nullptr || column < 0 || column >= table.field_defs->Count()) {
    return false;
  }
  return GetFieldDataFromDef(table, *table.field_defs->Items(column), type, dest, record);
}

void SetFieldDataFromDef(const RecordContext& table, const TDbfFieldDef& field, TFieldType type,
                         const void* value, void* record) {
  if (record == nullptr) return;
  if (value != nullptr && WritesAsNull(field, type, value)) value = nullptr;
  SetFieldNullFlag(table, record, field, value == nullptr);
  if (!FieldInRecord(table, field)) return;
  uint8_t* const dst = static_cast<uint8_t*>(record) + field.Offset();
  const uint8_t letter = Encoding(table, field);
  const int width = BinaryWidth(letter);
  if (width == 0) {
    WriteText(field, type, value, dst, field.Size());
  } else if (field.Size() >= width) {
    WriteBinary(table, letter, type, value, dst);
  }
}

void SetFieldData(const RecordContext& table, int column, TFieldType type, const void* value,
                  void* record) {
  if (table.field_defs == nullptr || column < 0 || column >= table.field_defs->Count()) return;
  SetFieldDataFromDef(table, *table.field_defs->Items(column), type, value, record);
}

void SetFieldNullFlag(const RecordContext& table, void* record, const TDbfFieldDef& field,
                      bool is_null) {
  if (record == nullptr) return;
  uint8_t mask = 0;
  const int64_t index = NullFlagIndex(table, field, &mask);
  if (index < 0) return;
  uint8_t& flag = static_cast<uint8_t*>(record)[index];
  flag = static_cast<uint8_t>(is_null ? flag | mask : flag & ~mask);
}

void InitRecord(const RecordContext& table, void* record) {
  if (record == nullptr || table.record_size <= 0) return;
  uint8_t* const image = static_cast<uint8_t*>(record);
  std::memset(image, kBlank, static_cast<size_t>(table.record_size));
  const TDbfFieldDefs* const defs = table.field_defs;
  if (defs != nullptr) {
    for (int i = 0; i < defs->Count(); ++i) {
      const TDbfFieldDef& field = *defs->Items(i);
      switch (Encoding(table, field)) {
        case kFoxMemoRef:
        case kFoxDouble:
        case '+':
        case '0':
        case '@':
        case 'I':
        case 'O':
        case 'T':
        case 'Y':
          if (FieldInRecord(table, field)) {
            std::memset(image + field.Offset(), 0, static_cast<size_t>(field.Size()));
          }
          break;
        default:
          break;
      }
    }
  }
  // After the zeroing above, which covers the '0' letter of _NULLFLAGS.
  const TDbfFieldDef* const flags = table.null_flags_field;
  if (flags != nullptr && FieldInRecord(table, *flags)) {
    std::memset(image + flags->Offset(), 0xFF, static_cast<size_t>(flags->Size()));
  }
  if (defs == nullptr) return;
  for (int i = 0; i < defs->Count(); ++i) {
    const TDbfFieldDef& field = *defs->Items(i);
    if (!field.HasDefault() || field.DefaultBuffer() == nullptr || !FieldInRecord(table, field)) {
      continue;
    }
    const int32_t length = std::min(field.Size(), field.BufferSize());
    std::memcpy(image + field.Offset(), field.DefaultBuffer(), static_cast<size_t>(length));
    SetFieldNullFlag(table, record, field, false);
  }
}

int ExpandTwoDigitYear(int year, int current_year) {
  const int window_start = current_year - 50;
  int expanded = year + window_start / 100 * 100;
  if (expanded < window_start) expanded += 100;
  return expanded;
}

}  // namespace field_codec
