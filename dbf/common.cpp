// Shared routines of the table engine (TranslateText lives in
// translate_text.cpp).
//
// Calendar arithmetic. Three day counts meet here:
//
//   count                 | day 0 / origin           | used by
//   ----------------------+--------------------------+---------------------
//   TDateTime whole part  | 30 Dec 1899 = 0          | the record set
//   time-stamp day number | 1 Jan 0001  = 1          | BDE time stamps
//   civil days            | 1 Jan 1970  = 0          | the conversions below
//
//   day number = civil days + 719,163;  TDateTime = day number - 693,594.
//
// A date and time is split the classic way: round the whole value to
// milliseconds, the day is that count divided by 86,400,000 truncated toward
// zero, the time is the absolute remainder. So -1.25 is 29 Dec 1899 06:00,
// and -0.25 reads like 0.25 (30 Dec 1899 06:00). Only the years 1 to 9999
// are in the calendar; anything outside (or NaN) decodes to zeros and
// converts to a time stamp of 0.
#include "dbf/common.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/calendar.h"
#include "platform/system.h"

namespace {

using platform::CivilFromDays;
using platform::DaysFromCivil;
using platform::DaysInMonth;

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kDateDelta = 693594;        // day number of 30 Dec 1899
constexpr int64_t kCivilToDayNumber = 719163;  // day number of 1 Jan 1970
constexpr int64_t kMaxDayNumber = 3652059;     // 31 Dec 9999

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// ---- Fixed-width numbers --------------------------------------------------

// |value| as the unsigned type of the same width; defined for the minimum.
template <typename Signed>
std::make_unsigned_t<Signed> Magnitude(Signed value) {
  using Unsigned = std::make_unsigned_t<Signed>;
  return value < 0 ? static_cast<Unsigned>(0) - static_cast<Unsigned>(value)
                   : static_cast<Unsigned>(value);
}

// The digits of `magnitude`, least significant first, into `scratch`;
// returns how many (at least 1).
template <typename Unsigned>
int CollectDigits(Unsigned magnitude, char* scratch) {
  int count = 0;
  do {
    scratch[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return count;
}

template <typename Signed>
void FormatFixed(Signed value, int width, char* dest, char pad_char) {
  if (width <= 0) return;
  char scratch[std::numeric_limits<std::make_unsigned_t<Signed>>::digits10 + 1];
  const int digits = CollectDigits(Magnitude(value), scratch);
  int pos = 0;
  if (value < 0) dest[pos++] = '-';
  // Room left for digits after the sign; a negative number in width 1 keeps
  // only its sign.
  const int room = width - pos;
  const int shown = digits < room ? digits : room;
  while (pos < width - shown) dest[pos++] = pad_char;
  for (int i = shown - 1; i >= 0; --i) dest[pos++] = scratch[i];
}

template <typename Signed>
int WriteDigits(Signed value, char* dest) {
  char scratch[std::numeric_limits<std::make_unsigned_t<Signed>>::digits10 + 1];
  const int digits = CollectDigits(Magnitude(value), scratch);
  for (int i = 0; i < digits; ++i) dest[i] = scratch[digits - 1 - i];
  return digits;
}

// A date and time as a day number (1 = 1 Jan 0001) and milliseconds of the
// day.
struct TimeStamp {
  int64_t day_number = 0;
  int64_t ms_of_day = 0;
};

// False for NaN and for values outside the years 1 to 9999.
bool ToTimeStamp(TDateTime value, TimeStamp* stamp) {
  // The bounds keep the multiplication far inside the range of int64_t;
  // the exact calendar check follows on the rounded count.
  if (!(value > -static_cast<double>(kDateDelta) &&
        value < static_cast<double>(kMaxDayNumber - kDateDelta + 1))) {
    return false;
  }
  const int64_t total = std::llround(value * static_cast<double>(kMsPerDay));
  const int64_t day_number = total / kMsPerDay + kDateDelta;
  if (day_number < 1 || day_number > kMaxDayNumber) return false;
  stamp->day_number = day_number;
  stamp->ms_of_day = (total < 0 ? -total : total) % kMsPerDay;
  return true;
}

// The time of day goes away from zero: added to a date on or after
// 30 Dec 1899, subtracted from one before it.
TDateTime FromTimeStamp(const TimeStamp& stamp) {
  int64_t total = (stamp.day_number - kDateDelta) * kMsPerDay;
  total += total >= 0 ? stamp.ms_of_day : -stamp.ms_of_day;
  return static_cast<double>(total) / static_cast<double>(kMsPerDay);
}

}  // namespace

// ---- Paths -------------------------------------------------------------------

std::string AppendBackslash(const std::string& path) {
  if (!path.empty() && IsSeparator(path.back())) return path;
  return path + '/';
}

bool IsAbsolutePath(const std::string& path) {
  if (path.empty()) return false;
  if (path[0] == '/') return true;
  if (path.size() < 2) return false;
  const char first = path[0];
  const bool drive_letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  return (drive_letter && path[1] == ':') || (IsSeparator(path[0]) && IsSeparator(path[1]));
}

std::string ResolveFolderPath(const std::string& base_folder, const std::string& folder) {
  std::string result;
  if (IsAbsolutePath(folder)) {
    result = folder;
  } else if (!base_folder.empty()) {
    result = platform::ExpandFileName(AppendBackslash(base_folder) + folder);
  } else {
    result = platform::ExpandFileName(folder);
  }
  if (!result.empty()) result = AppendBackslash(result);
  return result;
}

std::string ResolveFilePath(const std::string& base_folder, const std::string& file_name) {
  // The folder part runs up to the last separator; without one, a leading
  // drive ("X:name") is the folder part.
  size_t split = 0;
  for (size_t i = file_name.size(); i > 0; --i) {
    if (IsSeparator(file_name[i - 1])) {
      split = i;
      break;
    }
  }
  if (split == 0 && file_name.size() >= 2 && file_name[1] == ':' &&
      IsAbsolutePath(file_name.substr(0, 2))) {
    split = 2;
  }
  return ResolveFolderPath(base_folder, file_name.substr(0, split)) + file_name.substr(split);
}

bool HasExtension(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// ---- Fixed-width numbers -------------------------------------------------------

void FormatIntFixed(int32_t value, int width, char* dest, char pad_char) {
  FormatFixed(value, width, dest, pad_char);
}

void FormatInt64Fixed(int64_t value, int width, char* dest, char pad_char) {
  FormatFixed(value, width, dest, pad_char);
}

int WriteIntDigits(int32_t value, char* dest) { return WriteDigits(value, dest); }

int WriteInt64Digits(int64_t value, char* dest) { return WriteDigits(value, dest); }

// ---- Byte order ------------------------------------------------------------------

uint32_t SwapBytes32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
         (value << 24);
}

void SwapBytes64(const void* src, void* dest) {
  uint8_t bytes[8];
  std::memcpy(bytes, src, sizeof bytes);
  uint8_t* out = static_cast<uint8_t*>(dest);
  for (int i = 0; i < 8; ++i) out[i] = bytes[7 - i];
}

// ---- Dates and time stamps ---------------------------------------------------------

bool EncodeDate(int year, int month, int day, TDateTime* result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return false;
  }
  const int64_t day_number = DaysFromCivil(year, month, day) + kCivilToDayNumber;
  *result = static_cast<double>(day_number - kDateDelta);
  return true;
}

void DecodeDate(TDateTime date, int* year, int* month, int* day) {
  TimeStamp stamp;
  if (!ToTimeStamp(date, &stamp)) {
    *year = *month = *day = 0;
    return;
  }
  CivilFromDays(stamp.day_number - kCivilToDayNumber, year, month, day);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  const int64_t ms = int64_t{hour} * 3600000 + int64_t{minute} * 60000 +
                     int64_t{second} * 1000 + millisecond;
  return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

void DecodeTime(TDateTime time, int* hour, int* minute, int* second, int* millisecond) {
  TimeStamp stamp;
  if (!ToTimeStamp(time, &stamp)) {
    *hour = *minute = *second = *millisecond = 0;
    return;
  }
  const int64_t ms = stamp.ms_of_day;
  *hour = static_cast<int>(ms / 3600000);
  *minute = static_cast<int>(ms / 60000 % 60);
  *second = static_cast<int>(ms / 1000 % 60);
  *millisecond = static_cast<int>(ms % 1000);
}

TDateTime NowDateTime() {
  const platform::LocalDateTime now = platform::Now();
  TDateTime date = 0;
  if (!EncodeDate(now.year, now.month, now.day, &date)) return 0;
  const TDateTime time = EncodeTime(now.hour, now.minute, now.second, now.millisecond);
  return date >= 0 ? date + time : date - time;
}

double DateTimeToBdeMilliseconds(TDateTime date_time) {
  TimeStamp stamp;
  if (!ToTimeStamp(date_time, &stamp)) return 0;
  return static_cast<double>(stamp.day_number * kMsPerDay + stamp.ms_of_day);
}

TDateTime BdeMillisecondsToDateTime(double milliseconds) {
  // The bound keeps llround inside int64_t; the day check follows.
  constexpr double kLimit = static_cast<double>((kMaxDayNumber + 1) * kMsPerDay);
  if (!(milliseconds >= 0 && milliseconds < kLimit)) return 0;
  const int64_t total = std::llround(milliseconds);
  TimeStamp stamp;
  stamp.day_number = total / kMsPerDay;
  stamp.ms_of_day = total % kMsPerDay;
  if (stamp.day_number < 1 || stamp.day_number > kMaxDayNumber) return 0;
  return FromTimeStamp(stamp);
}

// ---- Memory and bytes ------------------------------------------------------------

const uint8_t* FindByte(const uint8_t* buffer, uint8_t byte, int count) {
  if (count <= 0) return nullptr;
  return static_cast<const uint8_t*>(std::memchr(buffer, byte, static_cast<size_t>(count)));
}
