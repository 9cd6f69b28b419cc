/*
 * Checks the two-way conversion between a TDateTime and a Julian day number plus milliseconds of
 * the day. Each case is converted one way, compared with the expected pair, then converted back
 * and compared with the starting TDateTime. The second test checks that values outside 1 Jan 1 to
 * 31 Dec 9999 are refused and that a refused call writes neither output. For example, noon on 1
 * Jan 2000 is day 2451545 and 12 h × 3,600,000 ms = 43200000 ms.
 */
#include "dbf/julian_day.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Builds a whole-day TDateTime through EncodeDate's out-parameter. A date EncodeDate refuses fails
// the test but still yields 0, so the case goes on and reports its own mismatch.
TDateTime Date(int year, int month, int day) {
  TDateTime value = 0;
  EXPECT_TRUE(EncodeDate(year, month, day, &value));
  return value;
}

TEST(JulianDayTest, ConvertsBothWays) {
  struct Case {
    const char* name;
    TDateTime value;
    int32_t julian_day, ms_of_day;
  };
  const Case cases[] = {
      {"2000-01-01 12:00", Date(2000, 1, 1) + 0.5, 2451545, 43200000},
      {"TDateTime zero", 0.0, 2415019, 0},
      // Before 30 Dec 1899 the time of day is subtracted: -1.25 is
      // 29 Dec 1899 06:00.
      {"29 Dec 1899 06:00", -1.25, 2415018, 21600000},
      {"first day of the calendar", Date(1, 1, 1), 1721426, 0},
      {"last millisecond of the calendar", Date(9999, 12, 31) + EncodeTime(23, 59, 59, 999),
       5373484, 86399999},
      {"2001-02-03 04:05:06", Date(2001, 2, 3) + EncodeTime(4, 5, 6, 0), 2451944, 14706000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t julian_day = -1, ms_of_day = -1;
    ASSERT_TRUE(DateTimeToJulian(c.value, &julian_day, &ms_of_day));
    EXPECT_EQ(julian_day, c.julian_day);
    EXPECT_EQ(ms_of_day, c.ms_of_day);
    // Seeded with a value no case expects, so a call that reports success without writing its
    // output fails the comparison below.
    TDateTime back = 12345;
    ASSERT_TRUE(JulianToDateTime(c.julian_day, c.ms_of_day, &back));
    EXPECT_DOUBLE_EQ(back, c.value);
  }
}

TEST(JulianDayTest, RejectsWhatIsNotInTheCalendar) {
  // Both outputs start at 7 so the checks below can tell that a refused conversion wrote neither
  // of them.
  int32_t julian_day = 7, ms_of_day = 7;
  for (TDateTime value : {std::nan(""), std::numeric_limits<double>::infinity(), 1e9,
                          Date(1, 1, 1) - 1}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(DateTimeToJulian(value, &julian_day, &ms_of_day));
    EXPECT_EQ(julian_day, 7);
    EXPECT_EQ(ms_of_day, 7);
  }

  struct Case {
    const char* name;
    int32_t julian_day, ms_of_day;
  };
  const Case cases[] = {
      {"day before the calendar", 1721425, 0},
      {"day after the calendar", 5373485, 0},
      {"negative day", -2451545, 0},
      {"a whole day of milliseconds", 2451545, 86400000},
      {"negative milliseconds", 2451545, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 42 proves that the refused call left the result alone.
    TDateTime result = 42;
    EXPECT_FALSE(JulianToDateTime(c.julian_day, c.ms_of_day, &result));
    EXPECT_EQ(result, 42);
  }
}

}  // namespace
