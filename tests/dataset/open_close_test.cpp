// Opening and closing the table component: access modes, creating a missing
// table, quiet aborts, levels and code pages taken from the file, field
// definitions, and what closing writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset/dbf_table.h"
#include "dbf/byte_order.h"
#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/table_format.h"
#include "platform/exception.h"
#include "platform/file.h"
#include "platform/system.h"
#include "tests/dataset/dataset_fixture.h"
#include "tests/support/file_image.h"
#include "tests/support/raises.h"
#include "vocabulary/database_error.h"

namespace dataset_test {
namespace {

using OpenCloseTest = DatasetTest;

// A string field and a memo field, so the tables built from these columns also carry memo data.
const std::vector<Column> kSongColumns = {{"TITLE", ftString, 30}, {"LYRICS", ftMemo, 0}};

// With the default open mode, a missing table raises a not-found error. BeforeAutoCreate is never
// asked, and no file is left behind.
TEST_F(OpenCloseTest, MissingTableWithoutAutoCreateFails) {
  TDbfTable table;
  int asked = 0;
  table.BeforeAutoCreate = [&](TDbfTable&, bool&) { ++asked; };
  table.SetTableName(PathOf("none.dbf"));
  EXPECT_THAT([&] { table.Open(); },
              Raises<platform::Exception>("Open: file not found: \"" + PathOf("none.dbf") + "\"."));
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(platform::FileExists(PathOf("none.dbf")));
}

// The level chosen before creation sets the file's format: 3, 4 and 7 give the dBase formats of
// those numbers, and 25 gives FoxPro. Both omAutoCreate and omTemporary are expected to create the
// table here.
TEST_F(OpenCloseTest, AutoCreateFollowsThePersistentFields) {
  struct Case {
    int level;
    TTableFormat format;
    TDbfOpenMode mode;
  } cases[] = {
      {3, tfDBase3, omAutoCreate},
      {4, tfDBase4, omTemporary},
      {7, tfDBase7, omAutoCreate},
      {25, tfFoxPro, omAutoCreate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const std::string name = "made" + std::to_string(c.level) + ".dbf";
    {
      TDbfTable table;
      table.AddField<TStringField>("Title", 40);
      table.AddField<TIntegerField>("Plays");
      table.AddField<TMemoField>("Lyrics");
      table.SetTableLevel(c.level);
      table.SetOpenMode(c.mode);
      int asked = 0;
      // The handler receives the table itself, and do_create already holds true.
      table.BeforeAutoCreate = [&](TDbfTable& dbf, bool& do_create) {
        EXPECT_EQ(&dbf, &table);
        EXPECT_TRUE(do_create);
        ++asked;
      };
      OpenTable(table, name);
      EXPECT_EQ(asked, 1);
      ASSERT_TRUE(table.Active());
      EXPECT_EQ(table.TableLevel(), c.level);
      EXPECT_EQ(table.RecordCount(), 0);
      EXPECT_TRUE(table.IsEmpty());
      table.Append();
      table.FieldByName("Title").SetAsString("Abide with me");
      table.FieldByName("Plays").SetAsInteger(12);
      table.FieldByName("Lyrics").SetAsString("Fast falls the eventide");
      table.Post();
      table.Close();
    }
    TDbfFile file;
    file.SetFileName(PathOf(name));
    file.SetMode(amReadOnly);
    file.Open();
    EXPECT_EQ(file.TableFormat(), c.format);
    ASSERT_EQ(file.FieldDefs().Count(), 3);
    // Field names are stored in capitals ("Title" becomes TITLE), while the declared size of 40 is
    // kept as it is.
    EXPECT_EQ(file.FieldDefs()[0].FieldName(), "TITLE");
    EXPECT_EQ(file.FieldDefs()[0].Size(), 40);
    EXPECT_EQ(file.FieldDefs()[1].FieldName(), "PLAYS");
    EXPECT_EQ(file.FieldDefs()[1].FieldType(), ftInteger);
    EXPECT_EQ(file.FieldDefs()[2].FieldName(), "LYRICS");
    EXPECT_TRUE(file.FieldDefs()[2].IsBlobType());
    EXPECT_EQ(file.GetRecordCount(), 1);
    file.Close();
    // StoredText reads record 1 by field position: field 0 is the title and field 2 is the memo
    // text.
    EXPECT_EQ(StoredText(PathOf(name), 1, 0), "Abide with me");
    EXPECT_EQ(StoredText(PathOf(name), 1, 2), "Fast falls the eventide");
  }
}

// Setting do_create to false aborts the open without raising anything. The table stays closed and
// no file is made.
TEST_F(OpenCloseTest, DecliningAutoCreateIsAQuietAbort) {
  TDbfTable table;
  table.AddField<TStringField>("TITLE", 10);
  table.SetOpenMode(omAutoCreate);
  table.BeforeAutoCreate = [](TDbfTable&, bool& do_create) { do_create = false; };
  OpenTable(table, "declined.dbf");
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(platform::FileExists(PathOf("declined.dbf")));
}

// A table file whose header gives a record size of 0 makes the open abort quietly, without raising
// an error.
TEST_F(OpenCloseTest, TableThatAbortsItsOpenIsAQuietAbort) {
  MakeTable(PathOf("t.dbf"), 4, kSongColumns, {{{"a", ""}}});
  // A record size of 0: the table file opens nothing.
  FileImage::Read(PathOf("t.dbf"))
      .SetLE16(table_format::kRecordSizeOffset, 0)
      .Write(PathOf("t.dbf"));
  TDbfTable table;
  OpenTable(table, "t.dbf");
  EXPECT_FALSE(table.Active());
}

// When the field definitions need a record larger than the format allows, creation raises
// EDbfError. The table stays closed and no partial file remains.
TEST_F(OpenCloseTest, FailedAutoCreateLeavesNoTable) {
  TDbfTable table;
  // 300 fields of 255 characters: more than a record may hold.
  for (int i = 0; i < 300; ++i) table.AddField<TStringField>("F" + std::to_string(i), 255);
  table.SetOpenMode(omAutoCreate);
  EXPECT_THAT(
      [&] { OpenTable(table, "big.dbf"); },
      Raises<EDbfError>("Cannot create table: record size 65536 is larger than 65535 bytes."));
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(platform::FileExists(PathOf("big.dbf")));
}

TEST_F(OpenCloseTest, MissingProductionIndexAsksTheHandler) {
  MakeTable(PathOf("t.dbf"), 4, kSongColumns, {{{"a", ""}}});
  std::string bytes = ReadFile(PathOf("t.dbf"));
  bytes[28] = 1;  // "has a production index", but there is no t.mdx
  WriteFile("t.dbf", bytes);
  for (bool delete_link : {false, true}) {
    SCOPED_TRACE(delete_link);
    TDbfTable table;
    int asked = 0;
    // The handler's answer starts as true. Leaving it true drops the missing index link and opens
    // the table, while setting it false aborts the open quietly.
    table.OnIndexMissing = [&](bool& answer) {
      EXPECT_TRUE(answer);
      answer = delete_link;
      ++asked;
    };
    OpenTable(table, "t.dbf");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(table.Active(), delete_link);  // declining is a quiet abort
  }
}

// With memory storage the table is created only once: the stream is kept after Close, and the
// second Open finds the two records without asking BeforeAutoCreate again. Nothing is written to
// disk.
TEST_F(OpenCloseTest, MemoryTableIsMadeOnceAndSurvivesClosing) {
  TDbfTable table;
  table.AddField<TStringField>("TITLE", 20);
  table.SetStorage(stoMemory);
  int asked = 0;
  table.BeforeAutoCreate = [&](TDbfTable&, bool&) { ++asked; };
  table.SetTableName("memory.dbf");
  table.Open();
  ASSERT_TRUE(table.Active());
  for (const char* title : {"one", "two"}) {
    table.Append();
    table.FieldByName("TITLE").SetAsString(title);
    table.Post();
  }
  table.Close();
  ASSERT_NE(table.UserStream(), nullptr);
  table.Open();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Walk(table, "TITLE"), (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(platform::FileExists(table.FilePathFull() + "memory.dbf"));
}

// Whatever level is set on the component is replaced on open by the level in the file, and that
// level remains after Close.
TEST_F(OpenCloseTest, TableLevelComesFromTheFile) {
  struct Case {
    int file_level;
    int component_level;
  } cases[] = {{3, 4}, {4, 3}, {7, 4}, {25, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_level);
    const std::string name = "level" + std::to_string(c.file_level) + ".dbf";
    MakeTable(PathOf(name), c.file_level, {{"NAME", ftString, 10}}, {});
    TDbfTable table;
    table.SetTableLevel(c.component_level);
    OpenTable(table, name);
    EXPECT_EQ(table.TableLevel(), c.file_level);
    table.Close();
    EXPECT_EQ(table.TableLevel(), c.file_level);
  }
}

// The language ID read from ru.dbf stays on the component after Close and is written into the
// header of new.dbf when it is auto-created.
TEST_F(OpenCloseTest, LanguageIdComesFromTheFileAndGoesToNewTables) {
  MakeTable(PathOf("ru.dbf"), 4, {{"NAME", ftString, 10}}, {}, 0x65);
  TDbfTable table;
  OpenTable(table, "ru.dbf");
  EXPECT_EQ(table.LanguageId(), 0x65);
  table.Close();
  table.AddField<TStringField>("NAME", 10);
  table.SetOpenMode(omAutoCreate);
  OpenTable(table, "new.dbf");
  table.Close();
  TDbfFile file;
  file.SetFileName(PathOf("new.dbf"));
  file.SetMode(amReadOnly);
  file.Open();
  EXPECT_EQ(file.GetLanguageId(), 0x65);
  EXPECT_EQ(file.UseCodePage(), 866);
}

// Each repeated name gets the lowest numeric suffix not already taken. The second NAME becomes
// NAME2, so the file's own NAME2 now clashes and becomes NAME22. The fourth NAME finds NAME2 taken
// and becomes NAME3.
TEST_F(OpenCloseTest, DuplicateFieldNamesAreNumbered) {
  MakeTable(PathOf("dup.dbf"), 4,
            {{"NAME", ftString, 5}, {"NAME", ftString, 5}, {"NAME2", ftString, 5},
             {"NAME", ftString, 5}},
            {{{"a", "b", "c", "d"}}});
  TDbfTable table;
  OpenTable(table, "dup.dbf");
  ASSERT_EQ(table.FieldDefs().Count(), 4);
  const char* want[] = {"NAME", "NAME2", "NAME22", "NAME3"};
  const char* values[] = {"a", "b", "c", "d"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(table.FieldDefs().Items(i).Name(), want[i]);
    EXPECT_EQ(table.FieldByName(want[i]).AsString(), values[i]);
    // The table field itself is renamed.
    EXPECT_EQ(table.DbfFile()->FieldDefs()[i].FieldName(), want[i]);
  }
}

// FieldDefs().Update reads the definitions from the file without opening the table. Only the
// auto-increment field is marked read-only, and no field is required or hidden.
TEST_F(OpenCloseTest, FieldDefsOfAClosedTable) {
  MakeTable(PathOf("seven.dbf"), 7,
            {{"ID", ftAutoInc, 0}, {"TITLE", ftString, 25}, {"RATING", ftFloat, 0},
             {"NOTE", ftMemo, 0}, {"PLAYS", ftInteger, 0}},
            {});
  TDbfTable table;
  table.SetTableName(PathOf("seven.dbf"));
  table.FieldDefs().Update();
  EXPECT_FALSE(table.Active());
  ASSERT_EQ(table.FieldDefs().Count(), 5);
  struct Want {
    const char* name;
    TFieldType type;
    int32_t size;
    bool read_only;
  } want[] = {{"ID", ftAutoInc, 0, true},
              {"TITLE", ftString, 25, false},
              {"RATING", ftFloat, 0, false},
              {"NOTE", ftMemo, 0, false},
              {"PLAYS", ftInteger, 0, false}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(want[i].name);
    const TFieldDef& def = table.FieldDefs().Items(i);
    EXPECT_EQ(def.Name(), want[i].name);
    EXPECT_EQ(def.DataType(), want[i].type);
    EXPECT_EQ(def.Size(), want[i].size);
    EXPECT_FALSE(def.Required());
    EXPECT_EQ(def.Attributes().Contains(faReadonly), want[i].read_only);
    EXPECT_FALSE(def.Attributes().Contains(faHiddenCol));
  }
}

// Only an exclusive, writable open keeps another shared open out. An exclusive read-only open
// still lets others open the file. CanModify follows the read-only setting alone.
TEST_F(OpenCloseTest, AccessModeFollowsExclusiveAndReadOnly) {
  MakeTable(PathOf("t.dbf"), 4, {{"NAME", ftString, 10}}, {{{"a"}}});
  struct Case {
    bool exclusive;
    bool read_only;
    bool others_may_write;
  } cases[] = {
      {false, false, true}, {true, false, false}, {false, true, true}, {true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "exclusive " << c.exclusive << " read-only " << c.read_only);
    TDbfTable table;
    table.SetExclusive(c.exclusive);
    table.SetReadOnly(c.read_only);
    OpenTable(table, "t.dbf");
    EXPECT_EQ(table.CanModify(), !c.read_only);
    TDbfFile other;
    other.SetFileName(PathOf("t.dbf"));
    other.SetMode(amSharedOpen);
    if (c.others_may_write) {
      EXPECT_NO_THROW(other.Open());
    } else {
      EXPECT_THROW(other.Open(), platform::FileOpenError);
    }
  }
}

TEST_F(OpenCloseTest, ReadOnlyComponentLeavesTheFileUntouched) {
  MakeTable(PathOf("t.dbf"), 4, kSongColumns, {{{"a", "text"}}});
  // An old date, so that any stamping shows.
  std::string bytes = ReadFile(PathOf("t.dbf"));
  // Header bytes 1 to 3 hold the last-update date as year since 1900, month and day.
  bytes[1] = 90;
  bytes[2] = 1;
  bytes[3] = 2;
  WriteFile("t.dbf", bytes);
  {
    TDbfTable table;
    table.SetReadOnly(true);
    OpenTable(table, "t.dbf");
    EXPECT_EQ(table.FieldByName("TITLE").AsString(), "a");
    for (auto refused : {&TDataSet::Edit, &TDataSet::Append, &TDataSet::Insert}) {
      EXPECT_THAT([&] { (table.*refused)(); },
                  Raises<EDatabaseError>("Cannot modify a read-only dataset"));
      EXPECT_EQ(table.State(), dsBrowse);
    }
    // Becoming writable while open does not reach the read-only handle.
    table.SetReadOnly(false);
    // The open handle was taken read-only, so the table stays unmodifiable until it is reopened.
    EXPECT_FALSE(table.CanModify());
    table.Close();
  }
  // Three refused edits and a close leave every byte of the file as it was, date included.
  EXPECT_EQ(ReadFile(PathOf("t.dbf")), bytes);

  TDbfTable table;
  OpenTable(table, "t.dbf");
  table.Close();
  const std::string after = ReadFile(PathOf("t.dbf"));
  const platform::LocalDateTime now = platform::Now();
  // A writable open and close stamps the current year into byte 1. Everything from byte 4 on is
  // left unchanged.
  EXPECT_EQ(static_cast<uint8_t>(after[1]), now.year - 1900);
  EXPECT_EQ(after.substr(4), bytes.substr(4));
}

// Closing during an Append discards the new record, memo included, so the table still holds only
// a.
TEST_F(OpenCloseTest, ClosingDropsAnUnpostedRecord) {
  MakeTable(PathOf("t.dbf"), 4, kSongColumns, {{{"a", ""}}});
  TDbfTable table;
  OpenTable(table, "t.dbf");
  table.Append();
  table.FieldByName("TITLE").SetAsString("never posted");
  table.FieldByName("LYRICS").SetAsString("gone");
  table.Close();
  EXPECT_FALSE(table.Active());
  OpenTable(table, "t.dbf");
  EXPECT_EQ(Walk(table, "TITLE"), std::vector<std::string>{"a"});
  EXPECT_EQ(table.RecordCount(), 1);
}

TEST_F(OpenCloseTest, ClosingKeepsTheCountOfAnotherHandlesAppends) {
  MakeTable(PathOf("t.dbf"), 4, kSongColumns, {});
  TDbfTable first;
  TDbfTable second;
  OpenTable(first, "t.dbf");
  OpenTable(second, "t.dbf");
  second.Append();
  second.FieldByName("TITLE").SetAsString("from the second");
  second.Post();
  second.Close();
  // Closing the first handle must not write its stale count of 0 over the 1 that the second handle
  // stored. The file still ends with the end-of-file marker.
  first.Close();  // its header copy still says 0 records
  const std::string bytes = ReadFile(PathOf("t.dbf"));
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(ReadLE32(b + table_format::kRecordCountOffset), 1u);
  EXPECT_EQ(b[bytes.size() - 1], table_format::kEndOfFile);
}

// A filter naming a field the table lacks is cleared on open, and every record is shown.
TEST_F(OpenCloseTest, StoredFilterOverUnknownFieldsIsDropped) {
  MakeTable(PathOf("t.dbf"), 4, kSongColumns, {{{"a", ""}}, {{"b", ""}}});
  TDbfTable table;
  table.SetFilter("NOSUCHFIELD = 'x'");
  table.SetFiltered(true);
  OpenTable(table, "t.dbf");
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.Filter(), "");
  EXPECT_EQ(Walk(table, "TITLE"), (std::vector<std::string>{"a", "b"}));
  table.Close();

  table.SetFilter("TITLE = ");  // no operand: a syntax error
  // A filter that fails to parse makes the open itself fail.
  EXPECT_ANY_THROW(table.Open());
  EXPECT_FALSE(table.Active());
}

// An unknown index name fails the open and resets IndexName to empty, so the next open succeeds
// without any other change.
TEST_F(OpenCloseTest, UnknownIndexNameFailsTheOpen) {
  MakeTable(PathOf("t.dbf"), 4, kSongColumns, {{{"a", ""}}});
  TDbfTable table;
  table.SetIndexName("BYTITLE");
  EXPECT_THAT([&] { OpenTable(table, "t.dbf"); },
              Raises<EDbfError>("Index \"BYTITLE\" does not exist."));
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.IndexName(), "");
  OpenTable(table, "t.dbf");
  EXPECT_TRUE(table.Active());
}

}  // namespace
}  // namespace dataset_test
