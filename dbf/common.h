// Shared routines of the table engine: paths, fixed-width integer text, byte
// order, time stamps, byte search and code-page conversion. All are free
// functions without state.
#ifndef DBF_COMMON_H_
#define DBF_COMMON_H_

#include <cstdint>
#include <memory>
#include <string>

// Days since 30 December 1899 plus the fraction of the day elapsed.
using TDateTime = double;

// How an 8-byte level-7 time stamp field is read: as milliseconds counted
// from 1 January of year 1 (day 1), or as a plain TDateTime.
enum TDateTimeHandling {
  dtDateTime = 0,
  dtBDETimeStamp = 1,
};

// ---- Paths --------------------------------------------------------------
// '/' is this platform's separator; a '\' in input counts as one too.

// `path` with a '/' appended unless it already ends in a separator; an empty
// path gives "/".
std::string AppendBackslash(const std::string& path);
// True for "X:..." (a drive letter A-Z or a-z and a colon), for a path that
// begins with two separators, and for a path that begins with '/' ("/" alone
// included). A single leading '\' is not absolute, nor is any other
// one-character path.
bool IsAbsolutePath(const std::string& path);
// A full folder name with a trailing separator: an absolute `folder` as it
// stands, otherwise `folder` expanded against `base_folder` (or the current
// folder when `base_folder` is empty).
std::string ResolveFolderPath(const std::string& base_folder, const std::string& folder);
// ResolveFolderPath of the folder part of `file_name` (up to its last
// separator; without one, a leading "X:"), then its name part.
std::string ResolveFilePath(const std::string& base_folder, const std::string& file_name);
// Whether the name part of `path` (after its last separator) has a '.'.
bool HasExtension(const std::string& path);

// ---- Fixed-width numbers -----------------------------------------------

// Writes `value` right-aligned into exactly `width` bytes at `dest` (no
// terminator): sign, pad characters, digits. Digits that do not fit are lost
// from the front. Nothing is written when `width` <= 0. A negative number in
// width 1 is written as "-" alone: the sign survives, so the field never
// shows a wrong value of the opposite sign. Every value, the minimum
// included, is handled.
void FormatIntFixed(int32_t value, int width, char* dest, char pad_char);
void FormatInt64Fixed(int64_t value, int width, char* dest, char pad_char);
// Writes the decimal digits of |value| (no sign, no terminator) and returns
// their count (at least 1). `dest` needs 10 (32-bit) or 19 (64-bit) bytes.
int WriteIntDigits(int32_t value, char* dest);
int WriteInt64Digits(int64_t value, char* dest);

// ---- Byte order ---------------------------------------------------------

uint32_t SwapBytes32(uint32_t value);
// Reverses the 8 bytes at `src` into `dest` (which may equal `src`).
void SwapBytes64(const void* src, void* dest);

// ---- Dates and time stamps ---------------------------------------------

// Proleptic Gregorian calendar, years 1 to 9999. EncodeDate returns false
// for a date that does not exist (month 13, 30 February, year 0 ...).
//
// Decoding rounds the value to whole milliseconds first (so 23:59:59.9999
// becomes the next day). A negative value is read the classic way: the day
// is the whole part truncated toward zero and the time of day the absolute
// fraction, so -1.25 is 29 Dec 1899 06:00 and -0.25 reads like 0.25.
// Combine a date and a time accordingly: date + time when date >= 0, else
// date - time. NaN and values outside the years 1 to 9999 decode to all
// zeros. EncodeTime does not check ranges: the parts simply add up
// (minute 60 is the next hour).
bool EncodeDate(int year, int month, int day, TDateTime* result);
void DecodeDate(TDateTime date, int* year, int* month, int* day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
void DecodeTime(TDateTime time, int* hour, int* minute, int* second, int* millisecond);
TDateTime NowDateTime();  // local date and time

// Milliseconds counted from 1 January of year 1 (day 1): D * 86,400,000 + T,
// where 30 Dec 1899 is day 693,594. The value is rounded to whole
// milliseconds first. NaN and values outside the years 1 to 9999 give 0,
// which a time-stamp field stores as NULL.
double DateTimeToBdeMilliseconds(TDateTime date_time);
// The inverse; the time of day goes away from zero (subtracted for days
// before 30 Dec 1899). NaN, infinities and stamps outside the years 1 to
// 9999 give 0.0.
TDateTime BdeMillisecondsToDateTime(double milliseconds);

// ---- Memory and bytes ---------------------------------------------------

// Empties the owner first, then frees what it owned.
template <typename T>
void FreeAndClear(std::unique_ptr<T>& owner) {
  std::unique_ptr<T> doomed = std::move(owner);
}

// The first occurrence of `byte` within the first `count` bytes, or null
// (also for `count` <= 0).
const uint8_t* FindByte(const uint8_t* buffer, uint8_t byte, int count);

// ---- Code pages ---------------------------------------------------------

// Converts `length` bytes (-1: the zero-terminated length of `src`) from one
// 8-bit code page to another into `dest`, which may be `src`. Always writes
// and returns the input length, whatever the conversion produced. A text of
// more than 1024 characters on the Unicode path is left unconverted: callers
// translate long texts in pieces of at most 512 bytes.
int TranslateText(int from_code_page, int to_code_page, const char* src, char* dest,
                  int length);

#endif  // DBF_COMMON_H_
