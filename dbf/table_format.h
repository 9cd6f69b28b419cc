// Table formats and the byte layout of a table file (DBF), shared by the
// table file, by the tools that read the bytes themselves (dbftool check)
// and by the tests and fuzzers that build or damage files by hand.
// Integers are little-endian.
//
// Header, fixed part: 32 bytes (68 at level 7).
//
//   offset  size  meaning
//   0       1     version byte (see below)
//   1       3     date of last update: year - 1900, month, day
//   4       4     record count
//   8       2     header size: fixed part + descriptors + 0x0D (+ 263 VFP)
//   10      2     record size, status byte included
//   12      16    reserved, zeros
//   28      1     production index (.mdx) present
//   29      1     language-driver id (not level 7: there it is written 0)
//   30      2     reserved, zeros
//   32      32    level 7: language-driver name, zero-terminated
//   64      4     level 7: reserved, zeros
//
// Version byte: its low 3 bits name the format (3 dBase III or IV, told
// apart by the language-driver byte; 4 dBase 7; 2 or 5 FoxPro), or it is
// 0x30 / 0x31 (Visual FoxPro; 0x31 with an autoincrement field). A table
// with a memo file has bit 0x80 set (0x88 for dBase IV and 7, 0xF5 for
// FoxPro 2); in dBase tables these bits also name the memo layout
// (MemoLayoutOfVersion). The version bytes of new tables by level are in
// kLevels.
//
// Field descriptors follow the fixed part, one per field:
//
//   32-byte form                 48-byte form (level 7)
//   0   11  name, zero-padded    0   32  name, zero-padded
//   11  1   type letter          32  1   type letter
//   12  4   offset in the record 33  1   size
//           (FoxPro; else 0)     34  1   decimal count
//   16  1   size                 35  7   reserved
//   17  1   decimal count        42  4   next autoincrement value ('+')
//   18  1   flags (FoxPro:       46  2   reserved
//           2 = nullable,
//           4 = binary)
//   19  13  reserved
//
// FoxPro and Clipper-style 'C' fields wider than 255 bytes keep the high
// byte of their size in the decimal-count byte.
//
// Then the terminator 0x0D; Visual FoxPro's 263-byte backlink area (zeros
// here, never interpreted; FoxPro 2 tables have none); at level 7 perhaps a
// field-properties block (read, never written):
//
//   block header, 16 bytes, at P (the byte after the terminator)
//   0       2     number of entries
//   2       2     distance from P to the first entry
//   entry, 15 bytes each
//   2       2     field number, from 1 (0 or past the fields: ignored)
//   4       1     kind: 1 required, 2 minimum, 3 maximum, 4 default value
//   11      2     distance from P to the property's data
//   13      2     length of the data
//
// The records follow the header: a status byte (' ' live, '*' deleted),
// then every field's bytes in descriptor order; after the last record the
// end-of-file byte 0x1A.
//
// Lock information: a field named _DBASELOCK gets, on every append and
// edit, the update count and the time of the change, then as much of the
// computer's name as fits (blank-padded):
//
//   0       2     update count, wrapping
//   2       3     hour, minute, second
//   5       3     year - 1900, month, day
//   8       -     user (computer) name
#ifndef DBF_TABLE_FORMAT_H_
#define DBF_TABLE_FORMAT_H_

#include <cstdint>

// The ordinals are fixed: tables of the formats compare by them and index
// files derive their version from them.
enum TTableFormat {
  tfUnknown = 0,
  tfDBase3 = 2,
  tfDBase4 = 3,
  tfFoxPro = 5,
  tfDBase7 = 6,
};

namespace table_format {

// ---- Fixed part of the header
constexpr int kVersionOffset = 0;
constexpr int kDateYearOffset = 1;  // year - 1900
constexpr int kDateMonthOffset = 2;
constexpr int kDateDayOffset = 3;
constexpr int kRecordCountOffset = 4;
constexpr int kRecordCountSize = 4;
constexpr int kHeaderSizeOffset = 8;
constexpr int kRecordSizeOffset = 10;
constexpr int kMdxFlagOffset = 28;
constexpr int kLangIdOffset = 29;
constexpr int kLangNameOffset = 32;
constexpr int kLangNameSize = 32;

constexpr int32_t kFixedPart = 32;
constexpr int32_t kFixedPart7 = 68;
constexpr int32_t kDescriptorSize = 32;
constexpr int32_t kDescriptorSize7 = 48;
constexpr int32_t kFoxProBacklinkSize = 263;
constexpr int32_t kMaxFields = 4095;
constexpr uint8_t kTerminator = 0x0D;  // ends the field descriptors
constexpr uint8_t kEndOfFile = 0x1A;   // after the last record

// ---- Version byte
constexpr uint8_t kVersionFormatMask = 0x07;
constexpr uint8_t kVersionDbase = 0x03;  // dBase III and IV
constexpr uint8_t kVersionDbase7 = 0x04;
constexpr uint8_t kVersionFoxPro = 0x02;
constexpr uint8_t kVersionFoxProMemo = 0xF5;
constexpr uint8_t kVersionVisualFoxPro = 0x30;
constexpr uint8_t kVersionVisualFoxProAutoInc = 0x31;
constexpr uint8_t kVersionMemo = 0x80;        // a memo file belongs to the table
constexpr uint8_t kVersionDbase4Memo = 0x88;  // the same, dBase IV and 7

// ---- 32-byte descriptor
constexpr int kNameOffset = 0;
constexpr int kNameLength = 11;
constexpr int kTypeOffset = 11;
constexpr int kFieldOffsetOffset = 12;
constexpr int kSizeOffset = 16;
constexpr int kDecimalsOffset = 17;
constexpr int kFlagsOffset = 18;
constexpr uint8_t kFlagNullable = 0x02;
constexpr uint8_t kFlagBinary = 0x04;  // FoxPro: bytes, not text (G, P fields)
// ---- 48-byte descriptor
constexpr int kNameLength7 = 32;
constexpr int kTypeOffset7 = 32;
constexpr int kSizeOffset7 = 33;
constexpr int kDecimalsOffset7 = 34;
constexpr int kAutoIncOffset7 = 42;
constexpr int kAutoIncSize7 = 4;

// ---- Level 7 field properties
constexpr int kPropertiesHeaderSize = 16;
constexpr int kPropertyCountOffset = 0;
constexpr int kPropertyFirstOffset = 2;
constexpr int kPropertyEntrySize = 15;
constexpr int kPropertyFieldOffset = 2;
constexpr int kPropertyKindOffset = 4;
constexpr int kPropertyDataOffset = 11;
constexpr int kPropertyLengthOffset = 13;
constexpr uint8_t kPropertyRequired = 1;
constexpr uint8_t kPropertyMinimum = 2;
constexpr uint8_t kPropertyMaximum = 3;
constexpr uint8_t kPropertyDefault = 4;

// ---- Records
constexpr int32_t kStatusSize = 1;  // the status byte, before the first field
constexpr uint8_t kLiveRecord = ' ';
constexpr uint8_t kDeletedRecord = '*';
// Largest record, status byte included: the header holds its size in 16 bits.
constexpr int32_t kMaxRecordSize = 0xFFFF;
// A memo field's bytes: its block number as ten digits, or in Visual
// FoxPro tables as a 32-bit little-endian integer.
constexpr int32_t kMemoRefSize = 10;
constexpr int32_t kFoxMemoRefSize = 4;
// A Visual FoxPro 'B' field: a little-endian double.
constexpr int32_t kFoxDoubleSize = 8;

// ---- System fields
constexpr char kLockFieldName[] = "_DBASELOCK";
constexpr char kNullFlagsFieldName[] = "_NULLFLAGS";
// Lock information, within the _DBASELOCK field.
constexpr int kLockCountOffset = 0;
constexpr int kLockHourOffset = 2;
constexpr int kLockMinuteOffset = 3;
constexpr int kLockSecondOffset = 4;
constexpr int kLockYearOffset = 5;  // year - 1900
constexpr int kLockMonthOffset = 6;
constexpr int kLockDayOffset = 7;
constexpr int kLockInfoSize = 8;  // the user name follows

// ---- Levels
// The table levels (the table component's TableLevel, dbftool's --level),
// their formats, and the version byte a new table of each gets without and
// with a memo file. A new FoxPro table with a field of a Visual FoxPro
// letter (IsVisualFoxProLetter) gets kVersionVisualFoxPro instead,
// kVersionVisualFoxProAutoInc with a '+' field; only such a table has the
// 263-byte backlink area, and in it memo, general and picture fields hold
// 4-byte binary block numbers and 'B' is an 8-byte double.
//
// `letters` are the field types a new table of the level may have: dBase
// III has C, N, D, L and M; dBase IV adds F, and the binary and OLE memos B
// and G of its Windows successor; dBase 7 adds I, +, O and @; FoxPro has
// FoxPro 2's G and P and Visual FoxPro's B (a double), I, T, Y, + and O,
// and the null flags 0 (no T or Y outside FoxPro, no @ in it).
struct LevelVersion {
  int level;
  TTableFormat format;
  const char* name;
  uint8_t version;
  uint8_t memo_version;
  const char* letters;
};
inline constexpr LevelVersion kLevels[] = {
    {3, tfDBase3, "dBase III", kVersionDbase, kVersionDbase | kVersionMemo, "CNDLM"},  // 03 83
    {4, tfDBase4, "dBase IV", kVersionDbase, kVersionDbase | kVersionDbase4Memo,
     "CNFDLMBG"},  // 03 8B
    {7, tfDBase7, "dBase 7", kVersionDbase7, kVersionDbase7 | kVersionDbase4Memo,
     "CNFDLMBGI+O@"},  // 04 8C
    {25, tfFoxPro, "FoxPro", kVersionFoxPro, kVersionFoxProMemo,
     "CNFDLMGPBITY+O0"},  // 02 F5
};

// The letters that make a new FoxPro table a Visual FoxPro one: date-time,
// currency, integer, double ('B'), autoincrement, 'O' and the null flags.
inline bool IsVisualFoxProLetter(uint8_t letter) {
  switch (letter) {
    case 'T':
    case 'Y':
    case 'I':
    case 'B':
    case '+':
    case 'O':
    case '0':
      return true;
    default:
      return false;
  }
}

// The row of kLevels for `level`, or null.
inline const LevelVersion* FindLevel(int level) {
  for (const LevelVersion& l : kLevels) {
    if (l.level == level) return &l;
  }
  return nullptr;
}

// The row of kLevels for `format`, or null for tfUnknown.
inline const LevelVersion* LevelOfFormat(TTableFormat format) {
  for (const LevelVersion& l : kLevels) {
    if (l.format == format) return &l;
  }
  return nullptr;
}

// Whether a new table of `format` may have a field of type `letter`.
inline bool LevelHasLetter(TTableFormat format, uint8_t letter) {
  const LevelVersion* level = LevelOfFormat(format);
  if (level == nullptr || letter == 0) return false;
  for (const char* p = level->letters; *p != 0; ++p) {
    if (static_cast<uint8_t>(*p) == letter) return true;
  }
  return false;
}

// The format a header's version byte names; the language-driver byte tells
// dBase IV (a driver) from dBase III (none). tfUnknown for no table of ours.
inline TTableFormat FormatOfVersion(uint8_t version, uint8_t lang_id) {
  switch (version & kVersionFormatMask) {
    case 2:
    case 5:
      return tfFoxPro;
    case 3:
      return lang_id != 0 ? tfDBase4 : tfDBase3;
    case 4:
      return tfDBase7;
    default:
      return version == kVersionVisualFoxPro || version == kVersionVisualFoxProAutoInc
                 ? tfFoxPro
                 : tfUnknown;
  }
}

// Whether the descriptors of a header (`header_size` bytes at `header`)
// read as `descriptor`-byte descriptors after a `fixed`-byte fixed part:
// each one named and wholly inside the header, up to a terminator at a
// descriptor boundary.
inline bool DescriptorsFit(const uint8_t* header, int32_t header_size, int32_t fixed,
                           int32_t descriptor) {
  for (int64_t at = fixed; at < header_size; at += descriptor) {
    if (header[at] == kTerminator) return at > fixed;
    if (header[at] == 0 || at + descriptor > header_size) return false;
  }
  return false;
}

// The format whose descriptor layout a dBase header (`format` from its
// version byte) is read in. Some writers put another level's version byte
// in front of their descriptors: xbase64 gives its dBase IV tables 0x04,
// the dBase 7 byte, over 32-byte descriptors. When the descriptors do not
// fit the layout the byte names and fit the other one, that one's format
// is the answer: dBase 7 for 48-byte descriptors, dBase III or IV (by the
// language byte) for 32-byte ones. tfUnknown when a dBase 7 header fits
// neither; any other header is left to its own format.
inline TTableFormat DescriptorFormat(const uint8_t* header, int32_t header_size,
                                     TTableFormat format) {
  if (format == tfFoxPro || format == tfUnknown || header_size <= kFixedPart) return format;
  const bool level7 = format == tfDBase7;
  if (DescriptorsFit(header, header_size, level7 ? kFixedPart7 : kFixedPart,
                     level7 ? kDescriptorSize7 : kDescriptorSize)) {
    return format;
  }
  if (level7 && DescriptorsFit(header, header_size, kFixedPart, kDescriptorSize)) {
    return FormatOfVersion(kVersionDbase, header[kLangIdOffset]);
  }
  if (!level7 && header_size > kFixedPart7 &&
      DescriptorsFit(header, header_size, kFixedPart7, kDescriptorSize7)) {
    return tfDBase7;
  }
  return level7 ? tfUnknown : format;
}

// The memo layout a dBase table's version byte names: bit 0x80 without
// 0x08 (0x83) the dBase III layout, bits 0x88 (0x8B, 0x8C) the dBase IV
// layout, which dBase 7 shares; tfDBase3 or tfDBase4. tfUnknown when the
// byte names no memo file (0x03, 0x04): its own header and blocks must tell.
// The language-driver byte has no say: it names the text's code page only.
inline TTableFormat MemoLayoutOfVersion(uint8_t version) {
  if ((version & kVersionDbase4Memo) == kVersionDbase4Memo) return tfDBase4;
  if ((version & kVersionMemo) != 0) return tfDBase3;
  return tfUnknown;
}

// The format whose memo layout a table of `format` with `version` has:
// MemoLayoutOfVersion where the byte names one (tfDBase4 standing for
// dBase 7 as well), else the table's own format.
inline TTableFormat MemoLayoutOf(uint8_t version, TTableFormat format) {
  if (format == tfFoxPro) return tfFoxPro;
  switch (MemoLayoutOfVersion(version)) {
    case tfDBase3:
      return tfDBase3;
    case tfDBase4:
      return format == tfDBase3 ? tfDBase4 : format;
    default:
      return format;
  }
}

}  // namespace table_format

#endif  // DBF_TABLE_FORMAT_H_
