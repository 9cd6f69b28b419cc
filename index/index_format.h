// Byte layout of MDX (multi-tag) and NDX (single-key) index files, shared by
// the index file's reader and writer. All multi-byte numbers are
// little-endian.
//
// Both kinds count 512-byte units from the start of the file ("blocks" in
// an MDX, "pages" in an NDX); page n lies at byte n * 512. An MDX index page
// is two blocks long (1024 bytes), an NDX page one (512 bytes). Unit 0 is
// always the header: a stored page number of 0 names no page, and a child
// number of 0 in an entry means "no child".
//
//                     MDX                    NDX
//   header            blocks 0..3 (2048)     page 0 (512)
//   index page        1024 bytes             512 bytes
//   page header       8 bytes                4 bytes
//   entry header      4 bytes                8 bytes
//
// MDX file header:
//   offset size  meaning
//   0      1     version: 2 (dBase IV kind); 3 marks the dBase 7 kind
//   1      3     creation date: year - 1900, month, day
//   4      15    base name of the index file, zero-filled
//   20     2     2          (blocks per index page)
//   22     2     1024       (bytes per index page)
//   24     1     1
//   25     1     48         (tag slots)
//   26     1     tag descriptor size d (32)
//   28     2     number of tags
//   30     1     0
//   31     1     language-driver id of the table
//   32     4     next free block (4 in a new or cleared file)
//   44     3     update date: year - 1900, month, day
//   512    d     first slot of the tag table, not used for a tag (byte 529 = 1)
//   512 + d * (i + 1)   descriptor of tag i
//
// Tag descriptor        dBase IV kind     dBase 7 kind
//   header page (4)     0                 0
//   name, zero-ended    4 (11)            4 (33)
//   key format          15                37
//   bytes 0, 0, 0, 2    16..19            38..41
//   key type letter     20                42
//
// Tag header (an MDX page of its own, named by the descriptor; the file
// header itself in an NDX):
//   0      4     root page
//   4      4     NDX: pages in the file (next page to allocate);
//                MDX: a count, 4 after clearing, +2 per page allocated
//   8      1     flags: 0x08 descending, 0x10 character key, 0x40 unique,
//                0x20 distinct (written 0x60)
//   9      1     key type letter 'C', 'N', 'F' or 'D'
//   10     2     NDX 0x5800, MDX 0
//   12     2     key length
//   14     2     keys per page
//   16     2     1 for a numeric NDX key, else 0
//   18     2     entry size
//   20     2     2
//   22     1     0
//   23     1     0x21 distinct, 1 unique, else 0
//   24     220   key expression, zero-ended
//   246    1     1
//
// Index page:
//   0      4     number of keys n
//   4      4     MDX only: not used
//   H + i * entry size   entry i (H = page header size)
//
// Entries: MDX  number (4), key, padding;
//          NDX  child page (4), record number (4), key, padding.
// An MDX entry's number is a record number on a leaf and a child block on an
// inner page. An inner page holds n keys and n + 1 children: entry n carries
// the last child pointer.
#ifndef INDEX_INDEX_FORMAT_H_
#define INDEX_INDEX_FORMAT_H_

#include <cstdint>

namespace index_format {

// ---- Units
constexpr int32_t kBlockSize = 512;
// Files are limited to 2 GB: the 512-byte units a file can hold.
constexpr int64_t kMaxUnits = (int64_t{1} << 31) / kBlockSize;

constexpr int32_t kMdxHeaderSize = 2048;
constexpr int32_t kMdxPageSize = 1024;
constexpr int32_t kMdxEntryHeaderSize = 4;
constexpr int32_t kMdxPageHeaderSize = 8;
// The first block after the header: where the pages of a new or cleared
// MDX begin.
constexpr int32_t kMdxFirstFreeBlock = kMdxHeaderSize / kBlockSize;

constexpr int32_t kNdxHeaderSize = 512;
constexpr int32_t kNdxPageSize = 512;
constexpr int32_t kNdxEntryHeaderSize = 8;
constexpr int32_t kNdxPageHeaderSize = 4;
// Keys per NDX page are written no higher than (512 - 16) / (key length + 8):
// the bound some readers of NDX files check the header against.
constexpr int32_t kNdxReaderReserve = 16;

// Longest key in bytes (an expression result longer than this is refused).
constexpr int32_t kMaxKeyLength = 100;
// Largest entry: the longest key behind the longer entry header, rounded.
constexpr int32_t kMaxEntrySize = 108;

// ---- IndexVersion values
constexpr uint8_t kNdxVersion = 2;
constexpr uint8_t kMdx4Version = 3;
constexpr uint8_t kMdxFoxVersion = 5;  // behaves as kMdx4Version
constexpr uint8_t kMdx7Version = 6;

// ---- MDX file header
constexpr int kMdxVersionOffset = 0;
constexpr uint8_t kMdxVersionWritten = 2;
// Header byte 0 of a dBase 7 MDX.
constexpr uint8_t kMdx7VersionByte = 3;
constexpr int kMdxCreateDateOffset = 1;  // 3 bytes
constexpr int kMdxFileNameOffset = 4;
constexpr int kMdxFileNameLength = 15;
constexpr int kMdxBlocksPerPageOffset = 20;  // 2 bytes
constexpr int kMdxPageBytesOffset = 22;      // 2 bytes
constexpr int kMdxOffset24 = 24;
constexpr int kMdxSlotsOffset = 25;
constexpr uint8_t kMdxSlots = 48;
constexpr int kMdxDescriptorSizeOffset = 26;
constexpr int kMdxTagCountOffset = 28;  // 2 bytes
constexpr int kMdxOffset30 = 30;
constexpr int kMdxLangIdOffset = 31;
constexpr int kMdxNextFreeBlockOffset = 32;  // 4 bytes
constexpr int kMdxUpdateDateOffset = 44;     // 3 bytes
constexpr int kMdxTagTableBase = 512;
constexpr int kMdxOffset529 = 529;

constexpr int32_t kMaxTags = 47;
constexpr int32_t kMdx4DescriptorSize = 32;
// A new dBase 7 MDX: its descriptors reach to byte 42, so they cannot share
// the dBase IV kind's 32 bytes; 48 bytes leave room for 31 tags in the
// 2048-byte header.
constexpr int32_t kMdx7DescriptorSize = 48;

// ---- Tag descriptors
struct DescriptorLayout {
  int header_page;  // 4 bytes
  int name;
  int name_capacity;  // characters before the zero byte
  int key_format;
  int byte16;  // the four constant bytes: 0, 0, 0, 2
  int key_type;
  int span;  // bytes the fields occupy
};
constexpr DescriptorLayout kMdx4Descriptor = {0, 4, 10, 15, 16, 20, 21};
constexpr DescriptorLayout kMdx7Descriptor = {0, 4, 32, 37, 38, 42, 43};
constexpr uint8_t kKeyFormatField = 0x10;
constexpr uint8_t kKeyFormatExpression = 0x00;

// ---- Tag header
constexpr int kTagRootOffset = 0;
constexpr int kTagPageCountOffset = 4;
constexpr int kTagFlagsOffset = 8;
constexpr int kTagKeyTypeOffset = 9;
constexpr int kTagOffset10 = 10;  // 2 bytes
constexpr uint16_t kNdxOffset10Value = 0x5800;
constexpr int kTagKeyLengthOffset = 12;
constexpr int kTagKeysPerPageOffset = 14;
constexpr int kTagNumericNdxOffset = 16;  // 2 bytes
constexpr int kTagEntrySizeOffset = 18;
constexpr int kTagOffset20 = 20;  // 2 bytes, 2
constexpr int kTagOffset22 = 22;
constexpr int kTagUniqueOffset = 23;
constexpr int kTagExpressionOffset = 24;
constexpr int kTagExpressionCapacity = 220;  // bytes read
constexpr int kTagExpressionWritten = 219;   // characters written
constexpr int kTagOffset243 = 243;
constexpr int kTagOffset244 = 244;
constexpr int kTagOffset245 = 245;
constexpr int kTagOffset246 = 246;
constexpr int kTagOffset248 = 248;  // 4 bytes
constexpr int kTagOffset252 = 252;  // 4 bytes

constexpr uint8_t kFlagDescending = 0x08;
constexpr uint8_t kFlagCharacter = 0x10;
constexpr uint8_t kFlagDistinct = 0x20;
constexpr uint8_t kFlagUnique = 0x40;
constexpr uint8_t kUniqueByteDistinct = 0x21;
constexpr uint8_t kUniqueByteUnique = 1;

// UniqueMode
constexpr uint8_t kUniqueNone = 0;
constexpr uint8_t kUniqueKeep = 1;      // unique: the first record of a key only
constexpr uint8_t kUniqueDistinct = 2;  // distinct: a second record is refused

// ---- Pages
constexpr int kPageCountOffset = 0;

// ---- Numeric keys
// MDX: a 12-byte decimal form.
//   byte 0     exponent + 0x34 (value = +-0.d1d2...dn * 10^exponent)
//   byte 1     ((n + 1) / 2) * 8 + 1, plus 0x80 for a negative value
//   bytes 2-9  the digits, two per byte, first digit in the high half
//   bytes 10-11  0
// NDX: an 8-byte IEEE double.
constexpr int32_t kDecimalKeyLength = 12;
constexpr int32_t kDoubleKeyLength = 8;
constexpr uint8_t kDecimalExponentBias = 0x34;
constexpr uint8_t kDecimalNegative = 0x80;
constexpr int kDecimalMaxDigits = 16;

}  // namespace index_format

#endif  // INDEX_INDEX_FORMAT_H_
