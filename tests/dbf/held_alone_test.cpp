// A shared table file held alone under a lease (TDbfFile::BeginLease), and
// what happens when another handle opens it: in this process too, the
// holder writes out what it held back and gives the table up before that
// open goes on, and records it locked meanwhile stay locked against the
// newcomer. Shared-mode reads that take records a window at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/new_table.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_test.h"
#include "tests/support/raises.h"

namespace {

constexpr FieldRow kFields[] = {{"NAME", 'C', 20}};

class HeldAloneFileTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    path_ = PathOf("t.dbf");
    CreateTableFile(path_, tfDBase4, kFields);
  }

  void Open(TDbfFile& table) {
    table.SetFileName(path_);
    table.SetMode(amSharedOpen);
    table.Open();
  }

  static void Append(TDbfFile& table, const std::string& name) {
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    table.InitRecord(record.data());
    table.SetFieldData(0, ftString, name.c_str(), record.data());
    table.AppendRecord(record.data());
  }

  static std::string Name(TDbfFile& table, int32_t n) {
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    if (table.ReadRecord(n, record.data()) < table.RecordSize()) return "<missing>";
    char text[21] = {};
    table.GetFieldData(0, ftString, text, record.data());
    return text;
  }

  std::string path_;
};

TEST_F(HeldAloneFileTest, AnOpenInThisProcessTakesOverWhatWasHeldBack) {
  TDbfFile holder;
  Open(holder);
  ASSERT_TRUE(holder.BeginLease());
  EXPECT_FALSE(holder.NeedLocks());
  for (int i = 1; i <= 5; ++i) Append(holder, "r" + std::to_string(i));
  std::vector<uint8_t> image(static_cast<size_t>(holder.RecordSize()));
  holder.LockRecord(2, image.data());  // an edit under way

  TDbfFile second;
  Open(second);  // breaks the lease: the holder writes out first
  EXPECT_FALSE(holder.Leased());
  EXPECT_TRUE(holder.NeedLocks());
  EXPECT_FALSE(second.BeginLease());  // two handles open: no lease for either
  EXPECT_EQ(second.GetRecordCount(), 5);
  EXPECT_EQ(Name(second, 5), "r5");
  EXPECT_THAT([&] { second.LockRecord(2, image.data()); }, Raises<EDbfError>("Record locked."));

  holder.SetFieldData(0, ftString, "edited", image.data());
  holder.UpdateRecord(2, image.data());
  second.LockRecord(2, image.data());
  EXPECT_EQ(Name(second, 2), "edited");
  second.UnlockPage(2);
  Append(second, "r6");
  Append(holder, "r7");
  EXPECT_EQ(Name(holder, 6), "r6");
  second.Close();
  holder.Close();
}

TEST_F(HeldAloneFileTest, AWalkReadsARecordLockedElsewhereWhenItGetsThere) {
  {
    TDbfFile writer;
    Open(writer);
    for (int i = 1; i <= 50; ++i) Append(writer, "r" + std::to_string(i));
    writer.Close();
  }
  TDbfFile reader;
  Open(reader);
  ChildProcess editor([&](ChildProcess::Channel& ch) {
    TDbfFile table;
    Open(table);
    std::vector<uint8_t> image(static_cast<size_t>(table.RecordSize()));
    table.LockRecord(30, image.data());
    ch.Send('L');
    ch.Receive();  // the reader has read past the start
    table.SetFieldData(0, ftString, "edited", image.data());
    table.UpdateRecord(30, image.data());
    ch.Send('U');
    ch.Receive();
    return 0;
  });
  ASSERT_EQ(editor.Receive(), 'L');
  // The first reads take a window of records; record 30, locked, is left
  // out of it and read when the walk reaches it, after the edit.
  EXPECT_EQ(Name(reader, 1), "r1");
  EXPECT_EQ(Name(reader, 2), "r2");
  editor.Send('g');
  ASSERT_EQ(editor.Receive(), 'U');
  for (int32_t n = 3; n <= 50; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Name(reader, n), n == 30 ? "edited" : "r" + std::to_string(n));
  }
  EXPECT_EQ(editor.Wait(), 0);
}

TEST_F(HeldAloneFileTest, AnAppendGivesBackItsOwnLocksOnly) {
  // The record and header locks of an append go back in one request; a
  // record locked for editing between them stays locked.
  TDbfFile table;
  Open(table);
  for (int i = 1; i <= 3; ++i) Append(table, "r" + std::to_string(i));
  std::vector<uint8_t> image(static_cast<size_t>(table.RecordSize()));
  table.LockRecord(2, image.data());
  Append(table, "r4");
  ChildProcess other([&](ChildProcess::Channel&) {
    TDbfFile second;
    Open(second);
    std::vector<uint8_t> record(static_cast<size_t>(second.RecordSize()));
    if (second.LockPage(2, /*wait=*/false)) return 1;  // still the editor's
    if (!second.LockPage(0, /*wait=*/false)) return 2;
    if (!second.LockPage(4, /*wait=*/false)) return 3;
    return 0;
  });
  EXPECT_EQ(other.Wait(), 0);
  table.UnlockPage(2);
  table.Close();
}

}  // namespace
