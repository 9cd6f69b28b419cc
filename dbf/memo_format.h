// Byte layout of DBT (dBase) and FPT (FoxPro) memo files, shared by the
// memo file's reader and writer.
//
// A memo file is a sequence of fixed-size blocks numbered from 0; block n
// starts at byte n * block size. The file header occupies the first 512
// bytes (block 0 with the usual 512-byte blocks, blocks 0..7 with FoxPro's
// 64-byte blocks).
//
// File header:
//   offset size  dBase (DBT)                       FoxPro (FPT)
//   0      4     next free block, little-endian    next free block, big-endian
//   6      2     -                                 block size, big-endian
//   16     1     3 for dBase III tables            -
//   20     2     block size, little-endian         -
//                (dBase IV and 7; dBase III always uses 512)
//   other bytes are zero in files created here.
//
// A memo begins at the start of a block and runs on through the following
// blocks. Layouts:
//   dBase III  data, then 1A 1A; the rest of the last block is blanks.
//   dBase IV   FF FF 08 00, LE32 (data length + 8), data; blanks after.
//   FoxPro     BE32 type (1 = text), BE32 data length, data; blanks after.
// A memo of L bytes thus takes (L + header + terminator + B - 1) / B blocks
// of B bytes.
#ifndef DBF_MEMO_FORMAT_H_
#define DBF_MEMO_FORMAT_H_

#include <cstdint>

namespace memo_format {

constexpr int32_t kFileHeaderSize = 512;
constexpr int kNextFreeOffset = 0;  // both formats
constexpr int kNextFreeSize = 4;
constexpr int kFoxBlockSizeOffset = 6;   // 2 bytes, big-endian
constexpr int kDbaseVersionOffset = 16;  // 1 byte
constexpr uint8_t kDbase3Version = 3;
constexpr int kDbaseBlockSizeOffset = 20;  // 2 bytes, little-endian

constexpr int32_t kDefaultBlockSize = 512;
// dBase block sizes are whole multiples of this; anything else is repaired
// to the default on opening.
constexpr int32_t kDbaseBlockUnit = 128;
// Block sizes live in a 16-bit word.
constexpr int32_t kMaxBlockSize = 0xFFFF;

// The 8 bytes in front of the data of a dBase IV or FoxPro memo.
constexpr int32_t kMemoHeaderSize = 8;
constexpr int kMemoLengthOffset = 4;  // within the memo header
constexpr uint8_t kDbase4Marker[4] = {0xFF, 0xFF, 0x08, 0x00};
constexpr uint32_t kFoxTextType = 1;

// A dBase III memo ends with two of these; a single one followed by a zero
// byte ends it as well.
constexpr uint8_t kEndOfMemo = 0x1A;
constexpr int32_t kDbase3TerminatorSize = 2;

// Fill after the end of a memo, up to the end of its last block.
constexpr uint8_t kBlank = ' ';

}  // namespace memo_format

#endif  // DBF_MEMO_FORMAT_H_
