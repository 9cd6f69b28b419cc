/*
 * Exercises the memo files in which a DBF table keeps its long texts, across the dBase III, dBase
 * IV/7 and FoxPro layouts, plus a null memo file used when the memo file is absent. Each test sets
 * a stream or file name, an access mode, a table format and, when creating, a requested block
 * size, then calls Open. After that it calls WriteMemo and ReadMemo, which address memos by block
 * number, and Close writes the header back. Memory streams, a stream that hands out seven bytes
 * per read, disk files shared with a child process, and files from other programs cover the byte
 * layout, block allocation, damaged input and read limits.
 */
#include "dbf/memo_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "dbf/byte_order.h"
#include "dbf/errors.h"
#include "dbf/globals.h"
#include "dbf/memo_format.h"
#include "dbf/table_format.h"
#include "platform/stream.h"
#include "tests/support/child_process.h"
#include "tests/support/raises.h"
#include "tests/support/system_locale.h"
#include "tests/support/table_image.h"

namespace {

namespace fs = std::filesystem;

// ---- Helpers -----------------------------------------------------------

// Memo text of `length` bytes: code-page letters (bytes above 0x7F
// included, as a table stores them) and CR LF line breaks, never 0x1A.
std::string Text(size_t length, char seed = 'a') {
  // Each byte is picked by i plus the seed modulo the alphabet's 33 characters (sizeof also counts
  // the closing zero). As a result, texts of seeds 'a' and 'k' differ at every position, so a
  // rewrite can be told apart from the old text.
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz \xE4\xF6\xFC\xDF\r\n";
  std::string out(length, ' ');
  for (size_t i = 0; i < length; ++i) {
    out[i] = kAlphabet[(i + static_cast<size_t>(seed)) % (sizeof kAlphabet - 1)];
  }
  return out;
}

std::string Contents(const platform::MemoryStream& s) {
  return std::string(s.data().begin(), s.data().end());
}

void SetContents(platform::MemoryStream& s, const std::string& bytes) {
  s.data().assign(bytes.begin(), bytes.end());
  s.Seek(0);
}

std::string Slice(const platform::MemoryStream& s, size_t offset, size_t length) {
  return Contents(s).substr(offset, length);
}

// At offset 0 of a dBase header this word is the next free block.
uint32_t LE32At(const platform::MemoryStream& s, size_t offset) {
  return ReadLE32(s.data().data() + offset);
}

// A stream that is not a MemoryStream and hands out at most 7 bytes per
// read, so the memo file's general stream paths run.
class TrickleStream : public platform::Stream {
 public:
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  bool SetSize(int64_t size) override {
    data_.resize(static_cast<size_t>(size));
    return true;
  }
  platform::IoResult Read(void* buffer, int64_t length) override {
    // Hands out the least of the request, 7 bytes and what remains after the position, so any
    // reader must loop. At or past the end it reports 0 bytes with kOk, not an error.
    int64_t n = std::min<int64_t>({length, 7, Size() - position_});
    if (n <= 0) return {0, platform::IoStatus::kOk};
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return {n, platform::IoStatus::kOk};
  }
  platform::IoResult Write(const void* buffer, int64_t length) override {
    if (length <= 0) return {0, platform::IoStatus::kOk};
    // Writing past the end grows the data first, so a write at any position extends it.
    if (position_ + length > Size()) data_.resize(static_cast<size_t>(position_ + length));
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(length));
    position_ += length;
    return {length, platform::IoStatus::kOk};
  }
  // Locks always succeed, so the memo file's locking calls run without another process.
  platform::IoStatus Lock(uint64_t, uint64_t) override { return platform::IoStatus::kOk; }
  platform::IoStatus Unlock(uint64_t, uint64_t) override { return platform::IoStatus::kOk; }

  std::string str() const { return data_; }
  // Also resets the position, so the next read starts at the first byte.
  void assign(const std::string& s) {
    data_ = s;
    position_ = 0;
  }

 private:
  std::string data_;
};

// A null table file is passed, so these memo files stand alone. FoxPro gets its own class, and any
// other format uses TDbaseMemoFile.
std::unique_ptr<TMemoFile> MakeMemo(TTableFormat format) {
  if (format == tfFoxPro) return std::make_unique<TFoxProMemoFile>(nullptr);
  return std::make_unique<TDbaseMemoFile>(nullptr);
}

// Opens a memo file over the memory stream `disk`.
std::unique_ptr<TMemoFile> OpenInMemory(platform::MemoryStream& disk, TTableFormat format,
                                        TFileAccessMode mode, int32_t requested = 512) {
  // The stream must be set before Open, which reads or writes the header through it. The requested
  // block size is passed only when creating; on opening 0 is passed, so the size comes from the
  // file's header.
  auto memo = MakeMemo(format);
  memo->SetStream(&disk);
  memo->SetMode(mode);
  memo->SetTableFormat(format);
  memo->SetRequestedBlockSize(mode == amMemoryCreate ? requested : 0);
  memo->Open();
  return memo;
}

// WriteMemo updates the block number through its reference. read_size is how many bytes the caller
// read from the memo at block_no, and it decides whether the new text may stay in place. The
// returned value is the memo's new block, or 0 for an empty text.
int32_t WriteText(TMemoFile& memo, const std::string& text, int32_t block_no = 0,
                  int32_t read_size = 0) {
  platform::MemoryStream s;
  SetContents(s, text);
  memo.WriteMemo(block_no, read_size, s);
  return block_no;
}

std::string ReadText(TMemoFile& memo, int32_t block_no) {
  platform::MemoryStream s;
  memo.ReadMemo(block_no, s);
  // The read must leave the position at the end of what it wrote.
  EXPECT_EQ(s.Position(), s.Size());
  return Contents(s);
}

// The same read through the seven-byte stream, which must receive identical bytes.
std::string ReadTextTrickling(TMemoFile& memo, int32_t block_no) {
  TrickleStream s;
  memo.ReadMemo(block_no, s);
  return s.str();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* FormatName(TTableFormat f) {
  switch (f) {
    case tfDBase3:
      return "dBase III";
    case tfDBase4:
      return "dBase IV";
    case tfDBase7:
      return "dBase 7";
    case tfFoxPro:
      return "FoxPro";
    default:
      return "?";
  }
}

// ---- New files and the bytes of a memo ---------------------------------

TEST(MemoFileTest, NewFileHeaderAndFirstMemoBytes) {
  const std::string text = "0123456789";
  // Block sizes the file cannot use fall back. dBase IV takes 512 for 0 or a size that is not a
  // multiple of 128, and dBase III always takes 512. FoxPro keeps 64 and 100 and takes 512 for 0.
  // Because the header takes 512 bytes, the first free block is the first whole block after it:
  // 512 / 64 = 8, and 512 / 100 = 5.12 rounds up to 6.
  struct Case {
    TTableFormat format;
    int32_t requested;
    int32_t block;       // block size in use
    int32_t first_free;  // next free block of the new file
    std::string memo;    // the memo's first bytes, before the blanks
  } cases[] = {
      {tfDBase4, 512, 512, 1, Dbase4Memo(18, text)},
      {tfDBase7, 1024, 1024, 1, Dbase4Memo(18, text)},
      {tfDBase4, 100, 512, 1, Dbase4Memo(18, text)},  // no multiple of 128
      {tfDBase4, 0, 512, 1, Dbase4Memo(18, text)},
      {tfDBase3, 512, 512, 1, text + "\x1A\x1A"},
      {tfDBase3, 1024, 512, 1, text + "\x1A\x1A"},  // dBase III: always 512
      {tfFoxPro, 512, 512, 1, FoxMemo(10, text)},
      {tfFoxPro, 64, 64, 8, FoxMemo(10, text)},
      {tfFoxPro, 100, 100, 6, FoxMemo(10, text)},  // first block after the header
      {tfFoxPro, 0, 512, 1, FoxMemo(10, text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FormatName(c.format)) + " requested " + std::to_string(c.requested));
    platform::MemoryStream disk;
    {
      auto memo = OpenInMemory(disk, c.format, amMemoryCreate, c.requested);
      EXPECT_EQ(memo->RecordSize(), c.block);
      memo->Close();
    }
    // The header alone, with every byte not named by the layout zero.
    namespace mf = memo_format;
    ASSERT_EQ(disk.Size(), mf::kFileHeaderSize);
    std::string expected_header(mf::kFileHeaderSize, '\0');
    auto* h = reinterpret_cast<uint8_t*>(expected_header.data());
    // FoxPro stores the next free block and block size big-endian, the dBase formats
    // little-endian; only dBase III also sets a version byte.
    if (c.format == tfFoxPro) {
      WriteBE32(h + mf::kNextFreeOffset, static_cast<uint32_t>(c.first_free));
      WriteBE16(h + mf::kFoxBlockSizeOffset, static_cast<uint16_t>(c.block));
    } else {
      WriteLE32(h + mf::kNextFreeOffset, static_cast<uint32_t>(c.first_free));
      WriteLE16(h + mf::kDbaseBlockSizeOffset, static_cast<uint16_t>(c.block));
      if (c.format == tfDBase3) h[mf::kDbaseVersionOffset] = mf::kDbase3Version;
    }
    EXPECT_EQ(Hex(Contents(disk)), Hex(expected_header));

    // Reopened, the first memo takes the first free block.
    auto memo = OpenInMemory(disk, c.format, amMemoryOpen);
    EXPECT_EQ(WriteText(*memo, text), c.first_free);
    memo->Close();
    // The first memo takes one block, so the file ends one block after it. For FoxPro with
    // 100-byte blocks the memo sits at block 6, the file is 700 bytes and the next-free pointer
    // now names 7.
    ASSERT_EQ(disk.Size(), static_cast<int64_t>(c.first_free + 1) * c.block);
    std::string block = Slice(disk, static_cast<size_t>(c.first_free) * c.block, c.block);
    // The rest of the block is padded with blanks, not zeros.
    std::string expected_block = c.memo + std::string(c.block - c.memo.size(), ' ');
    EXPECT_EQ(Hex(block), Hex(expected_block));
    if (c.format == tfFoxPro) {
      EXPECT_EQ(ReadBE32(disk.data().data()), static_cast<uint32_t>(c.first_free + 1));
    } else {
      EXPECT_EQ(LE32At(disk, 0), static_cast<uint32_t>(c.first_free + 1));
    }
  }
}

// Blocks a memo takes: data plus the 8-byte memo header (dBase IV, FoxPro)
// or the two terminator bytes (dBase III), rounded up to whole blocks.
TEST(MemoFileTest, MemoTakesWholeBlocksAndReadsBack) {
  // Worked rows: for dBase IV, 505 bytes plus 8 is 513, one over a block, so two blocks. For dBase
  // III, 5000 plus 2 is 5002, or 10 blocks of 512. For FoxPro, 1500 plus 8 over 64-byte blocks is
  // 23.6, so 24 blocks.
  struct Case {
    TTableFormat format;
    int32_t block;
    size_t length;
    int32_t blocks;
  } cases[] = {
      {tfDBase4, 512, 1, 1},    {tfDBase4, 512, 504, 1},  {tfDBase4, 512, 505, 2},
      {tfDBase4, 512, 1016, 2}, {tfDBase4, 512, 1017, 3}, {tfDBase7, 1024, 1016, 1},
      {tfDBase3, 512, 1, 1},    {tfDBase3, 512, 510, 1},  {tfDBase3, 512, 511, 2},
      {tfDBase3, 512, 1022, 2}, {tfDBase3, 512, 1023, 3}, {tfDBase3, 512, 5000, 10},
      {tfFoxPro, 64, 56, 1},    {tfFoxPro, 64, 57, 2},    {tfFoxPro, 64, 1500, 24},
      {tfFoxPro, 512, 504, 1},  {tfFoxPro, 512, 505, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FormatName(c.format)) + " block " + std::to_string(c.block) + ", " +
                 std::to_string(c.length) + " bytes");
    platform::MemoryStream disk;
    auto memo = OpenInMemory(disk, c.format, amMemoryCreate, c.block);
    // With 512-byte or larger blocks the header is block 0 and the first memo goes to 1. The
    // 64-byte rows start after the 512-byte header, at 512 / 64 = 8.
    const int32_t first = c.block >= 512 ? 1 : 512 / c.block;
    const std::string text = Text(c.length);
    EXPECT_EQ(WriteText(*memo, text), first);
    EXPECT_EQ(memo->GetNextFreeBlock(), first + c.blocks);
    EXPECT_EQ(disk.Size(), static_cast<int64_t>(first + c.blocks) * c.block);
    // The rest of the last block is blanks.
    size_t used = c.length + (c.format == tfDBase3 ? 2 : 8);
    size_t end = static_cast<size_t>(first + c.blocks) * c.block;
    size_t start = static_cast<size_t>(first) * c.block;
    EXPECT_EQ(Slice(disk, start + used, end - start - used), std::string(end - start - used, ' '));
    EXPECT_EQ(ReadText(*memo, first), text);
    EXPECT_EQ(ReadTextTrickling(*memo, first), text);
    // A second memo follows right after the first one's blocks.
    EXPECT_EQ(WriteText(*memo, "next"), first + c.blocks);
    EXPECT_EQ(ReadText(*memo, first), text);
    EXPECT_EQ(ReadText(*memo, first + c.blocks), "next");
  }
}

TEST(MemoFileTest, Dbase3TerminatorFillsOrSpillsIntoTheNextBlock) {
  platform::MemoryStream disk;
  auto memo = OpenInMemory(disk, tfDBase3, amMemoryCreate);
  ASSERT_EQ(WriteText(*memo, std::string(510, 'x')), 1);
  ASSERT_EQ(WriteText(*memo, std::string(511, 'y')), 2);
  // Block 1 holds the first memo and the second needs blocks 2 and 3, so 4 is the next free block.
  EXPECT_EQ(memo->GetNextFreeBlock(), 4);
  // 510 bytes and both terminators fill block 1 exactly.
  EXPECT_EQ(Slice(disk, 512, 512), std::string(510, 'x') + "\x1A\x1A");
  // 511 bytes: one terminator ends block 2, the other opens block 3.
  EXPECT_EQ(Slice(disk, 1024, 512), std::string(511, 'y') + "\x1A");
  EXPECT_EQ(Slice(disk, 1536, 512), "\x1A" + std::string(511, ' '));
  EXPECT_EQ(ReadText(*memo, 1), std::string(510, 'x'));
  EXPECT_EQ(ReadText(*memo, 2), std::string(511, 'y'));
}

TEST(MemoFileTest, EmptyStreamStoresNothing) {
  for (TTableFormat format : {tfDBase3, tfDBase4, tfFoxPro}) {
    SCOPED_TRACE(FormatName(format));
    platform::MemoryStream disk;
    auto memo = OpenInMemory(disk, format, amMemoryCreate);
    ASSERT_EQ(WriteText(*memo, "abc"), 1);
    const std::string before = Contents(disk);
    // Also when the record held a memo before: it now refers to none.
    EXPECT_EQ(WriteText(*memo, "", 1, 3), 0);
    // Nothing on disk changes: the old memo's blocks are neither blanked nor freed, and the next
    // free block stays 2.
    EXPECT_EQ(Contents(disk), before);
    EXPECT_EQ(memo->GetNextFreeBlock(), 2);
  }
}

// ---- Rewriting ---------------------------------------------------------

TEST(MemoFileTest, RewriteStaysInPlaceOnlyWithinTheBlocksHeld) {
  // Rows for 512-byte dBase IV blocks, where each memo also carries an 8-byte header. 100 and 300
  // bytes fit one block (108 and 308 bytes), while 600 needs two and so moves. 1000 and 1010 both
  // need two blocks (1008 and 1018 of 1024) and so stay. With read_size 0 the caller claims no old
  // memo, and the text goes to new blocks.
  struct Case {
    const char* name;
    size_t old_length;
    int32_t read_size;  // what the caller read before rewriting
    size_t new_length;
    bool in_place;
  } cases[] = {
      {"shorter", 100, 100, 30, true},
      {"longer within the block", 100, 100, 300, true},
      {"longer than the block", 100, 100, 600, false},
      {"two blocks, still two", 1000, 1000, 1010, true},
      {"not read before", 100, 0, 50, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MemoryStream disk;
    auto memo = OpenInMemory(disk, tfDBase4, amMemoryCreate);
    const int32_t first = WriteText(*memo, Text(c.old_length, 'a'));
    // A memo right behind the first shows that an in-place rewrite does not spill into the next
    // block's memo.
    const int32_t neighbour = WriteText(*memo, "neighbour");
    const int32_t next_free = memo->GetNextFreeBlock();
    const std::string text = Text(c.new_length, 'k');
    const int32_t block = WriteText(*memo, text, first, c.read_size);
    if (c.in_place) {
      EXPECT_EQ(block, first);
      EXPECT_EQ(memo->GetNextFreeBlock(), next_free);
    } else {
      EXPECT_EQ(block, next_free);
      EXPECT_GT(memo->GetNextFreeBlock(), next_free);
    }
    EXPECT_EQ(ReadText(*memo, block), text);
    EXPECT_EQ(ReadText(*memo, neighbour), "neighbour");
  }
}

TEST(MemoFileTest, RewriteNeverLandsInTheHeader) {
  // A caller that claims to have read a memo at block 0 (or inside a FoxPro
  // header spanning blocks 0-7) gets new blocks instead.
  for (TTableFormat format : {tfDBase4, tfFoxPro}) {
    SCOPED_TRACE(FormatName(format));
    platform::MemoryStream disk;
    OpenInMemory(disk, format, amMemoryCreate, format == tfFoxPro ? 64 : 512)->Close();
    const std::string header = Contents(disk);
    ASSERT_EQ(header.size(), 512u);
    auto memo = OpenInMemory(disk, format, amMemoryOpen);
    const int32_t first = format == tfFoxPro ? 8 : 1;
    // Block 0, the block just before the first data block and a negative number are each claimed
    // with a 400-byte read that would fit in place. Each must still be moved to a block at or
    // after the first data block.
    for (int32_t claimed : {0, first - 1, -3}) {
      int32_t block = WriteText(*memo, "x", claimed, 400);
      EXPECT_GE(block, first);
    }
    memo->Close();
    // Bytes 0 to 3 hold the next free block, which appends change; the rest of the 512-byte header
    // must stay as the new file left it.
    EXPECT_EQ(Contents(disk).substr(4, 508), header.substr(4, 508));
  }
}

// ---- Reading the dBase III layout --------------------------------------

TEST(MemoFileTest, TerminatedMemoEndsAtTheFirstEndMark) {
  const std::string x511(511, 'x');
  // MemoImage takes the format, the header's next free block, the block size and the body laid out
  // from block 1. A dBase III memo ends at 1A 1A or 1A 00, even across a block boundary. A lone 1A
  // stays in the text, and with no end mark the memo runs to the end of the file. A dBase IV block
  // without the memo marker is read the same way.
  struct Case {
    const char* name;
    TTableFormat format;
    std::string body;  // from block 1 to the end of the file
    std::string expected;
  } cases[] = {
      {"1A 1A", tfDBase3, "abc\x1A\x1A" + std::string(507, ' '), "abc"},
      {"1A 00", tfDBase3, std::string("abc\x1A\0def", 8), "abc"},
      {"single 1A inside the text", tfDBase3, std::string("ab\x1A") + "cd\x1A\x1A",
       std::string("ab\x1A") + "cd"},
      {"1A 1A across two blocks", tfDBase3, x511 + "\x1A\x1A" + "more", x511},
      {"1A 00 across two blocks", tfDBase3, x511 + "\x1A" + std::string(1, '\0') + "more", x511},
      {"1A at a block end, text goes on", tfDBase3, x511 + "\x1Ayz\x1A\x1A", x511 + "\x1Ayz"},
      {"no end mark: up to the end of the file", tfDBase3, "abc", "abc"},
      {"no end mark over two blocks", tfDBase3, std::string(700, 'q'), std::string(700, 'q')},
      {"single 1A at the end of the file", tfDBase3, "abc\x1A", "abc\x1A"},
      {"dBase IV table, block without marker", tfDBase4, "old\x1A\x1A", "old"},
      {"empty memo", tfDBase3, "\x1A\x1A", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MemoryStream disk;
    SetContents(disk, MemoImage(c.format, 9, 512, c.body));
    auto memo = OpenInMemory(disk, c.format, amMemoryOpen);
    EXPECT_EQ(Hex(ReadText(*memo, 1)), Hex(c.expected));
    EXPECT_EQ(Hex(ReadTextTrickling(*memo, 1)), Hex(c.expected));
  }
}

// ---- Block sizes -------------------------------------------------------

TEST(MemoFileTest, DbaseBlockSizeIsRepairedOnOpening) {
  // The word at offset 20 is the dBase block size. dBase IV and 7 replace a stored size they
  // cannot use (0, 100, 200) with 512 and write it back on Close. 640 and 65408 are kept; they are
  // 5 and 511 times 128. dBase III works with 512 and leaves the stored word as it was.
  struct Case {
    TTableFormat format;
    uint16_t stored;
    int32_t used;
    uint16_t stored_after;  // the word at offset 20 once closed
  } cases[] = {
      {tfDBase4, 100, 512, 512}, {tfDBase4, 0, 512, 512},      {tfDBase4, 200, 512, 512},
      {tfDBase4, 640, 640, 640}, {tfDBase7, 1024, 1024, 1024}, {tfDBase4, 65408, 65408, 65408},
      {tfDBase3, 100, 512, 100},  // dBase III ignores the word and leaves it
      {tfDBase3, 0, 512, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FormatName(c.format)) + " stored " + std::to_string(c.stored));
    platform::MemoryStream disk;
    SetContents(disk, MemoImage(c.format, 1, c.stored, ""));
    auto memo = OpenInMemory(disk, c.format, amMemoryOpen);
    EXPECT_EQ(memo->RecordSize(), c.used);
    const int32_t block = WriteText(*memo, "hello");
    EXPECT_EQ(ReadText(*memo, block), "hello");
    memo->Close();
    EXPECT_EQ(ReadLE16(disk.data().data() + 20), c.stored_after);
    // One memo at the first free block, 1, leaves the file at two blocks of the size in use.
    EXPECT_EQ(disk.Size(), static_cast<int64_t>(block + 1) * c.used);
  }
}

TEST(MemoFileTest, FoxProReadsWithTheDeclaredBlockSize) {
  // 64-byte blocks: a memo at block 9 spanning three blocks, another at 12.
  std::string first = FoxMemo(150, Text(150)) + std::string(192 - 158, ' ');
  std::string second = FoxMemo(3, "end") + std::string(64 - 11, ' ');
  platform::MemoryStream disk;
  SetContents(disk, MemoImage(tfFoxPro, 13, 64, first + second, 9));
  auto memo = OpenInMemory(disk, tfFoxPro, amMemoryOpen);
  EXPECT_EQ(memo->RecordSize(), 64);
  EXPECT_EQ(ReadText(*memo, 9), Text(150));
  EXPECT_EQ(ReadText(*memo, 12), "end");
  EXPECT_EQ(WriteText(*memo, "new"), 13);
}

// ---- Missing memo file -------------------------------------------------

TEST(MemoFileTest, NullMemoFileReadsEmptyAndRefusesToStore) {
  TNullMemoFile memo(nullptr);
  memo.SetFileName("/songs/songs.dbt");
  memo.SetTableFormat(tfDBase4);
  memo.SetRequestedBlockSize(512);
  // The null file opens without a stream. It counts as opened but not active, and it reports no
  // header size or block size.
  memo.Open();
  EXPECT_TRUE(memo.Opened());
  EXPECT_FALSE(memo.Active());
  EXPECT_EQ(memo.HeaderSize(), 0);
  EXPECT_EQ(memo.RecordSize(), 0);

  platform::MemoryStream s;
  SetContents(s, "left over");
  // Each read, even of block 0, empties the stream's left-over bytes.
  for (int32_t block : {1, 5, 0}) {
    memo.ReadMemo(block, s);
    EXPECT_EQ(s.Size(), 0);
  }
  int32_t block_no = 7;
  memo.WriteMemo(block_no, 0, s);  // empty: the record refers to no memo
  EXPECT_EQ(block_no, 0);

  // Storing text would lose it silently: refuse.
  SetContents(s, "lyrics");
  block_no = 3;
  EXPECT_THAT(
      [&] { memo.WriteMemo(block_no, 0, s); },
      Raises<EDbfError>("Memo file \"/songs/songs.dbt\" is missing: the memo cannot be stored."));
  // The refused write leaves the caller's block number as it was.
  EXPECT_EQ(block_no, 3);
  EXPECT_TRUE(memo.LockPage(0, true));
  memo.Close();
  EXPECT_FALSE(memo.Opened());
}

// ---- Damaged files -----------------------------------------------------

TEST(MemoFileTest, DamagedMemosReadOnlyWhatTheFileHolds) {
  // Each damaged case must return only what lies in the file. Block 0, negative block numbers and
  // out-of-range block numbers read nothing. A length of 0xFFFFFFFF, or one past the file, reads
  // up to the file's end: 504 = 512 − 8 for one dBase IV block, and 92 = 100 − 8 for the FoxPro
  // body at block 8. A dBase IV length below 8 cannot cover its own header and reads nothing, as
  // do a FoxPro block size of 0 and a 3-byte header.
  struct Case {
    const char* name;
    TTableFormat format;
    std::string file;
    int32_t block_no;
    std::string expected;
  } cases[] = {
      {"block 0 is the header", tfDBase4, MemoImage(tfDBase4, 2, 512, Dbase4Memo(11, "abc")), 0,
       ""},
      {"negative block", tfDBase4, MemoImage(tfDBase4, 2, 512, Dbase4Memo(11, "abc")), -1, ""},
      {"block beyond the file", tfDBase4, MemoImage(tfDBase4, 2, 512, Dbase4Memo(11, "abc")), 99999,
       ""},
      {"largest block number", tfFoxPro, MemoImage(tfFoxPro, 2, 64, FoxMemo(3, "abc"), 8),
       std::numeric_limits<int32_t>::max(), ""},
      {"dBase IV length of 4 GB", tfDBase4,
       MemoImage(tfDBase4, 2, 512, Dbase4Memo(0xFFFFFFFF, Text(504))), 1, Text(504)},
      {"dBase IV length past the file", tfDBase4,
       MemoImage(tfDBase4, 2, 512, Dbase4Memo(2008, Text(1000))), 1, Text(1000)},
      {"dBase IV length below 8", tfDBase4, MemoImage(tfDBase4, 2, 512, Dbase4Memo(3, "abc")), 1,
       ""},
      {"FoxPro length of 4 GB", tfFoxPro,
       MemoImage(tfFoxPro, 2, 64, FoxMemo(0xFFFFFFFF, Text(92)), 8), 8, Text(92)},
      {"file ends inside the memo header", tfFoxPro,
       MemoImage(tfFoxPro, 2, 64, std::string("\0\0\0\x01\x7F", 5), 8), 8, ""},
      {"FoxPro block size 0", tfFoxPro, MemoImage(tfFoxPro, 2, 0, FoxMemo(3, "abc")), 1, ""},
      {"header cut short", tfDBase4, std::string("\x05\0\0", 3), 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MemoryStream disk;
    SetContents(disk, c.file);
    auto memo = OpenInMemory(disk, c.format, amMemoryOpen);
    platform::MemoryStream s;
    memo->ReadMemo(c.block_no, s);
    EXPECT_EQ(Contents(s), c.expected);
    // A length field is no reason to reserve more than the file holds.
    EXPECT_LE(s.data().capacity(), c.file.size());
    EXPECT_EQ(ReadTextTrickling(*memo, c.block_no), c.expected);
  }
}

// What one memo may read is bounded (MaxMemoSize), and a dBase IV block that
// is neither marked nor terminated is a damaged memo: both are reported with
// the file and the block, never read as whatever follows in the file.
TEST(MemoFileTest, ReadsAreBoundedAndDamagedMemosNamed) {
  const std::string q100(100, 'q');
  const std::string end("\x1A\x1A");
  const std::string unmarked = "Damaged memo in \"songs.dbt\" at block 1: the block has no "
                               "FF FF 08 00 marker, and no end mark follows ";
  const std::string too_large =
      "Memo too large in \"songs.dbt\" at block 1: more than 100 bytes, the most one memo may "
      "read.";
  // A limit of 0 leaves the default bound; otherwise SetMaxMemoSize is called after Open. An
  // unmarked dBase IV block is scanned for an end mark: one ending exactly at 100 bytes passes,
  // and one at 101 fails. Other texts over the limit fail as too large, including a dBase IV
  // length of 109 (8 + 101). A length past the file passes when the bytes it holds fit the limit.
  struct Case {
    const char* name;
    TTableFormat format;
    std::string file;
    int64_t limit;         // 0: the default
    std::string expected;  // the memo, or the message when `fails`
    bool fails;
  } cases[] = {
      {"dBase IV block, no marker, no end mark", tfDBase4, MemoImage(tfDBase4, 9, 512, "abc"), 0,
       unmarked + "before the end of the file.", true},
      {"dBase 7 block of zeros", tfDBase7, MemoImage(tfDBase7, 9, 512, std::string(1500, '\0')), 0,
       unmarked + "before the end of the file.", true},
      {"dBase IV block, end mark past the limit", tfDBase4,
       MemoImage(tfDBase4, 9, 512, q100 + "q" + end), 100, unmarked + "within 100 bytes.", true},
      {"dBase IV block, end mark at the limit", tfDBase4, MemoImage(tfDBase4, 9, 512, q100 + end),
       100, q100, false},
      {"dBase III, no end mark, within the limit", tfDBase3, MemoImage(tfDBase3, 9, 512, q100),
       100, q100, false},
      {"dBase III, no end mark, past the limit", tfDBase3, MemoImage(tfDBase3, 9, 512, q100 + "q"),
       100, too_large, true},
      {"dBase III, end mark past the limit", tfDBase3,
       MemoImage(tfDBase3, 9, 512, q100 + "q" + end + "more"), 100, too_large, true},
      {"dBase IV sized memo past the limit", tfDBase4,
       MemoImage(tfDBase4, 9, 512, Dbase4Memo(109, q100 + "q")), 100, too_large, true},
      {"dBase IV length past the file, what it holds fits", tfDBase4,
       MemoImage(tfDBase4, 9, 512, Dbase4Memo(0xFFFFFFFF, q100)), 100, q100, false},
      {"FoxPro memo past the limit", tfFoxPro, MemoImage(tfFoxPro, 9, 512, FoxMemo(101, q100 + "q")),
       100, too_large, true},
      // The end mark straddles the first read (4 KB) and the next piece,
      // and two pieces further on.
      {"end mark across the first read", tfDBase4,
       MemoImage(tfDBase4, 9, 512, Text(4095) + end), 0, Text(4095), false},
      {"end mark across later pieces", tfDBase3,
       MemoImage(tfDBase3, 9, 512, Text(4096 + 65535) + end + "tail"), 0, Text(4096 + 65535),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MemoryStream disk;
    SetContents(disk, c.file);
    auto memo = MakeMemo(c.format);
    memo->SetFileName("songs.dbt");
    memo->SetStream(&disk);
    memo->SetMode(amMemoryOpen);
    memo->SetTableFormat(c.format);
    memo->Open();
    if (c.limit > 0) memo->SetMaxMemoSize(c.limit);
    if (!c.fails) {
      EXPECT_EQ(ReadText(*memo, 1), c.expected);
      EXPECT_EQ(ReadTextTrickling(*memo, 1), c.expected);
      continue;
    }
    platform::MemoryStream s;
    SetContents(s, "left over");
    EXPECT_THAT([&] { memo->ReadMemo(1, s); }, Raises<EDbfError>(c.expected));
    // A failed read still empties the stream, so the caller never keeps a partial text.
    EXPECT_EQ(s.Size(), 0);
  }

  // A file without a bound of its own takes the process-wide one.
  platform::MemoryStream disk;
  SetContents(disk, MemoImage(tfDBase3, 9, 512, q100 + "q" + end));
  auto memo = OpenInMemory(disk, tfDBase3, amMemoryOpen);
  // The global bound is process-wide, so it is set back at once; setting 0 restores
  // kDefaultMaxMemoSize, and then the 101-byte text reads whole.
  DbfGlobals().SetMaxMemoSize(100);
  EXPECT_THROW(ReadText(*memo, 1), EDbfError);
  DbfGlobals().SetMaxMemoSize(0);  // back to the default
  EXPECT_EQ(DbfGlobals().MaxMemoSize(), kDefaultMaxMemoSize);
  EXPECT_EQ(ReadText(*memo, 1), q100 + "q");
}

TEST(MemoFileTest, FoxProTinyAndMissingBlockSizes) {
  // One-byte blocks: the 8-byte memo header alone spans eight blocks.
  {
    platform::MemoryStream disk;
    SetContents(disk, MemoImage(tfFoxPro, 512, 1, ""));
    auto memo = OpenInMemory(disk, tfFoxPro, amMemoryOpen);
    // With 1-byte blocks the 512-byte header takes 512 blocks, so the first memo lands at 512.
    // 'first' plus its 8-byte header needs 13 blocks, which puts the second memo at 525.
    const int32_t a = WriteText(*memo, "first");
    const int32_t b = WriteText(*memo, Text(300));
    EXPECT_EQ(a, 512);
    EXPECT_EQ(b, 512 + 8 + 5);
    EXPECT_EQ(ReadText(*memo, a), "first");
    EXPECT_EQ(ReadText(*memo, b), Text(300));
  }
  // No block size at all: nothing can be stored, and it says so.
  {
    platform::MemoryStream disk;
    // The header declares block size 0. Opening still succeeds, and only a write with text to
    // store throws.
    SetContents(disk, MemoImage(tfFoxPro, 8, 0, ""));
    auto memo = MakeMemo(tfFoxPro);
    memo->SetFileName("notes.fpt");
    memo->SetStream(&disk);
    memo->SetMode(amMemoryOpen);
    memo->SetTableFormat(tfFoxPro);
    memo->Open();
    platform::MemoryStream s;
    SetContents(s, "text");
    int32_t block_no = 0;
    EXPECT_THAT([&] { memo->WriteMemo(block_no, 0, s); },
                Raises<EDbfError>("Invalid block size 0 in memo file \"notes.fpt\": "
                                  "the memo cannot be stored."));
  }
}

// New blocks never start inside what the file holds: a damaged next-free
// pointer must not let a new memo overwrite existing ones. Nor may it leave
// a gap behind the data larger than the file (a few spare blocks are kept).
TEST(MemoFileTest, AppendIgnoresNextFreePointersIntoData) {
  // Each of the three memos takes one block, 1 to 3, made of 8 header bytes, 5 letters and 499
  // blanks. Data therefore ends at block 4 in a 2048-byte file. A pointer of 6 leaves blocks 4 and
  // 5, 1024 bytes, as a gap and is kept. A pointer of 9 would leave 2560 bytes, more than the
  // file, so it falls back to 4, as do zero, a pointer into the data and a wrapped negative value.
  struct Case {
    const char* name;
    uint32_t next_free;
    int32_t expected;
  } cases[] = {
      {"right", 4, 4},
      {"zero", 0, 4},
      {"inside the data", 2, 4},
      {"a little beyond the end", 6, 6},
      {"a gap larger than the file", 9, 4},
      {"far beyond the end", 0x10000, 4},
      {"far beyond 2 GB", 0x7FFFFFF0, 4},
      {"negative", 0xFFFFFFFF, 4},
  };
  std::string memos;
  for (int i = 0; i < 3; ++i)
    memos += Dbase4Memo(13, "memo" + std::to_string(i)) + std::string(499, ' ');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MemoryStream disk;
    SetContents(disk, MemoImage(tfDBase4, c.next_free, 512, memos));
    auto memo = OpenInMemory(disk, tfDBase4, amMemoryOpen);
    EXPECT_EQ(WriteText(*memo, "new"), c.expected);
    EXPECT_EQ(memo->GetNextFreeBlock(), c.expected + 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadText(*memo, 1 + i), "memo" + std::to_string(i));
    EXPECT_EQ(ReadText(*memo, c.expected), "new");
  }
}

TEST(MemoFileTest, ReadingReplacesTheStreamContents) {
  platform::MemoryStream disk;
  auto memo = OpenInMemory(disk, tfDBase4, amMemoryCreate);
  const int32_t big = WriteText(*memo, Text(3000));
  const int32_t small = WriteText(*memo, "tiny");
  // The 3000-byte memo is read into a stream already holding 5000 bytes, then the 4-byte memo into
  // the same stream. Each read must leave exactly the memo, with no tail of the earlier contents.
  for (bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "general stream" : "memory stream");
    std::string got;
    if (trickle) {
      TrickleStream s;
      s.assign(Text(5000, 'z'));
      memo->ReadMemo(big, s);
      EXPECT_EQ(s.str(), Text(3000));
      memo->ReadMemo(small, s);
      got = s.str();
    } else {
      platform::MemoryStream s;
      SetContents(s, Text(5000, 'z'));
      memo->ReadMemo(big, s);
      EXPECT_EQ(Contents(s), Text(3000));
      memo->ReadMemo(small, s);
      got = Contents(s);
    }
    EXPECT_EQ(got, "tiny");
  }
}

TEST(MemoFileTest, WritesFromAnyStreamFromItsStart) {
  platform::MemoryStream disk;
  auto memo = OpenInMemory(disk, tfDBase3, amMemoryCreate);
  TrickleStream s;
  s.assign(Text(1200));
  s.Seek(900);  // the whole contents count, not what lies after the position
  int32_t block_no = 0;
  memo->WriteMemo(block_no, 0, s);
  EXPECT_EQ(ReadText(*memo, block_no), Text(1200));
}

// ---- Disk files and other processes ------------------------------------

class MemoFileDiskTest : public ::testing::Test {
 protected:
  // The directory name joins the process id and the test name so that concurrent runs of the suite
  // do not share files. It is removed first in case an earlier run left it behind.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ =
        fs::temp_directory_path() / ("memo_file_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // Every disk memo here is a dBase IV file with 512-byte blocks, opened without a table file.
  static std::unique_ptr<TMemoFile> OpenOnDisk(const std::string& path, TFileAccessMode mode) {
    auto memo = std::make_unique<TDbaseMemoFile>(nullptr);
    memo->SetFileName(path);
    memo->SetMode(mode);
    memo->SetTableFormat(tfDBase4);
    memo->SetRequestedBlockSize(512);
    memo->Open();
    return memo;
  }

  fs::path dir_;
};

TEST_F(MemoFileDiskTest, TakesOverTheTablesPreExclusiveMode) {
  const std::string table = PathOf("songs.dbf");
  // The table's contents do not matter; only the mode it is opened in does.
  std::ofstream(table) << std::string(100, ' ');
  TPagedFile dbf;
  dbf.SetFileName(table);
  dbf.SetMode(amSharedOpen);
  dbf.OpenFile();
  dbf.TryExclusive();
  ASSERT_EQ(dbf.ModeBeforeExclusive(), amSharedOpen);
  // After TryExclusive the table remembers the shared mode it came from, and a memo constructed
  // over it must report that same mode and the table as its DbfFile.
  TDbaseMemoFile memo(&dbf);
  EXPECT_EQ(memo.DbfFile(), &dbf);
  EXPECT_EQ(memo.ModeBeforeExclusive(), amSharedOpen);
}

TEST_F(MemoFileDiskTest, HeaderReachesTheDiskAtOnceOnlyWhenShared) {
  for (TFileAccessMode mode : {amSharedOpen, amExclusiveOpen}) {
    SCOPED_TRACE(mode == amSharedOpen ? "shared" : "exclusive");
    const std::string path = PathOf("m.dbt");
    // The file is created and closed first, so both modes open a fresh header with next free 1.
    // After one 3-byte memo the shared file already shows 2 on disk, while the exclusive one shows
    // 1 until Close writes the header.
    OpenOnDisk(path, amExclusiveCreate)->Close();
    auto memo = OpenOnDisk(path, mode);
    WriteText(*memo, "abc");
    EXPECT_EQ(ReadLE32(reinterpret_cast<const uint8_t*>(ReadFile(path).data())),
              mode == amSharedOpen ? 2u : 1u);
    memo->Close();
    EXPECT_EQ(ReadLE32(reinterpret_cast<const uint8_t*>(ReadFile(path).data())), 2u);
  }
}

// Both processes read the header when they opened the file. The one that
// appends second must take the other's allocation from the disk, not trust
// its own stale copy of the header.
TEST_F(MemoFileDiskTest, AppendRereadsTheHeaderOtherProcessesWrote) {
  const std::string path = PathOf("shared.dbt");
  OpenOnDisk(path, amExclusiveCreate)->Close();

  // The child opens the file, signals 'o' and waits for 'w'. It then appends 700 bytes (708 with
  // the header, so blocks 1 and 2, next free 3), raises next free to 5, writes the header and
  // sends the block number. It exits with 2 on an unexpected signal and 1 on a write error.
  ChildProcess child([&](ChildProcess::Channel& ch) {
    auto other = OpenOnDisk(path, amSharedOpen);
    ch.Send('o');
    if (ch.Receive() != 'w') return 2;
    int32_t block = WriteText(*other, Text(700, 'c'));  // blocks 1 and 2
    // Like some other programs, it keeps spare blocks behind its memos.
    other->SetNextFreeBlock(other->GetNextFreeBlock() + 2);
    other->WriteHeader();
    ch.Send(static_cast<char>(block));
    ch.Receive();
    return other->WriteError() ? 1 : 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Receive(), 'o');
  auto memo = OpenOnDisk(path, amSharedOpen);  // reads next free 1
  child.Send('w');
  const int32_t child_block = child.Receive();
  EXPECT_EQ(child_block, 1);
  EXPECT_EQ(child.Wait(), 0);

  const int32_t mine = WriteText(*memo, Text(100, 'p'));
  // The parent's header still says 1. Appending at 5 shows that it reread the child's header,
  // spare blocks included, instead of writing over blocks 1 and 2.
  EXPECT_EQ(mine, 5);
  EXPECT_EQ(memo->GetNextFreeBlock(), 6);
  EXPECT_EQ(ReadText(*memo, child_block), Text(700, 'c'));
  EXPECT_EQ(ReadText(*memo, mine), Text(100, 'p'));
  EXPECT_FALSE(memo->WriteError());
}

// Two processes appending at the same time: afterwards the file is one
// unbroken run of memos, each written once and intact.
TEST_F(MemoFileDiskTest, ConcurrentAppendsTakeDistinctBlocks) {
  const std::string path = PathOf("race.dbt");
  OpenOnDisk(path, amExclusiveCreate)->Close();
  constexpr int kPerProcess = 500;
  // Each text starts with the writer and its index, so all 1000 are distinct. Its body length, 1 +
  // (i × 277) mod 1300, makes memos span one to three blocks.
  auto text_of = [](char who, int i) {
    std::string head = std::string(1, who) + std::to_string(i) + ":";
    return head + Text(static_cast<size_t>(1 + (i * 277) % 1300), who);
  };
  // Both open the file (and read its header) before either appends.
  auto append_all = [&](TMemoFile& memo, char who) {
    for (int i = 0; i < kPerProcess; ++i) WriteText(memo, text_of(who, i));
    return memo.WriteError() ? 1 : 0;
  };
  ChildProcess child([&](ChildProcess::Channel& ch) {
    auto memo = OpenOnDisk(path, amSharedOpen);
    ch.Send('r');
    if (ch.Receive() != 'g') return 2;
    return append_all(*memo, 'c');
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Receive(), 'r');
  {
    auto memo = OpenOnDisk(path, amSharedOpen);
    child.Send('g');
    EXPECT_EQ(append_all(*memo, 'p'), 0);
  }
  EXPECT_EQ(child.Wait(), 0);

  std::multiset<std::string> expected;
  for (int i = 0; i < kPerProcess; ++i) {
    expected.insert(text_of('c', i));
    expected.insert(text_of('p', i));
  }
  auto memo = OpenOnDisk(path, amSharedOpen);
  std::multiset<std::string> found;
  // Walks the file memo by memo from block 1, where a memo of n bytes takes (n + 8 + 511) / 512
  // blocks. An empty text or a walk that misses the next free block shows blocks that no memo
  // starts at. The multiset comparison then shows that each memo was found once.
  int32_t block = 1;
  while (block < memo->GetNextFreeBlock()) {
    std::string text = ReadText(*memo, block);
    ASSERT_FALSE(text.empty()) << "block " << block;
    found.insert(text);
    block += static_cast<int32_t>((text.size() + 8 + 511) / 512);
  }
  EXPECT_EQ(block, memo->GetNextFreeBlock());
  EXPECT_TRUE(found == expected) << found.size() << " memos found, " << expected.size()
                                 << " written";
}

// ---- Files written by other programs -----------------------------------

const std::string kFixtures = TESSIVO_FIXTURES;

// The memo block numbers a DBF table holds, record by record and field by
// field: 10 ASCII digits, or a 4-byte little-endian integer (Visual FoxPro).
std::vector<int32_t> MemoBlocksOf(const std::string& dbf_path) {
  // Reads the record count, header size and record size, then each field descriptor until the
  // terminator byte or the end of the header. Field offsets start after the status byte and add up
  // the field sizes. Records are read only while they lie wholly within the file.
  const std::string dbf = ReadFile(dbf_path);
  const auto* p = reinterpret_cast<const uint8_t*>(dbf.data());
  using namespace table_format;
  EXPECT_GT(dbf.size(), static_cast<size_t>(kFixedPart));
  // EXPECT_GT only records the failure; returning here keeps the reads below inside the string.
  if (dbf.size() <= kFixedPart) return {};
  const uint32_t count = ReadLE32(p + kRecordCountOffset);
  const size_t header = ReadLE16(p + kHeaderSizeOffset);
  const size_t record = ReadLE16(p + kRecordSizeOffset);
  struct Field {
    size_t offset, length;
  };
  std::vector<Field> memos;
  size_t offset = kStatusSize;
  for (size_t d = kFixedPart; d + kDescriptorSize <= header && p[d] != kTerminator;
       d += kDescriptorSize) {
    if (p[d + kTypeOffset] == 'M') memos.push_back({offset, p[d + kSizeOffset]});
    offset += p[d + kSizeOffset];
  }
  std::vector<int32_t> blocks;
  for (uint32_t r = 0; r < count && header + (r + 1) * record <= dbf.size(); ++r) {
    const uint8_t* rec = p + header + r * record;
    for (const Field& f : memos) {
      // Four-byte memo fields hold a little-endian binary block number; others hold digits padded
      // with blanks, and an all-blank field gives block 0.
      if (f.length == 4) {
        blocks.push_back(static_cast<int32_t>(ReadLE32(rec + f.offset)));
      } else {
        std::string digits(reinterpret_cast<const char*>(rec + f.offset), f.length);
        digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
        blocks.push_back(digits.empty() ? 0 : std::stoi(digits));
      }
    }
  }
  return blocks;
}

// Read-only, with no requested block size, so the block size comes from the fixture's own header.
std::unique_ptr<TMemoFile> OpenFixture(const std::string& path, TTableFormat format) {
  auto memo = MakeMemo(format);
  memo->SetFileName(path);
  memo->SetMode(amReadOnly);
  memo->SetTableFormat(format);
  memo->Open();
  return memo;
}

TEST(MemoFileFixtureTest, MemoSizesWrittenByPythonDbf) {
  struct Case {
    const char* table;
    const char* memo_extension;
    TTableFormat format;
    int32_t block;
  } cases[] = {
      {"db3_memo_sizes", ".dbt", tfDBase3, 512},
      {"fp_memo_sizes", ".fpt", tfFoxPro, 64},
      {"vfp_memo_sizes", ".fpt", tfFoxPro, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string base = kFixtures + "/pydbf/" + c.table;
    // The JSON lists each record's LYRIC text in record order, matching the block numbers read
    // from the table.
    nlohmann::json expected = nlohmann::json::parse(ReadFile(base + ".expected.json"));
    const std::vector<int32_t> blocks = MemoBlocksOf(base + ".dbf");
    ASSERT_EQ(blocks.size(), expected["records"].size());
    auto memo = OpenFixture(base + c.memo_extension, c.format);
    EXPECT_EQ(memo->RecordSize(), c.block);
    for (size_t i = 0; i < blocks.size(); ++i) {
      const std::string want = expected["records"][i]["LYRIC"].get<std::string>();
      SCOPED_TRACE("record " + std::to_string(i + 1) + ", " + std::to_string(want.size()) +
                   " bytes at block " + std::to_string(blocks[i]));
      // These texts are ASCII, so their UTF-8 is the table's code page.
      ASSERT_TRUE(std::all_of(want.begin(), want.end(),
                              [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
      EXPECT_EQ(ReadText(*memo, blocks[i]), want);
    }
  }
}

uint64_t Fnv1a64(const std::string& bytes) {
  // 64-bit FNV-1a: starting from the offset basis, each byte is xored in and the hash is then
  // multiplied by the FNV prime.
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Tables of real dBase III, dBase IV, FoxPro 2 and Visual FoxPro programs.
// Count, total length and FNV-1a hash of all memo texts in record order
// agree with python3-dbfread for the dBase III and FoxPro files.
TEST(MemoFileFixtureTest, MemoFilesOfOtherPrograms) {
  struct Case {
    const char* table;
    const char* memo_extension;
    TTableFormat format;
    int non_empty;
    size_t total;
    uint64_t hash;
  } cases[] = {
      {"dbase_83", ".dbt", tfDBase3, 67, 24754, 0x0c99e174474514c3ull},
      {"dbase_8b", ".dbt", tfDBase4, 9, 98, 0xa020eef078891725ull},
      {"dbase_30", ".fpt", tfFoxPro, 303, 33909, 0xc69e0373e1c94115ull},
      {"dbase_f5", ".fpt", tfFoxPro, 211, 27470, 0xa1b719cadd954a08ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string base = kFixtures + "/found/sample_tables/" + c.table;
    auto memo = OpenFixture(base + c.memo_extension, c.format);
    // The texts are joined in record order, so a memo read at the wrong block changes the total or
    // the hash even when the count agrees. Empty memos add nothing and are not counted.
    std::string all;
    int non_empty = 0;
    for (int32_t block : MemoBlocksOf(base + ".dbf")) {
      std::string text = ReadText(*memo, block);
      non_empty += text.empty() ? 0 : 1;
      all += text;
    }
    EXPECT_EQ(non_empty, c.non_empty);
    EXPECT_EQ(all.size(), c.total);
    EXPECT_EQ(Fnv1a64(all), c.hash);
  }
}

// A real dBase IV memo file: the length after FF FF 08 00 counts those 8
// header bytes, and what follows the length is left over from longer texts
// the blocks held before.
TEST(MemoFileFixtureTest, DbaseIvLengthCountsTheMemoHeader) {
  const std::string base = kFixtures + "/found/sample_tables/dbase_8b";
  auto memo = OpenFixture(base + ".dbt", tfDBase4);
  std::vector<std::string> texts;
  for (int32_t block : MemoBlocksOf(base + ".dbf")) texts.push_back(ReadText(*memo, block));
  // The tenth record's memo is empty. Texts such as 'First memo\r\n' read whole and no further, so
  // the length was taken minus its 8 header bytes, leaving out the older bytes that follow.
  const std::vector<std::string> expected = {
      "First memo\r\n", "Second memo",  "Thierd memo", "Fourth memo", "Fifth memo",
      "Sixth memo",     "Seventh memo", "Eigth memo",  "Nineth memo", ""};
  EXPECT_EQ(texts, expected);
}

}  // namespace
