// Both directions go through the millisecond time stamp of dbf/common.h
// (day number * 86,400,000 + milliseconds of the day), which already does
// the calendar checks and the classic split of negative values. Every
// stamp of the years 1 to 9999 is below 2^53, so the doubles hold exact
// integers.
#include "dbf/julian_day.h"

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kMaxDayNumber = 3652059;  // 31 December 9999

}  // namespace

bool DateTimeToJulian(TDateTime value, int32_t* julian_day, int32_t* ms_of_day) {
  const double stamp = DateTimeToBdeMilliseconds(value);
  if (stamp <= 0) return false;  // 0 marks NaN and dates outside the calendar
  const int64_t total = static_cast<int64_t>(stamp);
  *julian_day = static_cast<int32_t>(total / kMsPerDay + kJulianDayOfDayNumberZero);
  *ms_of_day = static_cast<int32_t>(total % kMsPerDay);
  return true;
}

bool JulianToDateTime(int32_t julian_day, int32_t ms_of_day, TDateTime* result) {
  const int64_t day_number = int64_t{julian_day} - kJulianDayOfDayNumberZero;
  if (day_number < 1 || day_number > kMaxDayNumber) return false;
  if (ms_of_day < 0 || ms_of_day >= kMsPerDay) return false;
  *result = BdeMillisecondsToDateTime(static_cast<double>(day_number * kMsPerDay + ms_of_day));
  return true;
}
