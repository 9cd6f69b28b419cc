// A table opened the default way (shared) is held alone while no other
// handle has it open: posts are held back as in exclusive mode. Another
// process that opens it meanwhile, with the component or with nothing but
// fopen(), must find every record posted before its open, with its memo
// and in the header's count, however idle the holder is; and a reader that
// arrives while records are being posted reads only whole ones.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "dataset/dbf_table.h"
#include "dbf/byte_order.h"
#include "platform/stream.h"
#include "tests/dataset/dataset_fixture.h"
#include "tests/dataset/index_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/stored_table.h"

namespace {

using namespace dataset_test;

// Record layout: status, NAME C(100), NOTE M(10).
constexpr size_t kNameAt = 1, kNameSize = 100, kNoteAt = 101, kNoteSize = 10;
// Records of one held-back run of the table's stream.
constexpr int kRun = static_cast<int>(platform::FileStream::kBufferBytes / 111);

std::string Note(int i) {
  std::string text = "note " + std::to_string(i) + ":";
  text.resize(static_cast<size_t>(40 + (i * 173) % 1500), static_cast<char>('a' + i % 26));
  return text;
}

void Post(TDbfTable& table, int i) {
  table.Append();
  table.FieldByName("NAME").SetAsString("n" + std::to_string(i));
  table.FieldByName("NOTE").SetAsString(Note(i));
  table.Post();
}

// What is wrong with the first `count` records as stored, or "".
std::string CheckStored(const StoredTable& t, int count) {
  if (static_cast<int>(t.header_count) < count) {
    return "the header counts " + std::to_string(t.header_count) + " records";
  }
  for (int32_t n = 1; n <= count; ++n) {
    const std::string record = t.Record(n);
    if (record.empty()) return "record " + std::to_string(n) + " is not in the file";
    std::string name = record.substr(kNameAt, kNameSize);
    name.erase(name.find_last_not_of(' ') + 1);
    if (name != "n" + std::to_string(n - 1)) return "record " + std::to_string(n) + " is " + name;
    const int64_t block = std::stoll(record.substr(kNoteAt, kNoteSize));
    if (t.MemoEnd(block) > t.memo_next_free * t.memo_block_size) {
      return "record " + std::to_string(n) + ": memo past the next-free pointer";
    }
    if (t.Memo(block) != Note(n - 1)) return "record " + std::to_string(n) + ": wrong memo";
  }
  return "";
}

class HeldAloneTest : public DatasetTest {
 protected:
  void SetUp() override {
    DatasetTest::SetUp();
    MakeTable(PathOf("songs.dbf"), 4, {{"NAME", ftString, 100}, {"NOTE", ftMemo, 0}}, {});
  }
};

// A table with index files is held alone too: its index pages wait with
// the records. An open elsewhere finds every posted record with its key in
// the tag, and a walk in the tag's order reads them all; the holder's later
// posts, under the protocol, keep the tag right.
TEST_F(HeldAloneTest, AnOpenElsewhereFindsTheKeysOfEveryRecordPostedBeforeIt) {
  MakeIndexedTable(PathOf("indexed.dbf"), 4, {{"NAME", ftString, 100}, {"NOTE", ftMemo, 0}}, {},
                   {{"NAME", "NAME", {}}});
  TDbfTable table;
  OpenTable(table, "indexed.dbf");
  ASSERT_TRUE(table.HeldAlone());
  constexpr int kPosts = 2 * kRun + 7;
  for (int i = 0; i < kPosts; ++i) Post(table, (i * 7919) % kPosts);
  ChildProcess child([&](ChildProcess::Channel& ch) {
    std::string problem;
    for (const std::string& p : TagProblems(PathOf("indexed.dbf"))) problem += p + "; ";
    TDbfTable second;
    OpenTable(second, "indexed.dbf");
    second.SetIndexName("NAME");
    int n = 0;
    std::string last;
    for (second.First(); !second.Eof() && problem.empty(); second.Next(), ++n) {
      const std::string name = second.FieldByName("NAME").AsString();
      if (name < last) problem = name + " after " + last;
      last = name;
    }
    if (problem.empty() && n != kPosts) problem = std::to_string(n) + " records in key order";
    ch.Send(problem.empty() ? 'y' : 'n');
    if (!problem.empty()) std::fprintf(stderr, "second process: %s\n", problem.c_str());
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Receive(), 'y');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_FALSE(table.HeldAlone());
  Post(table, kPosts);
  EXPECT_EQ(TagProblems(PathOf("indexed.dbf")), std::vector<std::string>{});
  table.Close();
  EXPECT_EQ(TagProblems(PathOf("indexed.dbf")), std::vector<std::string>{});
}

// Taking a lease reads the index trees again; a file another program
// damaged meanwhile leaves the table with the protocol, which reports the
// damage where the index is used.
TEST_F(HeldAloneTest, AnIndexDamagedMeanwhileKeepsTheTableWithTheProtocol) {
  MakeIndexedTable(PathOf("indexed.dbf"), 4, {{"NAME", ftString, 100}}, {},
                   {{"NAME", "NAME", {}}});
  TDbfTable table;
  table.SetHoldAlone(false);
  OpenTable(table, "indexed.dbf");
  {
    // The tag's root (named at the start of its header, block 4) made a
    // leaf of five entries that name no record.
    std::fstream mdx(PathOf("indexed.mdx"), std::ios::in | std::ios::out | std::ios::binary);
    uint8_t root[4] = {};
    mdx.seekg(2048);
    mdx.read(reinterpret_cast<char*>(root), 4);
    std::string page(512, '\0');
    page[0] = 5;
    mdx.seekp(static_cast<std::streamoff>(ReadLE32(root)) * 512);
    mdx.write(page.data(), static_cast<std::streamsize>(page.size()));
  }
  EXPECT_FALSE(table.DbfFile()->BeginLease());
  EXPECT_FALSE(table.HeldAlone());
  EXPECT_FALSE(table.DbfFile()->Leased());
  try {
    table.Close();
  } catch (const std::exception&) {
    // Closing may report the damage too; nothing more is asked of it.
  }
}

TEST_F(HeldAloneTest, AnOpenElsewhereFindsEveryRecordPostedBeforeIt) {
  enum class Idle { kWaiting, kPolling };  // blocked in read(), or in a poll() loop
  enum class Opener { kComponent, kPlainRead };
  const struct {
    const char* name;
    int posts;
    Idle idle;
    Opener opener;
  } cases[] = {
      {"a few posts, waiting, component", 40, Idle::kWaiting, Opener::kComponent},
      {"a few posts, polling, plain read", 40, Idle::kPolling, Opener::kPlainRead},
      {"runs and a part, waiting, plain read", 2 * kRun + 7, Idle::kWaiting, Opener::kPlainRead},
      {"runs and a part, polling, component", 2 * kRun + 7, Idle::kPolling, Opener::kComponent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeTable(PathOf("songs.dbf"), 4, {{"NAME", ftString, 100}, {"NOTE", ftMemo, 0}}, {});
    TDbfTable table;
    OpenTable(table, "songs.dbf");
    ASSERT_TRUE(table.HeldAlone());
    for (int i = 0; i < c.posts; ++i) Post(table, i);

    ChildProcess child([&](ChildProcess::Channel& ch) {
      std::string problem;
      if (c.opener == Opener::kPlainRead) {
        problem = CheckStored(ReadStoredTable(PathOf("songs.dbf"), PathOf("songs.dbt")), c.posts);
      } else {
        TDbfTable second;
        OpenTable(second, "songs.dbf");
        int n = 0;
        for (second.First(); !second.Eof() && problem.empty(); second.Next(), ++n) {
          if (second.FieldByName("NAME").AsString() != "n" + std::to_string(n) ||
              second.FieldByName("NOTE").AsString() != Note(n)) {
            problem = "record " + std::to_string(n + 1) + " reads wrong";
          }
        }
        if (problem.empty() && n != c.posts) problem = std::to_string(n) + " records";
        if (second.HeldAlone()) problem = "the second open holds the table alone";
      }
      ch.Send(problem.empty() ? 'y' : 'n');
      if (!problem.empty()) std::fprintf(stderr, "second process: %s\n", problem.c_str());
      return 0;
    });
    ASSERT_TRUE(child.started());
    if (c.idle == Idle::kPolling) {
      // An event loop with nothing to do for the table: it wakes every
      // millisecond and never calls the table, until the answer comes.
      struct pollfd answer = {child.read_fd(), POLLIN, 0};
      while (poll(&answer, 1, 1) == 0) {
      }
    }
    EXPECT_EQ(child.Receive(), 'y');
    EXPECT_EQ(child.Wait(), 0);

    // From the open elsewhere on, the holder follows the locking protocol,
    // and its later posts reach the file at once.
    EXPECT_FALSE(table.HeldAlone());
    Post(table, c.posts);
    EXPECT_EQ(CheckStored(ReadStoredTable(PathOf("songs.dbf"), PathOf("songs.dbt")), c.posts + 1),
              "");
    table.Close();
  }
}

TEST_F(HeldAloneTest, AReaderArrivingDuringPostsReadsOnlyWholeRecords) {
  constexpr int kPosts = 4000;
  ChildProcess holder([&](ChildProcess::Channel& ch) {
    TDbfTable table;
    OpenTable(table, "songs.dbf");
    if (!table.HeldAlone()) return 10;
    for (int i = 0; i < kPosts; ++i) {
      Post(table, i);
      if (i == kRun / 2) ch.Send('g');
    }
    table.Close();
    return 0;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.Receive(), 'g');
  // The walk starts while the holder is posting; whatever it finds, from
  // the first record to the end it sees, is whole.
  TDbfTable reader;
  OpenTable(reader, "songs.dbf");
  int n = 0;
  for (reader.First(); !reader.Eof(); reader.Next(), ++n) {
    ASSERT_EQ(reader.FieldByName("NAME").AsString(), "n" + std::to_string(n));
    ASSERT_EQ(reader.FieldByName("NOTE").AsString(), Note(n));
  }
  EXPECT_GT(n, kRun / 2);
  reader.Close();
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(CheckStored(ReadStoredTable(PathOf("songs.dbf"), PathOf("songs.dbt")), kPosts), "");
}

TEST_F(HeldAloneTest, AHolderKilledWhileAnotherOpensLeavesATableToTrust) {
  const struct {
    const char* name;
    bool after_open;  // killed once the second process has opened (else as it starts)
    bool indexed;     // with a tag on NAME
  } cases[] = {{"killed as the second opens", false, false},
               {"killed after the second opened", true, false},
               {"indexed, killed as the second opens", false, true},
               {"indexed, killed after the second opened", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Column> columns = {{"NAME", ftString, 100}, {"NOTE", ftMemo, 0}};
    if (c.indexed) {
      MakeIndexedTable(PathOf("songs.dbf"), 4, columns, {}, {{"NAME", "NAME", {}}});
    } else {
      MakeTable(PathOf("songs.dbf"), 4, columns, {});
    }
    ChildProcess holder([&](ChildProcess::Channel& ch) {
      TDbfTable table;
      OpenTable(table, "songs.dbf");
      if (!table.HeldAlone()) return 10;
      for (int i = 0; i < 2 * kRun + 7; ++i) Post(table, i);
      ch.Send('p');
      ch.Receive();  // until killed
      return 11;
    });
    ASSERT_EQ(holder.Receive(), 'p');
    ChildProcess second([&](ChildProcess::Channel& ch) {
      TDbfTable table;
      OpenTable(table, "songs.dbf");
      ch.Send('o');
      int n = 0;
      for (table.First(); !table.Eof(); table.Next(), ++n) {
        if (table.FieldByName("NAME").AsString() != "n" + std::to_string(n) ||
            table.FieldByName("NOTE").AsString() != Note(n)) {
          return 20;
        }
      }
      return 0;
    });
    if (c.after_open) {
      ASSERT_EQ(second.Receive(), 'o');
    }
    kill(holder.pid(), SIGKILL);
    EXPECT_EQ(holder.Wait(), -1);
    EXPECT_EQ(second.Wait(), 0);
    const StoredTable t = ReadStoredTable(PathOf("songs.dbf"), PathOf("songs.dbt"));
    EXPECT_LE(static_cast<int64_t>(t.header_count), t.whole_records);
    EXPECT_EQ(CheckStored(t, static_cast<int>(t.header_count)), "");
    // Opened after the posts, the second process had them all written out.
    if (c.after_open) {
      EXPECT_EQ(t.header_count, static_cast<uint32_t>(2 * kRun + 7));
    }
    // The second open counted in whatever whole records the holder left,
    // with their keys.
    if (c.indexed) {
      EXPECT_EQ(DbftoolCheck(PathOf("songs.dbf")), "");
    }
  }
}

}  // namespace
