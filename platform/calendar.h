// The proleptic Gregorian calendar, as the date routines of the engine and
// of the record set count it: days since 1 January 1970 (negative before),
// months and days 1-based.
#ifndef PLATFORM_CALENDAR_H_
#define PLATFORM_CALENDAR_H_

#include <cstdint>

namespace platform {

int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int* year, int* month, int* day);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // REQUIRES: 1 <= month <= 12

}  // namespace platform

#endif  // PLATFORM_CALENDAR_H_
