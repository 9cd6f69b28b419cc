// Table formats, and the byte layout of a table file's header shared by the
// table file and by the tools that read the bytes themselves. The layout
// table is at the top of dbf/dbf_file.cpp.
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

// Fixed part of the header (little-endian integers).
constexpr int kVersionOffset = 0;
constexpr int kDateOffset = 1;
constexpr int kRecordCountOffset = 4;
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

// 32-byte descriptor
constexpr int kNameOffset = 0;
constexpr int kNameLength = 11;
constexpr int kTypeOffset = 11;
constexpr int kFieldOffsetOffset = 12;
constexpr int kSizeOffset = 16;
constexpr int kDecimalsOffset = 17;
constexpr int kFlagsOffset = 18;
constexpr uint8_t kFlagNullable = 0x02;
// 48-byte descriptor
constexpr int kNameLength7 = 32;
constexpr int kTypeOffset7 = 32;
constexpr int kSizeOffset7 = 33;
constexpr int kDecimalsOffset7 = 34;
constexpr int kAutoIncOffset7 = 42;

// A record's first byte: blank for a live record, '*' for a deleted one.
constexpr uint8_t kLiveRecord = ' ';
constexpr uint8_t kDeletedRecord = '*';

// The format a header's version byte names; the language-driver byte tells
// dBase IV (a driver) from dBase III (none). tfUnknown for no table of ours.
inline TTableFormat FormatOfVersion(uint8_t version, uint8_t lang_id) {
  switch (version & 7) {
    case 2:
    case 5:
      return tfFoxPro;
    case 3:
      return lang_id != 0 ? tfDBase4 : tfDBase3;
    case 4:
      return tfDBase7;
    default:
      return version == 0x30 || version == 0x31 ? tfFoxPro : tfUnknown;
  }
}

}  // namespace table_format

#endif  // DBF_TABLE_FORMAT_H_
