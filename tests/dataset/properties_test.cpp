/*
 * Tests the property surface of TDbfTable and TDbfIndexDefs, mostly without opening any data. It
 * covers a fresh table's defaults and how the table-name and file-path setters split a path and
 * resolve it against the executable folder. It also covers which table levels the setter takes,
 * which setters refuse while the table is open, how index definitions normalize and look up their
 * texts, how IndexFieldNames and IndexName clear each other, and how ConvertText defers to an
 * OnTranslate handler. Only the open-table test uses the fixture's MakeTable, PathOf and
 * OpenTable, to put a one-record table on disk and open it.
 */
#include <gtest/gtest.h>

#include <string>

#include "dataset/dbf_table.h"
#include "dataset/index_defs.h"
#include "platform/exception.h"
#include "platform/system.h"
#include "tests/dataset/dataset_fixture.h"
#include "tests/support/raises.h"
#include "vocabulary/database_error.h"

namespace dataset_test {
namespace {

using PropertiesTest = DatasetTest;

TEST_F(PropertiesTest, FreshComponentHasItsDefaults) {
  TDbfTable table;
  EXPECT_EQ(table.FilePath(), "");
  // With FilePath empty, the full path falls back to the executable folder, and that folder ends
  // in a slash.
  EXPECT_EQ(table.FilePathFull(), platform::ExecutableFolder());
  EXPECT_EQ(table.FilePathFull().back(), '/');
  EXPECT_EQ(table.TableName(), "");
  // Level 4 is the default; TableLevelTakesOnlyKnownLevels shows that 3, 4, 7 and 25 are the
  // levels the setter takes.
  EXPECT_EQ(table.TableLevel(), 4);
  EXPECT_EQ(table.Version(), "6.42");
  EXPECT_EQ(table.OpenMode(), omNormal);
  EXPECT_EQ(table.Storage(), stoFile);
  EXPECT_EQ(table.DateTimeHandling(), dtBDETimeStamp);
  EXPECT_FALSE(table.Exclusive());
  EXPECT_FALSE(table.ReadOnly());
  EXPECT_FALSE(table.ShowDeleted());
  EXPECT_FALSE(table.StoreDefs());
  EXPECT_FALSE(table.UseFloatFields());
  EXPECT_EQ(table.EditingRecNo(), -1);
  EXPECT_EQ(table.LanguageId(), 0);
  EXPECT_EQ(table.IndexDefs().Count(), 0);
  // IndexDefs and Indexes return the same object, so a definition added through either one is seen
  // through both.
  EXPECT_EQ(&table.IndexDefs(), &table.Indexes());
  EXPECT_EQ(table.BookmarkSize(), 4);
  // The setter accepts the call but leaves Version at its fixed text.
  table.SetVersion("7.00");
  EXPECT_EQ(table.Version(), "6.42");
}

// Each case runs on a fresh table. A table name with a folder is split into name and path. A bare
// name leaves the path empty, so the full path becomes the program folder. A relative path is
// resolved against that folder, with ".." collapsed only in the full path: "sub/../other" gives
// FilePath "sub/../other/" and FilePathFull program + "other/". Backslash paths are kept as
// written.
TEST_F(PropertiesTest, PathsFollowTheSetters) {
  const std::string program = platform::ExecutableFolder();
  struct Case {
    const char* table_name;  // set first, when not null
    const char* file_path;   // set next, when not null
    const char* want_name;
    const char* want_path;
    std::string want_full;
  } cases[] = {
      {"/data/songs.dbf", nullptr, "songs.dbf", "/data/", "/data/"},
      {"songs.dbf", nullptr, "songs.dbf", "", program},
      {nullptr, "/data", "", "/data/", "/data/"},
      {nullptr, "/data/", "", "/data/", "/data/"},
      {nullptr, "sub", "", "sub/", program + "sub/"},
      {nullptr, "sub/../other", "", "sub/../other/", program + "other/"},
      {"lyrics/songs.dbf", nullptr, "songs.dbf", "lyrics/", program + "lyrics/"},
      {"C:\\lyrdex\\songs.dbf", nullptr, "songs.dbf", "C:\\lyrdex\\", "C:\\lyrdex\\"},
  };
  for (const Case& c : cases) {
    // Traces by whichever text the case sets, so a failure names its case.
    SCOPED_TRACE(c.table_name != nullptr ? c.table_name : c.file_path);
    TDbfTable table;
    if (c.table_name != nullptr) table.SetTableName(c.table_name);
    if (c.file_path != nullptr) table.SetFilePath(c.file_path);
    EXPECT_EQ(table.TableName(), c.want_name);
    EXPECT_EQ(table.FilePath(), c.want_path);
    EXPECT_EQ(table.FilePathFull(), c.want_full);
  }
}

// Unknown levels such as 5, 0, -1, 24 and 8 are ignored and the level stays 4. The second loop
// sets 25, 3, 7 and 4 in turn; each one takes, and the loop ends back on 4.
TEST_F(PropertiesTest, TableLevelTakesOnlyKnownLevels) {
  TDbfTable table;
  for (int level : {5, 0, -1, 24, 8}) {
    table.SetTableLevel(level);
    EXPECT_EQ(table.TableLevel(), 4) << level;
  }
  for (int level : {25, 3, 7, 4}) {
    table.SetTableLevel(level);
    EXPECT_EQ(table.TableLevel(), level);
  }
}

// On an open table, changing the file path, table name or level throws EDatabaseError and leaves
// the old values in place. A level the setter would ignore anyway, or one equal to the current
// level, raises nothing.
TEST_F(PropertiesTest, OpenTableRefusesNewPathAndLevel) {
  MakeTable(PathOf("t.dbf"), 4, {{"NAME", ftString, 10}}, {{{"a"}}});
  TDbfTable table;
  OpenTable(table, "t.dbf");
  const std::string path = table.FilePath();
  EXPECT_THAT([&] { table.SetFilePath("/elsewhere"); },
              Raises<EDatabaseError>("Cannot perform this operation on an open dataset"));
  EXPECT_THROW(table.SetTableLevel(7), EDatabaseError);
  EXPECT_THROW(table.SetTableName("/elsewhere/x.dbf"), EDatabaseError);
  EXPECT_EQ(table.FilePath(), path);
  EXPECT_EQ(table.TableName(), "t.dbf");
  EXPECT_EQ(table.TableLevel(), 4);
  table.SetTableLevel(5);  // ignored, so no error
  table.SetTableLevel(4);  // unchanged, so no error
  // Plain values may change while open.
  table.SetExclusive(true);
  // Exclusive, open mode, float fields and storage are plain values, so setting them leaves the
  // table active.
  table.SetOpenMode(omAutoCreate);
  table.SetUseFloatFields(true);
  table.SetStorage(stoMemory);
  EXPECT_TRUE(table.Active());
}

// Index file names and sort fields are trimmed and upper-cased when set. FindByIndexFile compares
// its argument with the stored text exactly. FindBySortField normalizes its argument the same way
// first, so "  Upper(Title_1)  " finds the title definition and blank text finds nothing.
TEST(IndexDefsTest, ItemsStoreTrimmedUpperCaseTexts) {
  TDbfIndexDefs defs;
  TDbfIndexDef& title = defs.Add();
  title.SetIndexFile("  byTitle ");
  title.SetSortField(" upper(title_1) ");
  title.SetOptions({ixCaseInsensitive});
  title.SetFromIndexFile(true);
  EXPECT_EQ(title.IndexFile(), "BYTITLE");
  EXPECT_EQ(title.SortField(), "UPPER(TITLE_1)");
  TDbfIndexDef& file = defs.Add();
  file.SetIndexFile("writer.ndx");
  file.SetSortField("WRITER");

  EXPECT_EQ(defs.FindByIndexFile("BYTITLE"), &title);
  EXPECT_EQ(defs.FindByIndexFile("bytitle"), nullptr);  // case counts
  EXPECT_EQ(defs.FindByIndexFile("WRITER.NDX"), &file);
  EXPECT_EQ(defs.FindBySortField("  Upper(Title_1)  "), &title);
  EXPECT_EQ(defs.FindBySortField("writer"), &file);
  EXPECT_EQ(defs.FindBySortField("   "), nullptr);
  EXPECT_EQ(defs.FindBySortField("KEY"), nullptr);

  // Assign replaces the existing items, so "GONE" disappears. It copies index file, sort field and
  // options, but FromIndexFile comes back false.
  TDbfIndexDefs copy;
  copy.Add().SetIndexFile("GONE");
  copy.Assign(defs);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(0).IndexFile(), "BYTITLE");
  EXPECT_EQ(copy.Items(0).SortField(), "UPPER(TITLE_1)");
  EXPECT_EQ(copy.Items(0).Options(), TIndexOptions({ixCaseInsensitive}));
  EXPECT_FALSE(copy.Items(0).FromIndexFile());  // not copied
  copy.Delete(0);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.Items(0).IndexFile(), "WRITER.NDX");
  // Deleting past the last item raises InternalError naming the index asked for and the count.
  EXPECT_THAT([&] { copy.Delete(1); },
              Raises<platform::InternalError>(
                  "Internal error: asked for index definition 1 of 1 (counted from 0)."));
}

// Setting IndexFieldNames looks up a definition by its normalized sort field and selects that
// definition's index file as IndexName. An IndexName that doesn't match a stored index file
// exactly clears IndexFieldNames. Field names that match no definition clear IndexName.
TEST_F(PropertiesTest, IndexFieldNamesGoesThroughIndexes) {
  TDbfTable table;
  TDbfIndexDef& def = table.Indexes().Add();
  def.SetIndexFile("BYTITLE");
  def.SetSortField("UPPER(TITLE_1)");
  table.SetIndexFieldNames(" upper(title_1)");
  EXPECT_EQ(table.IndexName(), "BYTITLE");
  EXPECT_EQ(table.IndexFieldNames(), "UPPER(TITLE_1)");
  table.SetIndexName("byTitle");  // other case than the stored IndexFile
  EXPECT_EQ(table.IndexFieldNames(), "");
  table.SetIndexFieldNames("KEY");
  EXPECT_EQ(table.IndexName(), "");
}

// The name BYTITLE comes back unchanged, a relative file name is placed in the table's resolved
// folder, and an absolute file name is kept as it is.
TEST_F(PropertiesTest, ResolveIndexNameKeepsTagsAndPlacesFiles) {
  TDbfTable table;
  table.SetFilePath("/data");
  EXPECT_EQ(table.ResolveIndexName("BYTITLE"), "BYTITLE");
  EXPECT_EQ(table.ResolveIndexName("writer.ndx"), "/data/writer.ndx");
  EXPECT_EQ(table.ResolveIndexName("/idx/writer.ndx"), "/idx/writer.ndx");
}

// Without a handler, ConvertText copies the text and returns its length, or returns 0 when either
// pointer is null. A handler replaces the copy: a return of -1 makes ConvertText report the length
// of what the handler wrote, and other returns are passed through.
TEST_F(PropertiesTest, ConvertTextCanBeReplaced) {
  TDbfTable table;
  // Fifteen 'x' bytes and a terminator, room enough for "abc!" and its own terminator.
  char dest[16] = "xxxxxxxxxxxxxxx";
  EXPECT_EQ(table.ConvertText(nullptr, dest, true), 0);
  EXPECT_EQ(table.ConvertText("abc", nullptr, true), 0);
  EXPECT_EQ(table.ConvertText("abc", dest, true), 3);
  EXPECT_STREQ(dest, "abc");

  bool seen_to_oem = false;
  table.OnTranslate = [&](TDbfTable&, const char* src, char* out, bool to_oem) {
    seen_to_oem = to_oem;
    std::strcpy(out, src);
    std::strcat(out, "!");
    return -1;  // the length of what is in `out`
  };
  // The handler returns -1, so ConvertText measures "abc!" and reports 4.
  EXPECT_EQ(table.ConvertText("abc", dest, true), 4);
  EXPECT_STREQ(dest, "abc!");
  EXPECT_TRUE(seen_to_oem);
  table.OnTranslate = [](TDbfTable&, const char*, char* out, bool) {
    out[0] = '\0';
    return 7;
  };
  // The handler's 7 is passed through even though it left out empty.
  EXPECT_EQ(table.ConvertText("abc", dest, false), 7);
}

}  // namespace
}  // namespace dataset_test
