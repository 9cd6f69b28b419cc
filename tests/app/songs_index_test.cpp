// The converter with a production index beside the songs table (songs.mdx,
// made by dbftool or another dBase program): conversions and edits keep
// every tag right, replacing a table takes its index along, and a click on
// a column header sorts by a tag on its field.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/backup.h"
#include "app/conversion.h"
#include "app/main_form.h"
#include "app/songs_table.h"
#include "controls/db_grid.h"
#include "dataset/dbf_table.h"
#include "dbf/dbf_file.h"
#include "index/index_file.h"
#include "platform/codepage.h"
#include "tests/app/recording_desktop.h"
#include "tests/app/shown_window.h"
#include "tests/app/temp_workspace.h"
#include "tests/dataset/index_fixture.h"

namespace {

namespace fs = std::filesystem;

using Tags = std::vector<std::pair<const char*, const char*>>;  // name, expression

// A workspace whose base copy of the songs table has a production index
// with `tags` (name, expression).
class IndexedWorkspace : public TempWorkspace {
 public:
  explicit IndexedWorkspace(const Tags& tags) {
    for (const char* folder :
         {"template", "Database", "converted2db", "files2convert", "notConverted"}) {
      MakeFolder(folder);
    }
    app::CreateSongsTable(Path("template/songs.dbf"));
    for (const char* name : {"songs.dbf", "songs.dbt"}) {
      fs::copy_file(Path(std::string("template/") + name), Path(std::string("Database/") + name));
    }
    AddTags(Path("Database/songs.dbf"), tags);
  }

  static void AddTags(const std::string& table_path, const Tags& tags) {
    TDbfFile table;
    table.SetIndexFactory(MakeIndexFile);
    table.SetFileName(table_path);
    table.SetMode(amExclusiveOpen);
    table.Open();
    for (const auto& [name, expression] : tags) table.OpenIndex(name, expression, {}, true);
    table.Close();
  }
};

class Window : public ShownWindow {
 public:
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (Table().First(); !Table().Eof(); Table().Next()) {
      titles.push_back(Table().FieldByName("TITLE_1").AsString());
    }
    return titles;
  }
  void ClickHeader(const char* field) {
    QHeaderView* header = form.DBGrid1->horizontalHeader();
    for (int column = 0; column < header->count(); ++column) {
      if (form.DBGrid1->model()->headerData(column, Qt::Horizontal).toString() == field) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
        return;
      }
    }
    ADD_FAILURE() << "no column " << field;
  }
};

const Tags kTags = {
    {"TITLE", "UPPER(TITLE_1)"}, {"WRITER", "WRITER"}, {"CATEGORY", "CATEGORY"}};

TEST(SongsIndexTest, ConversionAndEditsKeepEveryTagRight) {
  IndexedWorkspace workspace(kTags);
  for (const char* name : {"Zebra", "amazing grace", "Be Thou", "Amen", "Abide"}) {
    workspace.WriteFile(std::string("files2convert/") + name + ".txt", "la la");
  }
  Window window;
  window.form.btnConvert->click();
  EXPECT_EQ(window.Table().IsEmpty(), false);
  // Edits in the grid's table: a title changed, a writer given, one deleted.
  ASSERT_TRUE(window.Table().Locate("TITLE_1", {std::string("Amen")}, {}));
  window.Table().Edit();
  window.Table().FieldByName("TITLE_1").SetAsString("Amen corner");
  window.Table().FieldByName("WRITER").SetAsString("Trad.");
  window.Table().Post();
  ASSERT_TRUE(window.Table().Locate("TITLE_1", {std::string("Zebra")}, {}));
  window.Table().Delete();
  window.Table().Close();
  EXPECT_EQ(dataset_test::TagProblems(workspace.Path("converted2db/songs.dbf")),
            std::vector<std::string>{});
  // The next run starts again from the base copy, index and all.
  workspace.WriteFile("files2convert/Ave Maria.txt", "la");
  window.form.btnConvert->click();
  window.Table().Close();
  EXPECT_EQ(dataset_test::TagProblems(workspace.Path("converted2db/songs.dbf")),
            std::vector<std::string>{});
  TDbfTable reader;
  app::SetUpSongsTable(reader);
  reader.SetIndexName("TITLE");
  reader.Open();
  std::vector<std::string> titles;
  for (reader.First(); !reader.Eof(); reader.Next()) {
    titles.push_back(reader.FieldByName("TITLE_1").AsString());
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Abide", "amazing grace", "Amen", "Ave Maria",
                                              "Be Thou", "Zebra"}));
}

TEST(SongsIndexTest, ReplacingATableTakesItsIndexAlong) {
  IndexedWorkspace workspace(Tags{{"TITLE", "UPPER(TITLE_1)"}});
  workspace.WriteFile("files2convert/one.txt", "la");
  Window window;
  window.form.btnConvert->click();  // the base copy, with its index, replaces the working copy
  window.Table().Close();
  ASSERT_TRUE(fs::exists(workspace.Path("converted2db/songs.mdx")));
  EXPECT_EQ(dataset_test::TagProblems(workspace.Path("converted2db/songs.dbf")),
            std::vector<std::string>{});
  // The template has no index: the working copy's goes (into the backup
  // with its table), not to be found beside a table it does not index.
  window.form.Button4->click();
  window.Table().Close();
  EXPECT_FALSE(fs::exists(workspace.Path("converted2db/songs.mdx")));
  EXPECT_FALSE(fs::exists(workspace.Path("Database/songs.mdx")));
  std::vector<std::string> backups;
  for (const auto& entry : fs::directory_iterator(workspace.Path("backup"))) {
    backups.push_back(entry.path().extension().string());
  }
  std::sort(backups.begin(), backups.end());
  EXPECT_EQ(backups, (std::vector<std::string>{".dbf", ".dbt", ".mdx"}));
}

TEST(SortTest, AHeaderSortsByATagOnItsField) {
  IndexedWorkspace workspace(Tags{{"TITLE", "UPPER(TITLE_1)"}, {"WRITER", "WRITER"}});
  for (const char* name : {"Zebra", "amazing grace", "Be Thou"}) {
    workspace.WriteFile(std::string("files2convert/") + name + ".txt", "la");
  }
  Window window;
  window.form.btnConvert->click();
  QHeaderView* header = window.form.DBGrid1->horizontalHeader();

  window.ClickHeader("TITLE_1");
  EXPECT_EQ(window.form.SortField(), "TITLE_1");
  EXPECT_EQ(window.Table().IndexName(), "TITLE");
  EXPECT_EQ(window.Titles(), (std::vector<std::string>{"amazing grace", "Be Thou", "Zebra"}));
  EXPECT_TRUE(header->isSortIndicatorShown());
  EXPECT_EQ(header->sortIndicatorSection(), 0);
  window.Table().First();
  window.Table().Next();
  EXPECT_EQ(window.form.lblPosition->text(), "3 songs");

  // Without a tag on the field the window offers to make one; declined, the
  // order stays and nothing is made.
  window.desktop.events.clear();
  window.ClickHeader("TITLE_2");
  EXPECT_EQ(window.Table().IndexName(), "TITLE");
  EXPECT_EQ(window.Last(),
            "ask The songs table has no index on TITLE_2 yet. Make one, so that the songs can "
            "be sorted by it?\n\nThe index is kept in songs.mdx beside the table, and every "
            "program that changes the table keeps it up to date.");
  EXPECT_EQ(window.Table().Indexes().FindByIndexFile("TITLE_2"), nullptr);
  window.ClickHeader("LYRICS");
  EXPECT_EQ(window.Last(),
            "message The songs cannot be sorted by LYRICS: a memo field has no index order.");

  // Sorted again after a conversion, which runs in the order of the records.
  workspace.WriteFile("files2convert/Ave Maria.txt", "la");
  window.form.btnConvert->click();
  EXPECT_EQ(window.Table().IndexName(), "TITLE");
  EXPECT_EQ(window.Titles(),
            (std::vector<std::string>{"amazing grace", "Ave Maria", "Be Thou", "Zebra"}));

  // A second click: the order of the records again.
  window.ClickHeader("TITLE_1");
  EXPECT_EQ(window.form.SortField(), "");
  EXPECT_EQ(window.Table().IndexName(), "");
  EXPECT_FALSE(header->isSortIndicatorShown());
  std::vector<std::string> titles = window.Titles();
  EXPECT_FALSE(std::is_sorted(titles.begin(), titles.end(), [](const std::string& a, const std::string& b) {
    return platform::CompareLocaleText(platform::UserDefaultLocale(), platform::kCompareIgnoreCase,
                                       a.data(), int(a.size()), b.data(), int(b.size())) < 0;
  }));
  EXPECT_EQ(titles.size(), 4u);
}

// With the user's consent a click on a column without a tag makes one in
// the production index (the index file too, when the table has none), but
// never while another program has the table open, and never over a tag of
// the user's that has the same name.
TEST(SortTest, AHeaderMakesATagWhenTheUserAgrees) {
  IndexedWorkspace workspace(Tags{});
  for (const char* name : {"Zebra", "amazing grace", "Be Thou"}) {
    workspace.WriteFile(std::string("files2convert/") + name + ".txt", "la");
  }
  Window window;
  window.form.btnConvert->click();
  window.desktop.yes_answer = true;
  const std::string table = workspace.Path("converted2db/songs.dbf");
  {
    TDbfTable other;
    app::SetUpSongsTable(other);
    other.Open();
    window.ClickHeader("TITLE_1");
    EXPECT_EQ(window.Last(),
              "message The index on TITLE_1 cannot be made while another program has the table "
              "open. Close the table there, then click the column again.");
    EXPECT_EQ(window.form.SortField(), "");
    EXPECT_FALSE(fs::exists(workspace.Path("converted2db/songs.mdx")));
  }
  window.ClickHeader("TITLE_1");
  EXPECT_EQ(window.form.SortField(), "TITLE_1");
  EXPECT_EQ(window.Titles(), (std::vector<std::string>{"amazing grace", "Be Thou", "Zebra"}));
  // The table is shared again, index file and all: another program opens
  // it while the window has it, and the window's edits keep the tag right.
  {
    TDbfTable other;
    app::SetUpSongsTable(other);
    other.SetIndexName("TITLE_1");
    other.Open();
    EXPECT_EQ(other.RecordCount(), 3);
  }
  window.Table().Append();
  window.Table().FieldByName("TITLE_1").SetAsString("Ave Maria");
  window.Table().Post();
  EXPECT_EQ(window.Titles(),
            (std::vector<std::string>{"amazing grace", "Ave Maria", "Be Thou", "Zebra"}));
  window.Table().Close();
  EXPECT_EQ(dataset_test::TagProblems(table), std::vector<std::string>{});
}

TEST(SortTest, AMadeTagTakesANameOfItsOwn) {
  IndexedWorkspace workspace(Tags{{"TITLE_1", "WRITER"}});
  workspace.WriteFile("files2convert/one.txt", "la");
  Window window;
  window.form.btnConvert->click();
  window.desktop.yes_answer = true;
  window.ClickHeader("TITLE_1");
  EXPECT_EQ(window.Table().IndexName(), "TITLE_11");
  const TDbfIndexDef* users = window.Table().Indexes().FindByIndexFile("TITLE_1");
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(users->SortField(), "WRITER");
}

}  // namespace
