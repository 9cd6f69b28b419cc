/*
 * Unit tests for the helpers in dbf/common: fixed-width integer formatting and digit writing, path
 * joining and resolution, byte swapping and byte search. They also cover date encoding on a
 * serial-day scale with 30 Dec 1899 as day 0, BDE millisecond time stamps, and FreeAndClear. Each
 * group probes the edges: the narrowest widths, the 32- and 64-bit extremes, the first and last
 * supported days, and NaN or infinite input.
 */
#include "dbf/common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

namespace {

// ---- Fixed-width numbers ---------------------------------------------------

constexpr char kGuard = '#';

// Formats into a guarded buffer and returns the first `width` bytes; fails
// the test when anything beyond them was touched.
template <typename Int, typename Fn>
std::string Fixed(Fn format, Int value, int width, char pad) {
  // Every byte starts as the guard, so any write past `width` shows as a changed byte; all the
  // widths tested stay well below 48.
  char buf[48];
  std::memset(buf, kGuard, sizeof buf);
  format(value, width, buf, pad);
  // A zero or negative width must write nothing, so the whole buffer must still hold the guard.
  const int written = width > 0 ? width : 0;
  for (size_t i = static_cast<size_t>(written); i < sizeof buf; ++i) {
    EXPECT_EQ(buf[i], kGuard) << "byte " << i << " written beyond width " << width;
  }
  return std::string(buf, static_cast<size_t>(written));
}

// Digits are right-aligned in the width with the pad before them. A negative sign always takes the
// first byte, and the pad goes between the sign and the digits. When the number is too wide, the
// leading digits are dropped: 123456 in width 4 keeps "3456", -123456 keeps "-456", and -7 in
// width 1 has room only for the sign.
TEST(FormatIntFixedTest, Cases) {
  struct Case {
    int32_t value;
    int width;
    char pad;
    const char* expected;
  };
  const Case cases[] = {
      {42, 5, ' ', "   42"},
      {-42, 5, '0', "-0042"},
      {-42, 5, ' ', "-  42"},  // the sign comes first, then the pad
      {123456, 4, ' ', "3456"},  // leading digits lost
      {0, 3, ' ', "  0"},
      {0, 1, ' ', "0"},
      {7, 1, ' ', "7"},
      {-7, 2, ' ', "-7"},
      {-7, 1, ' ', "-"},  // a negative number keeps its sign over its digits
      {-123456, 4, ' ', "-456"},
      {-1, 3, '0', "-01"},
      {12, 2, '*', "12"},
      {INT32_MAX, 10, ' ', "2147483647"},
      {INT32_MIN, 11, ' ', "-2147483648"},
      {INT32_MIN, 13, ' ', "-  2147483648"},
      {INT32_MIN, 13, '0', "-002147483648"},
      {INT32_MIN, 4, ' ', "-648"},
      {INT32_MIN, 1, ' ', "-"},
      {5, 0, ' ', ""},
      {5, -3, ' ', ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " in width " << c.width);
    EXPECT_EQ(Fixed(FormatIntFixed, c.value, c.width, c.pad), c.expected);
  }
}

// The 64-bit formatter follows the same rules: INT64_MIN in width 3 keeps its sign and the last
// two digits, "08".
TEST(FormatIntFixedTest, Int64Cases) {
  struct Case {
    int64_t value;
    int width;
    char pad;
    const char* expected;
  };
  const Case cases[] = {
      {42, 5, ' ', "   42"},
      {-42, 5, '0', "-0042"},
      {1234567890123LL, 5, ' ', "90123"},
      {-1234567890123LL, 15, ' ', "- 1234567890123"},
      {-5, 1, ' ', "-"},
      {INT64_MAX, 19, ' ', "9223372036854775807"},
      {INT64_MIN, 20, ' ', "-9223372036854775808"},
      {INT64_MIN, 21, '0', "-09223372036854775808"},
      {INT64_MIN, 3, ' ', "-08"},
      {0, 0, ' ', ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " in width " << c.width);
    EXPECT_EQ(Fixed(FormatInt64Fixed, c.value, c.width, c.pad), c.expected);
  }
}

// Both writers emit the digits of the absolute value with no sign and no terminator, as the guard
// byte right after shows, and return the digit count. INT32_MIN and INT64_MIN, whose absolute
// values don't fit their types, still give all their digits. Only cases marked fits_32 also go
// through the 32-bit writer.
TEST(WriteIntDigitsTest, DigitsOfTheAbsoluteValue) {
  struct Case {
    int64_t value;
    const char* expected;
    bool fits_32;
  };
  const Case cases[] = {
      {-705, "705", true},
      {0, "0", true},
      {9, "9", true},
      {10, "10", true},
      {INT32_MAX, "2147483647", true},
      {INT32_MIN, "2147483648", true},
      {INT64_MAX, "9223372036854775807", false},
      {INT64_MIN, "9223372036854775808", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const size_t len = std::strlen(c.expected);
    char buf[32];
    if (c.fits_32) {
      std::memset(buf, kGuard, sizeof buf);
      EXPECT_EQ(WriteIntDigits(static_cast<int32_t>(c.value), buf), static_cast<int>(len));
      EXPECT_EQ(std::string(buf, len), c.expected);
      EXPECT_EQ(buf[len], kGuard);
    }
    std::memset(buf, kGuard, sizeof buf);
    EXPECT_EQ(WriteInt64Digits(c.value, buf), static_cast<int>(len));
    EXPECT_EQ(std::string(buf, len), c.expected);
    EXPECT_EQ(buf[len], kGuard);
  }
}

// ---- Paths -------------------------------------------------------------------

TEST(PathTest, AppendBackslash) {
  // An empty path becomes "/", and a path already ending in a slash or a backslash is returned as
  // it is.
  EXPECT_EQ(AppendBackslash(""), "/");
  EXPECT_EQ(AppendBackslash("/data"), "/data/");
  EXPECT_EQ(AppendBackslash("/data/"), "/data/");
  EXPECT_EQ(AppendBackslash("C:\\data\\"), "C:\\data\\");
}

// A path is absolute if it starts with an ASCII letter and a colon, with two separators of either
// kind, or with a forward slash. A single leading backslash doesn't count, nor does a byte above
// ASCII before the colon.
TEST(PathTest, IsAbsolutePath) {
  struct Case {
    const char* path;
    bool absolute;
  };
  const Case cases[] = {
      {"C:", true},          {"c:\\data", true},  {"z:x", true},
      {"\\\\server", true},  {"//server", true},  {"\\/x", true},
      {"/", true},           {"/data", true},     {"\\data", false},
      {"\\", false},         {"C", false},        {"", false},
      {"data/x", false},     {"1:", false},       {":C", false},
      {"\xC4:", false},  // a letter of a code page is no drive letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsAbsolutePath(c.path), c.absolute);
  }
}

// A relative folder is joined to the base, "." and ".." are collapsed and a trailing slash is
// added; an empty base means the current directory. An absolute folder only gets a "/" appended
// when it lacks a trailing separator, which is why the UNC share with backslashes ends in "/".
TEST(PathTest, ResolveFolderPath) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    const char* base;
    const char* folder;
    std::string expected;
  };
  const Case cases[] = {
      {"/data", "sub", "/data/sub/"},
      {"/data/", "sub/", "/data/sub/"},
      {"/data/x", "../sub", "/data/sub/"},
      {"/data", "./sub/./deeper", "/data/sub/deeper/"},
      {"/data", "", "/data/"},
      {"", "sub", cwd + "/sub/"},
      // Absolute folders are taken as they stand, not expanded.
      {"/base", "/abs/../x", "/abs/../x/"},
      {"/base", "//server/share", "//server/share/"},
      {"/base", "\\\\server\\share", "\\\\server\\share/"},
      {"/base", "D:\\x\\", "D:\\x\\"},
      {"/base", "/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "base '" << c.base << "' folder '" << c.folder << "'");
    EXPECT_EQ(ResolveFolderPath(c.base, c.folder), c.expected);
  }
}

// Works like ResolveFolderPath but adds no trailing slash. The drive-relative "C:songs.mdx"
// becomes "C:/songs.mdx".
TEST(PathTest, ResolveFilePath) {
  struct Case {
    const char* base;
    const char* file;
    const char* expected;
  };
  const Case cases[] = {
      {"/data", "songs.mdx", "/data/songs.mdx"},
      {"/data", "sub/songs.mdx", "/data/sub/songs.mdx"},
      {"/data/x/", "../songs.mdx", "/data/songs.mdx"},
      {"/data", "/other/songs.mdx", "/other/songs.mdx"},
      {"/data", "\\\\srv\\share\\songs.mdx", "\\\\srv\\share\\songs.mdx"},
      {"/data", "C:songs.mdx", "C:/songs.mdx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(ResolveFilePath(c.base, c.file), c.expected);
  }
}

// ---- Byte order and search -----------------------------------------------------

TEST(SwapBytesTest, ReversesBytes) {
  // The second value shows that high-bit bytes move intact, and swapping twice gives back the
  // original.
  EXPECT_EQ(SwapBytes32(0x01020304u), 0x04030201u);
  EXPECT_EQ(SwapBytes32(0xFF000080u), 0x800000FFu);
  EXPECT_EQ(SwapBytes32(SwapBytes32(0xDEADBEEFu)), 0xDEADBEEFu);

  // The 0x88 in the last byte checks that a byte with its high bit set is moved unchanged.
  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 0x88};
  uint8_t dest[8] = {};
  SwapBytes64(src, dest);
  const uint8_t reversed[8] = {0x88, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(dest, reversed, 8), 0);

  // Source and destination may be the same buffer.
  uint8_t in_place[8] = {1, 2, 3, 4, 5, 6, 7, 0x88};
  SwapBytes64(in_place, in_place);
  EXPECT_EQ(std::memcmp(in_place, reversed, 8), 0);
}

// Only the first count bytes are searched: 0xFF at offset 4 is found with count 5 but not with 4,
// and a zero or negative count finds nothing. A zero byte is searched like any other.
TEST(FindByteTest, SearchesOnlyTheFirstCountBytes) {
  const uint8_t buf[] = {'a', 'b', 0x00, 'c', 0xFF, 'b'};
  struct Case {
    uint8_t byte;
    int count;
    int expected;  // offset, -1 for none
  };
  const Case cases[] = {
      {'b', 6, 1}, {'b', 1, -1}, {'b', 2, 1},   {0x00, 6, 2}, {0xFF, 5, 4},
      {0xFF, 4, -1}, {'z', 6, -1}, {'a', 0, -1}, {'a', -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << int{c.byte} << " count " << c.count);
    const uint8_t* found = FindByte(buf, c.byte, c.count);
    EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - buf), c.expected);
  }
}

// ---- Dates ------------------------------------------------------------------------

TEST(DateTest, EncodeDate) {
  // Day 0 is 30 Dec 1899, so 1 Jan 1900 is day 2. With January's 31 days and February's 28, 1 Mar
  // 1900 is day 61, since 1900 is no leap year while 1600 and 2000 are. Years run from 1 (day
  // -693593) to 9999 (day 2958465). Dates out of that range, or days that don't exist, make
  // EncodeDate return false.
  struct Case {
    int year, month, day;
    bool valid;
    double expected;
  };
  const Case cases[] = {
      {1899, 12, 30, true, 0},       {1899, 12, 31, true, 1},
      {1900, 1, 1, true, 2},         {1900, 3, 1, true, 61},  // 1900 is no leap year
      {2000, 1, 1, true, 36526},     {2000, 2, 29, true, 36585},
      {1, 1, 1, true, -693593},      {9999, 12, 31, true, 2958465},
      {1600, 2, 29, true, -109512},  {1900, 2, 29, false, 0},
      {2023, 2, 29, false, 0},       {2000, 4, 31, false, 0},
      {2000, 13, 1, false, 0},       {2000, 0, 1, false, 0},
      {2000, 1, 0, false, 0},        {0, 1, 1, false, 0},
      {10000, 1, 1, false, 0},       {-5, 1, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    TDateTime result = -1;
    EXPECT_EQ(EncodeDate(c.year, c.month, c.day, &result), c.valid);
    if (c.valid) {
      EXPECT_EQ(result, c.expected);
    }
  }
}

// Walks every serial from 1 Jan 0001 to 31 Dec 9999, over 3.6 million days. Each must decode to a
// date that encodes back to the same serial and that follows the previous date by exactly one day.
TEST(DateTest, DecodeDateInvertsEncodeDateOverTheWholeCalendar) {
  // Starting prev_day at 0 lets the first serial, 1 Jan 0001, pass as the day after "day 0" of
  // that month.
  int prev_year = 1, prev_month = 1, prev_day = 0;
  for (int serial = -693593; serial <= 2958465; ++serial) {
    int y, m, d;
    DecodeDate(serial, &y, &m, &d);
    TDateTime back = 0;
    ASSERT_TRUE(EncodeDate(y, m, d, &back)) << serial;
    ASSERT_EQ(back, serial) << y << "-" << m << "-" << d;
    // Consecutive serials are consecutive dates.
    const bool next_day = y == prev_year && m == prev_month && d == prev_day + 1;
    const bool next_month = y == prev_year && m == prev_month + 1 && d == 1;
    // A year may only change after December.
    const bool next_year = y == prev_year + 1 && m == 1 && d == 1 && prev_month == 12;
    ASSERT_TRUE(next_day || next_month || next_year) << y << "-" << m << "-" << d;
    prev_year = y, prev_month = m, prev_day = d;
  }
}

struct DecodedDateTime {
  int year, month, day, hour, minute, second, ms;
};

// Both decoders run on the same value, and the cases below expect every output to be zero for
// values they reject.
DecodedDateTime DecodeAll(TDateTime value) {
  DecodedDateTime r;
  DecodeDate(value, &r.year, &r.month, &r.day);
  DecodeTime(value, &r.hour, &r.minute, &r.second, &r.ms);
  return r;
}

TEST(DateTest, DecodeDateTime) {
  struct Case {
    const char* name;
    TDateTime value;
    DecodedDateTime expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Time of day comes from the fraction rounded to the millisecond, so 0.99999999999 becomes
  // midnight of the next day. For negative values the day is truncated toward zero and the time is
  // the absolute fraction: -1.25 is day -1, 29 Dec 1899, at 06:00. Values outside years 1 to 9999,
  // NaN and infinities decode to all zeros.
  const Case cases[] = {
      {"origin", 0, {1899, 12, 30, 0, 0, 0, 0}},
      {"afternoon", 36526 + EncodeTime(13, 45, 30, 250), {2000, 1, 1, 13, 45, 30, 250}},
      {"last ms", 36526 + EncodeTime(23, 59, 59, 999), {2000, 1, 1, 23, 59, 59, 999}},
      {"rounds into next day", 0.99999999999, {1899, 12, 31, 0, 0, 0, 0}},
      // Negative values: day truncated toward zero, time = |fraction|.
      {"negative", -1.25, {1899, 12, 29, 6, 0, 0, 0}},
      {"negative below one day", -0.25, {1899, 12, 30, 6, 0, 0, 0}},
      {"first day", -693593.5, {1, 1, 1, 12, 0, 0, 0}},
      {"last day", 2958465.5, {9999, 12, 31, 12, 0, 0, 0}},
      {"before year 1", -693594.0, {0, 0, 0, 0, 0, 0, 0}},
      {"after year 9999", 2958466.0, {0, 0, 0, 0, 0, 0, 0}},
      {"NaN", nan, {0, 0, 0, 0, 0, 0, 0}},
      {"infinity", inf, {0, 0, 0, 0, 0, 0, 0}},
      {"huge negative", -1e300, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedDateTime r = DecodeAll(c.value);
    EXPECT_EQ(r.year, c.expected.year);
    EXPECT_EQ(r.month, c.expected.month);
    EXPECT_EQ(r.day, c.expected.day);
    EXPECT_EQ(r.hour, c.expected.hour);
    EXPECT_EQ(r.minute, c.expected.minute);
    EXPECT_EQ(r.second, c.expected.second);
    EXPECT_EQ(r.ms, c.expected.ms);
  }
}

// Only loose bounds, since the clock's date is not fixed.
TEST(DateTest, NowIsAPlausibleLocalDate) {
  int year, month, day;
  DecodeDate(NowDateTime(), &year, &month, &day);
  EXPECT_GE(year, 2024);
  EXPECT_LT(year, 2200);
}

// ---- BDE time stamps -----------------------------------------------------------------

constexpr double kMsPerDay = 86400000.0;
constexpr double kOriginMs = 59926521600000.0;  // 30 Dec 1899 00:00

// A stamp counts milliseconds from a day that lies one whole day before 1 Jan 0001. kOriginMs is
// the stamp of serial 0, and a fraction of a serial day adds the same fraction of kMsPerDay.
TEST(BdeTimeStampTest, KnownValues) {
  struct Case {
    const char* name;
    TDateTime date_time;
    double ms;
  };
  const Case cases[] = {
      {"origin", 0, kOriginMs},
      {"origin noon", 0.5, kOriginMs + kMsPerDay / 2},
      {"1 Jan 2000 00:00:00.001", 36526 + EncodeTime(0, 0, 0, 1),
       kOriginMs + 36526 * kMsPerDay + 1},
      {"29 Dec 1899 06:00", -1.25, kOriginMs - kMsPerDay + kMsPerDay / 4},
      {"1 Jan 0001", -693593, kMsPerDay},
      {"31 Dec 9999 23:59:59.999", 2958465 + 86399999 / kMsPerDay,
       3652059 * kMsPerDay + 86399999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DateTimeToBdeMilliseconds(c.date_time), c.ms);
    EXPECT_DOUBLE_EQ(BdeMillisecondsToDateTime(c.ms), c.date_time);
  }
  EXPECT_EQ(BdeMillisecondsToDateTime(kOriginMs), 0.0);
  EXPECT_EQ(BdeMillisecondsToDateTime(kOriginMs + 0.4), 0.0);  // rounded first
}

TEST(BdeTimeStampTest, RoundTripsDatesAndTimes) {
  struct Case {
    int year, month, day, hour, minute, second, ms;
  };
  const Case cases[] = {
      {1, 1, 1, 0, 0, 0, 0},          {1, 1, 1, 23, 59, 59, 999},
      {1582, 10, 15, 12, 0, 0, 0},    {1899, 12, 29, 18, 30, 0, 1},
      {1899, 12, 30, 0, 0, 0, 1},     {1899, 12, 31, 23, 59, 59, 999},
      {1970, 1, 1, 0, 0, 0, 0},       {2000, 2, 29, 7, 8, 9, 10},
      {2024, 12, 31, 23, 59, 59, 999}, {9999, 12, 31, 23, 59, 59, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour
                                    << ":" << c.minute << ":" << c.second << "." << c.ms);
    TDateTime date = 0;
    ASSERT_TRUE(EncodeDate(c.year, c.month, c.day, &date));
    const TDateTime time = EncodeTime(c.hour, c.minute, c.second, c.ms);
    // A negative serial keeps its time in the absolute fraction, so the time is subtracted for
    // dates before the origin.
    const TDateTime value = date >= 0 ? date + time : date - time;

    const double stamp = DateTimeToBdeMilliseconds(value);
    // Stamps of valid dates are positive, whole days plus the time, so the remainder modulo one
    // day is the time in milliseconds, even for dates before 1899.
    EXPECT_EQ(std::fmod(stamp, kMsPerDay),
              ((c.hour * 60.0 + c.minute) * 60 + c.second) * 1000 + c.ms);
    const TDateTime back = BdeMillisecondsToDateTime(stamp);
    const DecodedDateTime r = DecodeAll(back);
    EXPECT_EQ(r.year, c.year);
    EXPECT_EQ(r.month, c.month);
    EXPECT_EQ(r.day, c.day);
    EXPECT_EQ(r.hour, c.hour);
    EXPECT_EQ(r.minute, c.minute);
    EXPECT_EQ(r.second, c.second);
    EXPECT_EQ(r.ms, c.ms);
    // Converting the decoded value again gives the same stamp, so the round trip is stable.
    EXPECT_EQ(DateTimeToBdeMilliseconds(back), stamp);
  }
}

// NaN, infinite and out-of-range input give 0 in both directions. On the stamp side, anything
// below one full day also gives 0, since day 0 comes before 1 Jan 0001.
TEST(BdeTimeStampTest, HostileValuesGiveZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double to_stamp[] = {nan, inf, -inf, 1e300, -1e300, -693594.0, 2958466.0};
  for (double v : to_stamp) {
    SCOPED_TRACE(v);
    EXPECT_EQ(DateTimeToBdeMilliseconds(v), 0.0);
  }
  const double from_stamp[] = {nan, inf,  -inf, 1e300, -1e300, -1.0, 0.0,
                               kMsPerDay - 1,  // day 0 is before 1 Jan 0001
                               3652060 * kMsPerDay, 9.3e18};
  for (double v : from_stamp) {
    SCOPED_TRACE(v);
    EXPECT_EQ(BdeMillisecondsToDateTime(v), 0.0);
  }
}

// ---- FreeAndClear ----------------------------------------------------------------------

TEST(FreeAndClearTest, EmptiesTheOwnerBeforeFreeing) {
  // The destructor records whether the owning pointer was already null when it ran.
  struct Probe {
    std::unique_ptr<Probe>* owner = nullptr;
    bool* owner_was_empty = nullptr;
    ~Probe() { *owner_was_empty = (*owner == nullptr); }
  };
  bool owner_was_empty = false;
  std::unique_ptr<Probe> owner = std::make_unique<Probe>();
  owner->owner = &owner;
  owner->owner_was_empty = &owner_was_empty;
  // FreeAndClear must empty the unique_ptr before the object is destroyed, so the destructor
  // already sees a null owner.
  FreeAndClear(owner);
  EXPECT_EQ(owner, nullptr);
  EXPECT_TRUE(owner_was_empty);
}

}  // namespace
