// Tables and memo files made by hand, as dbf/table_format.h and
// dbf/memo_format.h draw them: what the engine would not write (a count
// that is wrong, a descriptor that lies, a memo without its marker), or
// what it should write, to compare with.
//
//   const FieldRow kFields[] = {{"A", 'C', 4}, {"B", 'N', 5}};
//   FileImage table = TableFile(0x03, 0x57, kFields, /*records=*/2, /*record_count=*/2);
//   table.SetByte(Descriptor(1) + table_format::kTypeOffset, 'Q');
//
//   std::string memo = MemoImage(tfDBase4, /*next_free=*/2, 512, Dbase4Memo(11, "abc"));
#ifndef TESTS_SUPPORT_TABLE_IMAGE_H_
#define TESTS_SUPPORT_TABLE_IMAGE_H_

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "dbf/memo_format.h"
#include "dbf/new_table.h"
#include "dbf/table_format.h"
#include "tests/support/file_image.h"

// Where descriptor `i` (from 0) begins: 32-byte descriptors, and the
// 48-byte ones of level 7.
constexpr size_t Descriptor(int i) {
  return table_format::kFixedPart + static_cast<size_t>(i) * table_format::kDescriptorSize;
}
constexpr size_t Descriptor7(int i) {
  return table_format::kFixedPart7 + static_cast<size_t>(i) * table_format::kDescriptorSize7;
}

// The header of a table of 32-byte descriptors: the fixed part (`version`,
// `record_count`, header and record size, `lang_id`), one descriptor per
// row (name, letter, size, decimal count; every row needs its size), the
// terminator. No date, no FoxPro backlink area.
inline FileImage TableHeader(uint8_t version, uint8_t lang_id, std::span<const FieldRow> fields,
                             uint32_t record_count) {
  using namespace table_format;
  int32_t record_size = kStatusSize;
  for (const FieldRow& f : fields) record_size += f.size;
  const int count = static_cast<int>(fields.size());
  FileImage image(Descriptor(count) + 1);
  image.SetByte(kVersionOffset, version)
      .SetLE32(kRecordCountOffset, record_count)
      .SetLE16(kHeaderSizeOffset, static_cast<uint16_t>(image.Size()))
      .SetLE16(kRecordSizeOffset, static_cast<uint16_t>(record_size))
      .SetByte(kLangIdOffset, lang_id);
  for (int i = 0; i < count; ++i) {
    const FieldRow& f = fields[static_cast<size_t>(i)];
    image.SetBytes(Descriptor(i) + kNameOffset, f.name)
        .SetByte(Descriptor(i) + kTypeOffset, static_cast<uint8_t>(f.letter))
        .SetByte(Descriptor(i) + kSizeOffset, static_cast<uint8_t>(f.size))
        .SetByte(Descriptor(i) + kDecimalsOffset, static_cast<uint8_t>(f.decimals));
  }
  return image.SetByte(Descriptor(count), kTerminator);
}

// TableHeader, then `records` records of `fill` bytes and the end-of-file
// byte.
inline FileImage TableFile(uint8_t version, uint8_t lang_id, std::span<const FieldRow> fields,
                           int records, uint32_t record_count, char fill = ' ') {
  FileImage image = TableHeader(version, lang_id, fields, record_count);
  const size_t record_size = image.LE16(table_format::kRecordSizeOffset);
  image.Append(record_size * static_cast<size_t>(records), fill);
  return image.Append(1, static_cast<char>(table_format::kEndOfFile));
}

// A memo file: its header, with `next_free` and the block size `block`
// (dBase: little-endian; FoxPro: big-endian), then `body` from block
// `body_block` on (never before the end of the header).
inline std::string MemoImage(TTableFormat format, uint32_t next_free, int32_t block,
                             const std::string& body, int32_t body_block = 1) {
  namespace mf = memo_format;
  FileImage file(mf::kFileHeaderSize);
  if (format == tfFoxPro) {
    file.SetBE32(mf::kNextFreeOffset, next_free)
        .SetBE16(mf::kFoxBlockSizeOffset, static_cast<uint16_t>(block));
  } else {
    file.SetLE32(mf::kNextFreeOffset, next_free)
        .SetLE16(mf::kDbaseBlockSizeOffset, static_cast<uint16_t>(block));
  }
  file.Truncate(std::max<size_t>(mf::kFileHeaderSize, static_cast<size_t>(body_block) * block));
  return file.Append(body).bytes();
}

// A dBase IV memo: FF FF 08 00, the LE32 `stored_length` (which counts the
// 8 header bytes in a sound memo), the data.
inline std::string Dbase4Memo(uint32_t stored_length, const std::string& data) {
  namespace mf = memo_format;
  FileImage memo(mf::kMemoHeaderSize);
  memo.SetBytes(0, std::string(reinterpret_cast<const char*>(mf::kDbase4Marker),
                               sizeof mf::kDbase4Marker))
      .SetLE32(mf::kMemoLengthOffset, stored_length);
  return memo.Append(data).bytes();
}

// A FoxPro memo: BE32 type 1 (text), BE32 `length`, the data.
inline std::string FoxMemo(uint32_t length, const std::string& data) {
  namespace mf = memo_format;
  FileImage memo(mf::kMemoHeaderSize);
  memo.SetBE32(0, mf::kFoxTextType).SetBE32(mf::kMemoLengthOffset, length);
  return memo.Append(data).bytes();
}

#endif  // TESTS_SUPPORT_TABLE_IMAGE_H_
