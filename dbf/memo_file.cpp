// Memo files. Layout constants and the byte tables are in dbf/memo_format.h.
//
// The paged file sees block n at n * block size (PageOffsetByHeader off)
// and one "record" is one block, so RecordSize() is the block size in use.
// Page locks lie on the block's own bytes (no virtual locks): page 0, the
// first block, serves as the header lock while blocks are allocated.
//
// Reading a sized memo (dBase IV, FoxPro) takes its first 4 KB (or first
// block, if larger) into Buffer, then fetches the rest of the data, if any,
// with one read, capped by the file size, so a damaged length never
// allocates more than the file holds. A terminated memo (dBase III) is
// measured first and then copied the same way. No memo is read past
// MaxMemoSize bytes. Writing assembles the whole memo image
// (header, data, terminator, blanks) first and writes it with one call, so
// the header lock is held only for the allocation and the write.

#include "dbf/memo_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "dbf/byte_order.h"
#include "dbf/errors.h"
#include "dbf/globals.h"
#include "dbf/memo_format.h"
#include "dbf/messages.h"
#include "platform/file.h"

namespace {

using memo_format::kBlank;
using memo_format::kDbase3TerminatorSize;
using memo_format::kDbase3Version;
using memo_format::kDbase4Marker;
using memo_format::kDbaseBlockSizeOffset;
using memo_format::kDbaseBlockUnit;
using memo_format::kDbaseVersionOffset;
using memo_format::kDefaultBlockSize;
using memo_format::kEndOfMemo;
using memo_format::kFileHeaderSize;
using memo_format::kFoxBlockSizeOffset;
using memo_format::kFoxTextType;
using memo_format::kMaxBlockSize;
using memo_format::kMemoHeaderSize;
using memo_format::kMemoLengthOffset;
using memo_format::kNextFreeOffset;

// The first read of a memo takes this much (or one block, when blocks are
// larger), so that a memo of up to about 4 KB takes one read.
constexpr int32_t kFirstReadBytes = 4096;
// Files stay below 2 GB: block offsets are 32-bit signed in the design.
constexpr int64_t kMaxFileSize = std::numeric_limits<int32_t>::max();
// ReadBlock and WriteBlock take 32-bit lengths; larger transfers go in
// pieces of this size.
constexpr int64_t kMaxTransfer = int64_t{1} << 30;
// A memo image larger than this is not kept for the next write.
constexpr size_t kKeptImageBytes = 256 * 1024;
// A terminated memo's end is looked for in pieces of this size.
constexpr int32_t kScanPiece = 64 * 1024;

// Block size for a new file of `format`, from the size the owner asked for.
int32_t NewFileBlockSize(TTableFormat format, int32_t requested) {
  if (format == tfDBase3) return kDefaultBlockSize;
  if (requested <= 0 || requested > kMaxBlockSize) return kDefaultBlockSize;
  if (format != tfFoxPro && requested % kDbaseBlockUnit != 0) return kDefaultBlockSize;
  return requested;
}

bool ValidDbaseBlockSize(int32_t size) { return size > 0 && size % kDbaseBlockUnit == 0; }

// Reads up to `length` bytes of `stream` from its current position.
int64_t ReadAll(platform::Stream& stream, uint8_t* out, int64_t length) {
  int64_t done = 0;
  while (done < length) {
    platform::IoResult r = stream.Read(out + done, length - done);
    if (r.bytes <= 0) break;
    done += r.bytes;
  }
  return done;
}

}  // namespace

// ---- TMemoFile ---------------------------------------------------------

TMemoFile::TMemoFile(TPagedFile* dbf_file) : dbf_file_(dbf_file) {
  // The table's operations and the memo file's are one: a switch from
  // holding both alone to sharing them falls between two of them.
  if (dbf_file_ != nullptr) SetGate(dbf_file_->Gate());
  if (dbf_file_ != nullptr) SetModeBeforeExclusive(dbf_file_->ModeBeforeExclusive());
}

TMemoFile::~TMemoFile() { Close(); }

int32_t TMemoFile::FirstDataBlock() const {
  int32_t block = BlockSize();
  if (block <= 0) return 1;
  return std::max<int32_t>(1, (kFileHeaderSize + block - 1) / block);
}

void TMemoFile::Open() {
  if (opened_) return;
  SetPageOffsetByHeader(false);
  // Memo locks lie on the file's own bytes.
  SetVirtualLocks(false);
  OpenFile();
  // Reads the header; on a reopen the size is already right, so read it
  // explicitly (another process may have changed it meanwhile).
  if (HeaderSize() == kFileHeaderSize) {
    ReadHeader();
  } else {
    SetHeaderSize(kFileHeaderSize);
  }
  if (layout_from_file_ && table_format_ != tfFoxPro && !IsCreateMode(Mode()) &&
      HeaderSize() >= kDbaseBlockSizeOffset + 2 && CachedSize() > 0) {
    table_format_ = DbaseLayoutOfFile();
  }
  if (table_format_ == tfDBase3 && HeaderSize() > kDbaseVersionOffset) {
    Header()[kDbaseVersionOffset] = kDbase3Version;
  }
  // A read-only file is repaired in memory only: writing it would merely set
  // the write-error flag.
  const bool writable = Mode() != amReadOnly;

  // A new file, or one that holds nothing yet, gets a fresh header. The
  // first free block is the first one wholly after the 512-byte header.
  if (IsCreateMode(Mode()) || HeaderSize() == 0 || CachedSize() == 0) {
    int32_t block = NewFileBlockSize(table_format_, requested_block_size_);
    SetNextFreeBlock(block >= kFileHeaderSize ? 1 : (kFileHeaderSize + block - 1) / block);
    SetBlockLength(block);
    if (writable) WriteHeader();
  }
  SetRecordSize(GetBlockLength());

  // dBase knows only multiples of 128; FoxPro takes any size, and a FoxPro
  // size of 0 is left alone (memos read as empty, writing raises).
  if (table_format_ != tfFoxPro && !ValidDbaseBlockSize(RecordSize())) {
    SetBlockLength(kDefaultBlockSize);
    SetRecordSize(kDefaultBlockSize);
    if (writable) WriteHeader();
  }

  // The only lock on a memo file is the header's (page 0, the first block),
  // taken by whoever allocates blocks: memos themselves are read and
  // written without asking who holds what.
  if (platform::File* file = DiskFile()) {
    file->SetLocksBelow(std::max<int64_t>(RecordSize(), kFileHeaderSize));
  }

  // At least the 8-byte memo header fits, whatever the block size, and the
  // first read of a memo takes kFirstReadBytes.
  int32_t block = std::max({BlockSize(), kMemoHeaderSize, kFirstReadBytes});
  buffer_.assign(static_cast<size_t>(block) + 2, 0);
  opened_ = true;
}

void TMemoFile::Close() {
  if (!opened_) return;
  CloseFile();
  std::vector<uint8_t>().swap(buffer_);
  std::vector<uint8_t>().swap(write_image_);
  opened_ = false;
}

TTableFormat TMemoFile::DbaseLayoutOfFile() {
  const TTableFormat dbase4 = table_format_ == tfDBase3 ? tfDBase4 : table_format_;
  // The first block after the 512-byte header, where the first memo of
  // either layout goes.
  uint8_t first[sizeof kDbase4Marker] = {};
  const int32_t got = ReadBlock(first, sizeof first, kFileHeaderSize);
  if (got == static_cast<int32_t>(sizeof first) &&
      std::memcmp(first, kDbase4Marker, sizeof kDbase4Marker) == 0) {
    return dbase4;
  }
  if (Header()[kDbaseVersionOffset] == kDbase3Version) return tfDBase3;
  if (ValidDbaseBlockSize(ReadLE16(Header() + kDbaseBlockSizeOffset))) return dbase4;
  if (got > 0) return tfDBase3;
  return table_format_;
}

// ---- Reading -----------------------------------------------------------

int64_t TMemoFile::MaxMemoSize() const {
  return max_memo_size_ > 0 ? max_memo_size_ : DbfGlobals().MaxMemoSize();
}

void TMemoFile::ReadMemo(int32_t block_no, platform::Stream& stream) {
  GateLock gate(*this);
  stream.SetSize(0);
  stream.Seek(0);
  const int32_t block = BlockSize();
  if (block_no <= 0 || block <= 0 || buffer_.size() < 2) return;

  const int64_t start = static_cast<int64_t>(block_no) * block;
  const int32_t capacity = static_cast<int32_t>(buffer_.size()) - 2;
  // Most memos are read whole by the first read. Should another handle have
  // locked bytes beyond the first block, the read is not held up by them:
  // it takes the first block alone, as far as locks allow.
  int32_t got = ReadBlockUnlessLocked(buffer_.data(), capacity, start);
  if (got < 0) {
    got = ReadBlock(buffer_.data(), std::min(capacity, std::max(block, kMemoHeaderSize)), start);
  }
  if (got <= 0) return;
  // A file that ends inside the memo header leaves zero bytes behind, never
  // bytes of an earlier read.
  if (got < kMemoHeaderSize) std::memset(buffer_.data() + got, 0, kMemoHeaderSize - got);

  const int64_t size = GetMemoSize();
  if (size < 0) {
    const int64_t length = TerminatedLength(block_no, start, got);
    CopyMemo(start, got, length, 0, stream);
    return;
  }
  const int32_t in_buffer = std::max(got - kMemoHeaderSize, 0);
  // The length field may claim more than the file holds: take only what is
  // there. The cached size usually answers without asking the system.
  int64_t take = size;
  if (size > in_buffer) {
    const int64_t data_start = start + kMemoHeaderSize;
    int64_t file_size = CachedSize();
    if (data_start + size > file_size && Stream() != nullptr) {
      file_size = std::max(file_size, Stream()->Size());
    }
    take = std::max<int64_t>(in_buffer, std::min(size, file_size - data_start));
  }
  if (take > MaxMemoSize()) throw EDbfError(MsgMemoTooLarge, FileName(), block_no, MaxMemoSize());
  CopyMemo(start + kMemoHeaderSize, in_buffer, take, kMemoHeaderSize, stream);
}

void TMemoFile::CopyMemo(int64_t from, int32_t in_buffer, int64_t length, int32_t skip,
                         platform::Stream& stream) {
  const uint8_t* head = buffer_.data() + skip;
  if (length <= in_buffer) {
    stream.Write(head, length);
    return;
  }
  if (auto* memory = dynamic_cast<platform::MemoryStream*>(&stream)) {
    // Straight into the stream's own storage: one read for all the blocks.
    std::vector<uint8_t>& out = memory->data();
    out.resize(static_cast<size_t>(length));
    if (in_buffer > 0) std::memcpy(out.data(), head, static_cast<size_t>(in_buffer));
    int64_t done = in_buffer;
    while (done < length) {
      int32_t n = static_cast<int32_t>(std::min(length - done, kMaxTransfer));
      int32_t r = ReadBlock(out.data() + done, n, from + done);
      if (r <= 0) break;
      done += r;
    }
    out.resize(static_cast<size_t>(done));
    memory->Seek(done);
    return;
  }

  stream.Write(head, in_buffer);
  const int32_t capacity = static_cast<int32_t>(buffer_.size()) - 2;
  int64_t done = in_buffer;
  while (done < length) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(length - done, capacity));
    int32_t r = ReadBlock(buffer_.data(), n, from + done);
    if (r <= 0) break;
    stream.Write(buffer_.data(), r);
    done += r;
  }
}

// dBase III layout: the memo ends at the first 1A that is followed by 1A or
// a zero byte, also when the pair straddles two reads. Only the length is
// found here, reading ahead in pieces without keeping them, so that the
// memo is copied once and a file without an end mark costs no memory.
//
// Without an end mark, a dBase III memo runs to the end of the file. In the
// files of dBase IV and later every memo this engine or dBase writes starts
// with the FF FF 08 00 marker; a block without it is read as the old layout
// only when an end mark follows, and is otherwise a damaged memo (often a
// block of zeros or of another memo's text that a record points into).
int64_t TMemoFile::TerminatedLength(int32_t block_no, int64_t start, int32_t got) {
  const int64_t limit = MaxMemoSize();
  const bool marked_format = table_format_ != tfDBase3;
  std::vector<uint8_t> ahead;  // the pieces after the first read
  const uint8_t* piece = buffer_.data();
  int32_t length = got;
  int64_t offset = 0;     // of `piece` from `start`
  bool held_end = false;  // the previous piece ended with a 1A
  for (;;) {
    if (held_end && (piece[0] == kEndOfMemo || piece[0] == 0)) return offset - 1;
    int32_t from = 0;
    while (from < length - 1) {
      auto* hit = static_cast<const uint8_t*>(
          std::memchr(piece + from, kEndOfMemo, static_cast<size_t>(length - 1 - from)));
      if (hit == nullptr) break;
      const int32_t at = static_cast<int32_t>(hit - piece);
      if (piece[at + 1] == kEndOfMemo || piece[at + 1] == 0) {
        if (offset + at > limit) break;  // found, but too long: reported below
        return offset + at;
      }
      from = at + 1;
    }
    held_end = piece[length - 1] == kEndOfMemo;
    offset += length;
    // Every byte so far but a held 1A belongs to the memo.
    if (offset - (held_end ? 1 : 0) > limit) {
      if (marked_format) {
        throw EDbfError(MsgMemoDamaged, FileName(), block_no,
                        "the block has no FF FF 08 00 marker, and no end mark follows within " +
                            std::to_string(limit) + " bytes");
      }
      throw EDbfError(MsgMemoTooLarge, FileName(), block_no, limit);
    }
    if (ahead.empty()) ahead.resize(kScanPiece);
    piece = ahead.data();
    length = ReadBlock(ahead.data(), kScanPiece, start + offset);
    if (length <= 0) break;
  }
  // The file ends without an end mark (a single 1A at its very end belongs
  // to the memo).
  if (marked_format) {
    throw EDbfError(MsgMemoDamaged, FileName(), block_no,
                    "the block has no FF FF 08 00 marker, and no end mark follows before the end "
                    "of the file");
  }
  return offset;
}

// ---- Writing -----------------------------------------------------------

void TMemoFile::WriteMemo(int32_t& block_no, int32_t read_size, platform::Stream& stream) {
  GateLock gate(*this);
  const int64_t stream_size = stream.Size();
  if (stream_size <= 0) {
    block_no = 0;
    return;
  }
  if (!Active()) throw EDbfError(MsgMemoFileMissing, FileName());
  const int32_t block = BlockSize();
  if (block <= 0) throw EDbfError(MsgInvalidMemoBlockSize, block, FileName());

  const bool dbase3 = table_format_ == tfDBase3;
  const bool foxpro = table_format_ == tfFoxPro;
  const int32_t head = dbase3 ? 0 : kMemoHeaderSize;
  const int32_t tail = dbase3 ? kDbase3TerminatorSize : 0;
  if (stream_size > kMaxFileSize - head - tail - block) throw EDbfError(MsgWriteError);

  // The image: memo header, data, terminator, blanks to the end of the last
  // block. Built before the header lock is taken, to keep the lock short.
  int64_t blocks = (stream_size + head + tail + block - 1) / block;
  size_t image_size = static_cast<size_t>(blocks * block);
  if (write_image_.size() < image_size) write_image_.resize(image_size);
  uint8_t* image = write_image_.data();
  stream.Seek(0);
  const int64_t size = ReadAll(stream, image + head, stream_size);
  if (size <= 0) {
    block_no = 0;
    return;
  }
  blocks = (size + head + tail + block - 1) / block;
  image_size = static_cast<size_t>(blocks * block);
  if (dbase3) {
    image[size] = kEndOfMemo;
    image[size + 1] = kEndOfMemo;
  } else if (foxpro) {
    WriteBE32(image, kFoxTextType);
    WriteBE32(image + kMemoLengthOffset, static_cast<uint32_t>(size));
  } else {
    std::memcpy(image, kDbase4Marker, sizeof kDbase4Marker);
    WriteLE32(image + kMemoLengthOffset, static_cast<uint32_t>(size + kMemoHeaderSize));
  }
  const size_t used = static_cast<size_t>(head + size + tail);
  std::memset(image + used, kBlank, image_size - used);

  // A memo rewritten in place must stay within the blocks it held, and never
  // inside the file header.
  const int64_t held = read_size > 0 ? (static_cast<int64_t>(read_size) + block - 1) / block : 0;
  const bool append = blocks > held || block_no < FirstDataBlock() ||
                      (static_cast<int64_t>(block_no) + blocks) * block > kMaxFileSize;
  {
    // The header lock while blocks are allocated. Conflicts are waited out;
    // a lock the system refuses outright (a read-only handle) leaves the
    // allocation unlocked, and the writes that follow fail on such a file
    // anyway, setting WriteError.
    PageLock lock(*this, 0, /*wait=*/true, /*take=*/append);
    const int32_t old_block_no = block_no;
    int64_t old_end = 0;
    if (append) block_no = AllocateBlocks(blocks, &old_end);
    const int32_t last = block_no + static_cast<int32_t>(blocks) - 1;
    // All blocks in one write; what it stored moves the known file size.
    const int64_t at = static_cast<int64_t>(block_no) * block;
    WriteBlock(image, static_cast<int32_t>(image_size), at);
    const bool stored = Stream() != nullptr &&
                        Stream()->Position() == at + static_cast<int64_t>(image_size);
    if (Stream() != nullptr) ExtendCachedSize(Stream()->Position());
    if (append && !stored) {
      // The next-free pointer stays before the blocks that failed, and
      // their bytes written in part go, so that no record can point at
      // them and the next memo takes their place once there is room.
      // Blocks are taken at or after the end of the file, so cutting there
      // loses nothing, and under the header lock nobody else appends.
      block_no = old_block_no;
      if (old_end >= 0) TruncateTo(old_end);
    } else if (append) {
      // The pointer moves past the blocks only once they are in the file
      // (held back by an exclusive stream, the header follows them out).
      SetNextFreeBlock(last + 1);
      WriteHeader();
    }
  }
  if (write_image_.size() > kKeptImageBytes) std::vector<uint8_t>().swap(write_image_);
}

int32_t TMemoFile::AllocateBlocks(int64_t count, int64_t* file_end) {
  const int32_t block = BlockSize();
  if (NeedLocks()) {
    // Another process may have appended since the header was read: its
    // next-free pointer on disk is the one that counts.
    uint8_t next_free[4];
    if (ReadBlock(next_free, sizeof next_free, kNextFreeOffset) == sizeof next_free) {
      std::memcpy(Header() + kNextFreeOffset, next_free, sizeof next_free);
    }
  }
  // Never take blocks inside the header or before the end of the file,
  // whatever a damaged pointer says: that would overwrite other memos.
  *file_end = Stream() != nullptr ? Stream()->Size() : 0;  // -1 when the system cannot tell
  int64_t file_size = std::max<int64_t>(*file_end, 0);
  int64_t lowest = std::max<int64_t>(FirstDataBlock(), (file_size + block - 1) / block);
  int64_t first = std::max<int64_t>(GetNextFreeBlock(), lowest);
  // Spare blocks that other programs keep behind their memos are honoured,
  // but a gap larger than the file itself is a damaged pointer: following
  // it would grow the file by up to 2 GB for one small memo. Nor is a
  // pointer followed past 2 GB.
  if (first - lowest > lowest || (first + count) * block > kMaxFileSize) first = lowest;
  if ((first + count) * block > kMaxFileSize) throw EDbfError(MsgWriteError);
  return static_cast<int32_t>(first);
}

// ---- TDbaseMemoFile ----------------------------------------------------

int32_t TDbaseMemoFile::GetBlockLength() {
  if (TableFormat() == tfDBase3) return kDefaultBlockSize;
  if (HeaderSize() < kDbaseBlockSizeOffset + 2) return 0;
  return ReadLE16(Header() + kDbaseBlockSizeOffset);
}

int64_t TDbaseMemoFile::GetMemoSize() {
  const uint8_t* block = Buffer();
  if (block == nullptr || std::memcmp(block, kDbase4Marker, sizeof kDbase4Marker) != 0) return -1;
  // The stored length counts the 8 header bytes; less is a damaged block.
  int64_t length = ReadLE32(block + kMemoLengthOffset);
  return std::max<int64_t>(length - kMemoHeaderSize, 0);
}

int32_t TDbaseMemoFile::GetNextFreeBlock() {
  if (HeaderSize() < kNextFreeOffset + 4) return 0;
  return static_cast<int32_t>(ReadLE32(Header() + kNextFreeOffset));
}

void TDbaseMemoFile::SetNextFreeBlock(int32_t n) {
  if (HeaderSize() < kNextFreeOffset + 4) return;
  WriteLE32(Header() + kNextFreeOffset, static_cast<uint32_t>(n));
}

void TDbaseMemoFile::SetBlockLength(int32_t n) {
  if (HeaderSize() < kDbaseBlockSizeOffset + 2) return;
  WriteLE16(Header() + kDbaseBlockSizeOffset, static_cast<uint16_t>(n));
}

// ---- TFoxProMemoFile ---------------------------------------------------

int32_t TFoxProMemoFile::GetBlockLength() {
  if (HeaderSize() < kFoxBlockSizeOffset + 2) return 0;
  return ReadBE16(Header() + kFoxBlockSizeOffset);
}

int64_t TFoxProMemoFile::GetMemoSize() {
  const uint8_t* block = Buffer();
  if (block == nullptr) return 0;
  return ReadBE32(block + kMemoLengthOffset);
}

int32_t TFoxProMemoFile::GetNextFreeBlock() {
  if (HeaderSize() < kNextFreeOffset + 4) return 0;
  return static_cast<int32_t>(ReadBE32(Header() + kNextFreeOffset));
}

void TFoxProMemoFile::SetNextFreeBlock(int32_t n) {
  if (HeaderSize() < kNextFreeOffset + 4) return;
  WriteBE32(Header() + kNextFreeOffset, static_cast<uint32_t>(n));
}

void TFoxProMemoFile::SetBlockLength(int32_t n) {
  if (HeaderSize() < kFoxBlockSizeOffset + 2) return;
  WriteBE16(Header() + kFoxBlockSizeOffset, static_cast<uint16_t>(n));
}

// ---- TNullMemoFile -----------------------------------------------------

void TNullMemoFile::SetHeaderOffset(int32_t) { TMemoFile::SetHeaderOffset(0); }
void TNullMemoFile::SetRecordSize(int32_t) { TMemoFile::SetRecordSize(0); }
void TNullMemoFile::SetHeaderSize(int32_t) { TMemoFile::SetHeaderSize(0); }
bool TNullMemoFile::LockSection(uint32_t, int32_t, bool) { return true; }
bool TNullMemoFile::UnlockSection(uint32_t, int32_t) { return true; }
void TNullMemoFile::CloseFile() {}
void TNullMemoFile::OpenFile() {}
int32_t TNullMemoFile::ReadRecord(int32_t, void*) { return 0; }
void TNullMemoFile::WriteRecord(int32_t, const void*) {}
