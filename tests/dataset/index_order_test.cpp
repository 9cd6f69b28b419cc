// Index order in the table component: the production index's tags listed as
// index definitions, browsing in a tag's order, keeping the record when the
// order changes, edits that keep every tag right, searching a key, key
// ranges, a detail restricted to its master's records, and tags made and
// removed through the component.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dataset/dbf_table.h"
#include "dataset/index_keys.h"
#include "dbf/errors.h"
#include "dbf/messages.h"
#include "recordset/data_source.h"
#include "tests/dataset/index_fixture.h"
#include "tests/support/raises.h"

namespace dataset_test {
namespace {

// Physical order; "Abide with me" is deleted.
const std::vector<Row> kSongs = {
    {{"Be thou my vision", "7", "K1"}},
    {{"Amazing Grace", "5", "K2"}},
    {{"Abide with me", "9", "K3"}, true},
    {{"Am", "3", "K4"}},
    {{"amen", "1", "K5"}},
};

// The three columns of every table made from kSongs; each row's values fill them by position, so
// TITLE_1 holds the title, PLAYS the count and CODE the code.
const std::vector<Column> kColumns = {
    {"TITLE_1", ftString, 30}, {"PLAYS", ftInteger, 0}, {"CODE", ftString, 8}};

// The tags of t.mdx. CODE is distinct (ixPrimary), so it holds no entry for the deleted "Abide
// with me", while the other three keep that record's key. UTITLE sorts UPPER(TITLE_1) from high to
// low.
const std::vector<Tag> kTags = {
    {"TITLE", "TITLE_1", {}},
    {"PLAYS", "PLAYS", {}},
    {"CODE", "CODE", {ixPrimary}},
    {"UTITLE", "UPPER(TITLE_1)", {ixDescending}},
};

// Each test starts from a freshly made t.dbf and t.mdx, so edits, new tags and deleted records in
// one test never carry over into the next.
class IndexOrderTest : public DatasetTest {
 protected:
  void SetUp() override {
    DatasetTest::SetUp();
    // The tags are filled from every row before "Abide with me" is deleted, the way a program
    // deletes a record of an indexed table.
    MakeIndexedTable(PathOf("t.dbf"), 4, kColumns, kSongs, kTags);
  }

  // The titles in the order of `index` from the first record to the end.
  std::vector<std::string> Titles(TDbfTable& table) { return Walk(table, "TITLE_1"); }
};

TEST_F(IndexOrderTest, IndexDefsDescribeTheProductionIndexTags) {
  TDbfTable table;
  // A definition the user adds before opening matches the PLAYS tag, so the listing below has one
  // PLAYS entry, not two, and that entry is not marked as coming from the index file.
  TDbfIndexDef& own = table.Indexes().Add();  // named by the user: kept
  own.SetIndexFile("plays");
  own.SetSortField("plays");
  OpenTable(table, "t.dbf");
  struct Expected {
    const char* index_file;
    const char* sort_field;
    TIndexOptions options;
    bool from_index_file;
  } expected[] = {
      {"PLAYS", "PLAYS", {}, false},
      {"TITLE", "TITLE_1", {ixExpression}, true},
      {"CODE", "CODE", {ixPrimary, ixExpression}, true},
      {"UTITLE", "UPPER(TITLE_1)", {ixDescending, ixExpression}, true},
  };
  // Four definitions: the user's PLAYS, then the other three tags. Only tags read from the index
  // file carry ixExpression.
  ASSERT_EQ(table.IndexDefs().Count(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].index_file);
    const TDbfIndexDef& def = table.IndexDefs().Items(i);
    EXPECT_EQ(def.IndexFile(), expected[i].index_file);
    EXPECT_EQ(def.SortField(), expected[i].sort_field);
    EXPECT_EQ(def.Options(), expected[i].options);
    EXPECT_EQ(def.FromIndexFile(), expected[i].from_index_file);
  }
  table.Close();
  // Closing drops the definitions read from the index file. The user's definition stays, and its
  // name now reads in upper case.
  ASSERT_EQ(table.Indexes().Count(), 1);  // those of the index file go with the table
  EXPECT_EQ(table.Indexes().Items(0).IndexFile(), "PLAYS");
}

// Per case, the titles in the tag's order, with deleted records hidden. "title" shows that names
// match in any case, and "" gives physical order. TITLE is not plain byte order: "amen" comes
// before "Be thou my vision".
TEST_F(IndexOrderTest, IndexNameWalksTheTagsOrder) {
  struct Case {
    const char* index_name;
    std::vector<std::string> titles;
  } cases[] = {
      {"TITLE", {"Am", "Amazing Grace", "amen", "Be thou my vision"}},
      {"title", {"Am", "Amazing Grace", "amen", "Be thou my vision"}},
      {"PLAYS", {"amen", "Am", "Amazing Grace", "Be thou my vision"}},
      {"CODE", {"Be thou my vision", "Amazing Grace", "Am", "amen"}},
      {"UTITLE", {"Be thou my vision", "amen", "Amazing Grace", "Am"}},
      {"", {"Be thou my vision", "Amazing Grace", "Am", "amen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index_name);
    // The order must be the same whether it is chosen before Open or on an open table.
    for (bool while_open : {false, true}) {
      SCOPED_TRACE(while_open ? "set while open" : "set before opening");
      TDbfTable table;
      if (!while_open) table.SetIndexName(c.index_name);
      OpenTable(table, "t.dbf");
      if (while_open) table.SetIndexName(c.index_name);
      EXPECT_EQ(table.IndexName(), c.index_name);
      EXPECT_EQ(Titles(table), c.titles);
      EXPECT_EQ(WalkBack(table, "TITLE_1"),
                std::vector<std::string>(c.titles.rbegin(), c.titles.rend()));
      // Record numbers grow in the order's direction; the count covers them.
      int32_t last = 0;
      // RecNo counts positions in the current order, not physical records. In TITLE order the
      // physical numbers would be 4, 2, 5, 1, which do not grow.
      for (table.First(); !table.Eof(); table.Next()) {
        EXPECT_GT(table.RecNo(), last);
        last = table.RecNo();
      }
      EXPECT_GE(table.RecordCount(), static_cast<int32_t>(c.titles.size()));
      // Showing deleted records adds "Abide with me" to every order except CODE, since the
      // distinct tag has no entry for it.
      table.SetShowDeleted(true);
      EXPECT_EQ(Titles(table).size(), c.titles.size() + (std::string(c.index_name) == "CODE" ? 0 : 1));
    }
  }
}

TEST_F(IndexOrderTest, ChangingTheOrderKeepsTheRecord) {
  TDbfTable table;
  OpenTable(table, "t.dbf");
  // In physical order the hidden record 3 is skipped, so two steps from "Be thou my vision" reach
  // record 4.
  table.Next();
  table.Next();  // "Am", the fourth record
  ASSERT_EQ(table.FieldByName("TITLE_1").AsString(), "Am");
  // Switching the order keeps the active record. Next then moves along TITLE order, where "Amazing
  // Grace" follows "Am".
  table.SetIndexName("TITLE");
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Am");
  table.Next();
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Amazing Grace");
  // The tag is found through its key expression, after trimming blanks and ignoring case. In PLAYS
  // order 5 ("Amazing Grace") is followed by 7 ("Be thou my vision").
  table.SetIndexFieldNames("  plays ");  // by its key, in other case and with blanks
  EXPECT_EQ(table.IndexName(), "PLAYS");
  EXPECT_EQ(table.IndexFieldNames(), "PLAYS");
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Amazing Grace");
  table.Next();
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Be thou my vision");
  // Back in physical order, record 1 is followed by record 2, since the deleted record 3 lies past
  // it.
  table.SetIndexName("");
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Be thou my vision");
  table.Next();
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Amazing Grace");
  table.SetIndexName("utitle");  // other case than the stored IndexFile
  // Selecting UTITLE by name works in another case, yet IndexFieldNames gives no field names for
  // it.
  EXPECT_EQ(table.IndexFieldNames(), "");
}

TEST_F(IndexOrderTest, AnIndexThatIsNotThereLeavesPhysicalOrder) {
  TDbfTable table;
  OpenTable(table, "t.dbf");
  table.SetIndexName("TITLE");
  // The message shows the name trimmed of blanks.
  EXPECT_THAT([&] { table.SetIndexName(" NOPE "); },
              Raises<EDbfError>("Index \"NOPE\" does not exist."));
  // The failed change also drops the TITLE order chosen before it. The table stays open in
  // physical order, with no current index file.
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.IndexName(), "");
  EXPECT_EQ(table.CurrentIndexFile(), nullptr);
  EXPECT_EQ(Titles(table), (std::vector<std::string>{"Be thou my vision", "Amazing Grace", "Am",
                                                     "amen"}));
  // A name with an extension is taken as a file and reported with the table's directory in front.
  EXPECT_THAT([&] { table.SetIndexName("writer.ndx"); },
              Raises<EDbfError>("Index \"" + PathOf("writer.ndx") + "\" does not exist."));
}

// Each edit test runs twice, on a shared table and on an exclusive one, so both ways of updating
// the index are covered.
class IndexEditTest : public IndexOrderTest, public testing::WithParamInterface<bool> {};

TEST_P(IndexEditTest, EditsKeepEveryTagRight) {
  TDbfTable table;
  table.SetExclusive(GetParam());
  table.SetIndexName("TITLE");
  OpenTable(table, "t.dbf");
  table.Append();
  table.FieldByName("TITLE_1").SetAsString("Ave Maria");
  table.FieldByName("PLAYS").SetAsInteger(4);
  table.FieldByName("CODE").SetAsString("K6");
  // After the post the record is active in TITLE order, and "Be thou my vision" follows it.
  table.Post();
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Ave Maria");  // the new record is active
  table.Next();
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Be thou my vision");
  table.Edit();
  table.FieldByName("TITLE_1").SetAsString("Aa");
  // Retitled "Aa", the record moves to the front of TITLE order, so Prior from it reaches Bof.
  table.Post();
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Aa");
  table.Prior();
  EXPECT_TRUE(table.Bof());
  ASSERT_TRUE(table.Locate("TITLE_1", {std::string("Am")}, {}));
  table.Delete();
  EXPECT_EQ(Titles(table),
            (std::vector<std::string>{"Aa", "Amazing Grace", "amen", "Ave Maria"}));
  // In CODE order the same four records show: K1 now titled "Aa", K2, K5 and K6. The deleted K4 is
  // gone from that tag.
  table.SetIndexName("CODE");
  EXPECT_EQ(Titles(table),
            (std::vector<std::string>{"Aa", "Amazing Grace", "amen", "Ave Maria"}));
  table.Close();
  // TagProblems reopens the files and checks every tag's entries, keys and tree against the
  // records after the shared or exclusive edits.
  EXPECT_EQ(TagProblems(PathOf("t.dbf")), std::vector<std::string>{});
}

TEST_P(IndexEditTest, EditsAtTheEndsOfADeepTree) {
  // Enough titles for a tree of two levels (28 keys of 30 bytes fit a page).
  std::vector<Row> rows;
  // Titles "Song 000" to "Song 099" sort the same way as their numbers.
  for (int i = 0; i < 100; ++i) {
    char title[16];
    std::snprintf(title, sizeof title, "Song %03d", i);
    rows.push_back({{title}});
  }
  MakeIndexedTable(PathOf("deep.dbf"), 4, {{"TITLE_1", ftString, 30}}, rows,
                   {{"TITLE", "TITLE_1", {}}});
  TDbfTable table;
  table.SetExclusive(GetParam());
  table.SetIndexName("TITLE");
  OpenTable(table, "deep.dbf");
  // The record at one end, reached in the ways the component offers: the
  // cursor has been past that end (the record set looks for more).
  struct Step {
    const char* how;
    const char* title;  // the record's new title
  } steps[] = {{"last", "Song 050x"},  {"first", "Song 050y"},     {"last_by_number", "Song 999"},
               {"next_past", "Aaa"}, {"prior_past", "Song 060z"}};
  // Traced: "Song 099" becomes "Song 050x", so "Song 098" is now last. Then "Song 000" becomes
  // "Song 050y", so "Song 001" is first. Then "Song 098" becomes "Song 999", which stays last.
  // That record becomes "Aaa", the new first. Finally "Aaa" becomes "Song 060z". Each post moves a
  // record from one end of the tree into its middle.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.how);
    const std::string how = step.how;
    if (how == "last") {
      table.Last();
    } else if (how == "first") {
      table.First();
    } else if (how == "last_by_number") {
      // RecordCount is 100 and the numbers are positions in the order, so this reaches the last
      // record by key.
      table.SetRecNo(table.RecordCount());
    } else if (how == "next_past") {
      // Next past the end leaves the cursor at Eof but still on the last record, which Edit then
      // changes.
      table.Last();
      table.Next();
    } else {
      table.First();
      table.Prior();
    }
    table.Edit();
    table.FieldByName("TITLE_1").SetAsString(step.title);
    table.Post();
    EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), step.title);
  }
  std::vector<std::string> titles = Walk(table, "TITLE_1");
  // Every title starts with "Song" or "Aaa" in the same case, so plain string order must agree
  // with the tag. 100 entries show that no record was lost or entered twice.
  EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end()));
  EXPECT_EQ(titles.size(), 100u);
  table.Close();
  EXPECT_EQ(TagProblems(PathOf("deep.dbf")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(SharedAndExclusive, IndexEditTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "exclusive" : "shared";
                         });

TEST_F(IndexOrderTest, SeekingAKeyMakesItsRecordActive) {
  // Three records with 5 plays around the one there is.
  TDbfTable table;
  OpenTable(table, "t.dbf");
  // With these two, three records have 5 plays. Each gets its own CODE, because the distinct CODE
  // tag refuses a second equal key.
  for (const char* title : {"Five a", "Five b"}) {
    table.Append();
    table.FieldByName("TITLE_1").SetAsString(title);
    table.FieldByName("PLAYS").SetAsInteger(5);
    table.FieldByName("CODE").SetAsString(title);
    table.Post();
  }
  struct Case {
    const char* name;
    const char* index;
    TVariant value;
    TIndexSearchMode mode;
    bool found;
    const char* active;  // the active record afterwards
  } cases[] = {
      {"exact", "TITLE", std::string("Am"), smExact, true, "Am"},
      {"exact_missing", "TITLE", std::string("Ame"), smExact, false, "Be thou my vision"},
      {"nearest", "TITLE", std::string("Ame"), smNearest, true, "amen"},
      {"nearest_after_all", "TITLE", std::string("Zz"), smNearest, false, "Be thou my vision"},
      {"after", "TITLE", std::string("Am"), smAfter, true, "Amazing Grace"},
      // The key is there, but its record is deleted and hidden: the record
      // shown is another one.
      {"exact_deleted", "TITLE", std::string("Abide with me"), smExact, false, "Am"},
      {"after_three_equal", "PLAYS", int64_t{5}, smAfter, true, "Be thou my vision"},
      {"exact_number", "PLAYS", 3.0, smExact, true, "Am"},
      {"number_text", "PLAYS", std::string("1"), smExact, true, "amen"},
      {"after_the_last", "PLAYS", int64_t{7}, smAfter, false, "Be thou my vision"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts on "Be thou my vision", chosen in physical order, and then switches index.
    // A failed seek should leave that record active.
    table.SetIndexName("");
    table.First();  // on "Be thou my vision"
    table.SetIndexName(c.index);
    const IndexKeyBuffer key = table.IndexKeyOf(c.value);
    // smAfter passes every equal key: the three 5s lead to 7. A deleted key is not found, and the
    // record shown is the next one, "Am". A double or a text is turned into the PLAYS key before
    // comparing.
    EXPECT_EQ(table.SeekIndexKey(key.data(), c.mode), c.found);
    EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), c.active);
  }
  table.SetIndexName("");
  // With no index order chosen, a seek finds nothing.
  EXPECT_FALSE(table.SeekIndexValue(std::string("Am"), false));  // no index order
}

TEST_F(IndexOrderTest, KeyRangeShowsOnlyItsRecords) {
  TDbfTable table;
  table.SetIndexName("TITLE");
  OpenTable(table, "t.dbf");
  const IndexKeyBuffer low = table.IndexKeyOf(std::string("Am"));
  const IndexKeyBuffer high = table.IndexKeyOf(std::string("Amazing Grace"));
  // Both ends count. "amen" sorts after "Amazing Grace", so only two records are in range, and the
  // first of them becomes active.
  table.SetKeyRange(low.data(), high.data());
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Am");
  EXPECT_EQ(Titles(table), (std::vector<std::string>{"Am", "Amazing Grace"}));
  EXPECT_EQ(WalkBack(table, "TITLE_1"), (std::vector<std::string>{"Amazing Grace", "Am"}));
  // A record posted into the range shows; one outside it does not.
  for (const char* title : {"Amazed", "Zebra"}) {
    table.Append();
    table.FieldByName("TITLE_1").SetAsString(title);
    table.FieldByName("CODE").SetAsString(title);
    table.Post();
  }
  EXPECT_EQ(Titles(table), (std::vector<std::string>{"Am", "Amazed", "Amazing Grace"}));
  // Above every key: nothing.
  const IndexKeyBuffer top = table.IndexKeyOf(std::string("zzz"));
  // A range above every key leaves the table empty. Cancelling it shows all 6 live records: the 4
  // of kSongs plus the two posts.
  table.SetKeyRange(top.data(), top.data());
  EXPECT_TRUE(table.IsEmpty());
  table.CancelKeyRange();
  EXPECT_EQ(Titles(table).size(), 6u);
}

TEST_F(IndexOrderTest, DetailWithAnIndexShowsTheMastersRecordsOnly) {
  // The fifth verse is deleted, so "Am" in the master shows only "one" and "three". "amen" does
  // not match "Am", even though the two keys share a start.
  MakeIndexedTable(PathOf("verses.dbf"), 4, {{"TITLE_1", ftString, 30}, {"VERSE", ftString, 30}},
                   {{{"Am", "one"}},
                    {{"amen", "two"}},
                    {{"Am", "three"}},
                    {{"Be thou my vision", "four"}},
                    {{"Am", "five"}, true}},
                   {{"SONG", "TITLE_1", {}}});
  TDbfTable master;
  master.SetIndexName("TITLE");
  TDataSource master_source;
  master_source.SetDataSet(&master);
  TDbfTable detail;
  detail.SetIndexName("SONG");
  detail.SetMasterSource(&master_source);
  detail.SetMasterFields("TITLE_1");
  // The master walks TITLE order, so the steps go "Am", "Amazing Grace", "amen", "Be thou my
  // vision", and the detail follows each one's title.
  OpenTable(master, "t.dbf");
  OpenTable(detail, "verses.dbf");
  struct Step {
    const char* master_title;
    std::vector<std::string> verses;
  } steps[] = {
      {"Am", {"one", "three"}},
      {"Amazing Grace", {}},
      {"amen", {"two"}},
      {"Be thou my vision", {"four"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.master_title);
    EXPECT_EQ(master.FieldByName("TITLE_1").AsString(), step.master_title);
    EXPECT_EQ(Walk(detail, "VERSE"), step.verses);
    master.Next();
  }
  // An edit of the master's key takes the detail along.
  master.First();
  master.Edit();
  // "Am" becomes "amen". The detail shows the verses of the master record's new key.
  master.FieldByName("TITLE_1").SetAsString("amen");
  master.Post();
  EXPECT_EQ(Walk(detail, "VERSE"), (std::vector<std::string>{"two"}));
  // Without a master, every verse.
  detail.SetMasterSource(nullptr);
  // Four verses remain, since the fifth is deleted and stays hidden.
  EXPECT_EQ(Walk(detail, "VERSE").size(), 4u);
  detail.Close();
  master.Close();
}

TEST_F(IndexOrderTest, TagsAreMadeAndRemovedOnAnExclusiveTable) {
  TDbfTable table;
  OpenTable(table, "t.dbf");
  // On a shared table both adding and removing a tag are refused, before anything is written.
  EXPECT_THAT([&] { table.AddIndex("BYPLAYS", "PLAYS", {}); },
              Raises<EDbfError>(MsgNeedExclusive));
  EXPECT_THAT([&] { table.DeleteIndex("TITLE"); }, Raises<EDbfError>(MsgNeedExclusive));
  table.Close();

  table.SetExclusive(true);
  table.SetIndexName("TITLE");
  table.Open();
  table.Last();  // "Be thou my vision"
  // The name and the expression are stored in upper case, as "BYCODE" and "CODE". ixExpression is
  // added as for the tags read from the file.
  table.AddIndex("byCode", "code", {ixDescending});
  EXPECT_EQ(table.IndexName(), "TITLE");  // the order stays, on the same record
  EXPECT_EQ(table.FieldByName("TITLE_1").AsString(), "Be thou my vision");
  const TDbfIndexDef* def = table.Indexes().FindByIndexFile("BYCODE");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->SortField(), "CODE");
  EXPECT_EQ(def->Options(), TIndexOptions({ixDescending, ixExpression}));
  table.SetIndexName("BYCODE");
  // Descending CODE: K5 "amen", K4 "Am", K2 "Amazing Grace", K1 "Be thou my vision".
  EXPECT_EQ(Titles(table), (std::vector<std::string>{"amen", "Am", "Amazing Grace",
                                                     "Be thou my vision"}));
  table.SetIndexName("TITLE");
  // The tag is found by name in any case. Since the table was following it, the table falls back
  // to physical order.
  table.DeleteIndex("title");
  EXPECT_EQ(table.IndexName(), "");  // the order it followed is gone
  EXPECT_EQ(table.Indexes().FindByIndexFile("TITLE"), nullptr);
  EXPECT_THAT([&] { table.SetIndexName("TITLE"); },
              Raises<EDbfError>("Index \"TITLE\" does not exist."));
  // A distinct tag over a key two records share is not made.
  EXPECT_THAT([&] { table.AddIndex("ONCE", "SUBSTR(TITLE_1, 1, 2)", {ixPrimary}); },
              Raises<EDbfError>("Key violation. (Key already present in file).\r\n"
                                "Index: ONCE\r\nRecord=2 Key='Am'."));
  EXPECT_EQ(table.Indexes().FindByIndexFile("ONCE"), nullptr);
  table.Close();

  table.SetExclusive(false);
  table.Open();
  std::vector<std::string> names;
  for (int i = 0; i < table.Indexes().Count(); ++i) names.push_back(table.Indexes().Items(i).IndexFile());
  // Reopened shared, the file lists the remaining tags with the new one last. TITLE is gone.
  EXPECT_EQ(names, (std::vector<std::string>{"PLAYS", "CODE", "UTITLE", "BYCODE"}));
  table.Close();
  EXPECT_EQ(TagProblems(PathOf("t.dbf")), std::vector<std::string>{});
}

// Cases of the index cursor and key maintenance, seen through the component.
TEST_F(IndexOrderTest, KeyMaintenanceCases) {
  {
    SCOPED_TRACE("B, A and C come back as A, B, C");
    MakeIndexedTable(PathOf("abc.dbf"), 4, {{"NAME", ftString, 5}}, {}, {{"NAME", "NAME", {}}});
    TDbfTable table;
    table.SetIndexName("NAME");
    OpenTable(table, "abc.dbf");
    // Appends go into an empty tag in the order B, A, C.
    for (const char* name : {"B", "A", "C"}) {
      table.Append();
      table.FieldByName("NAME").SetAsString(name);
      table.Post();
    }
    table.First();
    std::vector<std::string> names;
    // The third Next goes past "C", so Eof must hold after three records.
    for (int i = 0; i < 3; ++i, table.Next()) names.push_back(table.FieldByName("NAME").AsString());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(table.Eof());
  }
  {
    SCOPED_TRACE("a key a distinct tag holds is refused; nothing changes");
    // The index file's bytes before the refused post, to show that the refusal writes nothing to
    // it.
    const std::string before = index_test::ReadBytes(PathOf("t.mdx"));
    TDbfTable table;
    OpenTable(table, "t.dbf");
    table.Append();
    table.FieldByName("TITLE_1").SetAsString("Again");
    table.FieldByName("CODE").SetAsString("K2");
    EXPECT_THAT([&] { table.Post(); },
                Raises<EDbfError>("Key violation. (Key already present in file).\r\n"
                                  "Index: CODE\r\nRecord=2 Key='K2'."));
    table.Cancel();
    // Cancel leaves the 5 records of kSongs. No record was added for the refused key.
    EXPECT_EQ(table.DbfFile()->GetRecordCount(), 5);
    table.Close();
    EXPECT_EQ(index_test::ReadBytes(PathOf("t.mdx")), before);
  }
  {
    SCOPED_TRACE("a deleted record leaves the distinct tag only");
    TDbfTable table;
    table.SetIndexName("CODE");
    OpenTable(table, "t.dbf");
    ASSERT_TRUE(table.Locate("CODE", {std::string("K2")}, {}));
    // Deleting K2 removes its entry from the distinct CODE tag, so a new record may take K2.
    table.Delete();
    table.Append();
    table.FieldByName("TITLE_1").SetAsString("Amazing Grace again");
    table.FieldByName("CODE").SetAsString("K2");
    table.Post();
    table.SetShowDeleted(true);
    table.SetIndexName("TITLE");
    // 6 records: the 5 of kSongs and the new one. The deleted "Abide with me" and old K2 still
    // have their keys in TITLE.
    EXPECT_EQ(Titles(table).size(), 6u);  // the deleted records keep their keys
    table.Close();
    EXPECT_EQ(TagProblems(PathOf("t.dbf")), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("a text key is the text and blanks to the key length");
    MakeIndexedTable(PathOf("five.dbf"), 4, {{"NAME", ftString, 5}}, {{{"x"}}},
                     {{"NAME", "NAME", {}}});
    TDbfTable table;
    table.SetIndexName("NAME");
    OpenTable(table, "five.dbf");
    // The buffer starts zeroed, and NAME's key is 5 bytes long. The zero sixth byte shows that
    // nothing is written past the key.
    uint8_t key[8] = {};
    VariantToIndexKey(*table.CurrentIndexFile(), std::string("ab"), key);
    // "ab" is padded with blanks to 5 bytes, and "abcdefg" is cut to its first 5.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 6), std::string("ab   \0", 6));
    VariantToIndexKey(*table.CurrentIndexFile(), std::string("abcdefg"), key);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 6), std::string("abcde\0", 6));
  }
}

}  // namespace
}  // namespace dataset_test
