// Editing from a user's seat: edit and cancel or post, insert in the middle,
// delete, strings longer than their field, memo streams, and a record that
// another program holds.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "dataset/blob_stream.h"
#include "dataset/dbf_table.h"
#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "tests/dataset/dataset_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/raises.h"
#include "tests/support/system_locale.h"
#include "vocabulary/database_error.h"

namespace dataset_test {
namespace {

// Two columns: NAME holds at most 10 characters, so longer text gets cut, and NOTE is a memo whose
// text lives in the separate .dbt file while the record holds its block number, which is why its
// size here is 0.
const std::vector<Column> kColumns = {{"NAME", ftString, 10}, {"NOTE", ftMemo, 0}};

class EditingTest : public DatasetTest {
 protected:
  // Each test starts from a fresh table of ten records, so record n holds the n-th letter: record
  // 3 is NAME "c" with NOTE "note of c".
  void SetUp() override {
    DatasetTest::SetUp();
    std::vector<Row> rows;
    for (char c = 'a'; c <= 'j'; ++c) {
      rows.push_back({{std::string(1, c), std::string("note of ") + c}});
    }
    MakeTable(PathOf("t.dbf"), 4, kColumns, rows);
  }

  // These read through the component rather than the file, so they show unposted edits and any
  // memo text the table already holds in memory.
  std::string Name(TDbfTable& table) { return table.FieldByName("NAME").AsString(); }
  std::string Note(TDbfTable& table) { return table.FieldByName("NOTE").AsString(); }

  // Overwrites the first bytes of the memo text of record `rec_no` on disk,
  // behind the component's back: a later reading that shows them went to
  // the memo file.
  void ScribbleOnMemo(int32_t rec_no, const std::string& text) {
    int32_t block = 0;
    // Field 1 is NOTE, read as an integer to get the memo's block number. An ASSERT failing here
    // returns only from this helper, so the calling test carries on.
    ASSERT_TRUE(StoredRecord(PathOf("t.dbf"), rec_no).Field(1, ftInteger, &block));
    // "r+b" opens for update without truncating, so only the bytes written change and the file
    // keeps its size.
    FILE* memo = std::fopen(PathOf("t.dbt").c_str(), "r+b");
    ASSERT_NE(memo, nullptr);
    // dBase IV memo blocks start with 8 bytes of header.
    std::fseek(memo, static_cast<long>(block) * 512 + 8, SEEK_SET);
    // For block 3 the text lands at 3 * 512 + 8 = 1544, right after that block's header, replacing
    // the first text.size() bytes of the memo.
    std::fwrite(text.data(), 1, text.size(), memo);
    std::fclose(memo);
  }
};

TEST_F(EditingTest, EditThenCancelLeavesTheRecord) {
  // The file is read before the table opens, so the comparison after Close shows whether Edit or
  // Cancel wrote anything.
  const std::string before = ReadFile(PathOf("t.dbf"));
  TDbfTable table;
  OpenTable(table, "t.dbf");
  table.SetRecNo(2);
  table.Edit();
  // EditingRecNo names the record that Edit locked; -1 after Cancel means no record is held.
  EXPECT_EQ(table.EditingRecNo(), 2);
  table.FieldByName("NAME").SetAsString("changed");
  table.FieldByName("NOTE").SetAsString("changed note");
  EXPECT_TRUE(table.Modified());
  table.Cancel();
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(table.EditingRecNo(), -1);
  EXPECT_EQ(Name(table), "b");
  EXPECT_EQ(Note(table), "note of b");
  // The lock is gone: another handle may lock the record.
  TDbfFile other;
  other.SetFileName(PathOf("t.dbf"));
  other.SetMode(amSharedOpen);
  other.Open();
  std::vector<uint8_t> record(static_cast<size_t>(other.RecordSize()));
  EXPECT_NO_THROW(other.LockRecord(2, record.data()));
  other.Close();
  table.Close();
  // Everything from offset 4 on is compared, the records and their memo block numbers included, so
  // any byte that Cancel wrote would show.
  EXPECT_EQ(ReadFile(PathOf("t.dbf")).substr(4), before.substr(4));  // the date aside
}

// Posting an edit rewrites record 3 where it stands: RecNo stays 3 and the count stays 10, unlike
// Insert, which appends.
TEST_F(EditingTest, EditThenPostWritesInPlace) {
  TDbfTable table;
  OpenTable(table, "t.dbf");
  table.SetRecNo(3);
  table.Edit();
  table.FieldByName("NAME").SetAsString("ccc");
  table.FieldByName("NOTE").SetAsString("new note of c");
  table.Post();
  EXPECT_EQ(table.EditingRecNo(), -1);
  EXPECT_EQ(table.RecNo(), 3);
  EXPECT_EQ(Name(table), "ccc");
  EXPECT_EQ(Note(table), "new note of c");
  EXPECT_EQ(table.RecordCount(), 10);
  // StoredText reads field 0 (NAME) and field 1 (NOTE, through its memo block) from the files
  // themselves, not through this table object.
  EXPECT_EQ(StoredText(PathOf("t.dbf"), 3, 0), "ccc");
  EXPECT_EQ(StoredText(PathOf("t.dbf"), 3, 1), "new note of c");
}

TEST_F(EditingTest, InsertedRecordGoesToTheEnd) {
  TDbfTable table;
  OpenTable(table, "t.dbf");
  table.SetRecNo(3);
  table.Insert();
  EXPECT_EQ(table.State(), dsInsert);
  // A fresh insert buffer starts blank, not as a copy of record 3.
  EXPECT_EQ(Name(table), "");
  table.FieldByName("NAME").SetAsString("new");
  table.Post();
  // Although Insert was called on record 3, the new record is appended: it becomes record 11, and
  // the walk lists it after "j".
  EXPECT_EQ(table.RecNo(), 11);
  EXPECT_EQ(Name(table), "new");
  std::vector<std::string> want;
  for (char c = 'a'; c <= 'j'; ++c) want.push_back(std::string(1, c));
  want.push_back("new");
  EXPECT_EQ(Walk(table, "NAME"), want);
  EXPECT_EQ(StoredText(PathOf("t.dbf"), 11, 0), "new");

  // A cancelled insert leaves nothing behind.
  table.SetRecNo(5);
  table.Insert();
  table.FieldByName("NAME").SetAsString("dropped");
  // Cancel returns to record 5 ("e"), and the count stays 11, so nothing was appended.
  table.Cancel();
  EXPECT_EQ(Name(table), "e");
  EXPECT_EQ(table.RecordCount(), 11);
}

TEST_F(EditingTest, DeleteMarksTheRecordAndHidesIt) {
  TDbfTable table;
  OpenTable(table, "t.dbf");
  table.SetRecNo(4);
  table.Delete();
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(table.EditingRecNo(), -1);
  // The cursor leaves the deleted record, since a deleted record is hidden from browsing.
  EXPECT_NE(Name(table), "d");
  // RecordCount still counts the deleted record (10) while the walk below skips it and shows nine
  // names.
  EXPECT_EQ(table.RecordCount(), 10);
  EXPECT_EQ(Walk(table, "NAME"),
            (std::vector<std::string>{"a", "b", "c", "e", "f", "g", "h", "i", "j"}));
  table.Close();
  // The record keeps its place and values; only its status byte changed.
  StoredRecord record(PathOf("t.dbf"), 4);
  // '*' is the dBase status byte for a deleted record; the blank status of a live record is gone.
  EXPECT_EQ(record.Status(), '*');
  EXPECT_EQ(record.Text(0), "d");
  EXPECT_EQ(record.Text(1), "note of d");
}

TEST_F(EditingTest, StringsAreCutToTheFieldSize) {
  TDbfTable table;
  OpenTable(table, "t.dbf");
  // Without SetRecNo the table sits on the first record, so record 1 is the one edited and then
  // checked.
  table.Edit();
  // Sixteen characters into a 10-character field: only "abcdefghij" is kept, already in the record
  // buffer before Post, and that is what gets stored.
  table.FieldByName("NAME").SetAsString("abcdefghijKLMNOP");
  EXPECT_EQ(Name(table), "abcdefghij");
  table.Post();
  EXPECT_EQ(StoredText(PathOf("t.dbf"), 1, 0), "abcdefghij");
}

TEST_F(EditingTest, AppendedMemoGoesToTheMemoFileWithItsBlock) {
  // Taken before the table opens, this size marks where the memo file ended before the append.
  const int64_t memo_size = SizeOf(PathOf("t.dbt"));
  TDbfTable table;
  OpenTable(table, "t.dbf");
  table.Append();
  table.FieldByName("NAME").SetAsString("k");
  // 1500 bytes cannot fit in one 512-byte block, so the memo spans several blocks.
  const std::string text(1500, 'x');
  table.FieldByName("NOTE").SetAsString(text);
  table.Post();
  EXPECT_EQ(Note(table), text);
  table.Close();
  // Appended at the next free block: where the memo file ended.
  StoredRecord record(PathOf("t.dbf"), 11);
  int32_t block = 0;
  EXPECT_TRUE(record.Field(1, ftInteger, &block));
  // The memo file grows in 512-byte blocks, so its old size over 512 is the number of the first
  // block past its end; a 5120-byte file gives block 10.
  EXPECT_EQ(block, memo_size / 512);
  EXPECT_EQ(record.Text(1), text);
}

// An empty memo refers to no block: the field is blank, as other programs
// write it.
TEST_F(EditingTest, EmptyMemoStoresNoBlock) {
  TDbfTable table;
  OpenTable(table, "t.dbf");
  table.Edit();
  table.FieldByName("NOTE").SetAsString("");
  table.Post();
  EXPECT_EQ(Note(table), "");
  table.Close();
  int32_t block = -1;
  // Field returns false for a blank memo field and leaves block at -1.
  EXPECT_FALSE(StoredRecord(PathOf("t.dbf"), 1).Field(1, ftInteger, &block));
  EXPECT_EQ(block, -1);
}

TEST_F(EditingTest, MemoIsReadOnceUntilAnotherIsNeeded) {
  TDbfTable table;
  OpenTable(table, "t.dbf");
  EXPECT_EQ(Note(table), "note of a");
  // Record 1's memo on disk now begins "NOTE" instead of "note".
  ScribbleOnMemo(1, "NOTE");
  EXPECT_EQ(Note(table), "note of a");  // not read again
  table.Next();
  EXPECT_EQ(Note(table), "note of b");
  table.Prior();
  // Reading record 2's memo replaced the one kept in memory, so coming back to record 1 reads the
  // disk again and shows the scribbled bytes.
  EXPECT_EQ(Note(table), "NOTE of a");  // another memo came in between
}

TEST_F(EditingTest, CancelledMemoIsDroppedAndReadAgainOnce) {
  const std::string memo_before = ReadFile(PathOf("t.dbt"));
  TDbfTable table;
  OpenTable(table, "t.dbf");
  table.SetRecNo(2);
  EXPECT_EQ(Note(table), "note of b");
  table.Edit();
  table.FieldByName("NOTE").SetAsString("a new text");
  EXPECT_EQ(Note(table), "a new text");  // unposted, read back
  table.Cancel();
  EXPECT_EQ(Note(table), "note of b");
  // The unposted text never reached the memo file: it is the same byte for byte.
  EXPECT_EQ(ReadFile(PathOf("t.dbt")), memo_before);
  ScribbleOnMemo(2, "NOTE");
  // The scribble made after the cancel goes unseen, so the memo read once after Cancel is the one
  // kept.
  EXPECT_EQ(Note(table), "note of b");  // the reading after the cancel was the only one
}

TEST_F(EditingTest, WritingAMemoNeedsEditState) {
  TDbfTable table;
  OpenTable(table, "t.dbf");
  TField& note = table.FieldByName("NOTE");
  // The table is still in browse state, so opening the memo for writing is refused.
  EXPECT_THAT([&] { table.CreateBlobStream(note, bmWrite); },
              Raises<EDatabaseError>("Dataset not in edit or insert mode"));
  EXPECT_THROW(table.CreateBlobStream(note, bmReadWrite), EDatabaseError);
  EXPECT_NO_THROW(table.CreateBlobStream(note, bmRead));
  // The refused writers left the memo as it was.
  EXPECT_EQ(Note(table), "note of a");
}

TEST_F(EditingTest, StreamsAreSharedAndTheWriterMarksTheRecord) {
  TDbfTable table;
  OpenTable(table, "t.dbf");
  TField& note = table.FieldByName("NOTE");
  table.Edit();
  EXPECT_FALSE(table.Modified());
  std::unique_ptr<platform::Stream> writer = table.CreateBlobStream(note, bmWrite);
  auto& shared = static_cast<BlobStreamHandle&>(*writer).Shared();
  // Each handle adds one to the shared count: 2 with the writer alone, 3 once the reader joins.
  EXPECT_EQ(shared.RefCount(), 2);
  EXPECT_EQ(shared.Size(), 0);  // opened for writing: emptied
  writer->Write("abcdef", 6);
  {
    std::unique_ptr<platform::Stream> reader = table.CreateBlobStream(note, bmRead);
    // The reader is given the same shared object as the writer, so it reads the bytes written so
    // far.
    EXPECT_EQ(&static_cast<BlobStreamHandle&>(*reader).Shared(), &shared);
    EXPECT_EQ(shared.RefCount(), 3);
    char two[2];
    EXPECT_EQ(reader->Read(two, 2).bytes, 2);  // a part only
  }
  // Neither writing nor the reader letting go marks the record; Modified turns true only when the
  // writer handle is destroyed.
  EXPECT_FALSE(table.Modified());
  writer.reset();  // the writer lets go
  EXPECT_TRUE(table.Modified());
  table.Post();
  EXPECT_EQ(Note(table), "abcdef");
  EXPECT_EQ(StoredText(PathOf("t.dbf"), 1, 1), "abcdef");
}

TEST_F(EditingTest, RewritingFromTheStartEndsTheMemoWhereWritingEnded) {
  TDbfTable table;
  OpenTable(table, "t.dbf");
  TField& note = table.FieldByName("NOTE");
  table.Edit();
  {
    std::unique_ptr<platform::Stream> stream = table.CreateBlobStream(note, bmReadWrite);
    EXPECT_EQ(stream->Size(), 9);  // "note of a"
    // Four bytes written at position 0 over a 9-byte memo: the memo then ends where writing ended,
    // "NOTE", and not "NOTE of a".
    stream->Write("NOTE", 4);
  }
  table.Post();
  EXPECT_EQ(Note(table), "NOTE");
}

TEST_F(EditingTest, HeldStreamOutlivesTheTable) {
  auto table = std::make_unique<TDbfTable>();
  OpenTable(*table, "t.dbf");
  std::unique_ptr<platform::Stream> reader =
      table->CreateBlobStream(table->FieldByName("NOTE"), bmRead);
  // Closing and destroying the table leaves the stream readable, since the reader holds a
  // reference to the shared memo data.
  table->Close();
  table.reset();
  // The 20-byte buffer is larger than the 9-byte memo; resize trims it to the byte count Read
  // returns.
  std::string text(20, '\0');
  text.resize(static_cast<size_t>(reader->Read(text.data(), 20).bytes));
  EXPECT_EQ(text, "note of a");
}

TEST_F(EditingTest, FailedPostKeepsTheRecordAndWritesItsMemoOnce) {
  // A table file larger than its memo file, so that a file-size limit at
  // the table's size lets the memo grow but not the table.
  std::vector<Row> rows(40, Row{{std::string(200, 'r'), ""}});
  // Forty rows of 200 characters in a 250-character field make a large table file, while their
  // blank memos add little to the memo file.
  MakeTable(PathOf("big.dbf"), 4, {{"NAME", ftString, 250}, {"NOTE", ftMemo, 0}}, rows);
  const std::string memo_path = PathOf("big.dbt");
  const int64_t table_size = SizeOf(PathOf("big.dbf"));
  // At least 1024 bytes of room, so the memo can grow under the limit while the appended record
  // cannot.
  ASSERT_GT(table_size, SizeOf(memo_path) + 1024);
  const std::string text = "No\xEBl, sung once";  // 1252; the table keeps 850
  // A child process keeps the file-size limit and the ignored signal away from the test runner;
  // each nonzero code names the check that failed.
  ChildProcess child([&](ChildProcess::Channel&) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    TDbfTable table;
    OpenTable(table, "big.dbf");
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    // The limit is the table's present size: the appended record can't fit, but the smaller memo
    // file can still grow.
    limit.rlim_cur = static_cast<rlim_t>(table_size);
    setrlimit(RLIMIT_FSIZE, &limit);
    table.Append();
    table.FieldByName("NAME").SetAsString("k");
    table.FieldByName("NOTE").SetAsString(text);
    // Two posts in a row must each throw EDbfWriteError and keep the insert going (code 11
    // otherwise); a Post that succeeds gives code 10.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        table.Post();
        return 10;
      } catch (const EDbfWriteError&) {
      }
      if (table.State() != dsInsert) return 11;
    }
    const int64_t memo_after_failures = SizeOf(memo_path);
    setrlimit(RLIMIT_FSIZE, &saved);
    table.Post();
    // The memo file did not grow on the successful post, so the failed attempts wrote the memo
    // once and the last post reused it.
    if (SizeOf(memo_path) != memo_after_failures) return 12;  // written once
    if (table.FieldByName("NOTE").AsString() != text) return 13;
    // Forty rows plus the appended one make record 41.
    if (table.RecNo() != 41) return 14;
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(), 0);
  // Hex shows a mismatch byte by byte.
  EXPECT_EQ(Hex(StoredText(PathOf("big.dbf"), 41, 1)), Hex("No\x89l, sung once"));
  EXPECT_EQ(StoredText(PathOf("big.dbf"), 41, 0), "k");
}

TEST_F(EditingTest, ABatchHeldExclusivelyReportsWritesThatFailed) {
  // Appends held back while the table is held alone reach the files only
  // later; a file-size limit makes that fail. The failure must surface,
  // from Post or at the latest from EndExclusive, and what reached the file
  // must read back.
  std::vector<Row> rows(2, Row{{"r", ""}});
  MakeTable(PathOf("batch.dbf"), 4, {{"NAME", ftString, 250}, {"NOTE", ftMemo, 0}}, rows);
  const int64_t table_size = SizeOf(PathOf("batch.dbf"));
  ChildProcess child([&](ChildProcess::Channel&) {
    std::signal(SIGXFSZ, SIG_IGN);
    TDbfTable table;
    OpenTable(table, "batch.dbf");
    // TryExclusive may not get the table alone; code 10 reports that.
    table.TryExclusive();
    if (table.DbfFile()->Mode() != amExclusiveOpen) return 10;
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    // The file may grow by 3 * 251 = 753 bytes past its present size before writes fail.
    limit.rlim_cur = static_cast<rlim_t>(table_size + 3 * 251);
    setrlimit(RLIMIT_FSIZE, &limit);
    bool reported = false;
    try {
      for (int i = 0; i < 20; ++i) {
        table.Append();
        table.FieldByName("NAME").SetAsString("n" + std::to_string(i));
        table.FieldByName("NOTE").SetAsString("short");
        table.Post();
      }
    } catch (const EDbfWriteError&) {
      reported = true;
      // Cancel drops the insert whose Post failed, leaving browse state before EndExclusive.
      table.Cancel();
    }
    try {
      table.EndExclusive();
    } catch (const EDbfWriteError&) {
      reported = true;
    }
    // The failure must have come out of Post or EndExclusive, and the table must end up shared
    // again.
    if (!reported) return 11;
    if (table.DbfFile()->Mode() != amSharedOpen) return 12;
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(), 0);
  TDbfTable table;
  OpenTable(table, "batch.dbf");
  std::vector<std::string> names = Walk(table, "NAME");
  ASSERT_GE(names.size(), 2u);
  // Two original rows plus at most the three appends the limit leaves room for give at most 5
  // names.
  EXPECT_LE(names.size(), 5u);
  // Whatever appends reached the file follow the two rows in order as n0, n1, and so on.
  for (size_t i = 2; i < names.size(); ++i) EXPECT_EQ(names[i], "n" + std::to_string(i - 2));
}

TEST_F(EditingTest, RecordLockedByAnotherProgramRefusesTheEdit) {
  ChildProcess child([&](ChildProcess::Channel& channel) {
    TDbfFile file;
    file.SetFileName(PathOf("t.dbf"));
    file.SetMode(amSharedOpen);
    file.Open();
    std::vector<uint8_t> record(static_cast<size_t>(file.RecordSize()));
    // The child locks record 2, then sends 'L' and waits until the parent tells it to unlock.
    file.LockRecord(2, record.data());
    channel.Send('L');
    channel.Receive();
    file.UnlockPage(2);
    channel.Send('U');
    channel.Receive();
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Receive(), 'L');

  TDbfTable table;
  OpenTable(table, "t.dbf");
  int edit_errors = 0;
  // The handler sees each refused Edit; setting daFail lets the error reach the caller, as the
  // Edit below expects.
  table.OnEditError = [&](TDataSet&, EDatabaseError& error, TDataAction& action) {
    EXPECT_STREQ(error.what(), "Record locked.");
    ++edit_errors;
    action = daFail;
  };
  table.SetRecNo(2);
  EXPECT_THAT([&] { table.Edit(); }, Raises<EDbfError>("Record locked."));
  // The handler ran exactly once for the one refused Edit.
  EXPECT_EQ(edit_errors, 1);
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(table.EditingRecNo(), -1);
  // Other records are free.
  table.SetRecNo(3);
  table.Edit();
  table.Cancel();

  // 'g' lets the child unlock record 2; 'U' confirms it did, so the next Edit can take the lock.
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'U');
  table.SetRecNo(2);
  table.Edit();
  EXPECT_EQ(table.EditingRecNo(), 2);
  table.FieldByName("NAME").SetAsString("mine");
  table.Post();
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(StoredText(PathOf("t.dbf"), 2, 0), "mine");
}

}  // namespace
}  // namespace dataset_test
