/*
 * Converts between calendar parts and TDateTime doubles and formats or parses them as fixed-width
 * text. TryEncodeDateTime checks every part, counts days from the 1899 day zero and adds the time
 * of day as a fraction. DecodeDateTime reverses that, rounding the fraction to whole milliseconds
 * and carrying a full day into the date. The format functions decode first and give empty text on
 * failure. TryParseDateTime only checks the text's shape and passes range checks such as 30
 * February to TryEncodeDateTime.
 */
#include "recordset/date_time.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/calendar.h"

namespace recordset {

namespace {

using platform::CivilFromDays;
using platform::DaysFromCivil;
using platform::DaysInMonth;

// Day 0 of TDateTime (30 December 1899) counted from 1 January 1970.
const int64_t kEpochShift = DaysFromCivil(1899, 12, 30);
constexpr int64_t kMsPerDay = 86400000;

}  // namespace

bool TryEncodeDateTime(const DateTimeParts& p, double* result) {
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 ||
      p.minute > 59 || p.second < 0 || p.second > 59 || p.millisecond < 0 || p.millisecond > 999) {
    return false;
  }
  // Both day counts are taken from 1970, so their difference is the TDateTime day number: the day
  // after day zero gives 1.
  const double date = static_cast<double>(DaysFromCivil(p.year, p.month, p.day) - kEpochShift);
  // The time is taken away from a negative date, so day -1 at 06:00 gives -1.25, which
  // DecodeDateTime reads back as day -1 with fraction 0.25.
  const double time =
      static_cast<double>(((p.hour * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond) /
      static_cast<double>(kMsPerDay);
  *result = date >= 0 ? date + time : date - time;
  return true;
}

bool DecodeDateTime(double value, DateTimeParts* parts) {
  *parts = DateTimeParts();
  // Years 1 to 9999 lie within these day numbers.
  if (!(value > -693594.0 - 1.0 && value < 2958466.0 + 1.0)) return false;
  double whole = std::trunc(value);
  // A fraction such as 0.9999999999 rounds to exactly 86400000 ms, which needs the carry below.
  int64_t ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMsPerDay));
  if (ms >= kMsPerDay) {  // rounded up into the next day
    ms -= kMsPerDay;
    // The carry moves the day away from zero, because a negative value's fraction runs below its
    // whole part.
    whole += value >= 0 ? 1 : -1;
  }
  int y, m, d;
  CivilFromDays(static_cast<int64_t>(whole) + kEpochShift, &y, &m, &d);
  // The range test above allows one day beyond each end, so the year is checked again here.
  if (y < 1 || y > 9999) return false;
  parts->year = y;
  parts->month = m;
  parts->day = d;
  // For example, 45296789 ms gives 12 hours, 34 minutes, 56 seconds and 789 ms.
  parts->hour = static_cast<int>(ms / 3600000);
  parts->minute = static_cast<int>(ms / 60000 % 60);
  parts->second = static_cast<int>(ms / 1000 % 60);
  parts->millisecond = static_cast<int>(ms % 1000);
  return true;
}

std::string FormatDate(double value) {
  DateTimeParts p;
  if (!DecodeDateTime(value, &p)) return std::string();
  char text[16];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", p.year, p.month, p.day);
  return text;
}

std::string FormatDateTime(double value) {
  DateTimeParts p;
  if (!DecodeDateTime(value, &p)) return std::string();
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return text;
}

bool TryParseDateTime(const std::string& text, double* result) {
  // Only spaces are trimmed; a tab stays and fails the digit checks.
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return false;
  size_t end = text.find_last_not_of(' ') + 1;
  const std::string t = text.substr(begin, end - begin);
  // Reads exactly `width` digits at `pos`.
  auto digits = [&t](size_t pos, size_t width, int* value) {
    if (pos + width > t.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + width; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      v = v * 10 + (t[i] - '0');
    }
    *value = v;
    return true;
  };
  DateTimeParts p;
  if (!digits(0, 4, &p.year) || t.size() < 10 || t[4] != '-' || !digits(5, 2, &p.month) ||
      t[7] != '-' || !digits(8, 2, &p.day)) {
    return false;
  }
  if (t.size() > 10) {
    if (t[10] != ' ' || !digits(11, 2, &p.hour) || t.size() < 16 || t[13] != ':' ||
        !digits(14, 2, &p.minute)) {
      return false;
    }
    // With a time, the text must be exactly 16 characters ("HH:MM") or 19 ("HH:MM:SS"); any other
    // length fails.
    if (t.size() > 16 && (t.size() != 19 || t[16] != ':' || !digits(17, 2, &p.second))) {
      return false;
    }
  }
  return TryEncodeDateTime(p, result);
}

}  // namespace recordset
