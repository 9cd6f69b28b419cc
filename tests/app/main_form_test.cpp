/*
 * Tests the main window TForm1 on a RecordingDesktop that records folder opens, messages and
 * errors as strings instead of showing them. A table of every control drives a parameterized test
 * of class, parent, caption, tooltip and room to show it. Further tests check layout without
 * overlap at several sizes, including a 200% scale run in a child process, Alt shortcuts and tab
 * order. WindowCommandTest then runs Refresh, the show-folder commands and Exit against a
 * TempWorkspace, declared before the desktop and the form so it outlives both.
 */
#include "app/main_form.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QKeySequence>
#include <QRegularExpression>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "controls/db_grid.h"
#include "controls/db_memo.h"
#include "controls/db_navigator.h"
#include "controls/list_box.h"
#include "tests/app/recording_desktop.h"
#include "tests/app/temp_workspace.h"

namespace {

// The text each kind of control shows: button text, group box title, label or line edit text. For
// anything else, such as the grid, memo or navigator, it is empty, which is why their table
// entries give "" as the caption.
QString Caption(const QWidget* widget) {
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (auto* box = qobject_cast<const QGroupBox*>(widget)) return box->title();
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
  if (auto* check = qobject_cast<const QCheckBox*>(widget)) return check->text();
  return QString();
}

// The caption as shown: without the '&' that marks the Alt+letter shortcut.
QString Shown(const QString& caption) {
  QString shown = caption;
  // Removes an '&' only when a character other than '&' follows it: "E&xit" becomes "Exit", and
  // "a&&b" becomes "a&b".
  return shown.remove(QRegularExpression("&(?=[^&])"));
}

TEST(MainWindowTest, ResizableWindowInTheDesktopFont) {
  RecordingDesktop desktop;
  TForm1 form(&desktop);
  // The title has exactly 32 spaces between its two parts.
  EXPECT_EQ(form.windowTitle().toStdString(),
            "Multiple TXT files to DBF & DBT Converter & Database Editor" + std::string(32, ' ') +
                "Version 0.5 Beta");
  // A minimum size below the form size, with no maximum, is what lets the window shrink and grow.
  EXPECT_LT(form.minimumSizeHint().width(), 1014);
  EXPECT_LT(form.minimumSizeHint().height(), 716);
  EXPECT_EQ(form.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_EQ(form.pos(), QPoint(0, 28));
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::Window));
  // The desktop's font, not a fixed pixel size.
  EXPECT_EQ(form.font(), QApplication::font());
  EXPECT_EQ(form.DBGrid1->font(), QApplication::font());
}

// After a resize, the grid and the memo take the extra room, while the Step 1 group box keeps its
// height.
TEST(MainWindowTest, GridAndMemoTakeWhatTheWindowGains) {
  RecordingDesktop desktop;
  TForm1 form(&desktop);
  form.resize(1014, 716);
  form.show();
  QApplication::processEvents();
  const QSize grid = form.DBGrid1->size();
  const QSize memo = form.DBMemo1->size();
  const QRect steps = form.GroupBox2->geometry();
  form.resize(1400, 1000);
  QApplication::processEvents();
  EXPECT_GT(form.DBGrid1->width(), grid.width());
  EXPECT_GT(form.DBGrid1->height(), grid.height());
  EXPECT_GT(form.DBMemo1->width(), memo.width());
  EXPECT_GT(form.DBMemo1->height(), memo.height());
  // What gives the steps their place does not grow with the window.
  EXPECT_EQ(form.GroupBox2->geometry().height(), steps.height());
}

struct ControlCase {
  const char* name;
  const char* kind;    // class the control is an instance of
  const char* parent;  // object name of the parent
  const char* caption;  // as shown, without the shortcut mark; null: not checked
  const char* hint;    // empty: none
};

// One entry per control, passed in order to ControlTest. The entry with an empty name is the one
// label without an object name, found by its text.
const ControlCase kControls[] = {
    {"GroupBox2", "QGroupBox", "Form1", "Step 1", ""},
    {"Button4", "QPushButton", "GroupBox2",
     "A. Click here to use database template (default is blank Songs.dbf,   .dbt",
     "Click here to load the template of Songs database that is currently in 'template' folder, "
     "these files are automatically copied to 'database. and 'converted2db' folder"},
    {"Button3", "QPushButton", "GroupBox2",
     "B. Or Click Here to paste old database to add more records to", ""},
    {"Button5", "QPushButton", "GroupBox2", "Open",
     "Click here to open database that is currently in 'converted2db' folder copied automatically "
     "from 'Database' folder"},
    {"Button6", "QPushButton", "GroupBox2", "Close",
     "Click here to close database that is currently in 'converted2db' folder copied "
     "automatically from 'Database' folder"},
    {"GroupBox1", "QGroupBox", "Form1", "Step 2", ""},
    {"Label12", "QLabel", "GroupBox1", "Choose filenames which you like to appear as 'Title_'1",
     ""},
    {"Button1", "QPushButton", "GroupBox1", "1. Click Here to place text files to convert",
     "Click here to open folder and paste text files which you want to append into selected "
     "database, please use filenames which you would like to be displayed in 'Title_1'"},
    {"btnConvert", "QPushButton", "GroupBox1",
     "2. Click Here to Convert Files to single \"songs.dbf\" file", ""},
    {"Button2", "QPushButton", "GroupBox1",
     "3. Click Here for Converted files to copy and paste to Quorvane folder", ""},
    {"Label3", "QLabel", "Form1", "Use this navigation control to edit database:", ""},
    {"DBNavigator1", "DbNavigator", "Form1", "",
     "Use this navigation bar do manipulate the database"},
    {"Label5", "QLabel", "Form1", "Result of Database Conversion:", ""},
    {"Label14", "QLabel", "Form1", "Number of text files converted to db::", ""},
    {"lblconverted", "QLabel", "Form1", "0", ""},
    {"DBGrid1", "DbGrid", "Form1", "",
     "Here is where you see all records currently stored in the database, click on the seperate "
     "cells to edit/change"},
    {"Label6", "QLabel", "Form1",
     "Lyrics/Text field (Please not this field is limited to about 8000 ASCII Characters)", ""},
    {"Button12", "QPushButton", "Form1", "Create New", ""},
    {"Button10", "QPushButton", "Form1", "Change Output:", ""},
    {"Label16", "QLabel", "Form1", "Output Location:", ""},
    {"Label15", "QLabel", "Form1", nullptr, nullptr},
    {"Button11", "QPushButton", "Form1", "Reset", ""},
    {"DBMemo1", "DbMemo", "Form1", "", "Here is where you input the lyric/text or etc"},
    {"Edit1", "QLineEdit", "Form1", "8000", ""},
    {"Label13", "QLabel", "Form1", "Number of Characters Limit check for memo", ""},
    {"", "QLabel", "Form1", "Default is 8000, chosen to prevent Quorvane from Crashing", ""},
    {"Button8", "QPushButton", "Form1", "Exit", ""},
    {"btnAbout", "QPushButton", "Form1", "About",
     "The program's version and where its manual is (F1)"},
    {"Label8", "QLabel", "Form1", "Disclaimer", ""},
    {"Label9", "QLabel", "Form1", nullptr, ""},
    {"Label4", "QLabel", "Form1", "Files found in folder to convert:", ""},
    {"Button7", "QPushButton", "Form1", "Refresh File list",
     "Refresh and displays details of files availabe to to be imported into the Songs database"},
    {"Label1", "QLabel", "Form1", "No of Files: ", ""},
    {"number_files", "QLabel", "Form1", "0", ""},
    {"ListTxtFiles", "ListBox", "Form1", "", ""},
    {"Button9", "QPushButton", "Form1", "Non converted  files",
     "Click here to check files that weren't converted and added in to Songs.dbf"},
    {"edtFind", "QLineEdit", "Form1", "", nullptr},
    {"chkOnlyMatching", "QCheckBox", "Form1", "Show only matching", ""},
    {"lblPosition", "QLabel", "Form1", "", ""},
};

// Lets gtest print a case by its name in failure output, instead of dumping the struct's bytes.
void PrintTo(const ControlCase& c, std::ostream* out) {
  *out << (*c.name != '\0' ? c.name : "the unnamed label");
}

// The control that `c` describes: by object name, or for the one label
// without a name, by its text.
QWidget* FindControl(const TForm1& form, const ControlCase& c) {
  // For the unnamed entry, every widget without an object name passes the name test, so the
  // caption picks the one label. Named entries return the first widget whose name matches.
  for (QWidget* widget : form.findChildren<QWidget*>()) {
    if (widget->objectName() != c.name) continue;
    if (*c.name != '\0' || Caption(widget) == c.caption) return widget;
  }
  return nullptr;
}

// The window at `size`, laid out.
void ShowAt(TForm1& form, QSize size) {
  form.resize(size);
  form.show();
  QApplication::processEvents();
}

class ControlTest : public ::testing::TestWithParam<ControlCase> {};

// The window is shown at the form size before checking, since isVisible and geometry mean little
// on a hidden window.
TEST_P(ControlTest, PresentWithCaptionHintAndRoom) {
  const ControlCase& c = GetParam();
  RecordingDesktop desktop;
  TForm1 form(&desktop);
  ShowAt(form, QSize(1014, 716));
  QWidget* control = FindControl(form, c);
  ASSERT_NE(control, nullptr);
  EXPECT_TRUE(control->inherits(c.kind)) << control->metaObject()->className();
  EXPECT_EQ(control->parentWidget()->objectName(), c.parent);
  EXPECT_TRUE(control->isVisible());
  if (c.caption != nullptr) {
    EXPECT_EQ(Shown(Caption(control)), c.caption);
  }
  if (c.hint != nullptr) {
    EXPECT_EQ(control->toolTip(), c.hint);
  }
  // Inside its parent, and big enough for what it shows.
  const QRect rect = control->geometry();
  EXPECT_TRUE(control->parentWidget()->rect().contains(rect)) << rect.x() << "," << rect.y();
  // Buttons and checkboxes must be at least as wide as their size hint, so the caption is not cut,
  // and at least as tall as their minimum.
  if (qobject_cast<QPushButton*>(control) != nullptr || qobject_cast<QCheckBox*>(control) != nullptr) {
    EXPECT_GE(rect.width(), control->sizeHint().width());
    EXPECT_GE(rect.height(), control->minimumSizeHint().height());
  }
  // Labels that do not wrap must fit their text. Label15 is exempt; its caption is not checked
  // either.
  if (auto* label = qobject_cast<QLabel*>(control); label != nullptr && !label->wordWrap() &&
                                                    label->objectName() != "Label15") {
    EXPECT_GE(rect.width(), label->sizeHint().width());
  }
}

// Test names must be identifiers, so the empty name becomes "UnnamedLabel".
INSTANTIATE_TEST_SUITE_P(EveryControl, ControlTest, ::testing::ValuesIn(kControls),
                         [](const ::testing::TestParamInfo<ControlCase>& info) {
                           return *info.param.name != '\0' ? std::string(info.param.name)
                                                           : std::string("UnnamedLabel");
                         });

// Every visible widget of the window: inside it, and none on top of
// another of its own parent.
void ExpectLaidOutWithoutOverlap(const TForm1& form) {
  // Only visible children of the form or the two group boxes are checked; separate windows such as
  // popups are skipped. Each widget is compared only with earlier ones of the same parent, so
  // every pair is tested once.
  std::vector<QWidget*> shown;
  for (QWidget* widget : form.findChildren<QWidget*>()) {
    if (!widget->isVisible() || widget->isWindow()) continue;
    const QWidget* parent = widget->parentWidget();
    if (parent != &form && parent != form.GroupBox1 && parent != form.GroupBox2) continue;
    EXPECT_TRUE(parent->rect().contains(widget->geometry()))
        << widget->objectName().toStdString() << " leaves its parent";
    EXPECT_GT(widget->width(), 0);
    for (QWidget* other : shown) {
      if (other->parentWidget() != parent) continue;
      EXPECT_FALSE(widget->geometry().intersects(other->geometry()))
          << widget->objectName().toStdString() << " overlaps "
          << other->objectName().toStdString();
    }
    shown.push_back(widget);
  }
}

TEST(MainWindowTest, NothingOverlapsAtTheFormSizeNorAtTheSmallest) {
  RecordingDesktop desktop;
  TForm1 form(&desktop);
  // The form size, the smallest size the layout allows, and a wider, shorter size are each laid
  // out and checked in turn.
  for (QSize size : {QSize(1014, 716), form.minimumSizeHint(), QSize(1366, 740)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    ShowAt(form, size);
    ExpectLaidOutWithoutOverlap(form);
  }
}

// At 200% a 2560 x 1440 screen has 1280 x 720 pixels of room; the window's
// title bar takes some of that.
constexpr QSize kScreenAt200(1280, 720 - 30);

TEST(WindowAt200PercentTest, FitsAndShowsTheLimitAndExit) {
  // Runs only in the child process started by FitsAScreenAt200Percent, which sets this variable;
  // in the normal run it is skipped.
  if (qEnvironmentVariable("TESSIVO_AT_200") != "1") GTEST_SKIP() << "run by FitsAScreenAt200Percent";
  RecordingDesktop desktop;
  TForm1 form(&desktop);
  // A device pixel ratio of 2 confirms that the scale factor took effect in this process.
  EXPECT_EQ(form.devicePixelRatio(), 2.0);
  EXPECT_LE(form.minimumSizeHint().width(), kScreenAt200.width());
  EXPECT_LE(form.minimumSizeHint().height(), kScreenAt200.height());
  ShowAt(form, kScreenAt200);
  ExpectLaidOutWithoutOverlap(form);
  // Beyond not overlapping, the limit field, Exit and the memo must be visible and fully inside
  // the window at this size.
  for (QWidget* control : {static_cast<QWidget*>(form.Edit1), static_cast<QWidget*>(form.Button8),
                           static_cast<QWidget*>(form.DBMemo1)}) {
    EXPECT_TRUE(control->isVisible());
    EXPECT_TRUE(form.rect().contains(control->geometry())) << control->objectName().toStdString();
  }
}

TEST(MainWindowTest, FitsAScreenAt200Percent) {
  // The scale factor is read when the application starts: this binary runs
  // again with it for the one case above.
  const std::string command =
      "QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 TESSIVO_AT_200=1 /proc/" +
      std::to_string(getpid()) +
      "/exe --gtest_filter=WindowAt200PercentTest.* --gtest_brief=1 > /dev/null 2>&1";
  // /proc/<pid>/exe re-runs this same test binary on Linux, with the offscreen platform and the
  // scale factor set, and its output discarded. system returns 0 only when the filtered test
  // passed.
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(MainWindowTest, EveryButtonHasItsOwnAltShortcut) {
  RecordingDesktop desktop;
  TForm1 form(&desktop);
  std::map<QChar, std::string> taken;
  auto take = [&](const QString& caption, const QString& owner) {
    // An empty mnemonic means the caption has no Alt shortcut. The ASSERT returns only from the
    // lambda, so the remaining controls are still checked.
    const QKeySequence mnemonic = QKeySequence::mnemonic(caption);
    ASSERT_FALSE(mnemonic.isEmpty()) << owner.toStdString() << ": " << caption.toStdString();
    // The first '&' followed by a character other than '&' marks the shortcut. The next character,
    // lowercased, is the key that must be unique across buttons and buddied labels.
    const qsizetype amp = caption.indexOf(QRegularExpression("&[^&]"));
    const QChar letter = caption[amp + 1].toLower();
    EXPECT_TRUE(letter.isLetter()) << caption.toStdString();
    EXPECT_EQ(taken.count(letter), 0u) << letter.toLatin1() << " of " << owner.toStdString()
                                       << " is taken by " << taken[letter];
    taken[letter] = owner.toStdString();
  };
  for (QAbstractButton* button : form.findChildren<QAbstractButton*>()) {
    // The navigator's glyphs, and the grid's corner, which shows nothing.
    if (qobject_cast<QToolButton*>(button) != nullptr || button->text().isEmpty()) continue;
    take(button->text(), button->objectName());
  }
  for (QLabel* label : form.findChildren<QLabel*>()) {
    // A label with a buddy passes Alt+letter to that field, so its letter competes with the
    // buttons' letters.
    if (label->buddy() != nullptr) take(label->text(), label->objectName());
  }
  EXPECT_EQ(form.LabelFind->buddy(), form.edtFind);
  EXPECT_EQ(form.Label13->buddy(), form.Edit1);
}

TEST(MainWindowTest, TabFollowsTheSteps) {
  RecordingDesktop desktop;
  TForm1 form(&desktop);
  const std::vector<QWidget*> expected = {
      form.Button4,  form.Button3,  form.Button5,      form.Button6,
      form.Button1,  form.btnConvert, form.Button2,    form.Button7,
      form.ListTxtFiles, form.Button9, form.edtFind, form.chkOnlyMatching,
      form.DBGrid1, form.Button12, form.Button10, form.Button11, form.DBMemo1,
      form.Edit1,   form.btnAbout, form.Button8};
  std::vector<QWidget*> order;
  QWidget* widget = form.Button4;
  // The walk is capped at 80 steps so that a focus chain missing some widget still ends; it stops
  // early once as many widgets as expected are collected.
  for (int i = 0; i < 80 && order.size() < expected.size(); ++i) {
    // The navigator's buttons sit between the list and the search: skipped.
    if (widget->parentWidget() != form.DBNavigator1 && widget->focusPolicy() & Qt::TabFocus) {
      order.push_back(widget);
    }
    widget = widget->nextInFocusChain();
  }
  EXPECT_EQ(order, expected);
}

TEST(MainWindowTest, ControlSettingsBeyondPlaceAndText) {
  RecordingDesktop desktop;
  TForm1 form(&desktop);
  form.show();
  EXPECT_TRUE(form.Label8->font().bold());
  EXPECT_GT(form.Label8->font().pointSizeF(), form.font().pointSizeF());
  EXPECT_TRUE(form.Label9->text().contains("\"songs.dbf\""));
  EXPECT_TRUE(form.Label9->text().contains("\"songs.dbt\""));
  EXPECT_GE(form.ListTxtFiles->ItemHeight(), 13);
  EXPECT_GE(form.ListTxtFiles->ItemHeight(), form.ListTxtFiles->fontMetrics().height());
  EXPECT_EQ(form.DBMemo1->DataField(), "LYRICS");
  EXPECT_TRUE(form.DBMemo1->verticalScrollBar()->isVisible());
  EXPECT_TRUE(form.DBMemo1->horizontalScrollBar()->isVisible());
  // Nothing is open at start, so the navigator has nothing to act on.
  for (int i = 0; i < DbNavigator::kButtonCount; ++i) {
    // Every navigator button starts disabled, since no dataset is open yet.
    EXPECT_FALSE(form.DBNavigator1->button(static_cast<DbNavigator::Button>(i))->isEnabled());
  }
}

class WindowCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<TForm1>(&desktop_);
    form_->show();
  }
  // QTest sends a real press and release, so the click goes through the same path as a user's.
  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  std::vector<std::string> ListedNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < form_->ListTxtFiles->count(); ++i) {
      // Each list item is a full path. The workspace's files2convert prefix is checked and then
      // cut off, and std::min keeps substr from throwing when an item is shorter than that prefix.
      std::string path = form_->ListTxtFiles->item(i)->text().toStdString();
      std::string folder = ws_.Path("files2convert/");
      EXPECT_EQ(path.compare(0, folder.size(), folder), 0) << path;
      names.push_back(path.substr(std::min(folder.size(), path.size())));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempWorkspace ws_;
  RecordingDesktop desktop_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(WindowCommandTest, RefreshListsTheMatchingEntriesAndTheirCount) {
  struct Case {
    const char* name;
    std::vector<std::string> files;    // below files2convert
    std::vector<std::string> folders;  // below files2convert
    std::vector<std::string> expected;
  };
  // Only regular files ending in .txt in any case are listed, hidden ones included. A folder named
  // "old.txt" is left out. The sort is by byte value, so ".hidden.txt" < "B.TXT" < "a.txt".
  const Case kCases[] = {
      {"empty folder", {}, {}, {}},
      {"mixed",
       {"a.txt", "B.TXT", ".hidden.txt", "notes.doc", "a.txt.bak"},
       {"old.txt", "drafts"},
       {".hidden.txt", "B.TXT", "a.txt"}},  // a folder named like a text file holds no text
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(ws_.Path("files2convert"));
    ws_.MakeFolder("files2convert");
    for (const std::string& f : c.files) ws_.WriteFile("files2convert/" + f, "la la la");
    for (const std::string& d : c.folders) ws_.MakeFolder("files2convert/" + d);
    // Clicking twice must give the same list, so Refresh replaces the items instead of appending
    // to them.
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      Click(form_->Button7);
      EXPECT_EQ(ListedNames(), c.expected);
      EXPECT_EQ(form_->number_files->text().toStdString(), std::to_string(c.expected.size()));
    }
  }
  EXPECT_TRUE(desktop_.events.empty());
}

TEST_F(WindowCommandTest, RefreshWithoutTheFolderListsNothingAndSaysNothing) {
  ws_.WriteFile("files2convert/a.txt");
  // One file is listed first, so the later empty list shows that Refresh cleared the old items.
  Click(form_->Button7);
  ASSERT_EQ(form_->ListTxtFiles->count(), 1);
  std::filesystem::remove_all(ws_.Path("files2convert"));
  // With files2convert gone, Refresh lists nothing and records no error.
  Click(form_->Button7);
  EXPECT_EQ(form_->ListTxtFiles->count(), 0);
  EXPECT_EQ(form_->number_files->text(), "0");
  EXPECT_TRUE(desktop_.events.empty());
}

TEST_F(WindowCommandTest, RefreshFindsTheFolderWhateverItsCase) {
  // Only "Files2Convert" exists; the item keeps the folder's real case in its path.
  ws_.WriteFile("Files2Convert/song.txt");
  Click(form_->Button7);
  ASSERT_EQ(form_->ListTxtFiles->count(), 1);
  EXPECT_EQ(form_->ListTxtFiles->item(0)->text().toStdString(),
            ws_.Path("Files2Convert/song.txt"));
}

TEST_F(WindowCommandTest, ShowFolderCommandsOpenTheFolderThenExplain) {
  for (const char* folder : {"files2convert", "converted2db", "Database", "notConverted"}) {
    ws_.MakeFolder(folder);
  }
  struct Case {
    const char* name;
    QPushButton* TForm1::*button;
    const char* edit1;  // Edit1's text at the click
    const char* folder;  // below the workspace root
    std::string message;
  };
  // Each case names the button, the text in Edit1 at the click, the folder expected to open and
  // the message. Edit1's text goes into the notConverted message verbatim, even when it is not a
  // number or is empty.
  const Case kCases[] = {
      {"files2convert", &TForm1::Button1, "8000", "files2convert/",
       "Please Choose filenames that you want to appear as \"Title_1\" in file2convert folder"},
      {"converted2db", &TForm1::Button2, "8000", "converted2db/",
       "Copy these files to Quorvane root folder"},
      {"database", &TForm1::Button3, "8000", "Database/",
       "Copy a database with which you would like to append text files to Here"},
      {"non converted, default limit", &TForm1::Button9, "8000", "notConverted/",
       "These files were moved from files2convert folder, reduce text size to 8000 or less, copy "
       "back to files2convert folder, then try converting again."},
      {"non converted, other limit", &TForm1::Button9, "12000", "notConverted/",
       "These files were moved from files2convert folder, reduce text size to 12000 or less, "
       "copy back to files2convert folder, then try converting again."},
      {"non converted, not a number", &TForm1::Button9, "lots", "notConverted/",
       "These files were moved from files2convert folder, reduce text size to lots or less, copy "
       "back to files2convert folder, then try converting again."},
      {"non converted, empty", &TForm1::Button9, "", "notConverted/",
       "These files were moved from files2convert folder, reduce text size to  or less, copy "
       "back to files2convert folder, then try converting again."},
  };
  for (const Case& c : kCases) {
    // Each case runs with the desktop both able and unable to show the folder, set through
    // open_result before the click.
    for (bool accepts : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (accepts ? "" : ", the desktop cannot show it"));
      desktop_.events.clear();
      desktop_.open_result = accepts;
      form_->Edit1->setText(c.edit1);
      Click(form_.get()->*c.button);
      // The message names the folder; when the desktop could not show it,
      // it says so first instead of pretending.
      const std::string folder = ws_.Path(c.folder);
      // On success, the message is followed by the folder path. On failure, the failure note and
      // the path come first, and the message follows.
      const std::string shown =
          accepts ? c.message + "\n\n" + folder
                  : "The desktop could not show the folder " + folder +
                        ": open it with a file manager.\n\n" + c.message;
      EXPECT_EQ(desktop_.events,
                (std::vector<std::string>{"open " + folder, "message " + shown}));
    }
  }
}

TEST_F(WindowCommandTest, ShowFolderOfAMissingFolderStillExplains) {
  // notConverted was never made, yet the open is still attempted and the usual explanation still
  // follows.
  Click(form_->Button9);
  ASSERT_EQ(desktop_.events.size(), 2u);
  EXPECT_EQ(desktop_.events[0], "open " + ws_.Path("notConverted/"));
  EXPECT_EQ(desktop_.events[1].rfind("message These files were moved", 0), 0u);
  // Then where it should be, and that it is not.
  const std::string note = "\n\n" + ws_.Path("notConverted/") +
                           "\n\nThis folder does not exist: the workspace lacks it.";
  EXPECT_NE(desktop_.events[1].find(note), std::string::npos) << desktop_.events[1];
}

TEST_F(WindowCommandTest, AnErrorInACommandIsShownAndTheWindowGoesOn) {
  ws_.MakeFolder("converted2db");
  // With open_failure set, the desktop fails the open with that text. The window records it as an
  // error in place of the message and handles the next command normally once the failure is
  // cleared.
  desktop_.open_failure = "The desktop cannot show folders.";
  Click(form_->Button1);
  desktop_.open_failure.clear();
  Click(form_->Button2);
  EXPECT_EQ(desktop_.events,
            (std::vector<std::string>{"open " + ws_.Path("files2convert/"),
                                      "error The desktop cannot show folders.",
                                      "open " + ws_.Path("converted2db/"),
                                      "message Copy these files to Quorvane root folder\n\n" +
                                          ws_.Path("converted2db/")}));
}

TEST_F(WindowCommandTest, ExitEndsTheMessageLoop) {
  // The click is queued for the moment exec starts its loop. Exit must end that loop with code 0.
  QTimer::singleShot(0, form_->Button8, [this] { Click(form_->Button8); });
  // Only reached when Exit does nothing; keeps the test from hanging.
  QTimer::singleShot(30000, qApp, [] { QApplication::exit(99); });
  EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
