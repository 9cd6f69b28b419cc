// Appending in the exclusive modes takes shortcuts the shared modes cannot
// (the header kept in memory, the end-of-file byte left out while a record
// follows, appends held back by the disk stream). None of them may change a
// byte of the files: the songs table built in any mix of modes must come out
// exactly as worked out here from the file layouts.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/globals.h"
#include "dbf/memo_file.h"
#include "dbf/memo_format.h"
#include "dbf/new_table.h"
#include "dbf/table_format.h"
#include "platform/codepage.h"
#include "platform/stream.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_test.h"
#include "tests/support/file_image.h"
#include "tests/support/table_image.h"
#include "tests/support/temp_dir.h"

namespace {

// The songs table, with the memo field's size written out: the model below
// builds the file's expected bytes from these rows.
constexpr FieldRow kSongs[] = {
    {"TITLE_1", 'C', 100},   {"TITLE_2", 'C', 100}, {"LYRICS", 'M', 10},   {"WRITER", 'C', 100},
    {"COPYRIGHT", 'C', 100}, {"KEY", 'C', 20},      {"CATEGORY", 'C', 30},
};
constexpr int kTitle1 = 0, kTitle2 = 1, kLyrics = 2, kWriter = 3, kCopyright = 4, kKey = 5;
constexpr int kFieldCount = 7;
constexpr int32_t kHeaderSize =
    table_format::kFixedPart + table_format::kDescriptorSize * kFieldCount + 1;  // 257
constexpr int32_t kRecordSize = 1 + 100 + 100 + 10 + 100 + 100 + 20 + 30;        // 461
constexpr int32_t kBlock = memo_format::kDefaultBlockSize;

// Memo lengths around the block boundaries (a block holds 504 bytes of a
// dBase IV memo after its 8-byte header), cycled through by the records.
constexpr int kMemoLengths[] = {0, 1, 503, 504, 505, 1536, 5000, 1016, 1017, 2000};

std::string MemoText(int song, size_t length) {
  std::string text(length, ' ');
  for (size_t k = 0; k < length; ++k) {
    text[k] = k % 60 == 59 ? '\n' : static_cast<char>('a' + (k * 7 + song) % 26);
  }
  return text;
}

std::string Padded(const std::string& text, size_t size) {
  std::string out = text.substr(0, size);
  out.resize(size, ' ');
  return out;
}

struct Song {
  std::string title;
  std::string title2;
  int32_t block = 0;
  int index = 0;
};

// The files as the layouts say they must be.
class SongsModel {
 public:
  SongsModel() : dbt_(kBlock, '\0') {}

  // Stores a memo at the next free block, as an append does; 0 for none.
  int32_t AppendMemo(const std::string& text) {
    if (text.empty()) return 0;
    const int32_t block = next_free_;
    PutMemo(block, text);
    next_free_ +=
        static_cast<int32_t>((text.size() + memo_format::kMemoHeaderSize + kBlock - 1) / kBlock);
    return block;
  }
  // Rewrites a memo in the blocks it had; blocks it no longer needs keep
  // their old bytes.
  void RewriteMemo(int32_t block, const std::string& text) { PutMemo(block, text); }

  std::string Record(const Song& s) const {
    // Ten digits, or blanks for no memo.
    char number[16];
    std::snprintf(number, sizeof number, "%010d", s.block);
    if (s.block == 0) std::snprintf(number, sizeof number, "%10s", "");
    return " " + Padded(s.title, 100) + Padded(s.title2, 100) + number +
           Padded("Writer " + std::to_string(s.index % 7), 100) + Padded("Public domain", 100) +
           Padded(s.index % 2 ? "G" : "D", 20) + Padded("", 30);
  }

  std::string Dbf(const std::vector<Song>& songs) const {
    // dBase IV with a memo file; the language driver of an English (US)
    // system.
    FileImage file = TableHeader(0x8B, 0x37, kSongs, static_cast<uint32_t>(songs.size()));
    EXPECT_EQ(file.Size(), static_cast<size_t>(kHeaderSize));
    EXPECT_EQ(file.LE16(table_format::kRecordSizeOffset), kRecordSize);
    for (const Song& s : songs) file.Append(Record(s));
    return file.Append(1, static_cast<char>(table_format::kEndOfFile)).bytes();
  }

  std::string Dbt() const {
    return FileImage(dbt_)
        .SetLE32(memo_format::kNextFreeOffset, static_cast<uint32_t>(next_free_))
        .SetLE16(memo_format::kDbaseBlockSizeOffset, kBlock)
        .bytes();
  }

 private:
  void PutMemo(int32_t block, const std::string& text) {
    const size_t blocks = (text.size() + memo_format::kMemoHeaderSize + kBlock - 1) / kBlock;
    std::string image =
        Dbase4Memo(static_cast<uint32_t>(text.size() + memo_format::kMemoHeaderSize), text);
    image.resize(blocks * kBlock, ' ');
    const size_t at = static_cast<size_t>(block) * kBlock;
    if (dbt_.size() < at + image.size()) dbt_.resize(at + image.size(), '\0');
    dbt_.replace(at, image.size(), image);
  }

  std::string dbt_;
  int32_t next_free_ = 1;
};

// The first byte at which two files differ, for readable failures.
std::string FirstDifference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at byte " + std::to_string(i);
}

// Tables are made under an English (US) system so that the language driver
// is known.
class ExclusiveAppendTest : public EngineTest {
 protected:
  // The memo file gets blocks of kBlock bytes, the default.
  static void Create(TDbfFile& table, const std::string& path, TFileAccessMode mode) {
    table.SetFileName(path);
    table.SetMode(mode);
    table.SetTableFormat(tfDBase4);
    CreateTable(table, kSongs);
  }

  // Appends songs [from, to) to the table and to the model.
  static void AppendSongs(TDbfFile& table, SongsModel& model, std::vector<Song>& songs, int from,
                          int to) {
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    platform::MemoryStream memo;
    for (int i = from; i < to; ++i) {
      Song song;
      song.index = i;
      song.title = "Song " + std::to_string(i);
      const std::string text = MemoText(i, kMemoLengths[i % std::size(kMemoLengths)]);
      table.InitRecord(record.data());
      table.SetFieldData(kTitle1, ftString, song.title.c_str(), record.data());
      table.SetFieldData(kWriter, ftString, ("Writer " + std::to_string(i % 7)).c_str(),
                         record.data());
      table.SetFieldData(kCopyright, ftString, "Public domain", record.data());
      table.SetFieldData(kKey, ftString, i % 2 ? "G" : "D", record.data());
      memo.data().assign(text.begin(), text.end());
      int32_t block = 0;
      table.MemoFile()->WriteMemo(block, 0, memo);
      table.SetFieldData(kLyrics, ftInteger, &block, record.data());
      ASSERT_EQ(table.AppendRecord(record.data()), i + 1);
      ASSERT_FALSE(table.WriteError());
      song.block = model.AppendMemo(text);
      songs.push_back(song);
    }
  }

  // Edits song `n` (1-based) as the table component does: lock, read the
  // memo, store a new one (in place when it fits the old blocks), update.
  static void EditSong(TDbfFile& table, SongsModel& model, std::vector<Song>& songs, int32_t n,
                       const std::string& text, bool in_place) {
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    platform::MemoryStream memo;
    table.LockRecord(n, record.data());
    int32_t block = 0;
    ASSERT_TRUE(table.GetFieldData(kLyrics, ftInteger, &block, record.data()));
    table.MemoFile()->ReadMemo(block, memo);
    const int32_t read_size = static_cast<int32_t>(memo.Size());
    memo.data().assign(text.begin(), text.end());
    table.MemoFile()->WriteMemo(block, read_size, memo);
    table.SetFieldData(kLyrics, ftInteger, &block, record.data());
    table.SetFieldData(kTitle2, ftString, "edited", record.data());
    table.UpdateRecord(n, record.data());

    Song& song = songs[static_cast<size_t>(n - 1)];
    if (in_place) {
      model.RewriteMemo(song.block, text);
    } else {
      song.block = model.AppendMemo(text);
    }
    ASSERT_EQ(block, song.block);
    song.title2 = "edited";
  }
};

TEST_F(ExclusiveAppendTest, FilesAreTheSameInEveryMode) {
  // Enough records that the held-back appends of the exclusive modes fill
  // their buffer many times and need more than one reservation.
  constexpr int kFirst = 600;
  constexpr int kSecond = 40;
  struct Case {
    const char* name;
    TFileAccessMode create;
    TFileAccessMode reopen;
  } cases[] = {
      {"exclusive, then exclusive", amExclusiveCreate, amExclusiveOpen},
      {"shared, then shared", amSharedCreate, amSharedOpen},
      {"exclusive, then shared", amExclusiveCreate, amSharedOpen},
      {"shared, then exclusive", amSharedCreate, amExclusiveOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf("songs.dbf");
    SongsModel model;
    std::vector<Song> songs;
    {
      TDbfFile table;
      Create(table, path, c.create);
      AppendSongs(table, model, songs, 0, kFirst);
      table.WriteHeader();  // as the table component does when it closes
      table.Close();
      ASSERT_FALSE(table.WriteError());
    }
    {
      TDbfFile table;
      table.SetFileName(path);
      table.SetMode(c.reopen);
      table.Open();
      AppendSongs(table, model, songs, kFirst, kFirst + kSecond);
      // Song 6 had 1536 bytes in 4 blocks: 300 bytes go into its first.
      EditSong(table, model, songs, 6, MemoText(1, 300), /*in_place=*/true);
      // Song 18 had 1016 bytes in 2 blocks: 5000 bytes move to the end.
      EditSong(table, model, songs, 18, MemoText(2, 5000), /*in_place=*/false);
      // Song 606, appended since this open (still held back when exclusive).
      EditSong(table, model, songs, kFirst + 6, MemoText(3, 300), /*in_place=*/true);
      AppendSongs(table, model, songs, kFirst + kSecond, kFirst + kSecond + 3);
      table.WriteHeader();
      table.Close();
      ASSERT_FALSE(table.WriteError());
    }
    FileImage dbf = FileImage::Read(path);
    std::string want = model.Dbf(songs);
    ASSERT_GE(dbf.Size(), 4u);
    // The date of the last update is today's.
    dbf.SetBytes(table_format::kDateYearOffset, std::string(3, '\0'));
    EXPECT_EQ(FirstDifference(dbf.bytes(), want), "");
    EXPECT_EQ(FirstDifference(ReadFile(PathOf("songs.dbt")), model.Dbt()), "");
  }
}

// Appends held back in the exclusive modes that cannot be written out when
// the file closes (here the file-size limit, lowered after they were
// accepted, stands in for a failing device) leave the write-error flag set,
// whether or not a header write at closing is what brings them out.
TEST_F(ExclusiveAppendTest, AppendsThatCannotBeWrittenOutShowAsWriteErrorOnClose) {
  const std::string table_path = PathOf("late.dbf");
  {
    TDbfFile table;
    Create(table, table_path, amExclusiveCreate);
    table.Close();
  }
  const std::string plain_path = WriteFile("late.dat", std::string(100, 'x'));
  struct Case {
    const char* name;
    const std::string& path;
    bool table;
  } cases[] = {{"table file", table_path, true},
               {"paged file without a header", plain_path, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t size = SizeOf(c.path);
    ChildProcess child([&](ChildProcess::Channel&) {
      std::signal(SIGXFSZ, SIG_IGN);
      const auto limit_to = [](int64_t bytes) {
        struct rlimit limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        setrlimit(RLIMIT_FSIZE, &limit);
      };
      if (c.table) {
        TDbfFile table;
        table.SetFileName(c.path);
        table.SetMode(amExclusiveOpen);
        table.Open();
        std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
        table.InitRecord(record.data());
        for (int i = 0; i < 5; ++i) table.AppendRecord(record.data());
        if (table.WriteError()) return 1;
        limit_to(size + 10);
        table.WriteHeader();
        table.Close();
        return table.WriteError() ? 0 : 2;
      }
      TPagedFile file;
      file.SetFileName(c.path);
      file.SetMode(amExclusiveOpen);
      file.OpenFile();
      file.SetRecordSize(10);
      const char record[10] = {};
      for (int n = 11; n <= 15; ++n) file.WriteRecord(n, record);
      if (file.WriteError()) return 1;
      limit_to(size + 10);
      file.CloseFile();
      return file.WriteError() ? 0 : 2;
    });
    EXPECT_EQ(child.Wait(), 0);
  }
}

}  // namespace
