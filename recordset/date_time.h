// Calendar arithmetic for the date and time fields: a TDateTime is a double
// counting days since 30 December 1899, its fraction the time of day, over
// the calendar of platform/calendar.h.
#ifndef RECORDSET_DATE_TIME_H_
#define RECORDSET_DATE_TIME_H_

#include <string>

namespace recordset {

struct DateTimeParts {
  int year = 0, month = 0, day = 0;  // month and day 1-based
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Proleptic Gregorian calendar, years 1 to 9999. False for a date or time
// that does not exist (month 13, 30 February, hour 24 ...).
bool TryEncodeDateTime(const DateTimeParts& parts, double* result);
// The parts of `value`, rounded to whole milliseconds. A negative value is
// read the classic way: the day is the whole part truncated toward zero and
// the time of day the absolute fraction. False (all parts zero) for NaN and
// values outside the years 1 to 9999.
bool DecodeDateTime(double value, DateTimeParts* parts);

// "YYYY-MM-DD" and "YYYY-MM-DD HH:MM:SS"; empty for an undecodable value.
std::string FormatDate(double value);
std::string FormatDateTime(double value);
// Reads "YYYY-MM-DD", optionally followed by a blank and "HH:MM" or
// "HH:MM:SS" (blanks around the whole text are ignored). False for any other
// text or a date that does not exist.
bool TryParseDateTime(const std::string& text, double* result);

}  // namespace recordset

#endif  // RECORDSET_DATE_TIME_H_
