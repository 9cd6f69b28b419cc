// The data set's state machine, ring, navigation and editing, driven over
// the in-memory table of mem_table.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mem_table.h"
#include "recordset/data_source.h"
#include "recordset/dataset.h"

namespace {

// A link that records what it was told and can read the rows of its window.
class RecordingLink : public TDataLink {
 public:
  std::vector<std::string> events;

  // NAME of every row of the window.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    const int saved = ActiveRecord();
    for (int i = 0; i < RecordCount(); ++i) {
      SetActiveRecord(i);
      rows.push_back(DataSet()->FieldByName("NAME").AsString());
    }
    SetActiveRecord(saved);
    return rows;
  }

 protected:
  void ActiveChanged() override { events.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { events.push_back("changed"); }
  void DataSetScrolled(int distance) override {
    events.push_back("scrolled " + std::to_string(distance));
  }
  void RecordChanged(TField* field) override {
    events.push_back(field ? "record " + field->FieldName() : "record");
  }
  void EditingChanged() override { events.push_back(Editing() ? "editing" : "browsing"); }
};

std::string Name(int i) { return "R" + std::to_string(i); }

// Twenty records R1..R20 (COUNT = number), a data source and a link showing
// five rows.
class DataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 20; ++i) table.AddRecord(Name(i), i);
    source.SetDataSet(&table);
    link.SetBufferCount(5);
    link.SetDataSource(&source);
  }
  std::string Current() { return table.FieldByName("NAME").AsString(); }
  std::vector<std::string> Names(int from, int to) {
    std::vector<std::string> names;
    for (int i = from; i <= to; ++i) names.push_back(Name(i));
    return names;
  }

  MemTable table;
  TDataSource source;
  RecordingLink link;
};

TEST_F(DataSetTest, FirstNextPriorLastWalkTheRingAndScrollTheWindowByOne) {
  table.Open();
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(Current(), "R1");
  EXPECT_TRUE(table.Bof());
  EXPECT_FALSE(table.Eof());
  EXPECT_EQ(link.RecordCount(), 5);
  EXPECT_EQ(link.Rows(), Names(1, 5));

  link.events.clear();
  for (int i = 0; i < 4; ++i) table.Next();
  EXPECT_EQ(link.ActiveRecord(), 4);
  EXPECT_EQ(link.events, std::vector<std::string>(4, "scrolled 0"));
  link.events.clear();
  table.Next();
  EXPECT_EQ(Current(), "R6");
  EXPECT_EQ(link.ActiveRecord(), 4);
  EXPECT_EQ(link.events, std::vector<std::string>{"scrolled 1"});
  EXPECT_EQ(link.Rows(), Names(2, 6));

  for (int i = 0; i < 4; ++i) table.Prior();
  EXPECT_EQ(link.ActiveRecord(), 0);
  EXPECT_EQ(Current(), "R2");
  link.events.clear();
  table.Prior();
  EXPECT_EQ(Current(), "R1");
  EXPECT_EQ(link.events, std::vector<std::string>{"scrolled -1"});
  EXPECT_FALSE(table.Bof());
  table.Prior();
  EXPECT_TRUE(table.Bof());
  EXPECT_EQ(Current(), "R1");

  table.Last();
  EXPECT_TRUE(table.Eof());
  EXPECT_EQ(Current(), "R20");
  EXPECT_EQ(link.ActiveRecord(), 4);
  EXPECT_EQ(link.Rows(), Names(16, 20));
  EXPECT_EQ(table.MoveBy(1), 0);
  EXPECT_TRUE(table.Eof());
  EXPECT_EQ(Current(), "R20");
  EXPECT_EQ(table.RecNo(), 20);
}

TEST_F(DataSetTest, MoveByReturnsTheRecordsMoved) {
  table.Open();
  EXPECT_EQ(table.MoveBy(12), 12);
  EXPECT_EQ(Current(), "R13");
  EXPECT_EQ(table.MoveBy(-7), -7);
  EXPECT_EQ(Current(), "R6");
  EXPECT_EQ(table.MoveBy(100), 14);
  EXPECT_TRUE(table.Eof());
  EXPECT_EQ(table.MoveBy(-100), -19);
  EXPECT_TRUE(table.Bof());
  EXPECT_EQ(Current(), "R1");
  EXPECT_EQ(link.Rows(), Names(1, 5));
}

TEST_F(DataSetTest, PostInTheMiddleKeepsTheRow) {
  table.Open();
  table.MoveBy(9);  // R10 on the last row
  table.Prior();
  table.Prior();    // R8, row 2 of R6..R10
  ASSERT_EQ(link.ActiveRecord(), 2);
  table.Edit();
  EXPECT_EQ(table.State(), dsEdit);
  table.FieldByName("NAME").SetAsString("EIGHT");
  EXPECT_TRUE(table.Modified());
  table.Post();
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(table.RawName(8), "EIGHT");
  EXPECT_EQ(link.ActiveRecord(), 2);
  EXPECT_EQ(link.Rows(), (std::vector<std::string>{"R6", "R7", "EIGHT", "R9", "R10"}));
}

TEST_F(DataSetTest, InsertOpensARowAndThePostedRecordGoesToTheEnd) {
  table.Open();
  table.MoveBy(2);  // R3
  table.Insert();
  EXPECT_EQ(table.State(), dsInsert);
  EXPECT_EQ(link.ActiveRecord(), 2);
  EXPECT_EQ(link.Rows(), (std::vector<std::string>{"R1", "R2", "", "R3", "R4"}));
  EXPECT_TRUE(table.FieldByName("COUNT").IsNull());
  table.FieldByName("NAME").SetAsString("NEW");
  table.Post();
  EXPECT_EQ(table.RawCount(), 21);
  EXPECT_EQ(table.RawName(21), "NEW");
  EXPECT_EQ(Current(), "NEW");
  EXPECT_EQ(table.RecNo(), 21);
}

}  // namespace
