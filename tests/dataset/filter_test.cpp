// Filters in the expression language, searching for the next record that
// passes them, and locating records by field values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset/dbf_table.h"
#include "recordset/data_source.h"
#include "tests/dataset/index_fixture.h"
#include "tests/support/raises.h"
#include "vocabulary/database_error.h"

namespace dataset_test {
namespace {

class FilterTest : public DatasetTest {
 protected:
  // Five records, the third one ("Abide with me") marked deleted, with a tag TITLE on TITLE_1;
  // four records stay visible: Amazing Grace 5, amen 1, Am 3, Be thou my vision 7.
  void SetUp() override {
    DatasetTest::SetUp();
    MakeIndexedTable(PathOf("t.dbf"), 4, {{"TITLE_1", ftString, 30}, {"PLAYS", ftInteger, 0}},
                     {{{"Amazing Grace", "5"}},
                      {{"amen", "1"}},
                      {{"Abide with me", "9"}, true},
                      {{"Am", "3"}},
                      {{"Be thou my vision", "7"}}},
                     {{"TITLE", "TITLE_1", {}}});
  }
};

// 'Am*' matches by prefix and keeps case: "Amazing Grace" and "Am"; with foCaseInsensitive, 'am*'
// also takes "amen"; with foNoPartialCompare the pattern no longer matches by prefix and no title
// passes.
TEST_F(FilterTest, FilterExpressionRestrictsTheRecords) {
  struct Case {
    const char* filter;
    TFilterOptions options;
    std::vector<std::string> titles;
  } cases[] = {
      {"PLAYS > 4", {}, {"Amazing Grace", "Be thou my vision"}},
      {"TITLE_1 = 'Am*'", {}, {"Amazing Grace", "Am"}},
      {"TITLE_1 = 'am*'", {foCaseInsensitive}, {"Amazing Grace", "amen", "Am"}},
      {"TITLE_1 = 'Am*'", {foNoPartialCompare}, {}},
      {"TITLE_1 = 'Am'", {}, {"Am"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    TDbfTable table;
    // Options and filter text are set before the open and take effect when it opens.
    table.SetFilterOptions(c.options);
    table.SetFilter(c.filter);
    table.SetFiltered(true);
    OpenTable(table, "t.dbf");
    EXPECT_EQ(Walk(table, "TITLE_1"), c.titles);
    table.SetFiltered(false);
    // Unfiltered, the walk shows four records: the deleted one stays hidden.
    EXPECT_EQ(Walk(table, "TITLE_1").size(), 4u);
  }
}

TEST_F(FilterTest, FilterChangesWhileOpen) {
  TDbfTable table;
  OpenTable(table, "t.dbf");
  table.SetFilter("PLAYS < 4");
  EXPECT_EQ(Walk(table, "TITLE_1").size(), 4u);  // not Filtered yet
  table.SetFiltered(true);
  // PLAYS < 4 keeps "amen" (1) and "Am" (3).
  EXPECT_EQ(Walk(table, "TITLE_1"), (std::vector<std::string>{"amen", "Am"}));
  // A text that does not parse leaves the filter in force.
  EXPECT_ANY_THROW(table.SetFilter("PLAYS <"));
  EXPECT_EQ(table.Filter(), "PLAYS < 4");
  EXPECT_EQ(Walk(table, "TITLE_1"), (std::vector<std::string>{"amen", "Am"}));
  // Options apply when a text is compiled next.
  table.SetFilter("TITLE_1 = 'AM*'");
  // The text compiles case-sensitively, and no title starts with "AM".
  EXPECT_TRUE(Walk(table, "TITLE_1").empty());
  table.SetFilterOptions({foCaseInsensitive});
  // Setting the option alone changes nothing: the compiled text keeps the old comparison.
  EXPECT_TRUE(Walk(table, "TITLE_1").empty());
  table.SetFilter("TITLE_1 = 'AM*' ");
  // A new text, here differing only by a trailing space, compiles with the option and passes
  // "Amazing Grace", "amen" and "Am".
  EXPECT_EQ(Walk(table, "TITLE_1").size(), 3u);
  // The handler has the last word.
  table.OnFilterRecord = [](TDataSet& data_set, bool& accept) {
    // The handler runs on records the expression passed and rejects "amen" (PLAYS 1), leaving two
    // of the three.
    accept = data_set.FieldByName("PLAYS").AsInteger() != 1;
  };
  // Refresh re-reads the records, so the walk sees the handler's verdict.
  table.Refresh();
  EXPECT_EQ(Walk(table, "TITLE_1"), (std::vector<std::string>{"Amazing Grace", "Am"}));
}

TEST_F(FilterTest, FindingUsesTheFilterEvenWhenNotFiltered) {
  TDbfTable table;
  OpenTable(table, "t.dbf");
  // Without filter text or handler every record passes.
  EXPECT_TRUE(table.FindFirst());
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Amazing Grace");

  table.SetFilter("PLAYS > 4");
  table.Last();
  // From the last record, FindFirst still goes to the first passing record, not the nearest one.
  EXPECT_TRUE(table.FindFirst());
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Amazing Grace");
  EXPECT_TRUE(table.FindNext());
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Be thou my vision");
  EXPECT_FALSE(table.FindNext());  // nothing after it: it stays
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Be thou my vision");
  EXPECT_TRUE(table.FindPrior());
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Amazing Grace");
  EXPECT_TRUE(table.FindLast());
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Be thou my vision");
  // Not Filtered: browsing still shows everything.
  EXPECT_EQ(Walk(table, "TITLE_1").size(), 4u);
}

TEST_F(FilterTest, LocateComparesFieldValues) {
  // In the order of the TITLE tag (key TITLE_1) a search of TITLE_1 alone
  // seeks the key: the first record in key order that answers it.
  struct Case {
    const char* name;
    const char* fields;
    std::vector<TVariant> values;
    TLocateOptions options;
    const char* found;  // null: not found
    // An empty name leaves the table in natural record order; "TITLE" browses in the tag's key
    // order.
    const char* index = "";
  } cases[] = {
      {"exact", "TITLE_1", {std::string("Am")}, {}, "Am"},
      {"partial", "TITLE_1", {std::string("Am")}, {loPartialKey}, "Amazing Grace"},
      {"no_case", "title_1", {std::string("AMEN")}, {loCaseInsensitive}, "amen"},
      {"no_case_partial", "TITLE_1", {std::string("ame")}, {loCaseInsensitive, loPartialKey},
       "amen"},
      {"case_counts", "TITLE_1", {std::string("AMEN")}, {}, nullptr},
      {"deleted_hidden", "TITLE_1", {std::string("Abide with me")}, {}, nullptr},
      {"number", "PLAYS", {int64_t{7}}, {}, "Be thou my vision"},
      {"two_fields", "TITLE_1;PLAYS", {std::string("Am"), int64_t{3}}, {}, "Am"},
      {"two_fields_one_value", "TITLE_1;PLAYS", {std::string("Am")}, {}, nullptr},
      {"second_mismatch", "TITLE_1;PLAYS", {std::string("Am"), int64_t{4}}, {}, nullptr},
      {"key_exact", "TITLE_1", {std::string("Am")}, {}, "Am", "TITLE"},
      {"key_partial", "TITLE_1", {std::string("Am")}, {loPartialKey}, "Am", "TITLE"},
      {"key_partial_after", "TITLE_1", {std::string("Ama")}, {loPartialKey}, "Amazing Grace",
       "TITLE"},
      {"key_partial_none", "TITLE_1", {std::string("Ami")}, {loPartialKey}, nullptr, "TITLE"},
      {"key_case_counts", "TITLE_1", {std::string("AMEN")}, {}, nullptr, "TITLE"},
      {"key_deleted_hidden", "TITLE_1", {std::string("Abide with me")}, {}, nullptr, "TITLE"},
      // Without regard to case, and for other fields, the records are read.
      {"key_no_case", "TITLE_1", {std::string("AMEN")}, {loCaseInsensitive}, "amen", "TITLE"},
      {"key_other_field", "PLAYS", {int64_t{7}}, {}, "Be thou my vision", "TITLE"},
      {"key_other_case", "title_1", {std::string("Am")}, {}, "Am", "TITLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDbfTable table;
    table.SetIndexName(c.index);
    OpenTable(table, "t.dbf");
    // Each search starts from the last record, so a miss can be seen to leave the cursor on "Be
    // thou my vision".
    table.Last();
    // In natural order a partial "Am" finds "Amazing Grace" (record 1); in TITLE key order "Am"
    // sorts before "Amazing Grace" and is found first. A value list shorter than the fields finds
    // nothing.
    const bool found = table.Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.found != nullptr);
    EXPECT_EQ(table.FieldByName("TITLE_1").AsString(),
              c.found != nullptr ? c.found : "Be thou my vision");  // back where it was
  }
  TDbfTable table;
  OpenTable(table, "t.dbf");
  // A name matching no field raises, not just returns false.
  EXPECT_THAT([&] { table.Locate("NOSUCH", {std::string("x")}, {}); },
              Raises<EDatabaseError>("Field 'NOSUCH' not found"));
}

TEST_F(FilterTest, DetailWithoutIndexFollowsButShowsAllItsRecords) {
  // The detail table has no index, so following the master cannot narrow its records: all three
  // verses show for any master record.
  MakeTable(PathOf("verses.dbf"), 4, {{"TITLE_1", ftString, 30}, {"VERSE", ftString, 30}},
            {{{"Am", "one"}}, {{"amen", "two"}}, {{"Abide with me", "three"}}});
  TDbfTable master;
  TDataSource master_source;
  master_source.SetDataSet(&master);
  TDbfTable detail;
  detail.SetMasterSource(&master_source);
  detail.SetMasterFields("TITLE_1");
  EXPECT_EQ(detail.MasterSource(), &master_source);
  EXPECT_EQ(detail.MasterFields(), "TITLE_1");
  OpenTable(master, "t.dbf");
  OpenTable(detail, "verses.dbf");
  EXPECT_EQ(Walk(detail, "VERSE").size(), 3u);
  master.Next();
  EXPECT_EQ(Walk(detail, "VERSE").size(), 3u);
  // The detail's pending edit is finished before the master moves on.
  detail.First();
  detail.Edit();
  detail.FieldByName("VERSE").SetAsString("changed");
  // Moving the master posts the detail's pending edit first, so the change reaches the file and
  // the detail returns to browse.
  master.Next();
  EXPECT_EQ(detail.State(), dsBrowse);
  EXPECT_EQ(StoredText(PathOf("verses.dbf"), 1, 1), "changed");

  TDataSource detail_source;
  detail_source.SetDataSet(&detail);
  // Making the detail the master's own master would close a loop, so it is refused and the master
  // keeps no master source.
  EXPECT_THAT([&] { master.SetMasterSource(&detail_source); },
              Raises<EDatabaseError>("Circular datalinks are not allowed"));
  EXPECT_EQ(master.MasterSource(), nullptr);
  detail.Close();
  master.Close();
}

}  // namespace
}  // namespace dataset_test
