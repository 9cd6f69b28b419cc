// Index maintenance under load, through the table component: many random
// appends, rewrites and deletions against three tags, and several processes
// appending to one shared table while another walks a tag.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dataset/dbf_table.h"
#include "dbf/byte_order.h"
#include "tests/dataset/index_fixture.h"
#include "tests/support/child_process.h"

namespace dataset_test {
namespace {

class IndexStressTest : public DatasetTest {};

// The physical record number of the active record.
int32_t ActiveRecordNumber(TDbfTable& table) {
  const TBookmark bookmark = table.GetBookmark();
  int32_t rec_no = 0;
  if (bookmark.size() == sizeof rec_no) std::memcpy(&rec_no, bookmark.data(), sizeof rec_no);
  return rec_no;
}

// Record numbers of every record (deleted ones too) in the order of `tag`.
std::vector<int32_t> WalkRecordNumbers(TDbfTable& table, const std::string& tag) {
  table.SetShowDeleted(true);
  table.SetIndexName(tag);
  std::vector<int32_t> order;
  for (table.First(); !table.Eof(); table.Next()) order.push_back(ActiveRecordNumber(table));
  return order;
}

TEST_F(IndexStressTest, RandomEditsKeepEveryTagInOrder) {
  constexpr int kOperations = 100'000;
  MakeIndexedTable(PathOf("songs.dbf"), 4,
                   {{"TITLE_1", ftString, 30}, {"PLAYS", ftInteger, 0}, {"CODE", ftString, 10}},
                   {},
                   {{"TITLE", "TITLE_1", {}}, {"PLAYS", "PLAYS", {}}, {"CODE", "CODE", {ixPrimary}}});
  std::mt19937 random(20240131);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  int next_code = 0;
  auto fresh_code = [&] {
    char code[16];
    std::snprintf(code, sizeof code, "C%07d", next_code++);
    return std::string(code);
  };
  // Few titles and numbers, so that keys repeat; a code is never used twice.
  auto title = [&] { return "Song " + std::to_string(below(3000)); };
  const char* orders[] = {"", "TITLE", "PLAYS", "CODE"};

  TDbfTable table;
  table.SetExclusive(true);
  OpenTable(table, "songs.dbf");
  int appends = 0, rewrites = 0, deletions = 0;
  for (int op = 0; op < kOperations; ++op) {
    // The component changes records in every order it offers.
    if (op % 5000 == 0) table.SetIndexName(orders[(op / 5000) % 4]);
    const int kind = table.IsEmpty() ? 0 : below(10);
    if (kind < 5) {
      table.Append();
      table.FieldByName("TITLE_1").SetAsString(title());
      table.FieldByName("PLAYS").SetAsInteger(below(1000));
      table.FieldByName("CODE").SetAsString(fresh_code());
      table.Post();
      ++appends;
      continue;
    }
    table.SetRecNo(1 + below(std::max(table.RecordCount(), 1)));
    if (table.IsEmpty()) continue;
    if (kind < 8) {
      table.Edit();
      const int change = below(4);
      if (change != 1) table.FieldByName("TITLE_1").SetAsString(title());
      if (change != 0) table.FieldByName("PLAYS").SetAsInteger(below(1000));
      if (change == 3) table.FieldByName("CODE").SetAsString(fresh_code());
      table.Post();
      ++rewrites;
    } else {
      table.Delete();
      ++deletions;
    }
  }
  RecordProperty("appends", appends);
  RecordProperty("rewrites", rewrites);
  RecordProperty("deletions", deletions);
  EXPECT_GT(deletions, 10'000);

  // Every tag walks as sorting the records gives.
  TDbfFile file;
  UseIndexFiles(file);
  file.SetFileName(PathOf("songs.dbf"));
  file.SetMode(amReadOnly);
  std::vector<TagExpectation> expected;
  {
    table.Close();
    file.Open();
    auto* index = dynamic_cast<TIndexFile*>(file.ProductionIndex());
    ASSERT_NE(index, nullptr);
    expected = ExpectedTags(file, *index, index_test::ReadBytes(index->FileName()));
    file.Close();
  }
  ASSERT_EQ(expected.size(), 3u);
  table.SetExclusive(false);
  table.Open();
  for (const TagExpectation& tag : expected) {
    SCOPED_TRACE(tag.name);
    EXPECT_EQ(tag.Differs(WalkRecordNumbers(table, tag.name)), "");
  }
  table.Close();
  EXPECT_EQ(TagProblems(PathOf("songs.dbf")), std::vector<std::string>{});
  EXPECT_EQ(DbftoolCheck(PathOf("songs.dbf")), "");
}

// The header's record count, read from the file as another program would.
int32_t HeaderRecordCount(const std::string& path) {
  uint8_t count[4] = {};
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  const bool read_all = pread(fd, count, sizeof count, 4) == static_cast<ssize_t>(sizeof count);
  close(fd);
  return read_all ? static_cast<int32_t>(ReadLE32(count)) : -1;
}

TEST_F(IndexStressTest, ProcessesAppendWhileAnotherWalks) {
  constexpr int kWriters = 4;
  constexpr int kEach = 5000;
  constexpr int kTotal = kWriters * kEach;
  const std::string path = PathOf("shared.dbf");
  MakeIndexedTable(path, 4, {{"TITLE_1", ftString, 20}, {"NUM", ftInteger, 0}}, {},
                   {{"TITLE", "TITLE_1", {}}, {"NUM", "NUM", {}}});

  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<ChildProcess>([&, w](ChildProcess::Channel& ch) {
      TDbfTable table;
      table.SetTableName(path);
      table.Open();
      ch.Send('R');
      if (ch.Receive() != 'G') return 2;
      char text[32];
      for (int i = 0; i < kEach; ++i) {
        std::snprintf(text, sizeof text, "W%dN%05d", w, i);
        table.Append();
        table.FieldByName("TITLE_1").SetAsString(text);
        table.FieldByName("NUM").SetAsInteger(w * kEach + i);
        table.Post();
      }
      table.Close();
      return 0;
    }));
  }
  // The reader walks the title tag again and again. Each walk must end,
  // give each record once, in key order, and hold every record the header
  // counted when it began (a record is counted once it and its keys are
  // stored).
  ChildProcess reader([&](ChildProcess::Channel& ch) {
    TDbfTable table;
    table.SetTableName(path);
    table.SetIndexName("TITLE");
    table.Open();
    ch.Send('R');
    if (ch.Receive() != 'G') return 2;
    int walks = 0;
    int during = 0;  // walks that began while records were still coming
    for (;;) {
      const int32_t counted = HeaderRecordCount(path);
      std::set<int32_t> seen;
      std::string previous;
      for (table.First(); !table.Eof(); table.Next()) {
        const int32_t rec_no = ActiveRecordNumber(table);
        const std::string title = table.FieldByName("TITLE_1").AsString();
        if (!seen.insert(rec_no).second || seen.size() > kTotal) {
          std::fprintf(stderr, "walk %d: record %d twice\n", walks, rec_no);
          return 3;
        }
        if (title < previous) {
          std::fprintf(stderr, "walk %d: %s after %s rec %d status %d NUM %d count %d\n", walks, title.c_str(), previous.c_str(), rec_no, table.FieldByName("NUM").IsNull() ? -1 : 0, (int)table.FieldByName("NUM").AsInteger(), HeaderRecordCount(path));
          return 4;
        }
        previous = title;
      }
      for (int32_t n = 1; n <= counted; ++n) {
        if (seen.count(n) == 0) {
          std::fprintf(stderr, "walk %d: record %d of %d counted is missing\n", walks, n, counted);
          return 5;
        }
      }
      ++walks;
      if (counted < kTotal) ++during;
      if (counted == kTotal) break;
      if (walks > 100'000) return 6;
    }
    std::printf("reader: %d walks, %d while writers appended\n", walks, during);
    std::fflush(stdout);
    table.Close();
    return 0;
  });
  for (auto& writer : writers) ASSERT_EQ(writer->Receive(), 'R');
  ASSERT_EQ(reader.Receive(), 'R');
  reader.Send('G');
  for (auto& writer : writers) writer->Send('G');
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0);
  EXPECT_EQ(reader.Wait(), 0);

  EXPECT_EQ(HeaderRecordCount(path), kTotal);
  EXPECT_EQ(TagProblems(path), std::vector<std::string>{});
  EXPECT_EQ(DbftoolCheck(path), "");
  // Each writer's numbers, each once.
  TDbfTable table;
  table.SetTableName(path);
  table.SetIndexName("NUM");
  table.Open();
  int expected = 0;
  for (table.First(); !table.Eof(); table.Next(), ++expected) {
    ASSERT_EQ(table.FieldByName("NUM").AsInteger(), expected);
  }
  EXPECT_EQ(expected, kTotal);
  table.Close();
}

// A table that was shared while another process changed its tags, then
// taken exclusively (or held alone), works on the trees as the file holds
// them then, not as they were at its last operation: the other's keys stay,
// and the walk it was on goes on from the record it was on.
TEST_F(IndexStressTest, TakingATableAloneAfterOthersWroteKeepsTheirKeys) {
  for (const bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "held alone");
    const std::string path = PathOf(exclusive ? "exclusive.dbf" : "held.dbf");
    MakeIndexedTable(path, 4, {{"TITLE_1", ftString, 60}, {"NUM", ftInteger, 0}}, {},
                     {{"TITLE", "TITLE_1", {}}});
    auto post = [](TDbfTable& table, int num) {
      char text[32];
      std::snprintf(text, sizeof text, "T%05d", (num * 7919) % 100000);
      table.Append();
      table.FieldByName("TITLE_1").SetAsString(text);
      table.FieldByName("NUM").SetAsInteger(num);
      table.Post();
    };
    TDbfTable table;
    table.SetTableName(path);
    table.SetHoldAlone(false);
    table.SetIndexName("TITLE");
    table.Open();
    for (int i = 0; i < 5; ++i) post(table, i);
    table.First();
    table.Next();
    const std::string on = table.FieldByName("TITLE_1").AsString();

    ChildProcess other([&](ChildProcess::Channel&) {
      TDbfTable second;
      second.SetTableName(path);
      second.Open();
      for (int i = 5; i < 400; ++i) post(second, i);
      second.Close();
      return 0;
    });
    ASSERT_EQ(other.Wait(), 0);

    if (exclusive) {
      table.TryExclusive();
      ASSERT_FALSE(IsSharedMode(table.DbfFile()->Mode()));
    } else {
      ASSERT_TRUE(table.DbfFile()->BeginLease());
    }
    EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), on);
    table.Next();
    EXPECT_GT(table.FieldByName("TITLE_1").AsString(), on);
    for (int i = 400; i < 450; ++i) post(table, i);
    table.Close();
    EXPECT_EQ(TagProblems(path), std::vector<std::string>{});
    EXPECT_EQ(DbftoolCheck(path), "");
  }
}

}  // namespace
}  // namespace dataset_test
