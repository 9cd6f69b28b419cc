// Memo files: the DBT (dBase) and FPT (FoxPro) files that hold the text and
// binary values of a table's memo fields outside the record. The record
// field holds the number of the memo's first block.
//
// TMemoFile is a TPagedFile whose records are fixed-size blocks numbered
// from 0, block 0 holding the file header (layout in dbf/memo_format.h). It
// reads a memo into a stream and writes a stream back as a memo. Memo bytes
// cross unchanged, in the table's code page; nothing here interprets text.
//
//   TDbaseMemoFile memo(&table_file);
//   memo.SetFileName(".../songs.dbt");
//   memo.SetMode(amSharedOpen);
//   memo.SetTableFormat(tfDBase4);
//   memo.Open();
//   memo.ReadMemo(block_no, stream);
//   memo.WriteMemo(block_no, read_size, stream);  // block_no now for the record
//
// TNullMemoFile stands in when a table's memo file is missing: every memo
// reads as empty, and storing a non-empty one raises EDbfError.
//
// Hostile files: block numbers outside the file read as empty memos, lengths
// are capped by what the file holds, and a dBase III memo without terminator
// ends with the file. Memory use is bounded by the file's size and by
// MaxMemoSize(); a memo past that bound, or a dBase IV block that is neither
// marked nor terminated, raises EDbfError naming the file and block.
#ifndef DBF_MEMO_FILE_H_
#define DBF_MEMO_FILE_H_

#include <cstdint>
#include <vector>

#include "dbf/paged_file.h"
#include "dbf/table_format.h"
#include "platform/stream.h"

class TMemoFile : public TPagedFile {
 public:
  // `dbf_file` is the owning table file (may be null); it must outlive this
  // object. Takes over the owner's remembered pre-exclusive mode.
  explicit TMemoFile(TPagedFile* dbf_file);
  // Closes the file.
  ~TMemoFile() override;

  // Virtual operations added to the paged file's, in slot order.
  // Block size in bytes as the header gives it (0 when unknown).
  virtual int32_t GetBlockLength() = 0;
  // Length of the memo whose first block (or first 8 bytes, for blocks
  // shorter than that) is in Buffer(); -1 when the block carries no length
  // and the memo ends at a terminator (dBase III layout).
  virtual int64_t GetMemoSize() = 0;
  // The header's next free block (may be anything in a damaged file).
  virtual int32_t GetNextFreeBlock() = 0;
  virtual void SetNextFreeBlock(int32_t n) = 0;
  virtual void SetBlockLength(int32_t n) = 0;

  // Opens the file (nothing when Opened()). The owner sets the file name,
  // access mode, AutoCreate, RequestedBlockSize and TableFormat first.
  // A new (or empty) file gets a header with RequestedBlockSize-byte blocks;
  // a dBase block size that is 0 or no multiple of 128 is repaired to 512
  // and written back. Throws what TPagedFile::OpenFile throws.
  void Open();
  // Closes the file and frees the block buffer; the header reaches the disk.
  void Close();

  // Replaces the stream's contents with the memo that starts at block
  // `block_no`, leaving the position at its end. Block numbers that are not
  // positive or lie beyond the file give an empty stream; a length that
  // claims more than the file holds gives what it holds.
  // Throws EDbfError (the stream then holds nothing of the memo):
  //   MsgMemoTooLarge  the memo holds more than MaxMemoSize() bytes;
  //   MsgMemoDamaged   in a dBase IV or 7 file, a block without the
  //                    FF FF 08 00 marker that no end mark (1A 1A, 1A 00)
  //                    follows before the end of the file or within
  //                    MaxMemoSize() bytes. (A dBase III memo without an end
  //                    mark runs to the end of the file.)
  // REQUIRES: Opened().
  void ReadMemo(int32_t block_no, platform::Stream& stream);

  // The most bytes one memo may read: a bound on the memory and time a
  // damaged or hostile file can take, for every layout. 0 (the default)
  // means the process-wide DbfGlobals().MaxMemoSize(), 16 MiB unless
  // changed.
  int64_t MaxMemoSize() const;
  void SetMaxMemoSize(int64_t bytes) { max_memo_size_ = bytes; }

  // Stores the stream's whole contents as a memo and sets `block_no` to the
  // number the record must hold: 0 for an empty stream (nothing is written).
  // `read_size` is the length the memo had when it was read (0 when it was
  // not read). A memo that still fits the blocks it held is rewritten in
  // place; a longer one goes to new blocks at the end of the file, allocated
  // under the header lock with the next-free pointer re-read from the file in
  // shared modes. Blocks given up are never reused.
  // Write failures set WriteError() as the paged file does; a new memo that
  // fails leaves `block_no`, the next-free pointer and the file's end as
  // they were, so nothing points at blocks that are not on the disk. The
  // pointer reaches the file after the blocks it passes. Throws EDbfError
  // (MsgMemoFileMissing) when the file is not open (TNullMemoFile),
  // (MsgInvalidMemoBlockSize) when the file has no usable block size, and
  // (MsgWriteError) when the memo would take the file past 2 GB.
  // REQUIRES: Opened().
  void WriteMemo(int32_t& block_no, int32_t read_size, platform::Stream& stream);

  TPagedFile* DbfFile() const { return dbf_file_; }
  // The format whose memo layout the file holds: tfDBase3 (terminated
  // memos, 512-byte blocks), tfDBase4 or tfDBase7 (FF FF 08 00 blocks),
  // tfFoxPro. A dBase table's version byte chooses it, not its level.
  TTableFormat TableFormat() const { return table_format_; }
  void SetTableFormat(TTableFormat format) { table_format_ = format; }
  // When set, Open lets an existing dBase file's own header and blocks
  // choose between the dBase III and IV layouts (its table's version byte
  // names neither), keeping TableFormat when they do not tell: a first data
  // block with the FF FF 08 00 marker, or a header with a block size at
  // offset 20 and no 3 at offset 16, is dBase IV; a 3 at offset 16, or a
  // first block of data without the marker, dBase III.
  void SetLayoutFromFile(bool from_file) { layout_from_file_ = from_file; }
  // Block size for a new file; 0 (or a size the format cannot hold) gives
  // 512-byte blocks.
  int32_t RequestedBlockSize() const { return requested_block_size_; }
  void SetRequestedBlockSize(int32_t size) { requested_block_size_ = size; }
  bool Opened() const { return opened_; }

 protected:
  // The first bytes of the memo last read (one block, but at least 4 KB)
  // plus two zero bytes; empty while closed.
  uint8_t* Buffer() { return buffer_.data(); }
  const uint8_t* Buffer() const { return buffer_.data(); }

 private:
  // The file's usable block size: RecordSize() after Open.
  int32_t BlockSize() const { return RecordSize(); }
  // First block number that lies wholly after the file header.
  int32_t FirstDataBlock() const;
  // Writes `length` bytes of the memo whose data starts at file offset
  // `from` to `stream`: the first `in_buffer` of them are in Buffer() from
  // offset `skip`, the rest are read (as far as the file goes).
  void CopyMemo(int64_t from, int32_t in_buffer, int64_t length, int32_t skip,
                platform::Stream& stream);
  // Length of the terminated (dBase III layout) memo at file offset `start`,
  // whose first `got` bytes are in Buffer(). Throws as ReadMemo describes.
  int64_t TerminatedLength(int32_t block_no, int64_t start, int32_t got);
  // Returns the first of `count` free blocks at the end of the file, and
  // in *file_end the file's size it went by (-1 when unknown).
  // REQUIRES: the header lock is held (in shared modes).
  int32_t AllocateBlocks(int64_t count, int64_t* file_end);
  // The dBase layout an existing file shows (see SetLayoutFromFile), or
  // TableFormat when it shows none. REQUIRES: the header is read.
  TTableFormat DbaseLayoutOfFile();

  TPagedFile* dbf_file_;
  TTableFormat table_format_ = tfUnknown;
  int32_t requested_block_size_ = 0;
  int64_t max_memo_size_ = 0;  // 0: the process-wide setting
  bool layout_from_file_ = false;
  bool opened_ = false;
  std::vector<uint8_t> buffer_;
  // The memo image WriteMemo assembles before writing it in one go; kept
  // between calls (up to a limit) so appends do not allocate.
  std::vector<uint8_t> write_image_;
};

// DBT files of dBase III, IV and 7 tables. Little-endian header; block size
// at offset 20 except for dBase III tables, which always use 512.
class TDbaseMemoFile : public TMemoFile {
 public:
  explicit TDbaseMemoFile(TPagedFile* dbf_file) : TMemoFile(dbf_file) {}

  int32_t GetBlockLength() override;
  int64_t GetMemoSize() override;
  int32_t GetNextFreeBlock() override;
  void SetNextFreeBlock(int32_t n) override;
  void SetBlockLength(int32_t n) override;
};

// FPT files of FoxPro tables. Big-endian header; any block size from 1.
class TFoxProMemoFile : public TMemoFile {
 public:
  explicit TFoxProMemoFile(TPagedFile* dbf_file) : TMemoFile(dbf_file) {}

  int32_t GetBlockLength() override;
  int64_t GetMemoSize() override;
  int32_t GetNextFreeBlock() override;
  void SetNextFreeBlock(int32_t n) override;
  void SetBlockLength(int32_t n) override;
};

// Stands in for a missing memo file. It never opens anything: header, record
// and block sizes stay 0, locks succeed at once, reads return nothing and
// writes do nothing, so every memo reads as empty.
class TNullMemoFile : public TMemoFile {
 public:
  explicit TNullMemoFile(TPagedFile* dbf_file) : TMemoFile(dbf_file) {}

  void SetHeaderOffset(int32_t offset) override;
  void SetRecordSize(int32_t size) override;
  void SetHeaderSize(int32_t size) override;
  bool LockSection(uint32_t offset, int32_t length, bool wait) override;
  bool UnlockSection(uint32_t offset, int32_t length) override;
  void CloseFile() override;
  void OpenFile() override;
  int32_t ReadRecord(int32_t n, void* buffer) override;
  void WriteRecord(int32_t n, const void* buffer) override;

  int32_t GetBlockLength() override { return 0; }
  int64_t GetMemoSize() override { return 0; }
  int32_t GetNextFreeBlock() override { return 0; }
  void SetNextFreeBlock(int32_t) override {}
  void SetBlockLength(int32_t) override {}
};

#endif  // DBF_MEMO_FILE_H_
