// The converter in daily use, through an offscreen window over a throw-away
// workspace: texts in every encoding a lyric file comes in, nothing replaced
// without a copy, edits not dropped on leaving, clear refusals, finding
// songs, and the keyboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/backup.h"
#include "app/conversion.h"
#include "app/lyric_text.h"
#include "app/main_form.h"
#include "app/songs_table.h"
#include "app/workspace.h"
#include "controls/db_grid.h"
#include "controls/db_grid_model.h"
#include "controls/db_memo.h"
#include "controls/db_navigator.h"
#include "controls/list_box.h"
#include "dataset/dbf_table.h"
#include "dbf/dbf_file.h"
#include "platform/codepage.h"
#include "recordset/fields.h"
#include "tests/app/recording_desktop.h"
#include "tests/app/shown_window.h"
#include "tests/app/temp_workspace.h"
#include "tests/support/system_locale.h"
#include "tools/dbftool/commands.h"

namespace {

namespace fs = std::filesystem;

using Records = std::vector<std::pair<std::string, std::string>>;  // title, lyrics (UTF-8)

// A workspace with its folders and a base copy of the songs table in
// `code_page` (0: the system's ANSI code page, as the template is made).
class Workspace : public TempWorkspace {
 public:
  // Makes the five folders and a template songs table with its memo file, then copies both into
  // Database as the base copy. converted2db starts empty, so a working copy exists only after a
  // conversion or FillWorkingCopy.
  explicit Workspace(int code_page = 0) {
    for (const char* folder :
         {"template", "Database", "converted2db", "files2convert", "notConverted"}) {
      MakeFolder(folder);
    }
    app::CreateSongsTable(Path("template/songs.dbf"), code_page);
    for (const char* name : {"songs.dbf", "songs.dbt"}) {
      fs::copy_file(Path(std::string("template/") + name), Path(std::string("Database/") + name));
    }
  }

  // Every live record of the table at `path`, texts in UTF-8, sorted.
  static Records ReadRecords(const std::string& path) {
    TDbfTable table;
    table.SetTableName(path);
    // Read-only, so reading for a check never changes the file under test.
    table.SetReadOnly(true);
    table.Open();
    Records records;
    // Both fields are decoded from the system's ANSI code page, even for an 850 table, which is
    // how the 850 cases can compare against UTF-8 texts.
    const int ansi = platform::AnsiCodePage();
    for (table.First(); !table.Eof(); table.Next()) {
      records.emplace_back(platform::CodePageToUtf8(ansi, table.FieldByName("TITLE_1").AsString()),
                           platform::CodePageToUtf8(ansi, table.FieldByName("LYRICS").AsString()));
    }
    table.Close();
    // Sorting makes the comparisons independent of the order in which files were converted.
    std::sort(records.begin(), records.end());
    return records;
  }
  Records WorkingCopy() const { return ReadRecords(Path("converted2db/songs.dbf")); }

  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> names;
    // The error_code overload gives an empty list for a missing folder, such as a backup folder
    // never made, instead of throwing.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Path(folder), ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

class Window : public ShownWindow {
 public:
  // click() emits the button's signals as a real click does, without mouse events or focus.
  void Click(QPushButton* button) { button->click(); }
};

std::string Utf16Le(const std::u16string& text) {
  // The FF FE mark comes first, then each UTF-16 code unit low byte first: u"é" (0x00E9) gives E9
  // 00.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// ---- Text in ---------------------------------------------------------------

struct EncodingCase {
  const char* name;
  int code_page;         // of the table
  std::string file;      // its name in files2convert
  std::string bytes;     // its content
  std::string title;     // expected title (UTF-8); empty: the file is moved
  std::string lyrics;    // expected lyrics (UTF-8), or the reason it was moved
};

// Lets gtest print a failing parameter by its name rather than its raw bytes.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class EncodingTest : public testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingTest, StoredCharacterForCharacterOrMovedWithTheReason) {
  const EncodingCase& c = GetParam();
  Workspace workspace(c.code_page);
  workspace.WriteFile("files2convert/" + c.file, c.bytes);
  Window window;
  window.Click(window.form.btnConvert);
  // The window's table is closed before ReadRecords opens the same file in a second table.
  window.Table().Close();
  if (!c.title.empty()) {
    EXPECT_EQ(workspace.WorkingCopy(), (Records{{c.title, c.lyrics}}));
    EXPECT_TRUE(workspace.Files("notConverted").empty());
  } else {
    EXPECT_TRUE(workspace.WorkingCopy().empty());
    EXPECT_EQ(workspace.Files("notConverted"), std::vector<std::string>{c.file});
    EXPECT_NE(window.Last().find("\n  " + c.file + ": " + c.lyrics), std::string::npos)
        << window.Last();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodingTest,
    testing::Values(
        EncodingCase{"Utf8WithoutBom", 1252, "Café.txt", "Café au lait\nÀ bientôt",
                     "Café", "Café au lait\r\nÀ bientôt"},
        EncodingCase{"Utf8WithBom", 1252, "bom.txt", "\xEF\xBB\xBF" "Crème brûlée", "bom",
                     "Crème brûlée"},
        EncodingCase{"Utf16LeWithBom", 1252, "wide.txt", Utf16Le(u"Noël\r\nÇa va"), "wide",
                     "Noël\r\nÇa va"},
        EncodingCase{"Windows1252", 1252, "ansi.txt", "Caf\xE9 \x93quoted\x94 \x96 end",
                     "ansi", "Café “quoted” – end"},
        // C3 must be followed by a continuation byte: not UTF-8, so ANSI.
        EncodingCase{"InvalidUtf8ReadAsAnsi", 1252, "broken.txt", "Caf\xC3 ol\xE9", "broken",
                     "CafÃ olé"},
        EncodingCase{"CyrillicInAWesternTable", 1252, "kalinka.txt", "Калинка, малинка",
                     "", "characters the table cannot hold: К, а, л, и, н, к, м"},
        EncodingCase{"CyrillicFileName", 1252, "Калинка.txt", "la la", "",
                     "characters the table cannot hold: К, а, л, и, н, к"},
        EncodingCase{"CurlyQuotesIn850", 850, "quotes.txt",
                     "“Hi” — it’s…\u00A0fine – ok", "quotes", "\"Hi\" -- it's...\u00A0fine - ok"},
        EncodingCase{"CurlyQuotesIn1252", 1252, "quotes.txt",
                     "“Hi” — it’s…\u00A0fine – ok", "quotes", "“Hi” — it’s…\u00A0fine – ok"},
        EncodingCase{"DecomposedAccentsAreComposed", 850, "nfd.txt", "Cafe\u0301", "nfd",
                     "Café"}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

// A byte-order mark decides first. Only well-formed UTF-8 with a non-ASCII byte counts as kUtf8:
// plain ASCII, a truncated sequence, an overlong form or an encoded surrogate all count as ANSI.
TEST(LyricTextTest, DetectsTheEncodingAsDesktopEditorsDo) {
  struct Case {
    const char* name;
    std::string bytes;
    app::TextEncoding encoding;
  };
  const Case kCases[] = {
      {"plain ASCII", "abc", app::TextEncoding::kAnsi},
      {"UTF-8", "caf\xC3\xA9", app::TextEncoding::kUtf8},
      {"UTF-8 mark", "\xEF\xBB\xBF" "abc", app::TextEncoding::kUtf8WithBom},
      {"UTF-16 LE mark", "\xFF\xFE" "a\0", app::TextEncoding::kUtf16LeWithBom},
      {"UTF-16 BE mark", "\xFE\xFF\0a", app::TextEncoding::kUtf16BeWithBom},
      {"a lone lead byte", "caf\xC3", app::TextEncoding::kAnsi},
      {"an overlong form", "\xC0\xAF", app::TextEncoding::kAnsi},
      {"a surrogate", "\xED\xA0\x80", app::TextEncoding::kAnsi},
      {"Windows-1252", "\x93quoted\x94", app::TextEncoding::kAnsi},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::DetectTextEncoding(c.bytes), c.encoding);
  }
  // Half a surrogate pair and an odd byte left over become U+FFFD.
  EXPECT_EQ(app::DecodeText(std::string("\xFF\xFE\x3D\xD8" "a\0" "b", 7),
                            app::TextEncoding::kUtf16LeWithBom, 1252),
            "\uFFFDa\uFFFD");
  // A big-endian high surrogate followed by a low one combine into one code point beyond U+FFFF.
  EXPECT_EQ(app::DecodeText(std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6),
                            app::TextEncoding::kUtf16BeWithBom, 1252),
            "\U0001F600");
}

TEST(LyricTextTest, TitleIsTheNameWithoutItsLastExtension) {
  // Only the last extension goes: "Track 01. Intro.v2.txt" keeps ".v2", and a name without a dot
  // is kept whole.
  const std::pair<const char*, const char*> kCases[] = {
      {"St. Louis Blues.txt", "St. Louis Blues"},
      {"Track 01. Intro.v2.txt", "Track 01. Intro.v2"},
      {"Abide With Me.new.txt", "Abide With Me.new"},
      {"plain", "plain"},
  };
  for (const auto& [name, title] : kCases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(app::TitleOfFileName(name), title);
  }
}

// Runs the same names end to end, so the dots also survive the conversion and storage.
TEST(LyricTextTest, DottedNamesConvertWithTheirDots) {
  Workspace workspace;
  workspace.WriteFile("files2convert/St. Louis Blues.txt", "I hate to see");
  workspace.WriteFile("files2convert/Track 01. Intro.v2.txt", "intro");
  Window window;
  window.Click(window.form.btnConvert);
  window.Table().Close();
  EXPECT_EQ(workspace.WorkingCopy(),
            (Records{{"St. Louis Blues", "I hate to see"}, {"Track 01. Intro.v2", "intro"}}));
}

class TemplateCodePageTest : public SystemLocaleTest {};

// UseSystem pretends each ANSI/OEM pair; the template made by RunInitWorkspace must carry the ANSI
// page, never the OEM one.
TEST_F(TemplateCodePageTest, TheTemplateIsInTheSystemsAnsiCodePage) {
  const struct {
    int ansi, oem;
    uint32_t lcid;
  } kSystems[] = {{1252, 850, 0x0409}, {1251, 866, 0x0419}, {1250, 852, 0x0405}};
  for (const auto& system : kSystems) {
    SCOPED_TRACE(system.ansi);
    UseSystem(system.ansi, system.oem, system.lcid);
    // A fresh workspace for each system, so no template carries over from an earlier round.
    TempWorkspace ws;
    std::ostringstream out;
    RunInitWorkspace(ws.root(), out);
    TDbfFile table;
    table.SetFileName(ws.Path("template/songs.dbf"));
    table.SetMode(amReadOnly);
    table.Open();
    EXPECT_EQ(table.UseCodePage(), system.ansi);
    table.Close();
  }
}

TEST(ControlsRefuseLostCharactersTest, GridAndMemoNameTheCharactersAndTheField) {
  // Code page 850 lacks both Cyrillic letters and curly quotes.
  Workspace workspace(850);
  workspace.WriteFile("files2convert/one.txt", "x");
  Window window;
  window.Click(window.form.btnConvert);
  // Drops the conversion summary, so Last() is the refusal that follows.
  window.desktop.events.clear();
  ASSERT_EQ(window.Table().RecordCount(), 1);

  // A title cell: the text goes nowhere, the message says why.
  DbGridModel* model = window.form.DBGrid1->GridModel();
  const QModelIndex title = model->index(model->ActiveRow(), 0);
  // setData reports the refusal by returning false, and the field keeps "one".
  EXPECT_FALSE(model->setData(title, QString::fromUtf8("Калинка"), Qt::EditRole));
  EXPECT_EQ(window.Last(),
            "error Field 'TITLE_1' cannot hold the characters К, а, л, и, н, к: the table's code "
            "page lacks them");
  EXPECT_EQ(window.Table().FieldByName("TITLE_1").AsString(), "one");

  // The memo editor: Post is refused and the text stays for correction.
  window.desktop.events.clear();
  window.Table().Edit();
  window.form.DBMemo1->setPlainText(QString::fromUtf8("a “quoted” lyric"));
  window.form.DBNavigator1->BtnClick(DbNavigator::Button::kPost);
  EXPECT_EQ(window.Last(),
            "error Field 'LYRICS' cannot hold the characters “, ”: the table's code page lacks "
            "them");
  // The record stays in edit mode with the text in the memo, and Cancel then discards it, so the
  // file still holds only one/x.
  EXPECT_EQ(window.Table().State(), dsEdit);
  EXPECT_EQ(window.form.DBMemo1->toPlainText(), QString::fromUtf8("a “quoted” lyric"));
  window.Table().Cancel();
  window.Table().Close();
  EXPECT_EQ(workspace.WorkingCopy(), (Records{{"one", "x"}}));
}

// ---- Nothing destroyed silently ------------------------------------------------

// A working copy that holds `count` records: the base copy's and `count`
// titles.
void FillWorkingCopy(Workspace& workspace, int count) {
  for (const char* name : {"songs.dbf", "songs.dbt"}) {
    // overwrite_existing lets a test call this repeatedly; each call starts again from the base
    // copy.
    fs::copy_file(workspace.Path(std::string("Database/") + name),
                  workspace.Path(std::string("converted2db/") + name),
                  fs::copy_options::overwrite_existing);
  }
  TDbfTable table;
  app::SetUpSongsTable(table);
  table.Open();
  // The titles run "song 0" to "song count-1", and the checks that follow read these records from
  // converted2db.
  for (int i = 0; i < count; ++i) {
    table.Append();
    table.FieldByName("TITLE_1").SetAsString("song " + std::to_string(i));
    table.Post();
  }
  table.Close();
}

TEST(BackupTest, OpenBacksUpAWorkingCopyWithRecordsAndSaysWhere) {
  Workspace workspace;
  FillWorkingCopy(workspace, 29);
  const std::string before = workspace.ReadFile("converted2db/songs.dbf");
  Window window;
  // Clicking Button5 leaves an empty table, and the working copy's 29 records must first have been
  // copied byte for byte.
  window.Click(window.form.Button5);
  EXPECT_TRUE(window.Table().IsEmpty());
  const std::vector<std::string> backups = workspace.Files("backup");
  ASSERT_EQ(backups.size(), 2u);  // the table and its memo file
  // Sorted, the .dbf copy comes before its .dbt, and both start with "converted2db-songs-".
  EXPECT_EQ(backups[0].rfind("converted2db-songs-", 0), 0u);
  EXPECT_EQ(backups[1].substr(backups[1].size() - 4), ".dbt");
  EXPECT_EQ(workspace.ReadFile("backup/" + backups[0]), before);
  EXPECT_EQ(Workspace::ReadRecords(workspace.Path("backup/" + backups[0])).size(), 29u);
  EXPECT_EQ(window.form.lblBackup->text().toStdString(),
            "The 29 records of " + workspace.Path("converted2db/songs.dbf") + " were saved in " +
                workspace.Path("backup/" + backups[0]) + " before it was replaced.");

  // An empty table, or one that holds what replaces it, needs no copy.
  window.Click(window.form.Button5);
  window.Click(window.form.Button4);
  // Still only the first pair: neither later click made a copy.
  EXPECT_EQ(workspace.Files("backup").size(), 2u);
}

TEST(BackupTest, KeepsTheNewestAsManyAsTheSettingSays) {
  Workspace workspace;
  // Each round adds one more record, so a backup's record count tells its round. With three to
  // keep, only the copies of rounds 3 to 5 may remain.
  setenv("LYRDEX_KEEP_BACKUPS", "3", 1);
  std::vector<std::string> made;
  for (int round = 0; round < 5; ++round) {
    FillWorkingCopy(workspace, round + 1);
    std::optional<app::Backup> backup = app::BackUpTable(workspace.Path("converted2db/songs.dbf"));
    ASSERT_TRUE(backup.has_value());
    EXPECT_EQ(backup->records, round + 1);
    made.push_back(fs::path(backup->copy).filename().string());
  }
  unsetenv("LYRDEX_KEEP_BACKUPS");
  std::vector<std::string> kept;
  for (const std::string& name : workspace.Files("backup")) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".dbf") kept.push_back(name);
  }
  // Five within a second or two: the sequence orders them.
  EXPECT_EQ(kept.size(), 3u) << testing::PrintToString(kept) << testing::PrintToString(made);
  // Index 2 onward are the three newest copies.
  for (size_t i = 2; i < made.size(); ++i) {
    EXPECT_NE(std::find(kept.begin(), kept.end(), made[i]), kept.end()) << made[i];
  }
  // With the variable unset, the default applies again.
  EXPECT_EQ(app::BackupsToKeep(), app::kDefaultBackupsToKeep);
}

TEST(BackupTest, DbftoolConvertBacksUpTheWorkingCopyToo) {
  Workspace workspace;
  FillWorkingCopy(workspace, 4);
  workspace.WriteFile("files2convert/one.txt", "x");
  std::ostringstream out;
  // "8000" is the character limit, given as text; dbftool reports the backup in its output just as
  // the window does.
  RunConvert(workspace.root(), "8000", out);
  EXPECT_NE(out.str().find("The 4 records of " + workspace.Path("converted2db/songs.dbf") +
                           " were saved in " + workspace.Path("backup/converted2db-songs-")),
            std::string::npos)
      << out.str();
  EXPECT_EQ(workspace.Files("backup").size(), 2u);
}

TEST(BackupTest, AFailedBackupLeavesTheTableAlone) {
  Workspace workspace;
  FillWorkingCopy(workspace, 2);
  // A file named backup stands where the folder would be made, so the backup fails and the
  // clicking of Button5 must refuse.
  workspace.WriteFile("backup", "a file where the folder should be");
  const std::string before = workspace.ReadFile("converted2db/songs.dbf");
  Window window;
  window.Click(window.form.Button5);
  EXPECT_EQ(window.Last().rfind("error Cannot back up " + workspace.Path("converted2db/songs.dbf") +
                                    " before replacing it: ",
                                0),
            0u)
      << window.Last();
  EXPECT_EQ(workspace.ReadFile("converted2db/songs.dbf"), before);
}

class LeaveTest : public testing::TestWithParam<app::SaveAnswer> {};

TEST_P(LeaveTest, ClosingWithAPendingRecordAsks) {
  Workspace workspace;
  // Each answer is tried twice, through the Exit path (ConfirmLeave) and through closing the
  // window, with one pending inserted record each time.
  for (bool exit_button : {false, true}) {
    SCOPED_TRACE(exit_button ? "Exit" : "closing the window");
    Window window;
    window.Click(window.form.Button5);
    window.Table().Insert();
    window.Table().FieldByName("TITLE_1").SetAsString("new one");
    window.desktop.save_answer = GetParam();
    bool closed = true;
    if (exit_button) {
      closed = window.form.ConfirmLeave();
    } else {
      closed = window.form.close();
    }
    EXPECT_EQ(window.desktop.events.back(),
              "ask The new song has not been saved. Save it before leaving?");
    // Only Cancel keeps the window open and the record in insert mode; Save posts it and Discard
    // drops it.
    EXPECT_EQ(closed, GetParam() != app::SaveAnswer::kCancel);
    EXPECT_EQ(window.Table().State(), GetParam() == app::SaveAnswer::kCancel ? dsInsert : dsBrowse);
    window.Table().Close();
    const bool kept = GetParam() == app::SaveAnswer::kSave;
    EXPECT_EQ(workspace.WorkingCopy().size(), kept ? 1u : 0u);
    // Nothing pending: nothing asked.
    window.desktop.events.clear();
    EXPECT_TRUE(window.form.ConfirmLeave());
    EXPECT_TRUE(window.desktop.events.empty());
    // The second round then starts without the first round's saved record.
    std::filesystem::remove(workspace.Path("converted2db/songs.dbf"));
  }
}

std::string AnswerName(const testing::TestParamInfo<app::SaveAnswer>& info) {
  // kCancel breaks out to the last return, so any other value is named "Cancel" as well.
  switch (info.param) {
    case app::SaveAnswer::kSave:
      return "Save";
    case app::SaveAnswer::kDiscard:
      return "Discard";
    case app::SaveAnswer::kCancel:
      break;
  }
  return "Cancel";
}

INSTANTIATE_TEST_SUITE_P(Answers, LeaveTest,
                         testing::Values(app::SaveAnswer::kSave, app::SaveAnswer::kDiscard,
                                         app::SaveAnswer::kCancel),
                         AnswerName);

TEST(InsertTest, InsertPutsTheFocusOnTheNewTitle) {
  Workspace workspace;
  workspace.WriteFile("files2convert/one.txt", "first lyric");
  workspace.WriteFile("files2convert/two.txt", "second lyric");
  Window window;
  window.Click(window.form.btnConvert);
  window.form.activateWindow();
  // The focus starts in the memo, so the test shows that Insert moves it to the grid.
  window.form.DBMemo1->setFocus();
  QApplication::processEvents();
  // A real mouse click on the navigator's button, not BtnClick, so the click goes through the
  // widget as a user's would.
  QTest::mouseClick(window.form.DBNavigator1->button(DbNavigator::Button::kInsert), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(window.Table().State(), dsInsert);
  EXPECT_EQ(QApplication::focusWidget(), window.form.DBGrid1);
  const QModelIndex current = window.form.DBGrid1->currentIndex();
  EXPECT_EQ(current.column(), 0);
  EXPECT_EQ(current.row(), window.form.DBGrid1->GridModel()->ActiveRow());
  // Typing goes into the new record's title, not the lyric.
  for (char c : std::string("Three")) QTest::keyClick(QApplication::focusWidget(), c);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  window.form.DBNavigator1->BtnClick(DbNavigator::Button::kPost);
  window.Table().Close();
  // "Three" sorts first because uppercase 'T' comes before lowercase 'o'; its lyric is empty.
  EXPECT_EQ(workspace.WorkingCopy(), (Records{{"Three", ""},
                                              {"one", "first lyric"},
                                              {"two", "second lyric"}}));
}

TEST(FailedStartTest, ALimitThatIsNoNumberStopsBeforeAnythingIsDone) {
  Workspace workspace;
  FillWorkingCopy(workspace, 3);
  workspace.WriteFile("files2convert/one.txt", "x");
  const std::string before = workspace.ReadFile("converted2db/songs.dbf");
  Window window;
  // Edit1 holds the character limit. "8k" fails to parse, so nothing may be opened or backed up,
  // which proves the check runs first.
  window.form.Edit1->setText("8k");
  window.Click(window.form.btnConvert);
  EXPECT_EQ(window.Last(),
            "error '8k' is not a valid integer value (Number of Characters Limit check for memo)");
  EXPECT_FALSE(window.Table().Active());
  EXPECT_EQ(workspace.ReadFile("converted2db/songs.dbf"), before);
  EXPECT_FALSE(fs::exists(workspace.Path("backup")));
}

TEST(FailedStartTest, AFolderNamedLikeATextIsSkippedAndAFailureLeavesNoRecord) {
  Workspace workspace;
  // A folder whose name ends in .txt must be neither listed nor counted; only one.txt converts.
  workspace.MakeFolder("files2convert/Old Demos.txt");
  workspace.WriteFile("files2convert/one.txt", "x");
  Window window;
  window.Click(window.form.btnConvert);
  EXPECT_EQ(window.Last().rfind("message 1 files converted/added to database, 0 text", 0), 0u)
      << window.Last();
  EXPECT_EQ(window.form.ListTxtFiles->count(), 1);

  // A file that cannot be read ends the run with nothing pending.
  workspace.WriteFile("files2convert/two.txt", "y");
  // Without read permission the run must fail. A root user can still read the file, so the error
  // text is only checked when the file really is unreadable.
  fs::permissions(workspace.Path("files2convert/two.txt"), fs::perms::none);
  const bool readable = std::ifstream(workspace.Path("files2convert/two.txt")).good();  // as root
  window.Click(window.form.btnConvert);
  EXPECT_EQ(window.Table().State(), dsBrowse);
  if (!readable) {
    EXPECT_EQ(window.Last().rfind("error Cannot open file ", 0), 0u) << window.Last();
  }
}

// A text moved to notConverted never replaces what is there: it takes the
// first free "name (n).txt", and the summary says so.
TEST(SetAsideTest, AMovedTextKeepsAnEarlierOneOfItsName) {
  struct Case {
    const char* name;
    std::vector<std::string> there;  // notConverted before the run ("@x": a link to x)
    std::string moved_as;            // the long text's name there afterwards
  };
  const Case kCases[] = {
      {"free name", {"other.txt"}, "long.txt"},
      {"same name", {"long.txt"}, "long (2).txt"},
      {"same name in another case", {"LONG.TXT"}, "long (2).txt"},
      {"the next free number", {"long.txt", "long (2).txt", "Long (3).txt"}, "long (4).txt"},
      {"a link of that name", {"@long.txt"}, "long (2).txt"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Workspace workspace;
    workspace.WriteFile("outside.txt", "not to be written");
    for (const std::string& entry : c.there) {
      if (entry[0] == '@') {
        fs::create_symlink(workspace.Path("outside.txt"), workspace.Path("notConverted/" + entry.substr(1)));
      } else {
        workspace.WriteFile("notConverted/" + entry, "earlier " + entry);
      }
    }
    // 20 characters against a limit of 10 forces the move. Names are compared ignoring case,
    // numbering takes the first free number, and a link counts as taken and is never written
    // through.
    workspace.WriteFile("files2convert/long.txt", std::string(20, 'x'));
    Window window;
    window.form.Edit1->setText("10");
    window.Click(window.form.btnConvert);

    // Everything that was there is there as it was, and the text beside it.
    for (const std::string& entry : c.there) {
      if (entry[0] == '@') {
        EXPECT_TRUE(fs::is_symlink(workspace.Path("notConverted/" + entry.substr(1))));
      } else {
        EXPECT_EQ(workspace.ReadFile("notConverted/" + entry), "earlier " + entry);
      }
    }
    EXPECT_EQ(workspace.ReadFile("outside.txt"), "not to be written");
    EXPECT_EQ(workspace.ReadFile("notConverted/" + c.moved_as), std::string(20, 'x'));
    EXPECT_EQ(workspace.Files("notConverted").size(), c.there.size() + 1);
    EXPECT_TRUE(workspace.Files("files2convert").empty());
    const std::string line = "\n  long.txt: too long, 20 characters";
    // Without a rename the line must end right there; with one it names the new file.
    const std::string renamed =
        c.moved_as == "long.txt"
            ? line + "\n"
            : line + "; named " + c.moved_as + " there, beside the earlier long.txt";
    // The appended "\n" lets the unrenamed line match even when it ends the message.
    EXPECT_NE((window.Last() + "\n").find(renamed), std::string::npos) << window.Last();
  }
}

TEST(SetAsideTest, TwoRunsKeepBothAndTheSummaryCountsRenamedOnesItDoesNotName) {
  Workspace workspace;
  for (int run = 1; run <= 2; ++run) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      workspace.WriteFile(std::string("files2convert/") + name, "run " + std::to_string(run) + " of " + name);
    }
    Window window;
    // A limit of 0 moves every text, so the second run meets the first run's names and numbers
    // each of them "(2)".
    window.form.Edit1->setText("0");
    window.Click(window.form.btnConvert);
  }
  EXPECT_EQ(workspace.Files("notConverted"),
            (std::vector<std::string>{"a (2).txt", "a.txt", "b (2).txt", "b.txt", "c (2).txt",
                                      "c.txt"}));
  EXPECT_EQ(workspace.ReadFile("notConverted/b.txt"), "run 1 of b.txt");
  EXPECT_EQ(workspace.ReadFile("notConverted/b (2).txt"), "run 2 of b.txt");

  // The last field is the name given in notConverted, empty when the file kept its own.
  std::vector<app::MovedFile> moved = {
      {"a.txt", 12, true, U"", ""},
      {"b.txt", 12, true, U"", "b (2).txt"},
      {"c.txt", 12, true, U"", "c (2).txt"},
      {"d.txt", 12, true, U"", ""},
  };
  // With 1 the note lists only the first file. The remaining three are counted, along with the two
  // of them that have a new name.
  EXPECT_EQ(app::MovedFilesNote(moved, "/w/notConverted/", 1),
            "\nMoved to /w/notConverted/:\n  a.txt: too long, 12 characters\n  and 3 more, 2 of "
            "them under a new name beside an earlier file of theirs");
}

// ---- Where things are and what went wrong -------------------------------------

TEST(ClearErrorsTest, ChangeOutputToATableThatIsNoSongsTable) {
  Workspace workspace;
  workspace.MakeFolder("elsewhere");
  std::ostringstream out;
  // RunCreate writes a table with the given field specs; here it holds no TITLE_1 at all.
  RunCreate(workspace.Path("elsewhere/contacts.dbf"), 4, {"NAME:C:40", "PHONE:C:20"}, 0, true, out);
  Window window;
  window.Click(window.form.Button5);
  // chosen_file answers the file dialog that Button10 opens.
  window.desktop.chosen_file = workspace.Path("elsewhere/contacts.dbf");
  window.Click(window.form.Button10);
  EXPECT_EQ(window.Last(), "error contacts.dbf is not a songs table: it has no field TITLE_1");
  // After the refusal the label and the table still point at the working copy.
  EXPECT_EQ(window.form.Label15->text().toStdString(), workspace.Path("converted2db/songs.dbf"));
  EXPECT_EQ(window.Table().TableName(), "songs.dbf");
  EXPECT_EQ(window.Table().FilePath(), workspace.Path("converted2db/"));

  // Wrong size and type are named as well.
  RunCreate(workspace.Path("elsewhere/narrow.dbf"), 4,
            {"TITLE_1:C:50", "TITLE_2:C:100", "LYRICS:M", "WRITER:C:100", "COPYRIGHT:C:100",
             "KEY:C:20", "CATEGORY:C:30"},
            0, true, out);
  // Like the songs layout except that TITLE_1 holds 50 characters; the message names that
  // mismatch.
  window.desktop.chosen_file = workspace.Path("elsewhere/narrow.dbf");
  window.Click(window.form.Button10);
  EXPECT_EQ(window.Last(),
            "error narrow.dbf is not a songs table: its field TITLE_1 holds 50 characters, not 100");
}

TEST(ClearErrorsTest, ConvertRefusesATableThatIsNoSongsTableBeforeTouchingAnything) {
  Workspace workspace;
  FillWorkingCopy(workspace, 2);
  workspace.WriteFile("files2convert/one.txt", "x");
  std::ostringstream out;
  // The base copy is replaced by a non-songs table, so the run must stop before backing up,
  // converting or moving anything.
  RunCreate(workspace.Path("Database/songs.dbf"), 4, {"NAME:C:40"}, 0, true, out);
  const std::string before = workspace.ReadFile("converted2db/songs.dbf");
  Window window;
  window.Click(window.form.btnConvert);
  EXPECT_EQ(window.Last(), "error songs.dbf is not a songs table: it has no field TITLE_1");
  EXPECT_EQ(workspace.ReadFile("converted2db/songs.dbf"), before);
  EXPECT_EQ(workspace.Files("files2convert"), std::vector<std::string>{"one.txt"});
}

TEST(ClearErrorsTest, TheSummaryNamesTheMovedFilesAndWhy) {
  Workspace workspace;
  workspace.WriteFile("files2convert/long.txt", std::string(12, 'x'));
  // The default workspace's table has no room for Cyrillic, so russian.txt is moved for its
  // characters while long.txt is moved for its length.
  workspace.WriteFile("files2convert/russian.txt", "Привет");
  workspace.WriteFile("files2convert/fits.txt", "ok");
  Window window;
  window.form.Edit1->setText("10");
  window.Click(window.form.btnConvert);
  const std::string summary = window.Last();
  EXPECT_EQ(summary.rfind("message 1 files converted/added to database, 2 text files were not "
                          "because text was greater than 10 Chars\nMoved to " +
                              workspace.Path("notConverted/") + ":\n",
                          0),
            0u)
      << summary;
  EXPECT_NE(summary.find("\n  long.txt: too long, 12 characters"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\n  russian.txt: characters the table cannot hold: П, р, и, в, е, т"),
            std::string::npos)
      << summary;
}

TEST(RealPathTest, PathsUnderTheHomeFolderAreShownFromTilde) {
  const char* old = std::getenv("HOME");
  const std::string saved = old != nullptr ? old : "";
  // The trailing slash checks that the home prefix is matched on a folder boundary: /home/samuel
  // must not become "~uel".
  setenv("HOME", "/home/sam/", 1);
  EXPECT_EQ(app::DisplayPath("/home/sam/lyrdex/converted2db/songs.dbf"),
            "~/lyrdex/converted2db/songs.dbf");
  EXPECT_EQ(app::DisplayPath("/home/samuel/lyrdex/x.dbf"), "/home/samuel/lyrdex/x.dbf");
  EXPECT_EQ(app::DisplayPath("/tmp/lyrdex/x.dbf"), "/tmp/lyrdex/x.dbf");
  // The previous value is restored; an unset HOME comes back as an empty one.
  setenv("HOME", saved.c_str(), 1);
}

// ---- Finding songs -------------------------------------------------------------

class FindTest : public testing::Test {
 protected:
  // Five songs, including accented and dotted titles, are converted through the window, which is
  // then put on the first record.
  void SetUp() override {
    for (const char* name : {"Amazing Grace", "Café au lait", "St. Louis Blues", "Grace Notes",
                             "ÉTUDE"}) {
      workspace_.WriteFile(std::string("files2convert/") + name + ".txt", "la");
    }
    window_.Click(window_.form.btnConvert);
    window_.Table().First();
  }
  std::string Current() {
    return platform::CodePageToUtf8(platform::AnsiCodePage(),
                                    window_.Table().FieldByName("TITLE_1").AsString());
  }
  // Clearing first makes each search start from an empty box, and keyClicks types one key at a
  // time as a user would.
  void Type(const char* text) {
    window_.form.edtFind->clear();
    QTest::keyClicks(window_.form.edtFind, QString::fromUtf8(text));
  }

  // Declared before window_, so the workspace exists before the window is built and outlives it.
  Workspace workspace_;
  Window window_;
};

TEST_F(FindTest, TypingMovesToTheFirstMatchIgnoringCaseAndAccents) {
  // Case and accents are ignored in both directions: "cafe" finds "Café" and "Étu" finds "ÉTUDE".
  const std::pair<const char*, const char*> kCases[] = {
      {"cafe", "Café au lait"}, {"LOUIS", "St. Louis Blues"}, {"etude", "ÉTUDE"},
      {"Étu", "ÉTUDE"},
  };
  for (const auto& [typed, found] : kCases) {
    SCOPED_TRACE(typed);
    Type(typed);
    EXPECT_EQ(Current(), found);
  }
  // No match: the record stays, the box says so.
  Type("qqq");
  EXPECT_EQ(Current(), "ÉTUDE");
  // The style sheet is set only when nothing matches.
  EXPECT_FALSE(window_.form.edtFind->styleSheet().isEmpty());
}

TEST_F(FindTest, EnterFindsTheNextAndStartsOverAfterTheLast) {
  Type("grace");
  std::vector<std::string> seen = {Current()};
  for (int i = 0; i < 2; ++i) {
    QTest::keyClick(window_.form.edtFind, Qt::Key_Return);
    seen.push_back(Current());
  }
  // Both, in the table's order, then the first again.
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(seen[2], seen[0]);
  // The table's order of the two matches is not fixed, so only the first two are sorted before
  // they are compared.
  std::sort(seen.begin(), seen.begin() + 2);
  EXPECT_EQ(seen[0], "Amazing Grace");
  EXPECT_EQ(seen[1], "Grace Notes");
}

TEST_F(FindTest, TheSwitchShowsOnlyTheMatches) {
  Type("grace");
  // Checking the switch filters the table itself, so First/Next visit only the matches; unchecking
  // brings all five back.
  window_.form.chkOnlyMatching->setChecked(true);
  std::vector<std::string> shown;
  for (window_.Table().First(); !window_.Table().Eof(); window_.Table().Next()) {
    shown.push_back(Current());
  }
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"Amazing Grace", "Grace Notes"}));
  window_.form.chkOnlyMatching->setChecked(false);
  int all = 0;
  for (window_.Table().First(); !window_.Table().Eof(); window_.Table().Next()) ++all;
  EXPECT_EQ(all, 5);
}

TEST_F(FindTest, CtrlFGoesToTheBoxAndTheHeaderChangesNothing) {
  window_.form.activateWindow();
  window_.form.DBGrid1->setFocus();
  QApplication::processEvents();
  QTest::keyClick(window_.form.DBGrid1, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), window_.form.edtFind);

  window_.Table().Last();
  const std::string last = Current();
  QHeaderView* header = window_.form.DBGrid1->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(header->sectionPosition(1) + 5, header->height() / 2));
  EXPECT_EQ(Current(), last);
  EXPECT_EQ(window_.Table().State(), dsBrowse);
}

TEST_F(FindTest, ThePositionBesideTheNavigator) {
  EXPECT_EQ(window_.form.lblPosition->text(), "song 1 of 5");
  window_.Table().Next();
  EXPECT_EQ(window_.form.lblPosition->text(), "song 2 of 5");
  window_.Table().Insert();
  // While inserting, the count already includes the new record: 5 becomes 6.
  EXPECT_EQ(window_.form.lblPosition->text(), "new song of 6");
  window_.Table().Cancel();
  window_.Table().Close();
  EXPECT_EQ(window_.form.lblPosition->text(), "");
}

// ---- Keyboard ----------------------------------------------------------------

TEST(KeyboardTest, TabLeavesTheGridAndCtrlTabTheMemoEditor) {
  Workspace workspace;
  workspace.WriteFile("files2convert/one.txt", "x");
  Window window;
  window.Click(window.form.btnConvert);
  window.form.activateWindow();
  struct Case {
    const char* name;
    QWidget* from;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QWidget* to;
  };
  TForm1& f = window.form;
  // Tab and Ctrl+Tab leave the grid for the next control. The memo needs Ctrl+Tab because a plain
  // Tab is typed into the lyric.
  const Case kCases[] = {
      {"Tab from the grid", f.DBGrid1, Qt::Key_Tab, Qt::NoModifier, f.Button12},
      {"Ctrl+Tab from the grid", f.DBGrid1, Qt::Key_Tab, Qt::ControlModifier, f.Button12},
      {"Shift+Tab from the grid", f.DBGrid1, Qt::Key_Backtab, Qt::ShiftModifier,
       f.chkOnlyMatching},
      {"Ctrl+Tab from the memo", f.DBMemo1, Qt::Key_Tab, Qt::ControlModifier, f.Edit1},
      {"Ctrl+Shift+Tab from the memo", f.DBMemo1, Qt::Key_Backtab,
       Qt::ControlModifier | Qt::ShiftModifier, f.Button11},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.from->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), c.from);
    QTest::keyClick(c.from, c.key, c.modifiers);
    EXPECT_EQ(QApplication::focusWidget(), c.to);
  }
  // Tab in the memo editor types a tab into the lyric.
  f.DBMemo1->setFocus();
  f.DBMemo1->moveCursor(QTextCursor::End);
  QTest::keyClick(f.DBMemo1, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), f.DBMemo1);
  EXPECT_EQ(f.DBMemo1->toPlainText(), "x\t");
  // Typing the tab put the record in edit mode; Cancel discards it.
  window.Table().Cancel();
}

// ---- The window and dbftool agree ----------------------------------------------

TEST(SameTableTest, DbftoolConvertGivesTheWindowsTable) {
  const std::vector<std::pair<std::string, std::string>> kFiles = {
      {"Café.txt", "Café au lait\nÀ bientôt"},
      {"quotes.txt", "\xEF\xBB\xBF“Hi” — it’s…"},
      {"St. Louis Blues.txt", "I hate to see\r\nthe evening sun go down"},
      {"kalinka.txt", "Калинка"},
  };
  Workspace by_window;
  Workspace by_tool;
  for (const auto& [name, text] : kFiles) {
    by_window.WriteFile("files2convert/" + name, text);
    by_tool.WriteFile("files2convert/" + name, text);
  }
  {
    // LYRDEX_ROOT points the window at its own workspace; the block ends the window before either
    // working copy is read.
    setenv("LYRDEX_ROOT", by_window.root().c_str(), 1);
    Window window;
    window.Click(window.form.btnConvert);
  }
  std::ostringstream out;
  RunConvert(by_tool.root(), "8000", out);
  const Records window_records = by_window.WorkingCopy();
  // kalinka.txt is moved in both runs, leaving three records that must match record for record,
  // with the same files set aside.
  EXPECT_EQ(window_records.size(), 3u);
  EXPECT_EQ(window_records, by_tool.WorkingCopy());
  EXPECT_EQ(by_window.Files("notConverted"), by_tool.Files("notConverted"));
}

TEST(ScrollBarTest, AfterAConversionTheBarsStandAtTheFirstRecord) {
  Workspace workspace;
  for (int i = 0; i < 30; ++i) {
    // Thirty songs, each with 200 blank lines, give both the grid and the memo something to
    // scroll, so a value of 0 means the top rather than no scrolling at all.
    workspace.WriteFile("files2convert/song " + std::to_string(i) + ".txt",
                        std::string(40, 'a') + "\n" + std::string(200, '\n'));
  }
  Window window;
  window.Click(window.form.btnConvert);
  window.Table().First();
  QApplication::processEvents();
  EXPECT_EQ(window.form.DBGrid1->verticalScrollBar()->value(), 0);
  EXPECT_GT(window.form.DBGrid1->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(window.form.DBMemo1->verticalScrollBar()->value(), 0);
  EXPECT_GT(window.form.DBMemo1->verticalScrollBar()->maximum(), 0);
}

}  // namespace
