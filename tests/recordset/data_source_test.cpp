// Data sources and links: notices, windows, suspended display updates,
// field links and circular master chains.
#include "recordset/data_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/mem_table.h"
#include "tests/support/raises.h"

namespace {

class CountingLink : public TDataLink {
 public:
  int changed = 0, scrolled = 0, layout = 0, records = 0, active_changes = 0;
  std::vector<std::string> states;  // editing changes

 protected:
  void ActiveChanged() override { ++active_changes; }
  void LayoutChanged() override { ++layout; }
  void DataSetChanged() override { ++changed; }
  void DataSetScrolled(int) override { ++scrolled; }
  void RecordChanged(TField*) override { ++records; }
  void EditingChanged() override { states.push_back(Editing() ? "editing" : "browsing"); }
};

class DataSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 10; ++i) table.AddRecord("R" + std::to_string(i), i);
    source.SetDataSet(&table);
  }
  std::string Current() { return table.FieldByName("NAME").AsString(); }

  MemTable table;
  TDataSource source;
};

TEST_F(DataSourceTest, DisableControlsHoldsNoticesUntilTheLastEnable) {
  CountingLink link;
  link.SetDataSource(&source);
  table.Open();
  link.changed = link.scrolled = 0;

  table.DisableControls();
  table.DisableControls();
  EXPECT_TRUE(table.ControlsDisabled());
  table.Next();
  table.Next();
  table.Edit();
  table.FieldByName("NAME").SetAsString("X");
  table.Post();
  table.EnableControls();
  EXPECT_EQ(link.changed + link.scrolled + link.records, 0);
  EXPECT_TRUE(link.states.empty());
  table.EnableControls();
  EXPECT_FALSE(table.ControlsDisabled());
  EXPECT_EQ(link.changed, 1);
  EXPECT_EQ(link.scrolled, 0);
  EXPECT_EQ(link.records, 0);

  // Nothing happened: nothing to tell.
  table.DisableControls();
  table.EnableControls();
  EXPECT_EQ(link.changed, 1);

  // Closing is told at once: a link must not read a closed data set.
  table.DisableControls();
  table.Close();
  EXPECT_FALSE(link.Active());
  table.Open();
  EXPECT_TRUE(link.Active());
  table.EnableControls();
  EXPECT_EQ(link.Active(), true);
}

TEST_F(DataSourceTest, StateChangesReachLinksAndTheSource) {
  CountingLink link;
  link.SetDataSource(&source);
  std::vector<TDataSetState> states;
  int data_changes = 0;
  source.OnStateChange = [&](TDataSource& s) { states.push_back(s.State()); };
  source.OnDataChange = [&](TDataSource&, TField*) { ++data_changes; };
  table.Open();
  EXPECT_EQ(link.active_changes, 1);
  table.Edit();
  table.Cancel();
  table.Next();
  source.SetEnabled(false);
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(source.State(), dsInactive);
  table.Next();  // not told
  source.SetEnabled(true);
  table.Close();
  EXPECT_EQ(states, (std::vector<TDataSetState>{dsBrowse, dsEdit, dsBrowse, dsInactive, dsBrowse,
                                                dsInactive}));
  EXPECT_EQ(link.states, (std::vector<std::string>{"editing", "browsing"}));
  EXPECT_GE(data_changes, 2);
}

TEST_F(DataSourceTest, TheRingFollowsTheLargestLink) {
  CountingLink grid, single;
  single.SetDataSource(&source);
  table.Open();
  table.MoveBy(3);  // R4
  EXPECT_EQ(single.RecordCount(), 1);
  grid.SetBufferCount(5);
  grid.SetDataSource(&source);  // the ring grows below the current record
  EXPECT_EQ(Current(), "R4");
  EXPECT_EQ(grid.RecordCount(), 5);
  EXPECT_EQ(grid.ActiveRecord(), 0);
  EXPECT_EQ(single.ActiveRecord(), 0);
  EXPECT_EQ(single.RecordCount(), 1);
  table.MoveBy(3);  // R7, within the grid's window
  EXPECT_EQ(grid.ActiveRecord(), 3);
  EXPECT_EQ(single.ActiveRecord(), 0);
  grid.SetBufferCount(2);  // shrinks, keeping the current record
  EXPECT_EQ(Current(), "R7");
  EXPECT_EQ(grid.ActiveRecord(), 1);
  grid.SetDataSource(nullptr);
  EXPECT_FALSE(grid.Active());
  EXPECT_EQ(Current(), "R7");
  table.Next();
  EXPECT_EQ(Current(), "R8");

  // At the end the ring grows upwards.
  table.Last();
  grid.SetBufferCount(5);
  grid.SetDataSource(&source);
  EXPECT_EQ(grid.ActiveRecord(), 4);
  EXPECT_EQ(grid.RecordCount(), 5);
  table.Prior();
  EXPECT_EQ(Current(), "R9");
  EXPECT_EQ(grid.ActiveRecord(), 3);
}

TEST_F(DataSourceTest, FieldLinkEditsThroughTheDataSet) {
  TFieldDataLink link;
  std::string control_text;
  int data_changes = 0;
  link.OnDataChange = [&] {
    ++data_changes;
    control_text = link.Field() ? link.Field()->AsString() : "";
  };
  link.OnUpdateData = [&] { link.Field()->SetAsString(control_text); };
  link.SetFieldName("NAME");
  link.SetDataSource(&source);
  EXPECT_EQ(link.Field(), nullptr);
  table.Open();
  ASSERT_NE(link.Field(), nullptr);
  EXPECT_EQ(control_text, "R1");
  table.Next();
  EXPECT_EQ(control_text, "R2");

  // Typing: the data set goes into edit state; the text is stored at post.
  ASSERT_TRUE(link.MarkModified());
  EXPECT_EQ(table.State(), dsEdit);
  EXPECT_TRUE(link.Editing());
  control_text = "TYPED";
  table.Post();
  EXPECT_EQ(table.RawName(2), "TYPED");
  EXPECT_FALSE(link.Modified());

  // A changed field of another link does not reset this one.
  ASSERT_TRUE(link.MarkModified());
  control_text = "AGAIN";
  table.FieldByName("COUNT").SetAsInteger(5);
  EXPECT_TRUE(link.Modified());
  table.Next();  // the browse-mode check stores and posts
  EXPECT_EQ(table.RawName(2), "AGAIN");

  source.SetAutoEdit(false);
  EXPECT_FALSE(link.MarkModified());
  source.SetAutoEdit(true);
  link.SetFieldName("ID");
  EXPECT_FALSE(link.CanModify());
  EXPECT_FALSE(link.MarkModified());
  table.Close();
  EXPECT_EQ(link.Field(), nullptr);
}

TEST_F(DataSourceTest, CircularLinksAreRefused) {
  // detail follows master through `master_source`; a source of detail given
  // to the master would close the circle.
  MemTable detail, third;
  TDataSource detail_source, third_source;
  detail.master = &source;  // table -> detail
  detail_source.SetDataSet(&detail);
  third.master = &detail_source;  // table -> detail -> third
  third_source.SetDataSet(&third);
  EXPECT_TRUE(detail.IsLinkedTo(&source));
  EXPECT_TRUE(third.IsLinkedTo(&source));
  EXPECT_FALSE(table.IsLinkedTo(&third_source));
  EXPECT_TRUE(third_source.IsLinkedTo(&table));

  struct Case {
    const char* name;
    TDataSet* data_set;
  } cases[] = {{"direct", &detail}, {"through two", &third}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDataSource* old = &source;
    // The master's own source may not follow a data set that depends on it.
    EXPECT_THAT([&] { source.SetDataSet(c.data_set); },
                Raises<EDatabaseError>("Circular datalinks are not allowed"));
    EXPECT_EQ(old->DataSet(), &table);
  }
  detail.master = nullptr;
  third.master = nullptr;
}

TEST_F(DataSourceTest, DestroyingEitherSideDetachesTheOther) {
  CountingLink link;
  {
    auto doomed = std::make_unique<MemTable>();
    doomed->AddRecord("A", 1);
    TDataSource s;
    s.SetDataSet(doomed.get());
    link.SetDataSource(&s);
    doomed->Open();
    EXPECT_TRUE(link.Active());
    doomed.reset();  // closes, then leaves its sources
    EXPECT_FALSE(link.Active());
    EXPECT_EQ(s.DataSet(), nullptr);
  }
  EXPECT_EQ(link.DataSource(), nullptr);  // the source went too
  link.SetDataSource(&source);
  table.Open();
  {
    CountingLink other;
    other.SetBufferCount(4);
    other.SetDataSource(&source);
    EXPECT_EQ(other.RecordCount(), 4);
  }
  EXPECT_EQ(source.DataLinks().size(), 1u);
  table.Next();
  EXPECT_EQ(Current(), "R2");
}

}  // namespace
