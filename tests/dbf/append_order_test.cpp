// What several processes appending to one table, and a process killed in the
// middle of its appends, leave on the disk, read as a program that trusts
// the headers reads it: the header never counts a record that is not whole
// in the file, every record's memo is in the memo file before the record,
// and the counts of processes that append at once, or open the table while
// others append, add up to the records.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/globals.h"
#include "dbf/memo_file.h"
#include "dbf/new_table.h"
#include "platform/codepage.h"
#include "platform/stream.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_test.h"
#include "tests/support/stored_table.h"
#include "tests/support/temp_dir.h"

namespace {

// Record layout of the test table: status, WHO C(1), SEQ N(6), TEXT M(10).
constexpr int kWho = 0, kSeq = 1, kText = 2;
constexpr size_t kWhoAt = 1, kSeqAt = 2, kSeqSize = 6, kTextAt = 8, kTextSize = 10;

// The memo of appender `who`'s record `seq`: from a few bytes to several
// blocks, so that memos end inside blocks and on their edges.
std::string MemoOf(char who, int seq) {
  std::string text = std::string(1, who) + ":" + std::to_string(seq) + ":";
  text.resize(static_cast<size_t>(3 + (seq * 131) % 1300), static_cast<char>('a' + seq % 26));
  return text;
}

int64_t Number(const std::string& digits) {
  const size_t first = digits.find_first_not_of(' ');
  return first == std::string::npos ? 0 : std::stoll(digits.substr(first));
}

// Appends record `seq` of appender `who`, its memo first as callers do.
void AppendOne(TDbfFile& table, char who, int seq) {
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  table.InitRecord(record.data());
  const char name[2] = {who, 0};
  table.SetFieldData(kWho, ftString, name, record.data());
  int32_t number = seq;
  table.SetFieldData(kSeq, ftInteger, &number, record.data());
  const std::string text = MemoOf(who, seq);
  platform::MemoryStream memo;
  memo.Write(text.data(), static_cast<int64_t>(text.size()));
  int32_t block = 0;
  table.MemoFile()->WriteMemo(block, 0, memo);
  if (table.MemoFile()->WriteError()) throw std::runtime_error("memo not written");
  table.SetFieldData(kText, ftInteger, &block, record.data());
  table.AppendRecord(record.data());
}

// Checks what must hold at any moment, also right after a kill: the header
// counts only whole records; every whole record that carries a status byte
// is one that was appended and its memo lies wholly in the memo file with
// the text it was given; the memos of counted records lie below the
// next-free pointer. Returns the (who, seq) of every whole record; a record
// seen twice fails.
std::map<std::pair<char, int>, int32_t> CheckStored(const StoredTable& t) {
  std::map<std::pair<char, int>, int32_t> seen;
  EXPECT_LE(static_cast<int64_t>(t.header_count), t.whole_records)
      << "the header counts records that are not in the file";
  const int64_t memo_size = static_cast<int64_t>(t.dbt.size());
  for (int32_t n = 1; n <= t.whole_records; ++n) {
    const std::string record = t.Record(n);
    const bool counted = n <= static_cast<int32_t>(t.header_count);
    if (record[0] != table_format::kLiveRecord) {
      // Only a gap (a number whose appender died before writing it, after a
      // later record was written) may be something else, marked deleted.
      EXPECT_EQ(record[0], table_format::kDeletedRecord) << "record " << n;
      continue;
    }
    const char who = record[kWhoAt];
    const int seq = static_cast<int>(Number(record.substr(kSeqAt, kSeqSize)));
    const int64_t block = Number(record.substr(kTextAt, kTextSize));
    const int64_t end = t.MemoEnd(block);
    EXPECT_GT(end, 0) << "record " << n << ": no memo at block " << block;
    EXPECT_LE(end, memo_size) << "record " << n << ": memo past the end of the memo file";
    if (counted) {
      EXPECT_LE(end, t.memo_next_free * t.memo_block_size)
          << "record " << n << ": memo past the next-free pointer";
    }
    EXPECT_EQ(t.Memo(block), MemoOf(who, seq)) << "record " << n;
    EXPECT_TRUE(seen.emplace(std::make_pair(who, seq), n).second)
        << "record " << n << " repeats " << who << seq;
  }
  return seen;
}

class AppendOrderTest : public EngineTest {
 protected:
  std::string CreateTable(const std::string& name) {
    const std::string path = PathOf(name + ".dbf");
    constexpr FieldRow kFields[] = {{"WHO", 'C', 1}, {"SEQ", 'N', 6}, {"TEXT", 'M', 10}};
    CreateTableFile(path, tfDBase4, kFields);
    return path;
  }

  StoredTable Stored(const std::string& path) {
    return ReadStoredTable(path, path.substr(0, path.size() - 4) + ".dbt");
  }
};

// Four appenders; two open the table before anyone appends, the other two
// while those two are appending (an open corrects the header's count, and
// must do so under the header lock, from the count on disk). Whichever
// order the records land in, the header must count every one of them.
TEST_F(AppendOrderTest, FourAppendersWithStaggeredOpensCountEveryRecord) {
  constexpr int kRepetitions = 50;
  constexpr int kEach = 40;
  for (int repetition = 0; repetition < kRepetitions; ++repetition) {
    SCOPED_TRACE("repetition " + std::to_string(repetition));
    const std::string path = CreateTable("four" + std::to_string(repetition));
    // Each child opens on 'o', reports 'r', appends on 'g' and reports 'p'
    // after its append number `signal_after`.
    auto appender = [&](char who, int signal_after) {
      return [&path, who, signal_after](ChildProcess::Channel& ch) {
        if (ch.Receive() != 'o') return 3;
        TDbfFile table;
        table.SetFileName(path);
        table.SetMode(amSharedOpen);
        table.Open();
        ch.Send('r');
        if (ch.Receive() != 'g') return 4;
        for (int i = 0; i < kEach; ++i) {
          AppendOne(table, who, i);
          if (i + 1 == signal_after) ch.Send('p');
        }
        table.Close();
        return table.WriteError() ? 5 : 0;
      };
    };
    ChildProcess a(appender('a', 2)), b(appender('b', 10)), c(appender('c', 0)),
        d(appender('d', 0));
    ASSERT_TRUE(a.started() && b.started() && c.started() && d.started());
    a.Send('o');
    b.Send('o');
    ASSERT_EQ(a.Receive(), 'r');
    ASSERT_EQ(b.Receive(), 'r');
    a.Send('g');
    b.Send('g');
    // c opens after a's second append, d after b's tenth: both while the
    // others are still appending.
    ASSERT_EQ(a.Receive(), 'p');
    c.Send('o');
    ASSERT_EQ(c.Receive(), 'r');
    c.Send('g');
    ASSERT_EQ(b.Receive(), 'p');
    d.Send('o');
    ASSERT_EQ(d.Receive(), 'r');
    d.Send('g');
    ASSERT_EQ(a.Wait(), 0);
    ASSERT_EQ(b.Wait(), 0);
    ASSERT_EQ(c.Wait(), 0);
    ASSERT_EQ(d.Wait(), 0);

    const StoredTable t = Stored(path);
    ASSERT_EQ(t.whole_records, 4 * kEach);
    ASSERT_EQ(t.header_count, static_cast<uint32_t>(4 * kEach));
    // Nothing after the last record but perhaps the end-of-file byte.
    EXPECT_TRUE(t.trailing_bytes == 0 ||
                (t.trailing_bytes == 1 && t.dbf.back() == table_format::kEndOfFile));
    const auto seen = CheckStored(t);
    EXPECT_EQ(seen.size(), static_cast<size_t>(4 * kEach));
    if (HasFailure()) break;
  }
}

// An appender killed at moments spread over its appends: after each kill
// the header counts only whole records (at least those the appender had
// finished), their memos are in the memo file, and the next process to
// open the table counts what the killed one wrote whole and appends on.
TEST_F(AppendOrderTest, AKilledAppenderLeavesNoCountAheadOfTheFile) {
  const std::string path = CreateTable("killed");
  // Appends finished before the kill, and microseconds waited after that.
  const struct {
    int appends;
    int delay_us;
  } kills[] = {{1, 0}, {3, 30}, {8, 60}, {20, 100}, {5, 150}, {13, 200}, {2, 300}, {30, 15}};
  int32_t records_before = 0;
  for (size_t k = 0; k < std::size(kills); ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    const char who = static_cast<char>('a' + k);
    ChildProcess child([&path, who](ChildProcess::Channel& ch) {
      TDbfFile table;
      table.SetFileName(path);
      table.SetMode(amSharedOpen);
      table.Open();
      for (int i = 0;; ++i) {
        AppendOne(table, who, i);
        ch.Send('p');
      }
      return 0;
    });
    ASSERT_TRUE(child.started());
    for (int i = 0; i < kills[k].appends; ++i) ASSERT_EQ(child.Receive(), 'p');
    if (kills[k].delay_us > 0) usleep(static_cast<useconds_t>(kills[k].delay_us));
    kill(child.pid(), SIGKILL);
    EXPECT_EQ(child.Wait(), -1);

    const StoredTable t = Stored(path);
    const auto seen = CheckStored(t);
    // Everything this appender finished is counted, as is everything before.
    EXPECT_GE(static_cast<int64_t>(t.header_count), records_before + kills[k].appends);
    for (int i = 0; i < kills[k].appends; ++i) {
      EXPECT_EQ(seen.count({who, i}), 1u) << who << i;
    }
    records_before = t.whole_records;
    if (HasFailure()) return;
  }

  // The next process counts the records the last one left whole, appends,
  // and the header then counts every record in the file.
  {
    TDbfFile table;
    table.SetFileName(path);
    table.SetMode(amSharedOpen);
    table.Open();
    AppendOne(table, 'z', 0);
    table.Close();
  }
  const StoredTable t = Stored(path);
  CheckStored(t);
  EXPECT_EQ(t.header_count, static_cast<uint32_t>(t.whole_records));
  EXPECT_EQ(t.Record(t.whole_records)[kWhoAt], 'z');
}

}  // namespace
