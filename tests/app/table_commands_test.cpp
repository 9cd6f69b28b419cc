// The window's table commands and the batch conversion, driven through the
// buttons of an offscreen window over a throw-away workspace.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/conversion.h"
#include "app/main_form.h"
#include "app/songs_table.h"
#include "dataset/dbf_table.h"
#include "dbf/dbf_file.h"
#include "recordset/fields.h"
#include "tests/app/recording_desktop.h"
#include "tests/app/temp_workspace.h"
#include "tools/dbftool/commands.h"

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;  // title, lyrics

// A workspace with its five folders, the blank template and the base copy.
class Workspace : public TempWorkspace {
 public:
  // Builds the five folders, makes the blank template with app::CreateSongsTable and copies its
  // table and memo file into Database as the base copy. converted2db starts empty, so the working
  // copy exists only once a command makes it. Tests that need a missing base copy remove it after
  // construction.
  Workspace() {
    for (const char* folder : {"template", "Database", "converted2db", "files2convert",
                               "notConverted"}) {
      MakeFolder(folder);
    }
    app::CreateSongsTable(Path("template/songs.dbf"));
    // The memo file is copied as well, so this relies on CreateSongsTable having written songs.dbt
    // beside songs.dbf; std::filesystem::copy_file throws when its source is missing. The copies
    // are byte for byte, which is why tests can compare the base copy's bytes with the template's.
    for (const char* name : {"songs.dbf", "songs.dbt"}) {
      std::filesystem::copy_file(Path(std::string("template/") + name),
                                 Path(std::string("Database/") + name));
    }
  }

  // Every live record of the table at `path`: TITLE_1 without its trailing
  // blanks and LYRICS, in the system's ANSI code page, sorted.
  static Records ReadRecords(const std::string& path) {
    // Callers close the window's table before reading, so the records read are the posted ones;
    // the table is opened read-only because it is only inspected.
    TDbfTable table;
    table.SetTableName(path);
    table.SetReadOnly(true);
    table.Open();
    Records records;
    for (table.First(); !table.Eof(); table.Next()) {
      records.emplace_back(table.FieldByName("TITLE_1").AsString(),
                           table.FieldByName("LYRICS").AsString());
    }
    table.Close();
    // Sorting makes the result independent of record order in the file. Expected Records are
    // therefore written in byte order, e.g. "Abide With Me.new" before "empty" because 'A' sorts
    // before 'e'.
    std::sort(records.begin(), records.end());
    return records;
  }

  // File names in a folder, sorted because std::filesystem::directory_iterator gives no particular
  // order; compared with ConversionCase::moved, which is listed sorted.
  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path(folder))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Unlike ShownWindow, the form is neither resized nor shown. desktop is declared before form, so
// it is constructed first and destroyed last, outliving the form that holds its address.
class Window {
 public:
  Window() : form(&desktop) {}
  // Buttons are found by their Qt object name, so tests use the form's own names such as
  // "btnConvert" and "Button5".
  void Click(const char* button) { form.findChild<QPushButton*>(button)->click(); }
  std::string Label(const char* name) {
    return form.findChild<QLabel*>(name)->text().toStdString();
  }
  TDbfTable& Table() { return *form.Dbf1; }

  RecordingDesktop desktop;
  TForm1 form;
};

// The memo editor's text has every break as CR LF: a lone LF or lone CR becomes CR LF, LF followed
// by CR counts as two breaks, and the text ends at the first NUL.
TEST(ConversionTextTest, TextAsTheMemoEditorHoldsIt) {
  struct Case {
    const char* name;
    std::string file;
    std::string text;
  };
  // The NUL case uses the length constructor std::string("ab\0cd", 5), so the NUL and "cd" stay in
  // the input; a plain literal would already stop at the NUL.
  const Case kCases[] = {
      {"CR LF kept", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"LF and lone CR become CR LF", "a\nb\rc", "a\r\nb\r\nc"},
      {"LF CR is two breaks", "a\n\rb", "a\r\n\r\nb"},
      {"cut at the first NUL", std::string("ab\0cd", 5), "ab"},
      {"empty", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::MemoEditorText(c.file), c.text);
  }
  // Only the last extension is dropped, so a dotted title keeps its inner dot, and a name with no
  // extension is kept whole.
  EXPECT_EQ(app::TitleOfFileName("Abide With Me.new.txt"), "Abide With Me.new");
  EXPECT_EQ(app::TitleOfFileName("plain"), "plain");
}

// One batch run: the files put in files2convert and the text typed as the limit. The limit is text
// so that a non-number can be tried. When error is null the run ends with the summary message.
struct ConversionCase {
  const char* name;
  std::map<std::string, std::string> files;  // files2convert
  const char* limit;
  Records records;                     // the table afterwards
  std::vector<std::string> moved;      // notConverted afterwards
  const char* error;                   // the box that ends the run; null: the summary
};

// Lets gtest print a failing parameter by its case name.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, ConvertsOrMovesEveryFile) {
  const ConversionCase& c = GetParam();
  Workspace workspace;
  for (const auto& [name, text] : c.files) workspace.WriteFile("files2convert/" + name, text);
  Window window;
  // The limit is typed into Edit1 before the click, because the run reads it from there.
  window.form.findChild<QLineEdit*>("Edit1")->setText(c.limit);

  window.Click("btnConvert");

  // The summary names the records added, the files moved and the limit.
  const std::string shown =
      c.error != nullptr
          ? std::string("error ") + c.error
          : "message " + std::to_string(c.records.size()) +
                " files converted/added to database, " + std::to_string(c.moved.size()) +
                " text files were not because text was greater than " + c.limit + " Chars";
  ASSERT_FALSE(window.desktop.events.empty());
  // Only the start is compared, because the list of moved files follows it. For
  // AtTheLimitAndOneOver the start is "message 1 files converted/added to database, 1 text files
  // were not because text was greater than 5 Chars".
  EXPECT_EQ(window.desktop.events.back().substr(0, shown.size()), shown);
  // Then the files moved, each with why.
  for (const std::string& moved : c.moved) {
    // Each moved file appears on its own indented line as "name: too long, "; what follows the
    // comma is not checked.
    EXPECT_NE(window.desktop.events.back().find("\n  " + moved + ": too long, "),
              std::string::npos)
        << window.desktop.events.back();
  }
  // A limit that is no number stops the run before the files are listed.
  EXPECT_EQ(window.Label("number_files"), c.error ? "0" : std::to_string(c.files.size()));
  // lblconverted counts records added, not files seen; number_files counts the files found.
  EXPECT_EQ(window.Label("lblconverted"), std::to_string(c.records.size()));
  // The progress bar is hidden again once the run ends, whether it ended in the summary or in an
  // error.
  EXPECT_FALSE(window.form.findChild<QProgressBar*>("ConvertProgress")->isVisible());
  EXPECT_EQ(workspace.Files("notConverted"), c.moved);
  // Moved files leave files2convert; converted ones stay.
  for (const std::string& moved : c.moved) {
    EXPECT_FALSE(std::filesystem::exists(workspace.Path("files2convert/" + moved)));
  }
  window.Table().Close();  // an unposted record is dropped, not posted
  if (c.error != nullptr) {
    // Nothing was touched: not even the working copy was made.
    EXPECT_FALSE(std::filesystem::exists(workspace.Path("converted2db/songs.dbf")));
    return;
  }
  EXPECT_EQ(Workspace::ReadRecords(workspace.Path("converted2db/songs.dbf")), c.records);
}

// LineFeedsCountTwo shows the limit counts the memo editor's text, not file bytes: "a\nb" becomes
// "a\r\nb" (4 characters, fits 4) while "a\nbc" becomes 5 and is moved. An empty file has 0
// characters, so it fits a limit of 0 but not -1. Case names contain no spaces because gtest uses
// them as test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionTest,
    testing::Values(
        ConversionCase{"EmptyFolder", {}, "8000", {}, {}, nullptr},
        ConversionCase{"AtTheLimitAndOneOver",
                       {{"five.txt", "abcde"}, {"six.txt", "abcdef"}},
                       "5",
                       {{"five", "abcde"}},
                       {"six.txt"},
                       nullptr},
        ConversionCase{"LineFeedsCountTwo",
                       {{"fits.txt", "a\nb"}, {"over.txt", "a\nbc"}},
                       "4",
                       {{"fits", "a\r\nb"}},
                       {"over.txt"},
                       nullptr},
        ConversionCase{"EmptyFileAndDottedName",
                       {{"empty.txt", ""}, {"Abide With Me.new.txt", "Abide"}},
                       "8000",
                       {{"Abide With Me.new", "Abide"}, {"empty", ""}},
                       {},
                       nullptr},
        ConversionCase{"LimitZeroMovesEveryNonEmptyFile",
                       {{"empty.txt", ""}, {"one.txt", "x"}},
                       "0",
                       {{"empty", ""}},
                       {"one.txt"},
                       nullptr},
        ConversionCase{"NegativeLimitMovesEveryFile",
                       {{"empty.txt", ""}, {"one.txt", "x"}},
                       "-1",
                       {},
                       {"empty.txt", "one.txt"},
                       nullptr},
        ConversionCase{"LettersInTheLimitStopAtTheFirstFile",
                       {{"one.txt", "x"}, {"two.txt", "y"}},
                       "abc",
                       {},
                       {},
                       "'abc' is not a valid integer value (Number of Characters Limit check for "
                       "memo)"}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

// A 120-character file name gives a title cut to 100 characters, the size of TITLE_1.
TEST(ConversionTest, TitleKeepsAHundredCharacters) {
  Workspace workspace;
  const std::string long_name(120, 'T');
  workspace.WriteFile("files2convert/" + long_name + ".txt", "words");
  Window window;
  window.Click("btnConvert");
  EXPECT_EQ(Workspace::ReadRecords(workspace.Path("converted2db/songs.dbf")),
            (Records{{std::string(100, 'T'), "words"}}));
}

// The converted file stays in files2convert, so the second run sees it again. That run restarts
// from the base copy rather than appending, so the table still holds a single record.
TEST(ConversionTest, ASecondRunStartsAgainFromTheBaseCopy) {
  Workspace workspace;
  workspace.WriteFile("files2convert/one.txt", "x");
  Window window;
  window.Click("btnConvert");
  window.Click("btnConvert");
  EXPECT_EQ(Workspace::ReadRecords(workspace.Path("converted2db/songs.dbf")),
            (Records{{"one", "x"}}));
  // The table is open in browse mode on the last posted record.
  EXPECT_EQ(window.Table().State(), dsBrowse);
  EXPECT_EQ(window.Table().FieldByName("TITLE_1").AsString(), "one");
}

// With the base copy gone, the single event is an error box, and the table is left closed rather
// than half open. rfind(prefix, 0) == 0 is a starts-with test.
TEST(ConversionTest, AMissingBaseCopyEndsTheRunWithTheTableClosed) {
  Workspace workspace;
  std::filesystem::remove(workspace.Path("Database/songs.dbf"));
  Window window;
  window.Click("btnConvert");
  ASSERT_EQ(window.desktop.events.size(), 1u);
  EXPECT_EQ(window.desktop.events[0].rfind("error Cannot open file ", 0), 0u);
  EXPECT_FALSE(window.Table().Active());
}

// Opens the table at `path` shared, as another program would; false when
// the open is refused.
bool OpensShared(const std::string& path) {
  // Opens with the table's default settings; any std::exception from Open counts as refused, and
  // only a table that opened is closed.
  TDbfTable other;
  other.SetTableName(path);
  try {
    other.Open();
  } catch (const std::exception&) {
    return false;
  }
  other.Close();
  return true;
}

// The progress callback runs once per file while the run is going; two files give two attempts,
// and both must be refused. After the run the table is in shared mode, so another open succeeds.
TEST(ConversionTest, TheRunHoldsTheTableAloneAndSharesItAgainAfter) {
  Workspace workspace;
  workspace.WriteFile("files2convert/one.txt", "x");
  workspace.WriteFile("files2convert/two.txt", "y");
  const std::string path = workspace.Path("converted2db/songs.dbf");
  TDbfTable table;
  // The table is set up as the window sets up its own, but driven directly through
  // app::ConvertFiles without a form.
  app::SetUpSongsTable(table);
  std::vector<bool> others_admitted;
  app::ConversionView view;
  view.progress = [&](int, int) { others_admitted.push_back(OpensShared(path)); };
  app::ConvertFiles(table, view);

  EXPECT_EQ(others_admitted, (std::vector<bool>{false, false}));
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(table.DbfFile()->Mode(), amSharedOpen);
  EXPECT_TRUE(OpensShared(path));
  table.Close();
  EXPECT_EQ(Workspace::ReadRecords(path), (Records{{"one", "x"}, {"two", "y"}}));
}

// The target table is already open in another reader, so the run cannot hold it alone and appends
// shared. After Refresh the reader sees 1 and then 2 records, one per file.
TEST(ConversionTest, ATableOpenElsewhereIsAppendedToShared) {
  Workspace workspace;
  workspace.MakeFolder("elsewhere");
  const std::string path = workspace.Path("elsewhere/other.dbf");
  app::CreateSongsTable(path);
  workspace.WriteFile("files2convert/one.txt", "x");
  workspace.WriteFile("files2convert/two.txt", "y");
  TDbfTable reader;  // another program, open before the run and during it
  reader.SetTableName(path);
  reader.Open();

  TDbfTable table;
  app::SetUpSongsTable(table);
  // The folder path ends with a slash and the table name is given relative to it.
  table.SetFilePath(workspace.Path("elsewhere/"));
  table.SetTableName("other.dbf");
  std::vector<int> seen_by_reader;
  app::ConversionView view;
  view.progress = [&](int, int) {
    reader.Refresh();
    seen_by_reader.push_back(reader.RecordCount());
  };
  app::ConvertFiles(table, view);

  EXPECT_EQ(seen_by_reader, (std::vector<int>{1, 2}));
  reader.Close();
  table.Close();
  EXPECT_EQ(Workspace::ReadRecords(path), (Records{{"one", "x"}, {"two", "y"}}));
}

// Button10 asks through the open dialog, answered by chosen_file, and Label15 then shows the full
// path of the chosen table. The conversion appends there, while converted2db/songs.dbf is still
// refreshed from the base copy.
TEST(TableCommandsTest, ChangeOutputThenConvertAppendsToTheChosenTable) {
  Workspace workspace;
  workspace.MakeFolder("elsewhere");
  app::CreateSongsTable(workspace.Path("elsewhere/other.dbf"));
  workspace.WriteFile("files2convert/one.txt", "x");
  Window window;
  window.desktop.chosen_file = workspace.Path("elsewhere/other.dbf");

  window.Click("Button10");
  EXPECT_TRUE(window.Table().Active());
  EXPECT_EQ(window.Label("Label15"), workspace.Path("elsewhere/other.dbf"));
  window.Click("btnConvert");

  EXPECT_EQ(Workspace::ReadRecords(workspace.Path("elsewhere/other.dbf")),
            (Records{{"one", "x"}}));
  // The working copy was refreshed from the base copy, and stays empty.
  EXPECT_EQ(workspace.ReadFile("converted2db/songs.dbf"), workspace.ReadFile("Database/songs.dbf"));
  EXPECT_TRUE(Workspace::ReadRecords(workspace.Path("converted2db/songs.dbf")).empty());
}

TEST(TableCommandsTest, ChangeOutputCancelledLeavesTheTableClosedAndTheLabel) {
  Workspace workspace;
  Window window;
  window.Click("Button5");
  ASSERT_TRUE(window.Table().Active());
  // Resetting chosen_file makes the dialog answer as cancelled: the table that was open is closed,
  // and the label keeps the previous path.
  window.desktop.chosen_file.reset();
  window.Click("Button10");
  EXPECT_FALSE(window.Table().Active());
  EXPECT_EQ(window.Label("Label15"), workspace.Path("converted2db/songs.dbf"));
}

TEST(TableCommandsTest, CreateNewCopiesTheTemplateBesideTheChosenName) {
  struct Case {
    const char* name;
    std::string typed;      // below the workspace root
    std::string table;      // the table file made there
    std::string memo;       // its memo file
    std::string label;
  };
  // The .dbf extension is added when it was not typed, and a dot in a folder name is not taken for
  // an extension. Besides the chosen place, a copy with the same base name lands in converted2db,
  // and that is what opens.
  const Case kCases[] = {
      {"with extension", "mine/hymns.dbf", "mine/hymns.dbf", "mine/hymns.dbt", "hymns.dbf"},
      {"without extension", "mine/hymns", "mine/hymns.dbf", "mine/hymns.dbt", "hymns.dbf"},
      {"folder with a dot", "my.songs/hymns", "my.songs/hymns.dbf", "my.songs/hymns.dbt",
       "hymns.dbf"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Workspace workspace;
    // The typed path points into a subfolder, which must exist before the template can be copied
    // there.
    workspace.MakeFolder(std::filesystem::path(c.typed).parent_path().string());
    Window window;
    window.form.findChild<QLineEdit*>("Edit1")->setText("1234");
    window.desktop.chosen_file = workspace.Path(c.typed);

    window.Click("Button12");

    // The save dialog is the last event, so no message box followed a successful create.
    EXPECT_EQ(window.desktop.events.back().rfind("save dialog ", 0), 0u);
    EXPECT_EQ(workspace.ReadFile(c.table), workspace.ReadFile("template/songs.dbf"));
    EXPECT_EQ(workspace.ReadFile(c.memo), workspace.ReadFile("template/songs.dbt"));
    EXPECT_TRUE(std::filesystem::exists(workspace.Path("converted2db/hymns.dbf")));
    EXPECT_TRUE(std::filesystem::exists(workspace.Path("converted2db/hymns.dbt")));
    EXPECT_EQ(window.Label("Label15"), workspace.Path("converted2db/" + c.label));
    // The table opens from the folder the editor pointed at already.
    EXPECT_TRUE(window.Table().Active());
    EXPECT_EQ(window.Table().TableName(), "hymns.dbf");
    EXPECT_EQ(window.Table().FilePath(), workspace.Path("converted2db/"));
    // The limit typed before the command is left as it was.
    EXPECT_EQ(window.form.findChild<QLineEdit*>("Edit1")->text(), "1234");
  }
}

// Button5 opens the working copy first; cancelling Button12's dialog then leaves it open and its
// label unchanged.
TEST(TableCommandsTest, CreateNewCancelledChangesNothing) {
  Workspace workspace;
  Window window;
  window.Click("Button5");
  window.desktop.chosen_file.reset();
  window.Click("Button12");
  EXPECT_TRUE(window.Table().Active());
  EXPECT_EQ(window.Label("Label15"), workspace.Path("converted2db/songs.dbf"));
}

TEST(TableCommandsTest, ResetAfterChangeOutputPointsBackAtTheWorkingCopy) {
  Workspace workspace;
  workspace.MakeFolder("elsewhere");
  app::CreateSongsTable(workspace.Path("elsewhere/other.dbf"));
  // The working copy is placed by hand so that Button11 has a table to point back at.
  std::filesystem::copy_file(workspace.Path("template/songs.dbf"),
                             workspace.Path("converted2db/songs.dbf"));
  std::filesystem::copy_file(workspace.Path("template/songs.dbt"),
                             workspace.Path("converted2db/songs.dbt"));
  Window window;
  window.desktop.chosen_file = workspace.Path("elsewhere/other.dbf");
  window.Click("Button10");
  window.Click("Button11");
  EXPECT_EQ(window.Label("Label15"), workspace.Path("converted2db/songs.dbf"));
  EXPECT_TRUE(window.Table().Active());
  EXPECT_EQ(window.Table().TableName(), "songs.dbf");
  EXPECT_EQ(window.Table().FilePath(), workspace.Path("converted2db/"));
  // Besides reopening the working copy, reset leaves the table's data controls enabled.
  EXPECT_FALSE(window.Table().ControlsDisabled());
}

TEST(TableCommandsTest, TemplateOpenAndClose) {
  Workspace workspace;
  Window window;
  window.Click("Button5");  // Open: the working copy from the base copy
  ASSERT_TRUE(window.Table().Active());
  window.Table().Append();
  window.Table().FieldByName("TITLE_1").SetAsString("unsaved");
  // Closing drops the appended record without posting it, so the working copy stays empty.
  window.Click("Button6");  // Close drops the new record
  EXPECT_FALSE(window.Table().Active());
  EXPECT_TRUE(Workspace::ReadRecords(workspace.Path("converted2db/songs.dbf")).empty());

  window.Click("Button5");
  window.Table().Append();
  window.Table().FieldByName("TITLE_1").SetAsString("kept");
  window.Table().Post();
  // Template while the working copy is open: closed first, then copied.
  window.Click("Button4");
  EXPECT_EQ(window.desktop.events.back(),
            "message A Blank Database has been created\n\nin " +
                workspace.Path("Database/songs.dbf") + " and " +
                workspace.Path("converted2db/songs.dbf"));
  EXPECT_TRUE(window.Table().Active());
  EXPECT_TRUE(window.Table().IsEmpty());
  EXPECT_EQ(workspace.ReadFile("Database/songs.dbf"), workspace.ReadFile("template/songs.dbf"));
}

TEST(TableCommandsTest, ATableWithoutTheSongsFieldsDoesNotOpen) {
  struct Case {
    const char* name;
    std::vector<std::string> fields;
    std::string error;
  };
  // Field specs are NAME:TYPE:SIZE. Index 0 is TITLE_1 and index 5 is KEY, which the narrow and
  // numeric variants replace before adding CATEGORY back.
  const std::vector<std::string> kAllButCategory = {
      "TITLE_1:C:100", "TITLE_2:C:100", "LYRICS:M", "WRITER:C:100", "COPYRIGHT:C:100",
      "KEY:C:20"};
  std::vector<std::string> narrow_title = kAllButCategory;
  narrow_title[0] = "TITLE_1:C:50";
  narrow_title.push_back("CATEGORY:C:30");
  std::vector<std::string> numeric_key = kAllButCategory;
  numeric_key[5] = "KEY:N:10";
  numeric_key.push_back("CATEGORY:C:30");
  const Case kCases[] = {
      {"missing field", kAllButCategory, "error Field 'CATEGORY' not found"},
      {"other size", narrow_title,
       "error Size mismatch for field 'TITLE_1', expecting: 100 actual: 50"},
      {"other type", numeric_key,
       "error Type mismatch for field 'KEY', expecting: String actual: Largeint"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Workspace workspace;
    std::ostringstream out;
    // dbftool's output is captured and discarded; only the table file it makes is used.
    RunCreate(workspace.Path("Database/songs.dbf"), 4, c.fields, 0, true, out);
    Window window;
    window.Click("Button5");
    // The first mismatch found stops the open and shows it as an error; a numeric KEY of size 10
    // is reported as Largeint.
    EXPECT_EQ(window.desktop.events.back(), c.error);
    EXPECT_FALSE(window.Table().Active());
  }
}

}  // namespace
