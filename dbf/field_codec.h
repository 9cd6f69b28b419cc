// Field values in record images: reading a field's bytes as a typed value
// and writing a typed value into them, the null flags of nullable fields,
// and the blank record image of a new record.
//
// The table file owns what these routines need to know about a table and
// hands it over in a RecordContext; the routines keep no state, never
// allocate and never throw. They work in place on the caller's record image
// and touch no byte outside the field they are given (the _NULLFLAGS field
// aside, where its bit is concerned):
//
//   field_codec::RecordContext table{tfDBase4, dtBDETimeStamp, nullptr, &defs, 41};
//   field_codec::InitRecord(table, record);
//   field_codec::SetFieldDataFromDef(table, *defs.Items(0), ftString, "Amazing", record);
//   char title[31];  // Size + 1
//   if (field_codec::GetFieldDataFromDef(table, *defs.Items(0), ftString, title, record)) ...
//
// Values cross in the native form of the requested record-set type:
//
//   requested type              | value at `dest` / `value`
//   ----------------------------+---------------------------------------------
//   ftString                    | zero-terminated 8-bit text (see below)
//   ftSmallint                  | int16_t
//   ftInteger, ftAutoInc        | int32_t
//   ftLargeint                  | int64_t
//   ftBoolean                   | int16_t, 0 = false, anything else = true
//   ftFloat, ftCurrency         | double
//   ftBCD                       | int64_t, the amount * 10,000 ('Y' fields)
//   ftDate, ftDateTime          | TDateTime (double)
//
// A null `value` writes NULL. Text is passed as stored: translation between
// the table's code page and the system's belongs to the table component.
//
// Contract for ftString reads: `dest` holds at least Size() + 1 bytes (the
// field's bytes and a terminating zero); no more than that is ever written.
// Other types write exactly the size of their native form.
//
// Defensive limits: a field whose bytes do not lie wholly within
// [0, record_size) -- or a binary field smaller than its type's width --
// reads as NULL and is never written; a null flag whose byte lies outside
// the _NULLFLAGS field is neither read nor written. The table rejects such
// field lists when it opens a file; these checks keep a mistake from
// becoming a stray memory access.
//
// The routines live in a namespace of their own so that the table file's
// members of the same names can delegate to them: field_codec::InitRecord.
#ifndef DBF_FIELD_CODEC_H_
#define DBF_FIELD_CODEC_H_

#include <cstdint>

#include "dbf/common.h"
#include "dbf/field_def.h"
#include "dbf/table_format.h"
#include "vocabulary/field_type.h"

namespace field_codec {

// What the routines need to know about the table a record image belongs to.
// The pointers are not owned and must outlive the calls that use them.
struct RecordContext {
  TTableFormat table_format = tfDBase4;
  TDateTimeHandling date_time_handling = dtBDETimeStamp;  // '@' fields only
  const TDbfFieldDef* null_flags_field = nullptr;         // the _NULLFLAGS field, or null
  const TDbfFieldDefs* field_defs = nullptr;              // every field; for InitRecord and columns
  int32_t record_size = 0;  // bytes in a record image, status byte included
};

// Whether `field` holds a value in `record` (is not NULL); when it does and
// `dest` is not null, the value is also stored at `dest` in the form of
// `type`. A null `record` gives false. Without `dest`, a field with a null
// bit in a table with a _NULLFLAGS field is answered from the bit alone;
// with `dest` its bytes decide.
//
// Text fields hold a value unless they are all blanks. Binary fields ('+',
// 'I', 'O', '@', 'T') are NULL when all their bytes are zero, except that
// FoxPro '+' and 'I' fields and 'Y' fields always hold a value.
//
// A type the field's letter has no reading for leaves `dest` untouched, but
// the answer still tells whether the field holds a value. Binary letters
// read as: '+' and 'I' ftInteger, ftAutoInc; 'O' ftFloat, ftCurrency; '@'
// and 'T' ftDate, ftDateTime (both the full date and time); 'Y' ftCurrency,
// ftBCD. Text fields read as any type of the table above but ftAutoInc and
// ftBCD.
//
// A logical reads true for T, t, Y and y, false for any other letter, and
// holds no value when blank or '?' (not yet given). A number ('N', 'F') of
// asterisks and blanks holds no value, nor does a date ('D') of eight zeros:
// that is how shapelib and GDAL write them (an ftString read then gives the
// empty text). Text that does not
// parse as the requested number reads as 0; a date or
// time that does not exist reads as 0.0 (30 December 1899). Numbers use '.'
// as decimal point whatever the process locale, and the whole text (up to a
// zero byte, blanks around it aside) must be the number: "12.5" read as an
// integer is 0, as is a number outside the requested type's range; blanks
// may follow a sign ("-  42" is -42). A text
// date is YYYYMMDD at fixed positions, each part a number after optional
// blanks or else 1; a text field whose definition says ftDateTime adds
// hhmmss when read as ftDateTime. A 'T' field is binary in every format.
bool GetFieldDataFromDef(const RecordContext& table, const TDbfFieldDef& field, TFieldType type,
                         void* dest, const void* record);

// The same for field number `column` (0-based) of `table.field_defs`; false
// when there are no definitions or `column` is out of range.
bool GetFieldData(const RecordContext& table, int column, TFieldType type, void* dest,
                  const void* record);

// Writes `value` (NULL when null) into `field` of `record`. A field with a
// null bit first gets its bit set for NULL and cleared otherwise.
//
// NULL writes blanks into text fields and zero bytes into binary ones, for
// whatever `type`. A value of a type the letter has no writing for leaves
// the field unchanged (the null bit is still cleared). Text fields take
// every type of the table above but ftAutoInc and ftBCD; binary letters
// take the types they read.
//
// Floating numbers written as text are rounded to at most Size()
// significant digits (at most 18) and at most Precision() decimals, exact
// ties to the even neighbour, and shown with exactly Precision() decimals,
// right-aligned; when the integer part has more digits than the field is
// wide, an exponent form such as "1.5E12" is written instead, with as many
// digits as fit. A '-' is dropped when the rounded number is zero.
//
// Integers written as text are right-aligned with blanks and the sign
// right before the digits ("  -42"); block numbers (ftInteger into 'M', 'B'
// and 'G' fields) are padded with zeros instead ("0000000042", "-000000042"),
// and block 0, no memo, is written as blanks (reading ten zeros still
// gives block 0).
//
// Values the field cannot show:
// - text is cut to the field size; integers too wide lose leading digits;
//   a floating number too wide loses trailing characters;
// - NaN and infinities into a text field, and a date or time stamp outside
//   the years 1 to 9999 (NaN included) into a text, '@' or 'T' field, are
//   written as NULL (null bit included);
// - into 'Y' fields NaN writes 0, and amounts beyond the 64-bit range are
//   clamped to the nearest end of it; 'O' fields store any double;
// - a null `record` writes nothing.
void SetFieldDataFromDef(const RecordContext& table, const TDbfFieldDef& field, TFieldType type,
                         const void* value, void* record);

// The same for field number `column`; nothing happens when it does not
// exist.
void SetFieldData(const RecordContext& table, int column, TFieldType type, const void* value,
                  void* record);

// Sets (is_null) or clears the null bit of `field`: bit NullPosition() mod 8
// of byte NullPosition() div 8 of the _NULLFLAGS field. Nothing happens
// without a _NULLFLAGS field or for a field with NullPosition() below 0.
void SetFieldNullFlag(const RecordContext& table, void* record, const TDbfFieldDef& field,
                      bool is_null);

// Makes `record` (record_size bytes) the image of a new, blank record: all
// blanks (a live record), fields of the binary letters '+', '0', '@', 'I',
// 'O', 'T' and 'Y' zero bytes, the _NULLFLAGS field all 0xFF (every
// nullable field NULL), and then every field with a default value
// (HasDefault and a default buffer) gets that value's bytes, its null bit
// cleared. A 'T' field is zeroed so that a new record's date-time reads as
// NULL: blanks would read as a Julian day outside the calendar. Without
// `table.field_defs` only the blanks and the null flags are written; a null
// `record` is left alone.
void InitRecord(const RecordContext& table, void* record);

// The century a two-digit year gets when a text date field begins with two
// blanks: years are placed in the hundred years that begin 50 years before
// `current_year` (in 2025: 1975 to 2074, so 24 gives 2024 and 80 gives
// 1980). Date fields use the current local year.
int ExpandTwoDigitYear(int year, int current_year);

}  // namespace field_codec

#endif  // DBF_FIELD_CODEC_H_
