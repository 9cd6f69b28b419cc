/*
 * Converts numbers to and from text using one decimal separator, either pinned by
 * SetDecimalSeparator or looked up through ICU for the user's locale and cached, never the C
 * library's locale. Parsing checks a narrow grammar by hand, and floats are then rewritten with
 * '.' as the point for std::from_chars. Formatting takes a double's shortest round-trip digits
 * from std::to_chars as a digit string and a point position, rounds that string half away from
 * zero, and lays it out in fixed or scientific form.
 */
#include "platform/locale_format.h"

#include <unicode/uloc.h>
#include <unicode/unum.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <system_error>

#include "platform/codepage.h"
#include "platform/format.h"

namespace platform {

namespace {

// Zero means nothing is pinned.
char pinned_separator = 0;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The shortest decimal digits of |value| (no leading zeros; "0" for zero)
// and the position of the decimal point relative to them: the value is
// 0.<digits> * 10^point.
void ShortestDigits(double value, std::string* digits, int* point) {
  if (value == 0) {
    *digits = "0";
    *point = 1;
    return;
  }
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  // 1.25 prints as "1.25e+00": digits "125", exponent 0, point 1, meaning 0.125 × 10^1.
  const size_t e = text.find('e');
  digits->clear();
  for (char c : text.substr(0, e)) {
    if (IsDigit(c)) *digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // std::from_chars takes no leading '+', so it is dropped first.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  *point = exponent + 1;
}

// Rounds the digit string half away from zero so that `keep` digits remain
// (keep may be 0 or negative: everything is dropped). A carry out of the
// first digit moves the point.
void RoundDigits(std::string* digits, int* point, int keep) {
  if (keep < 0) {
    *digits = "";
    return;
  }
  if (keep >= static_cast<int>(digits->size())) return;
  // Only the first dropped digit decides, so digits "125" kept to 2 become "13".
  const bool up = (*digits)[keep] >= '5';
  digits->resize(keep);
  if (!up) return;
  // All nines carry out: "996" kept to 2 becomes "100" and the point moves up one.
  int i = keep - 1;
  while (i >= 0 && (*digits)[i] == '9') {
    (*digits)[i] = '0';
    --i;
  }
  if (i >= 0) {
    ++(*digits)[i];
  } else {
    digits->insert(digits->begin(), '1');
    ++*point;
  }
}

}  // namespace

char LocaleDecimalSeparator(uint32_t lcid) {
  // Each lcid's answer, the '.' fallback included, is stored in this unlocked cache, so ICU is
  // asked once per locale.
  static std::map<uint32_t, char> cache;
  auto it = cache.find(lcid);
  if (it != cache.end()) return it->second;
  char separator = '.';
  char name[ULOC_FULLNAME_CAPACITY] = "";
  UErrorCode error = U_ZERO_ERROR;
  uloc_getLocaleForLCID(lcid, name, sizeof name, &error);
  if (U_SUCCESS(error) && name[0] != '\0') {
    error = U_ZERO_ERROR;
    UNumberFormat* format = unum_open(UNUM_DECIMAL, nullptr, 0, name, nullptr, &error);
    if (U_SUCCESS(error)) {
      UChar symbol[8];
      const int32_t length =
          unum_getSymbol(format, UNUM_DECIMAL_SEPARATOR_SYMBOL, symbol, 8, &error);
      // Any other symbol, such as one longer than a unit or outside printable ASCII, keeps '.'.
      if (U_SUCCESS(error) && length == 1 && symbol[0] > 32 && symbol[0] < 127) {
        separator = static_cast<char>(symbol[0]);
      }
    }
    if (format != nullptr) unum_close(format);
  }
  cache.emplace(lcid, separator);
  return separator;
}

char DecimalSeparator() {
  if (pinned_separator != 0) return pinned_separator;
  return LocaleDecimalSeparator(UserDefaultLocale());
}

void SetDecimalSeparator(char separator) { pinned_separator = separator; }

int32_t StrToInt(std::string_view text) {
  const std::string_view s = TrimBlanks(text);
  auto fail = [&] {
    // The message quotes the text as passed, blanks included.
    return EConvertError(Format("'%s' is not a valid integer value", text));
  };
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // Hex digits accumulate in 64 bits and fail past 32; a sign negates the bit pattern, so "-$1"
  // and "$FFFFFFFF" both give -1.
  if (i < s.size() && s[i] == '$') {
    ++i;
    if (i == s.size()) throw fail();
    uint64_t value = 0;
    for (; i < s.size(); ++i) {
      const int digit = HexValue(s[i]);
      if (digit < 0) throw fail();
      value = value * 16 + static_cast<uint64_t>(digit);
      if (value > 0xFFFFFFFFu) throw fail();
    }
    uint32_t bits = static_cast<uint32_t>(value);
    if (negative) bits = 0u - bits;
    return static_cast<int32_t>(bits);
  }
  if (i == s.size()) throw fail();
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) throw fail();
    value = value * 10 + (s[i] - '0');
    // The bound 2^31 admits "-2147483648" and keeps the sum from growing; the positive value
    // 2147483648 fails once the sign is applied.
    if (value > int64_t{2147483648}) throw fail();
  }
  if (negative) value = -value;
  if (value > INT32_MAX) throw fail();
  return static_cast<int32_t>(value);
}

bool TryStrToFloat(std::string_view text, double* value) {
  const std::string_view s = TrimBlanks(text);
  // No other point is accepted: with ',' as separator "1.5" stops at '.' and fails.
  const char separator = DecimalSeparator();
  // Rewritten into the form std::from_chars reads: '.' as the point, no '+'.
  std::string plain;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') plain += '-';
    ++i;
  }
  int mantissa_digits = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i, ++mantissa_digits) plain += s[i];
  if (i < s.size() && s[i] == separator) {
    plain += '.';
    for (++i; i < s.size() && IsDigit(s[i]); ++i, ++mantissa_digits) plain += s[i];
  }
  // A sign or separator alone has no digits and fails.
  if (mantissa_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    plain += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      if (s[i] == '-') plain += '-';
      ++i;
    }
    int exponent_digits = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i, ++exponent_digits) plain += s[i];
    if (exponent_digits == 0) return false;
  }
  if (i != s.size()) return false;
  double result = 0;
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), result);
  if (end != plain.data() + plain.size()) return false;
  // from_chars leaves result untouched here, so it is rebuilt: an exponent not marked '-' gives
  // HUGE_VAL ("1e400"), any other out-of-range text gives zero ("1e-400").
  if (error == std::errc::result_out_of_range) {
    // Too large becomes an infinity, too small zero, keeping the sign.
    const bool negative = plain.front() == '-';
    const size_t e = plain.find('e');
    const bool huge = e != std::string::npos && plain[e + 1] != '-';
    result = huge ? HUGE_VAL : 0.0;
    if (negative) result = -result;
  } else if (error != std::errc()) {
    return false;
  }
  *value = result;
  return true;
}

double StrToFloat(std::string_view text) {
  double value = 0;
  if (!TryStrToFloat(text, &value)) {
    throw EConvertError(Format("'%s' is not a valid floating point value", text));
  }
  return value;
}

std::string FloatToStrFixed(double value, int precision, int digits) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  precision = std::clamp(precision, 1, 18);
  digits = std::clamp(digits, 0, 18);
  const char separator = DecimalSeparator();

  std::string mantissa;
  int point = 0;
  ShortestDigits(value, &mantissa, &point);
  std::string out;

  // With precision 15, 1.5e20 has digits "15" and point 21, so it prints as "1.5E+20"; the
  // exponent is padded to two digits.
  if (point > precision) {
    RoundDigits(&mantissa, &point, precision);
    while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
    if (value < 0) out += '-';
    out += mantissa[0];
    if (mantissa.size() > 1) {
      out += separator;
      out.append(mantissa, 1, std::string::npos);
    }
    const int exponent = point - 1;
    out += exponent < 0 ? "E-" : "E+";
    std::string exponent_text = std::to_string(std::abs(exponent));
    if (exponent_text.size() < 2) exponent_text.insert(0, 1, '0');
    out += exponent_text;
    return out;
  }

  // Keeps the digits up to `digits` places after the point, capped at `precision`: 0.15 with one
  // place is "15" at point 0, kept to 1, giving "2" and "0.2"; 0.05 keeps 0 digits and carries to
  // "1" at point 0, giving "0.1".
  RoundDigits(&mantissa, &point, std::min(point + digits, precision));
  // The digit at position k counts 10^(point - 1 - k).
  auto digit_at = [&](int k) -> char {
    return k >= 0 && k < static_cast<int>(mantissa.size()) ? mantissa[k] : '0';
  };
  std::string body;
  // A negative keep drops everything: 0.001 with one place has point -2 and prints "0.0".
  if (point <= 0) {
    body += '0';
  } else {
    for (int k = 0; k < point; ++k) body += digit_at(k);
  }
  if (digits > 0) {
    body += separator;
    for (int k = point; k < point + digits; ++k) body += digit_at(k);
  }
  // An empty or all-zero mantissa is a rounded zero, so no minus sign is written.
  const bool zero = mantissa.find_first_not_of('0') == std::string::npos;
  if (value < 0 && !zero) out += '-';
  out += body;
  return out;
}

}  // namespace platform
