// The data set's state machine, ring, navigation and editing, driven over
// the in-memory table of tests/support/mem_table.h.
#include "recordset/dataset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exception.h"
#include "recordset/data_source.h"
#include "tests/support/mem_table.h"
#include "tests/support/raises.h"

namespace {

// A link that records what it was told and can read the rows of its window.
class RecordingLink : public TDataLink {
 public:
  // Each overridden notification appends one text here, in the order the link receives it; tests
  // clear the list just before the step whose notifications they compare.
  std::vector<std::string> events;

  // NAME of every row of the window.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    // Reading a row means moving the link's active record onto it, so the original index is saved
    // and restored afterwards; without that, a later ActiveRecord check would see the last row
    // instead.
    const int saved = ActiveRecord();
    for (int i = 0; i < RecordCount(); ++i) {
      SetActiveRecord(i);
      rows.push_back(DataSet()->FieldByName("NAME").AsString());
    }
    SetActiveRecord(saved);
    return rows;
  }

 protected:
  // These texts are what the tests compare against: a one-row scroll logs "scrolled 1", and a
  // RecordChanged with no field logs just "record".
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

// Name(3) gives "R3", which is the NAME of the third record that SetUp adds.
std::string Name(int i) { return "R" + std::to_string(i); }

// Twenty records R1..R20 (COUNT = number), a data source and a link showing
// five rows.
class DataSetTest : public ::testing::Test {
 protected:
  // The records exist before the source is tied to the table, and the link's buffer count of 5 is
  // set before it joins the source; each test opens the table itself.
  void SetUp() override {
    for (int i = 1; i <= 20; ++i) table.AddRecord(Name(i), i);
    source.SetDataSet(&table);
    link.SetBufferCount(5);
    link.SetDataSource(&source);
  }
  // Reads through the table's own field, so it shows the record the data set is on, whatever row
  // the link last looked at.
  std::string Current() { return table.FieldByName("NAME").AsString(); }
  // Both ends are inclusive: Names(2, 6) gives R2..R6, the content of one five-row window.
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

  // From row 0 down to row 4 the window does not need to shift, so each of these four Next calls
  // reports a scroll distance of 0.
  link.events.clear();
  for (int i = 0; i < 4; ++i) table.Next();
  EXPECT_EQ(link.ActiveRecord(), 4);
  EXPECT_EQ(link.events, std::vector<std::string>(4, "scrolled 0"));
  link.events.clear();
  // This Next passes the bottom row: the window shifts by one, the cursor stays on row 4, and the
  // rows become R2..R6.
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
  // Stepping back onto R1 by scrolling leaves Bof false; only a Prior that finds no earlier record
  // sets it.
  EXPECT_FALSE(table.Bof());
  table.Prior();
  EXPECT_TRUE(table.Bof());
  EXPECT_EQ(Current(), "R1");

  table.Last();
  EXPECT_TRUE(table.Eof());
  EXPECT_EQ(Current(), "R20");
  EXPECT_EQ(link.ActiveRecord(), 4);
  EXPECT_EQ(link.Rows(), Names(16, 20));
  // At the end MoveBy(1) moves nothing and returns 0; RecNo counts from 1, so R20 is 20.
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
  // From R6 only 14 records lie ahead, so a request for 100 returns 14; from R20 the way back to
  // R1 is 19 records.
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
  table.Prior();  // R8, row 2 of R6..R10
  ASSERT_EQ(link.ActiveRecord(), 2);
  table.Edit();
  EXPECT_EQ(table.State(), dsEdit);
  table.FieldByName("NAME").SetAsString("EIGHT");
  EXPECT_TRUE(table.Modified());
  table.Post();
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(table.RawName(8), "EIGHT");
  // The row index is unchanged after the post, and the window shows the new value in place of R8.
  EXPECT_EQ(link.ActiveRecord(), 2);
  EXPECT_EQ(link.Rows(), (std::vector<std::string>{"R6", "R7", "EIGHT", "R9", "R10"}));
}

TEST_F(DataSetTest, InsertOpensARowAndThePostedRecordGoesToTheEnd) {
  table.Open();
  table.MoveBy(2);  // R3
  table.Insert();
  EXPECT_EQ(table.State(), dsInsert);
  // Insert opens an empty row at the cursor's row 2 and pushes R3 and R4 down, so R5 leaves the
  // window.
  EXPECT_EQ(link.ActiveRecord(), 2);
  EXPECT_EQ(link.Rows(), (std::vector<std::string>{"R1", "R2", "", "R3", "R4"}));
  // Every field of the new record starts out null.
  EXPECT_TRUE(table.FieldByName("COUNT").IsNull());
  table.FieldByName("NAME").SetAsString("NEW");
  table.Post();
  // The posted record is added to the raw table as number 21, and the data set then sits on it
  // there, not at the row where it was inserted.
  EXPECT_EQ(table.RawCount(), 21);
  EXPECT_EQ(table.RawName(21), "NEW");
  EXPECT_EQ(Current(), "NEW");
  EXPECT_EQ(table.RecNo(), 21);
}

TEST_F(DataSetTest, AppendGoesAfterTheLastRecordAndCancelRemovesIt) {
  table.Open();
  table.MoveBy(2);
  table.Append();
  // Append jumps to the end first: the window holds the last four records and the empty row at the
  // bottom.
  EXPECT_EQ(link.Rows(), (std::vector<std::string>{"R17", "R18", "R19", "R20", ""}));
  EXPECT_EQ(link.ActiveRecord(), 4);
  table.Cancel();
  EXPECT_EQ(table.State(), dsBrowse);
  // Cancel drops the empty row without adding a record, and the cursor lands on R20, the last real
  // record.
  EXPECT_EQ(table.RawCount(), 20);
  EXPECT_EQ(Current(), "R20");
  EXPECT_EQ(link.Rows(), Names(16, 20));

  table.Append();
  table.FieldByName("NAME").SetAsString("LAST");
  table.Post();
  EXPECT_EQ(table.RawName(21), "LAST");
  EXPECT_EQ(Current(), "LAST");
  EXPECT_EQ(link.Rows(), (std::vector<std::string>{"R17", "R18", "R19", "R20", "LAST"}));
}

TEST_F(DataSetTest, CancelOfAnInsertBringsTheRowsBack) {
  table.Open();
  table.MoveBy(2);
  table.Insert();
  table.FieldByName("NAME").SetAsString("GONE");
  table.Cancel();
  EXPECT_EQ(table.RawCount(), 20);
  // The cursor goes back to R3 on the same row 2, and the window shows R1..R5 again.
  EXPECT_EQ(Current(), "R3");
  EXPECT_EQ(link.ActiveRecord(), 2);
  EXPECT_EQ(link.Rows(), Names(1, 5));
}

TEST_F(DataSetTest, CancelOfAnEditRereadsTheRecord) {
  table.Open();
  table.Next();
  table.Edit();
  table.FieldByName("NAME").SetAsString("CHANGED");
  // The edited value is visible through the field before any post.
  EXPECT_EQ(Current(), "CHANGED");
  table.Cancel();
  EXPECT_EQ(Current(), "R2");
  EXPECT_EQ(table.RawName(2), "R2");
  // Cancel calls the table's CancelRecord once; the value is reread from storage, which was never
  // changed.
  EXPECT_EQ(table.Count("CancelRecord"), 1);
}

TEST_F(DataSetTest, DeleteMovesToTheNextRecordOrTheLastOne) {
  table.Open();
  table.MoveBy(4);  // R5
  table.Delete();
  EXPECT_TRUE(table.RawDeleted(5));
  // The cursor moves to the following record, R6, and the window closes the gap left by R5.
  EXPECT_EQ(Current(), "R6");
  EXPECT_EQ(link.Rows(), (std::vector<std::string>{"R1", "R2", "R3", "R4", "R6"}));
  EXPECT_EQ(table.RecordCount(), 20);  // the table keeps deleted records
  table.Last();
  // R20 has no following record, so after this delete the cursor goes to the one before it, R19.
  table.Delete();
  EXPECT_EQ(Current(), "R19");
  table.First();
  // seen starts at 1 for R1 and the loop stops when MoveBy returns 0 at the end: 20 records minus
  // the 2 deleted gives 18.
  int seen = 1;
  while (table.MoveBy(1) == 1) ++seen;
  EXPECT_EQ(seen, 18);
}

TEST_F(DataSetTest, EmptyDataSet) {
  MemTable empty;
  empty.Open();
  EXPECT_TRUE(empty.Eof());
  EXPECT_TRUE(empty.Bof());
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_TRUE(empty.FieldByName("NAME").IsNull());
  EXPECT_EQ(empty.FieldByName("NAME").AsString(), "");
  // With no record there is no position: RecNo is -1 and the bookmark is empty.
  EXPECT_EQ(empty.RecNo(), -1);
  EXPECT_TRUE(empty.GetBookmark().empty());
  EXPECT_THAT([&] { empty.Delete(); },
              Raises<EDatabaseError>("Cannot perform this operation on an empty dataset"));
  // Edit on nothing inserts.
  empty.Edit();
  // Edit with no record to edit falls through to an insert.
  EXPECT_EQ(empty.State(), dsInsert);
  empty.FieldByName("NAME").SetAsString("FIRST");
  empty.Post();
  EXPECT_FALSE(empty.IsEmpty());
  EXPECT_EQ(empty.FieldByName("NAME").AsString(), "FIRST");
}

TEST_F(DataSetTest, BrowseModeCheckPostsChangesAndCancelsTheRest) {
  table.Open();
  table.Edit();
  table.FieldByName("NAME").SetAsString("POSTED");
  // Moving while in edit with a change posts it first, calling PostRecord once, and the move then
  // goes on.
  table.Next();
  EXPECT_EQ(table.RawName(1), "POSTED");
  EXPECT_EQ(table.Count("PostRecord"), 1);
  EXPECT_EQ(Current(), "R2");

  table.ClearLog();
  table.Edit();
  // An edit with no change is cancelled rather than posted when the data set moves.
  table.Next();
  EXPECT_EQ(table.Count("PostRecord"), 0);
  EXPECT_EQ(table.Count("CancelRecord"), 1);
  EXPECT_EQ(Current(), "R3");

  // Values OnNewRecord sets do not count as changes.
  table.OnNewRecord = [](TDataSet& ds) { ds.FieldByName("COUNT").SetAsInteger(99); };
  table.Insert();
  EXPECT_EQ(table.FieldByName("COUNT").AsInteger(), 99);
  // The value set in OnNewRecord leaves Modified false.
  EXPECT_FALSE(table.Modified());
  // Because nothing counts as changed, moving away cancels the insert and no record is added.
  table.First();
  EXPECT_EQ(table.RawCount(), 20);
}

TEST_F(DataSetTest, RequiredFieldMustHaveAValue) {
  table.Open();
  table.FieldByName("NAME").SetRequired(true);
  table.Insert();
  table.FieldByName("COUNT").SetAsInteger(1);
  // Post refuses while NAME is still null and leaves the data set in insert, so the value can
  // still be filled in.
  EXPECT_THAT([&] { table.Post(); }, Raises<EDatabaseError>("Field 'NAME' must have a value"));
  EXPECT_EQ(table.State(), dsInsert);
}

TEST_F(DataSetTest, Bookmarks) {
  table.Open();
  table.MoveBy(6);
  const TBookmark seven = table.GetBookmark();
  // A MemTable bookmark is four bytes long.
  ASSERT_EQ(seven.size(), 4u);
  table.Last();
  const TBookmark twenty = table.GetBookmark();
  std::vector<std::string> events;
  table.BeforeScroll = [&](TDataSet&) { events.push_back("before"); };
  table.AfterScroll = [&](TDataSet&) { events.push_back("after " + Current()); };
  table.GotoBookmark(seven);
  EXPECT_EQ(Current(), "R7");
  // GotoBookmark fires BeforeScroll and AfterScroll once each, and AfterScroll already sees R7.
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after R7"}));
  EXPECT_EQ(link.ActiveRecord(), 2);  // centred
  EXPECT_TRUE(table.BookmarkValid(twenty));

  // CompareBookmarks answers -1, 0 or 1; the cases show that an empty bookmark sorts after any
  // real one, and two empty bookmarks are equal.
  struct Case {
    TBookmark a, b;
    int expected;
  } cases[] = {
      {seven, twenty, -1}, {twenty, seven, 1}, {seven, seven, 0},
      {{}, {}, 0},         {{}, seven, 1},     {seven, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.size() << "/" << c.b.size() << " " << c.expected);
    EXPECT_EQ(table.CompareBookmarks(c.a, c.b), c.expected);
  }

  table.Delete();  // R7
  EXPECT_FALSE(table.BookmarkValid(seven));
  table.GotoBookmark(seven);  // a deleted record: its neighbour
  EXPECT_EQ(Current(), "R8");
  // A record that has not been posted yet has no bookmark.
  table.Insert();
  EXPECT_TRUE(table.GetBookmark().empty());
}

// The Before/After events and the state the data set is in when they run.
TEST_F(DataSetTest, EventOrder) {
  std::vector<std::string> events;
  // Each handler logs the event name and the numeric state at the moment it runs, for example
  // "AfterEdit:" followed by dsEdit's value.
  auto log = [&](const char* name) {
    return [&events, name](TDataSet& ds) {
      events.push_back(std::string(name) + ":" + std::to_string(ds.State()));
    };
  };
  table.BeforeOpen = log("BeforeOpen");
  table.AfterOpen = log("AfterOpen");
  table.BeforeClose = log("BeforeClose");
  table.AfterClose = log("AfterClose");
  table.BeforeEdit = log("BeforeEdit");
  table.AfterEdit = log("AfterEdit");
  table.BeforeInsert = log("BeforeInsert");
  table.AfterInsert = log("AfterInsert");
  table.BeforePost = log("BeforePost");
  table.AfterPost = log("AfterPost");
  table.BeforeCancel = log("BeforeCancel");
  table.AfterCancel = log("AfterCancel");
  table.BeforeDelete = log("BeforeDelete");
  table.AfterDelete = log("AfterDelete");
  table.BeforeScroll = log("BeforeScroll");
  table.AfterScroll = log("AfterScroll");
  table.OnNewRecord = log("OnNewRecord");

  table.Open();
  table.Edit();
  table.FieldByName("NAME").SetAsString("X");
  table.Post();
  table.Insert();
  table.Cancel();
  table.Delete();
  table.Close();
  // Before events run in the old state and After events in the new one; OnNewRecord runs in
  // dsInsert before AfterInsert, Delete wraps a scroll inside BeforeDelete/AfterDelete, and Insert
  // and Cancel fire no scroll events.
  const std::string b = std::to_string(dsBrowse), e = std::to_string(dsEdit),
                    i = std::to_string(dsInsert), n = std::to_string(dsInactive);
  EXPECT_EQ(events,
            (std::vector<std::string>{"BeforeOpen:" + n, "AfterOpen:" + b, "AfterScroll:" + b,
                                      "BeforeEdit:" + b, "AfterEdit:" + e, "BeforePost:" + e,
                                      "AfterPost:" + b, "BeforeInsert:" + b, "OnNewRecord:" + i,
                                      "AfterInsert:" + i, "BeforeCancel:" + i, "AfterCancel:" + b,
                                      "BeforeDelete:" + b, "BeforeScroll:" + b, "AfterDelete:" + b,
                                      "AfterScroll:" + b, "BeforeClose:" + b, "AfterClose:" + n}));
  // Close also tells the link, and that is the last thing it hears.
  EXPECT_EQ(link.events.back(), "inactive");
}

TEST_F(DataSetTest, OpeningAndClosing) {
  table.Open();
  // Default fields follow the definitions; system columns are hidden and
  // autoincrement values read-only.
  ASSERT_EQ(table.FieldCount(), 8);
  // No persistent fields were added, so opening created default fields.
  EXPECT_TRUE(table.DefaultFields());
  EXPECT_EQ(table.Fields()[0].FieldName(), "NAME");
  EXPECT_EQ(table.Fields()[0].Size(), 10);
  EXPECT_EQ(table.Fields()[5].DataType(), ftMemo);
  EXPECT_TRUE(table.FieldByName("ID").ReadOnly());
  EXPECT_FALSE(table.FieldByName("_SYS").Visible());
  EXPECT_TRUE(table.FieldByName("NAME").Visible());
  // FieldNo counts the definitions from 1, so COUNT, the second definition, is 2.
  EXPECT_EQ(table.FieldByName("COUNT").FieldNo(), 2);
  EXPECT_THAT([&] { table.AddField<TStringField>("MORE", 5); },
              Raises<EDatabaseError>("Cannot perform this operation on an open dataset"));
  table.Close();
  // Default fields exist only while the data set is open; closing removes them.
  EXPECT_EQ(table.FieldCount(), 0);
  EXPECT_FALSE(table.Active());
  EXPECT_THAT([&] { table.Next(); },
              Raises<EDatabaseError>("Cannot perform this operation on a closed dataset"));
}

TEST_F(DataSetTest, AFailedOpenClosesAgain) {
  table.fail_open = true;
  // With fail_open set, Open throws; the data set calls the table's DeactivateTable once and the
  // link never becomes active.
  EXPECT_THROW(table.Open(), EDatabaseError);
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.Count("DeactivateTable"), 1);
  EXPECT_FALSE(link.Active());

  table.fail_open = false;
  // With quiet_abort set, Open returns without throwing, but the data set stays closed, AfterOpen
  // never fires and no fields are left behind.
  table.quiet_abort = true;
  bool opened = false;
  table.AfterOpen = [&](TDataSet&) { opened = true; };
  table.Open();  // no message
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(opened);
  EXPECT_EQ(table.FieldCount(), 0);
}

TEST_F(DataSetTest, ReadOnlyDataSetRefusesChanges) {
  table.read_only = true;
  table.Open();
  // Each of the four operations is called through a member pointer; each one raises and leaves the
  // data set in browse.
  for (auto op : {&TDataSet::Edit, &TDataSet::Insert, &TDataSet::Append, &TDataSet::Delete}) {
    EXPECT_THAT([&] { (table.*op)(); },
                Raises<EDatabaseError>("Cannot modify a read-only dataset"));
    EXPECT_EQ(table.State(), dsBrowse);
  }
}

// OnEditError, OnPostError and OnDeleteError decide what a failing hook
// means: the error, a silent abort, or another try.
TEST_F(DataSetTest, ErrorEvents) {
  enum Op { kEdit, kPost, kDelete };
  struct Case {
    const char* name;
    Op op;
    TDataAction action;
    // How many times the table's hook fails in a row; each failure calls the handler once, so the
    // test expects exactly this many calls.
    int failures;
    const char* outcome;  // "error", "abort", "done"
    TDataSetState state_after;
  } cases[] = {
      {"edit fails", kEdit, daFail, 1, "error", dsBrowse},
      {"edit aborts", kEdit, daAbort, 1, "abort", dsBrowse},
      {"edit retries", kEdit, daRetry, 2, "done", dsEdit},
      {"post fails", kPost, daFail, 1, "error", dsEdit},
      {"post aborts", kPost, daAbort, 1, "abort", dsEdit},
      {"post retries", kPost, daRetry, 2, "done", dsBrowse},
      {"delete fails", kDelete, daFail, 1, "error", dsBrowse},
      {"delete aborts", kDelete, daAbort, 1, "abort", dsBrowse},
      {"delete retries", kDelete, daRetry, 1, "done", dsBrowse},
  };
  table.Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts on R1 in browse, left so by the Cancel at the end of the case before it.
    table.First();
    int calls = 0;
    TDataSet::TDataSetErrorEvent handler = [&](TDataSet&, EDatabaseError& e, TDataAction& a) {
      EXPECT_TRUE(std::string(e.what()) == "Record locked." ||
                  std::string(e.what()) == "Key violation.");
      ++calls;
      a = c.action;
    };
    table.OnEditError = table.OnPostError = table.OnDeleteError = handler;
    // The post case needs an edit with a change, made before any failure is armed so that this
    // Edit succeeds.
    if (c.op == kPost) {
      table.Edit();
      table.FieldByName("NAME").SetAsString("P");
    }
    (c.op == kEdit   ? table.fail_edits
     : c.op == kPost ? table.fail_posts
                     : table.fail_deletes) = c.failures;
    std::string outcome = "done";
    try {
      if (c.op == kEdit) table.Edit();
      if (c.op == kPost) table.Post();
      if (c.op == kDelete) table.Delete();
    } catch (const EAbort&) {
      outcome = "abort";
    } catch (const EDatabaseError&) {
      outcome = "error";
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(calls, c.failures);
    EXPECT_EQ(table.State(), c.state_after);
    // Disarms every counter and ends any edit the case left behind, so the next case starts clean.
    table.fail_edits = table.fail_posts = table.fail_deletes = 0;
    table.Cancel();
  }
  table.OnEditError = table.OnPostError = table.OnDeleteError = nullptr;
  EXPECT_TRUE(table.RawDeleted(1));  // only by the retried delete
  // The failing and aborted deletes removed nothing, and the retried one removed only R1.
  EXPECT_FALSE(table.RawDeleted(2));
}

TEST_F(DataSetTest, RecNoMovesThroughTheDescendant) {
  table.Open();
  std::vector<std::string> events;
  table.AfterScroll = [&](TDataSet&) { events.push_back(Current()); };
  table.SetRecNo(12);
  EXPECT_EQ(Current(), "R12");
  EXPECT_EQ(table.RecNo(), 12);
  // Setting the record number the data set is already on does nothing, so AfterScroll fired only
  // once.
  table.SetRecNo(12);  // already there: no scroll
  EXPECT_EQ(events, std::vector<std::string>{"R12"});
  table.Next();
  EXPECT_EQ(Current(), "R13");
}

TEST_F(DataSetTest, FilterRunsInTheFilterState) {
  table.Open();
  std::vector<TDataSetState> states;
  table.OnFilterRecord = [&](TDataSet& ds, bool& accept) {
    states.push_back(ds.State());
    accept = ds.FieldByName("COUNT").AsInteger() % 2 == 0;
  };
  table.MoveBy(2);  // R3
  table.SetFiltered(true);
  // Turning the filter on rechecks the current record; R3 has COUNT 3, which is odd, so the data
  // set moves on to R4.
  EXPECT_EQ(Current(), "R4");  // R3 no longer shows
  ASSERT_FALSE(states.empty());
  // The filter handler runs in dsFilter, and the data set is back in browse once filtering is
  // done.
  EXPECT_EQ(states[0], dsFilter);
  EXPECT_EQ(table.State(), dsBrowse);
  table.First();
  EXPECT_EQ(link.Rows(), (std::vector<std::string>{"R2", "R4", "R6", "R8", "R10"}));
  table.Last();
  EXPECT_EQ(Current(), "R20");
  table.SetFiltered(false);
  // Turning the filter off keeps R20, and Prior can now reach the odd record R19.
  EXPECT_EQ(Current(), "R20");
  table.Prior();
  EXPECT_EQ(Current(), "R19");
}

TEST_F(DataSetTest, FilterTextIsStoredOnlyWhenTheDescendantTakesIt) {
  table.Open();
  table.SetFiltered(true);
  table.ClearLog();
  table.SetFilter("COUNT > 3");
  // The text is stored once ApplyFilterText has taken it, and the current record is then fetched
  // once more.
  EXPECT_EQ(table.Filter(), "COUNT > 3");
  EXPECT_EQ(table.Count("ApplyFilterText COUNT > 3"), 1);
  EXPECT_EQ(table.Count("FetchCurrent"), 1);  // re-read
  // Setting the same text again calls nothing on the table.
  table.SetFilter("COUNT > 3");               // the same text: nothing
  EXPECT_EQ(table.Count("ApplyFilterText COUNT > 3"), 1);
  // reject_filters makes the table refuse the text, so SetFilter throws and the old text stays.
  table.reject_filters = true;
  EXPECT_THROW(table.SetFilter("COUNT >"), EDatabaseError);
  EXPECT_EQ(table.Filter(), "COUNT > 3");
}

// A contract broken inside a record operation (here a post that asks for a
// field past the last) is the project's internal error: it ends the post,
// reaches whatever catches the project's exceptions (the window's error box)
// with a text that says what was broken, and no error handler of the data
// set takes it for a database error to retry.
TEST(InternalErrorTest, ABrokenContractEndsThePostWithoutTheErrorHandler) {
  class BrokenPost : public MemTable {
   protected:
    // Reads the field one past the last index before MemTable's PostRecord can run, so the record
    // is never written.
    void PostRecord() override {
      (void)Fields()[Fields().Count()];
      MemTable::PostRecord();
    }
  } table;
  table.AddRecord("R1", 1);
  table.Open();
  const int count = table.Fields().Count();
  int handler_calls = 0;
  table.OnPostError = [&](TDataSet&, EDatabaseError&, TDataAction& action) {
    ++handler_calls;
    action = daRetry;
  };
  table.Edit();
  table.FieldByName("NAME").SetAsString("R2");
  // The same count appears twice because the index asked for equals the number of fields; with
  // eight fields the text reads "asked for field 8 of 8".
  const std::string text = "Internal error: asked for field " + std::to_string(count) + " of " +
                           std::to_string(count) + " (counted from 0).";
  EXPECT_THAT([&] { table.Post(); }, Raises<platform::InternalError>(text));
  // The state stays dsEdit, so Post can run again, and the same error is caught here as the base
  // platform::Exception.
  EXPECT_THAT([&] { table.Post(); }, Raises<platform::Exception>(text));
  // The handler never ran, so its daRetry had no effect.
  EXPECT_EQ(handler_calls, 0);
  EXPECT_EQ(table.State(), dsEdit);
  EXPECT_EQ(table.RawName(1), "R1");
  // Field definitions check their index the same way, here with -1.
  EXPECT_THAT([&] { table.FieldDefs().Items(-1); },
              Raises<platform::InternalError>("Internal error: asked for field definition -1 of " +
                                              std::to_string(table.FieldDefs().Count()) +
                                              " (counted from 0)."));
  table.Cancel();
}

}  // namespace
