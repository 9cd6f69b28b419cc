// Numbers as text the way the user's locale writes them: the decimal
// separator, and text <-> number conversions that use it.
//
// The separator follows the user's default locale (platform/codepage.h),
// which is derived from the POSIX locale of the process: '.' for C, POSIX
// and English, ',' for German, Russian, French and most of Europe. Tests may
// pin it with SetDecimalSeparator().
//
// The conversions never consult the C library's locale (a GUI toolkit may
// have switched LC_NUMERIC): the separator given here is the only one they
// know.
#ifndef PLATFORM_LOCALE_FORMAT_H_
#define PLATFORM_LOCALE_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/exception.h"

namespace platform {

// A text that is not the number it was asked to be.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// The decimal separator of the locale `lcid`; '.' for an unknown locale or
// one whose separator is not a single ASCII character.
char LocaleDecimalSeparator(uint32_t lcid);

// The user's decimal separator: the pinned one, else that of
// UserDefaultLocale().
char DecimalSeparator();
// Pins the separator; 0 unpins it.
void SetDecimalSeparator(char separator);

// A whole text as a signed 32-bit integer: blanks around it, an optional
// sign, then decimal digits, or '$' and at most 8 hexadecimal digits (which
// wrap into the negative range: $FFFFFFFF is -1). Anything else, or a value
// outside the range, throws EConvertError "'<text>' is not a valid integer
// value".
int32_t StrToInt(std::string_view text);

// A whole text as a double: blanks around it, an optional sign, digits with
// at most one DecimalSeparator() among them (at least one digit in all), and
// an optional exponent (E or e, an optional sign, at least one digit).
// Anything else throws EConvertError "'<text>' is not a valid floating point
// value". Values beyond the double range become infinities.
double StrToFloat(std::string_view text);
bool TryStrToFloat(std::string_view text, double* value);

// `value` in fixed-point notation with `digits` (clamped to 0..18) digits
// after DecimalSeparator() (none and no separator when 0), from at most
// `precision` (clamped to 1..18) significant digits. The value's shortest
// decimal form that reads back as the same double is rounded half away from
// zero, so 2.5 gives "3" and 0.15 gives "0.2" with one digit. A result that
// rounds to zero has no minus sign. A value with more than `precision`
// digits before the point is written in scientific notation instead
// ("1.5E+20"), and NaN and infinities as "NAN", "INF" and "-INF".
std::string FloatToStrFixed(double value, int precision, int digits);

}  // namespace platform

#endif  // PLATFORM_LOCALE_FORMAT_H_
