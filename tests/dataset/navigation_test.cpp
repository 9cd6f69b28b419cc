// Browsing: fetching records in both directions past deleted ones, record
// numbers and counts, moving to a record number, bookmarks, and a window of
// several rows as a grid keeps it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "dataset/dbf_table.h"
#include "recordset/data_source.h"
#include "tests/dataset/dataset_fixture.h"

namespace dataset_test {
namespace {

// Physical order: x* a b* c d* e f* (deleted records marked *).
const std::vector<Row> kMixedRows = {
    {{"x"}, true}, {{"a"}, false}, {{"b"}, true}, {{"c"}, false},
    {{"d"}, true}, {{"e"}, false}, {{"f"}, true},
};

// Each test gets a fresh level 4 mixed.dbf built from kMixedRows: seven physical records, of which
// only a, c and e (records 2, 4 and 6) are not deleted.
class NavigationTest : public DatasetTest {
 protected:
  void SetUp() override {
    DatasetTest::SetUp();
    MakeTable(PathOf("mixed.dbf"), 4, {{"NAME", ftString, 10}}, kMixedRows);
  }
};

// Each case is run with a data link asking for 1, 2, 3 or 10 rows, so the same walks must come out
// whether the table buffers one row or more rows than it has.
TEST_F(NavigationTest, BrowsingSkipsDeletedRecordsUnlessShown) {
  struct Case {
    bool show_deleted;
    std::vector<std::string> forward;
    std::vector<int32_t> rec_nos;
    int rows;  // the window a grid asks for
  } cases[] = {
      {false, {"a", "c", "e"}, {2, 4, 6}, 1},
      {false, {"a", "c", "e"}, {2, 4, 6}, 2},
      {false, {"a", "c", "e"}, {2, 4, 6}, 10},
      {true, {"x", "a", "b", "c", "d", "e", "f"}, {1, 2, 3, 4, 5, 6, 7}, 1},
      {true, {"x", "a", "b", "c", "d", "e", "f"}, {1, 2, 3, 4, 5, 6, 7}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "show deleted " << c.show_deleted << ", rows " << c.rows);
    TDbfTable table;
    TDataSource source;
    // The link and source are wired to the table before it opens, so the table opens already
    // serving a window of c.rows rows.
    TDataLink link;  // asks for a window of rows, as a grid does
    link.SetBufferCount(c.rows);
    link.SetDataSource(&source);
    source.SetDataSet(&table);
    table.SetShowDeleted(c.show_deleted);
    OpenTable(table, "mixed.dbf");
    // RecordCount counts physical records, so it stays 7 even when the four deleted ones are
    // hidden.
    EXPECT_EQ(table.RecordCount(), 7);  // deleted records count
    EXPECT_EQ(Walk(table, "NAME"), c.forward);
    std::vector<std::string> backward(c.forward.rbegin(), c.forward.rend());
    EXPECT_EQ(WalkBack(table, "NAME"), backward);
    std::vector<int32_t> rec_nos;
    // RecNo reports physical positions, which is why the hidden walk gives 2, 4, 6 rather than 1,
    // 2, 3.
    for (table.First(); !table.Eof(); table.Next()) rec_nos.push_back(table.RecNo());
    EXPECT_EQ(rec_nos, c.rec_nos);
    // Back and forth in the middle.
    table.First();
    table.Next();
    table.Next();
    table.Prior();
    EXPECT_EQ(table.FieldByName("NAME").AsString(), c.forward[1]);
    // MoveBy returns the steps actually taken, not the steps asked for. From forward[1] to the
    // last record is size minus 2 steps: 1 when hidden (c to e) and 5 when shown (a to f).
    EXPECT_EQ(table.MoveBy(100), static_cast<int>(c.forward.size()) - 2);
    // Running past the end sets Eof but leaves the last record current.
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.FieldByName("NAME").AsString(), c.forward.back());
  }
}

// A table whose records are all deleted still has a RecordCount of 1, but with deleted records
// hidden it is as empty as a table with no records.
TEST_F(NavigationTest, EmptyAndAllDeletedTablesShowNothing) {
  MakeTable(PathOf("empty.dbf"), 4, {{"NAME", ftString, 10}}, {});
  MakeTable(PathOf("gone.dbf"), 4, {{"NAME", ftString, 10}}, {{{"only"}, true}});
  struct Case {
    const char* file;
    bool show_deleted;
    bool empty;
    int32_t count;
  } cases[] = {
      {"empty.dbf", false, true, 0},
      {"empty.dbf", true, true, 0},
      {"gone.dbf", false, true, 1},
      {"gone.dbf", true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " show deleted " << c.show_deleted);
    TDbfTable table;
    table.SetShowDeleted(c.show_deleted);
    OpenTable(table, c.file);
    EXPECT_EQ(table.IsEmpty(), c.empty);
    EXPECT_EQ(table.Eof(), c.empty);
    // Bof is true right after opening in all four cases, whether or not there is a record to show.
    EXPECT_EQ(table.Bof(), true);
    EXPECT_EQ(table.RecordCount(), c.count);
    table.Last();
    EXPECT_EQ(table.IsEmpty(), c.empty);
    if (!c.empty) {
      EXPECT_EQ(table.FieldByName("NAME").AsString(), "only");
    }
  }
}

// Hiding deleted records while one is current moves forward to the next visible record: b (record
// 3) becomes c (record 4). Showing them again does not move back to b.
TEST_F(NavigationTest, HidingDeletedRecordsMovesOffTheCurrentOne) {
  TDbfTable table;
  table.SetShowDeleted(true);
  OpenTable(table, "mixed.dbf");
  table.SetRecNo(3);
  ASSERT_EQ(table.FieldByName("NAME").AsString(), "b");
  table.SetShowDeleted(false);
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "c");
  EXPECT_EQ(table.RecNo(), 4);
  table.SetShowDeleted(true);
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "c");
  EXPECT_EQ(Walk(table, "NAME").size(), 7u);
}

// BeforeScroll and AfterScroll fire once for a SetRecNo that changes the record. Asking again for
// the record already current fires neither of them.
TEST_F(NavigationTest, MoveToRecNoScrollsOnlyWhenItMoves) {
  TDbfTable table;
  OpenTable(table, "mixed.dbf");
  int before = 0, after = 0;
  table.BeforeScroll = [&](TDataSet&) { ++before; };
  table.AfterScroll = [&](TDataSet&) { ++after; };
  table.SetRecNo(4);
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "c");
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  table.SetRecNo(4);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  // A hidden record: the nearest visible one after it.
  table.SetRecNo(5);
  // Record 5 is the deleted d, so the table settles on e (record 6).
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "e");
}

// The table opens on a (record 2) with deleted records hidden, so Next reaches c, which is
// physical record 4.
TEST_F(NavigationTest, BookmarksAreRecordNumbers) {
  TDbfTable table;
  OpenTable(table, "mixed.dbf");
  const TBookmark at_a = table.GetBookmark();
  table.Next();
  const TBookmark at_c = table.GetBookmark();
  ASSERT_EQ(at_c.size(), 4u);
  int32_t rec_no;
  // A bookmark is the four bytes of the record number, read here in the machine's own byte order.
  std::memcpy(&rec_no, at_c.data(), 4);
  EXPECT_EQ(rec_no, 4);
  table.Last();
  table.GotoBookmark(at_c);
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "c");
  EXPECT_TRUE(table.BookmarkValid(at_a));
  EXPECT_EQ(table.CompareBookmarks(at_a, at_c), -1);
  EXPECT_EQ(table.CompareBookmarks(at_c, at_a), 1);
  EXPECT_EQ(table.CompareBookmarks(at_c, at_c), 0);
  // An empty bookmark sorts after any real one, and two empty bookmarks compare equal.
  EXPECT_EQ(table.CompareBookmarks(at_a, TBookmark()), -1);
  EXPECT_EQ(table.CompareBookmarks(TBookmark(), at_a), 1);
  EXPECT_EQ(table.CompareBookmarks(TBookmark(), TBookmark()), 0);
}

// Both handles share mixed.dbf. The reader's Last reaches the writer's new record g without
// reopening, and the count becomes 7 + 1 = 8.
TEST_F(NavigationTest, RecordsAppendedElsewhereBecomeReachable) {
  TDbfTable reader;
  TDbfTable writer;
  OpenTable(reader, "mixed.dbf");
  OpenTable(writer, "mixed.dbf");
  writer.Append();
  writer.FieldByName("NAME").SetAsString("g");
  writer.Post();
  reader.Last();
  EXPECT_EQ(reader.FieldByName("NAME").AsString(), "g");
  EXPECT_EQ(reader.RecordCount(), 8);
}

TEST_F(NavigationTest, CalculatedFieldsLiveBehindTheRecord) {
  TDbfTable table;
  table.AddField<TStringField>("NAME", 10);
  TField& upper = table.AddField<TStringField>("UPPER", 10);
  upper.SetFieldKind(fkCalculated);
  TField& length = table.AddField<TIntegerField>("LENGTH");
  length.SetFieldKind(fkCalculated);
  // LENGTH is one more than the length of NAME, so "a" gives 2 and "gh" gives 3. UPPER is NAME in
  // capitals.
  table.OnCalcFields = [](TDataSet& data_set) {
    std::string name = data_set.FieldByName("NAME").AsString();
    data_set.FieldByName("LENGTH").SetAsInteger(static_cast<int32_t>(name.size()) + 1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    data_set.FieldByName("UPPER").SetAsString(name);
  };
  TDataSource source;
  TDataLink link;  // asks for a window of rows, as a grid does
  link.SetBufferCount(3);
  link.SetDataSource(&source);
  source.SetDataSet(&table);
  OpenTable(table, "mixed.dbf");
  EXPECT_EQ(Walk(table, "UPPER"), (std::vector<std::string>{"A", "C", "E"}));
  EXPECT_EQ(WalkBack(table, "UPPER"), (std::vector<std::string>{"E", "C", "A"}));
  // The backward walk ends on a, so LENGTH is 1 + 1 = 2.
  EXPECT_EQ(length.AsInteger(), 2);
  // A new record gets its calculated values from what is typed.
  table.Append();
  table.FieldByName("NAME").SetAsString("gh");
  // Calculated fields are refreshed as soon as NAME is set in the appended record, before Post.
  EXPECT_EQ(upper.AsString(), "GH");
  table.Post();
  EXPECT_EQ(upper.AsString(), "GH");
  EXPECT_EQ(length.AsInteger(), 3);
}

}  // namespace
}  // namespace dataset_test
