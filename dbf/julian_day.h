// Julian day numbers, as FoxPro date-time fields store them: day 2,451,545
// is 1 January 2000. A Julian day is the time-stamp day number of
// dbf/common.h (1 = 1 January of year 1) plus 1,721,425, so TDateTime 0
// (30 December 1899) is Julian day 2,415,019.
#ifndef DBF_JULIAN_DAY_H_
#define DBF_JULIAN_DAY_H_

#include <cstdint>

#include "dbf/common.h"

constexpr int32_t kJulianDayOfDayNumberZero = 1721425;

// Splits `value` into its Julian day and the milliseconds since that day's
// midnight (0 to 86,399,999), after rounding to whole milliseconds; a
// negative value is split the classic way (dbf/common.h). False for NaN and
// for values outside the years 1 to 9999, leaving the outputs unchanged.
bool DateTimeToJulian(TDateTime value, int32_t* julian_day, int32_t* ms_of_day);

// The inverse. False, leaving `result` unchanged, when the day lies outside
// the years 1 to 9999 or `ms_of_day` is not within 0 to 86,399,999.
bool JulianToDateTime(int32_t julian_day, int32_t ms_of_day, TDateTime* result);

#endif  // DBF_JULIAN_DAY_H_
