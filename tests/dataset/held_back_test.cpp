// A run that holds a table alone (TryExclusive, as the conversion does)
// keeps its appends back and writes them out a run at a time. Stopped dead
// at any moment (the process leaves without closing anything, or is killed)
// it must leave headers that other programs can trust: the table's count
// takes in only records that are in the file, each with its memo in the
// memo file below the next-free pointer, and it trails the file by at most
// the records of one run.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dataset/dbf_table.h"
#include "dbf/paged_file.h"
#include "platform/stream.h"
#include "tests/dataset/dataset_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/stored_table.h"

namespace {

using namespace dataset_test;
namespace fs = std::filesystem;

// Record layout: status, NAME C(100), NOTE M(10).
constexpr size_t kRecordSize = 111, kNameAt = 1, kNameSize = 100, kNoteAt = 101, kNoteSize = 10;
// Records of one held-back run of the table's stream.
constexpr int64_t kRun = platform::FileStream::kBufferBytes / kRecordSize;

std::string Note(int i) {
  std::string text = "note " + std::to_string(i) + ":";
  text.resize(static_cast<size_t>(40 + (i * 173) % 1500), static_cast<char>('a' + i % 26));
  return text;
}

class HeldBackTest : public DatasetTest {};

TEST_F(HeldBackTest, ARunStoppedDeadLeavesHeadersThatCountOnlyWhatIsOnTheDisk) {
  MakeTable(PathOf("empty.dbf"), 4, {{"NAME", ftString, 100}, {"NOTE", ftMemo, 0}}, {});
  const struct {
    int posts;  // records posted before the stop
    bool kill;  // killed from outside (else it leaves with _exit)
  } cases[] = {{40, false}, {1300, false}, {2 * kRun + 7, false}, {1700, true}, {3500, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.posts) + (c.kill ? " posts, killed" : " posts, _exit"));
    for (const char* ext : {".dbf", ".dbt"}) {
      fs::copy_file(PathOf(std::string("empty") + ext), PathOf(std::string("run") + ext),
                    fs::copy_options::overwrite_existing);
    }
    ChildProcess child([&](ChildProcess::Channel& ch) {
      TDbfTable table;
      OpenTable(table, "run.dbf");
      table.TryExclusive();
      if (table.DbfFile()->Mode() != amExclusiveOpen) return 10;
      for (int i = 0; i < c.posts; ++i) {
        table.Append();
        table.FieldByName("NAME").SetAsString("n" + std::to_string(i));
        table.FieldByName("NOTE").SetAsString(Note(i));
        table.Post();
      }
      if (!c.kill) _exit(0);  // nothing closed, nothing flushed
      ch.Send('p');
      ch.Receive();  // until killed
      return 11;
    });
    ASSERT_TRUE(child.started());
    if (c.kill) {
      ASSERT_EQ(child.Receive(), 'p');
      kill(child.pid(), SIGKILL);
      EXPECT_EQ(child.Wait(), -1);
    } else {
      ASSERT_EQ(child.Wait(), 0);
    }

    const StoredTable t = ReadStoredTable(PathOf("run.dbf"), PathOf("run.dbt"));
    ASSERT_EQ(t.record_size, static_cast<int32_t>(kRecordSize));
    // Each run written out ends with the header counting it; the records
    // held back at the stop are lost, and at most a run's worth of records
    // in the file may be left uncounted.
    EXPECT_LE(static_cast<int64_t>(t.header_count), t.whole_records);
    EXPECT_LE(t.whole_records - static_cast<int64_t>(t.header_count), kRun);
    EXPECT_LE(c.posts - static_cast<int64_t>(t.header_count), kRun);
    EXPECT_EQ(t.trailing_bytes, 0);
    for (int32_t n = 1; n <= t.whole_records; ++n) {
      const std::string record = t.Record(n);
      std::string name = record.substr(kNameAt, kNameSize);
      name.erase(name.find_last_not_of(' ') + 1);
      ASSERT_EQ(name, "n" + std::to_string(n - 1));
      const int64_t block = std::stoll(record.substr(kNoteAt, kNoteSize));
      const int64_t end = t.MemoEnd(block);
      ASSERT_GT(end, 0) << "record " << n << ": no memo in the memo file at block " << block;
      ASSERT_LE(end, t.memo_next_free * t.memo_block_size)
          << "record " << n << ": memo past the next-free pointer";
      ASSERT_EQ(t.Memo(block), Note(n - 1)) << "record " << n;
    }

    // Opening counts the whole records a stop left uncounted (their memos
    // are in the memo file), and the next record follows them.
    TDbfTable table;
    OpenTable(table, "run.dbf");
    table.Append();
    table.FieldByName("NAME").SetAsString("after");
    table.FieldByName("NOTE").SetAsString("after the stop");
    table.Post();
    table.Close();
    const StoredTable after = ReadStoredTable(PathOf("run.dbf"), PathOf("run.dbt"));
    EXPECT_EQ(after.header_count, static_cast<uint32_t>(t.whole_records + 1));
    EXPECT_EQ(StoredText(PathOf("run.dbf"), static_cast<int32_t>(after.header_count), 1),
              "after the stop");
    if (t.whole_records > 0) {
      EXPECT_EQ(StoredText(PathOf("run.dbf"), t.whole_records, 1), Note(t.whole_records - 1));
    }
  }
}

}  // namespace
