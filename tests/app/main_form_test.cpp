#include "app/main_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <string>
#include <vector>

#include "controls/db_grid.h"
#include "controls/db_memo.h"
#include "controls/db_navigator.h"
#include "controls/list_box.h"
#include "tests/app/recording_desktop.h"
#include "tests/app/temp_workspace.h"

namespace {

QString Caption(const QWidget* widget) {
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (auto* box = qobject_cast<const QGroupBox*>(widget)) return box->title();
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
  return QString();
}

TEST(MainWindowTest, FixedSizeWindowWithCaptionAndFont) {
  RecordingDesktop desktop;
  TForm1 form(&desktop);
  EXPECT_EQ(form.windowTitle().toStdString(),
            "Multiple TXT files to DBF & DBT Converter & Database Editor" + std::string(32, ' ') +
                "Version 0.5 Beta");
  EXPECT_EQ(form.minimumSize(), QSize(1014, 716));
  EXPECT_EQ(form.maximumSize(), QSize(1014, 716));
  EXPECT_EQ(form.pos(), QPoint(0, 28));
  Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(form.font().families().value(0), "MS Sans Serif");
  EXPECT_EQ(form.font().pixelSize(), 11);
}

// How a control's place is checked.
enum class Fit {
  kFixed,    // exactly the given rectangle
  kText,     // top-left as given, big enough for its text
  kWrapped,  // left, top and width as given, tall enough for every line
  kCount,    // right-aligned: its text starts at the given left
};

struct ControlCase {
  const char* name;
  const char* kind;    // class the control is an instance of
  const char* parent;  // object name of the parent
  Fit fit;
  QRect place;  // only the top-left counts for kText and kCount
  const char* caption;
  const char* hint;  // empty: none
};

const ControlCase kControls[] = {
    {"GroupBox2", "QGroupBox", "Form1", Fit::kFixed, {16, 8, 417, 105}, "Step 1", ""},
    {"Button4", "QPushButton", "GroupBox2", Fit::kFixed, {16, 16, 385, 25},
     "A. Click here to use database template (default is blank Songs.dbf,   .dbt",
     "Click here to load the template of Songs database that is currently in 'template' folder, "
     "these files are automatically copied to 'database. and 'converted2db' folder"},
    {"Button3", "QPushButton", "GroupBox2", Fit::kFixed, {16, 56, 329, 33},
     "B. Or Click Here to paste old database to add more records to", ""},
    {"Button5", "QPushButton", "Form1", Fit::kFixed, {368, 64, 49, 17}, "Open",
     "Click here to open database that is currently in 'converted2db' folder copied automatically "
     "from 'Database' folder"},
    {"Button6", "QPushButton", "Form1", Fit::kFixed, {368, 80, 49, 17}, "Close",
     "Click here to close database that is currently in 'converted2db' folder copied "
     "automatically from 'Database' folder"},
    {"GroupBox1", "QGroupBox", "Form1", Fit::kFixed, {16, 120, 417, 129}, "Step 2", ""},
    {"Label12", "QLabel", "GroupBox1", Fit::kWrapped, {272, 16, 137, 26},
     "Choose filenames which you like to appear as 'Title_'1", ""},
    {"Button1", "QPushButton", "GroupBox1", Fit::kFixed, {16, 24, 249, 25},
     "1. Click Here to place text files to convert",
     "Click here to open folder and paste text files which you want to append into selected "
     "database, please use filenames which you would like to be displayed in 'Title_1'"},
    {"btnConvert", "QPushButton", "GroupBox1", Fit::kFixed, {16, 56, 305, 25},
     "2. Click Here to Convert Files to single \"songs.dbf\" file", ""},
    {"Button2", "QPushButton", "GroupBox1", Fit::kFixed, {16, 88, 377, 25},
     "3. Click Here for Converted files to copy and paste to Quorvane folder", ""},
    {"Label3", "QLabel", "Form1", Fit::kText, {16, 264, 0, 0},
     "Use this navigation control to edit database:", ""},
    {"DBNavigator1", "DbNavigator", "Form1", Fit::kFixed, {16, 280, 240, 25}, "",
     "Use this navigation bar do manipulate the database"},
    {"Label5", "QLabel", "Form1", Fit::kText, {280, 288, 0, 0}, "Result of Database Conversion:",
     ""},
    {"Label14", "QLabel", "Form1", Fit::kText, {776, 288, 0, 0},
     "Number of text files converted to db::", ""},
    {"lblconverted", "QLabel", "Form1", Fit::kCount, {984, 288, 0, 0}, "0", ""},
    {"DBGrid1", "DbGrid", "Form1", Fit::kFixed, {16, 304, 985, 177}, "",
     "Here is where you see all records currently stored in the database, click on the seperate "
     "cells to edit/change"},
    {"Label6", "QLabel", "Form1", Fit::kText, {16, 488, 0, 0},
     "Lyrics/Text field (Please not this field is limited to about 8000 ASCII Characters)", ""},
    {"Button12", "QPushButton", "Form1", Fit::kFixed, {400, 488, 65, 17}, "Create New", ""},
    {"Button10", "QPushButton", "Form1", Fit::kFixed, {464, 488, 83, 17}, "Change Output:", ""},
    {"Label16", "QLabel", "Form1", Fit::kText, {552, 488, 0, 0}, "Output Location:", ""},
    {"Label15", "QLabel", "Form1", Fit::kText, {640, 488, 0, 0}, "C:\\lyrdex\\converted2db\\songs.dbf", ""},
    {"Button11", "QPushButton", "Form1", Fit::kFixed, {952, 488, 49, 17}, "Reset", ""},
    {"DBMemo1", "DbMemo", "Form1", Fit::kFixed, {16, 504, 985, 169}, "",
     "Here is where you input the lyric/text or etc"},
    {"Edit1", "QLineEdit", "Form1", Fit::kFixed, {16, 680, 49, 21}, "8000", ""},
    {"Label13", "QLabel", "Form1", Fit::kText, {72, 680, 0, 0},
     "Number of Characters Limit check for memo", ""},
    {"", "QLabel", "Form1", Fit::kText, {72, 696, 0, 0},
     "Default is 8000, chosen to prevent Quorvane from Crashing", ""},
    {"Button8", "QPushButton", "Form1", Fit::kFixed, {968, 680, 43, 33}, "Exit", ""},
    {"Label8", "QLabel", "Form1", Fit::kText, {448, 8, 0, 0}, "Disclaimer", ""},
    {"Label9", "QLabel", "Form1", Fit::kWrapped, {448, 40, 543, 26}, nullptr, ""},
    {"Label4", "QLabel", "Form1", Fit::kText, {552, 160, 0, 0}, "Files found in folder to convert:",
     ""},
    {"Button7", "QPushButton", "Form1", Fit::kFixed, {448, 160, 97, 17}, "Refresh File list",
     "Refresh and displays details of files availabe to to be imported into the Songs database"},
    {"Label1", "QLabel", "Form1", Fit::kText, {896, 160, 0, 0}, "No of Files: ", ""},
    {"number_files", "QLabel", "Form1", Fit::kCount, {987, 160, 0, 0}, "0", ""},
    {"ListTxtFiles", "ListBox", "Form1", Fit::kFixed, {448, 176, 553, 97}, "", ""},
    {"Button9", "QPushButton", "Form1", Fit::kFixed, {448, 272, 137, 17}, "Non converted  files",
     "Click here to check files that weren't converted and added in to Songs.dbf"},
};

void PrintTo(const ControlCase& c, std::ostream* out) {
  *out << (*c.name != '\0' ? c.name : "the unnamed label");
}

// The control that `c` describes: by object name, or for the one label
// without a name, by its text.
QWidget* FindControl(const TForm1& form, const ControlCase& c) {
  for (QWidget* widget : form.findChildren<QWidget*>()) {
    if (widget->objectName() != c.name) continue;
    if (*c.name != '\0' || Caption(widget) == c.caption) return widget;
  }
  return nullptr;
}

class ControlTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlTest, PresentWithCaptionHintAndPlace) {
  const ControlCase& c = GetParam();
  RecordingDesktop desktop;
  TForm1 form(&desktop);
  form.show();
  QWidget* control = FindControl(form, c);
  ASSERT_NE(control, nullptr);
  EXPECT_TRUE(control->inherits(c.kind)) << control->metaObject()->className();
  EXPECT_EQ(control->parentWidget()->objectName(), c.parent);
  EXPECT_TRUE(control->isVisible());
  if (c.caption != nullptr) {
    EXPECT_EQ(Caption(control), c.caption);
  }
  EXPECT_EQ(control->toolTip(), c.hint);

  QRect rect = control->geometry();
  switch (c.fit) {
    case Fit::kFixed:
      EXPECT_EQ(rect, c.place);
      break;
    case Fit::kText:
      EXPECT_EQ(rect.topLeft(), c.place.topLeft());
      EXPECT_GE(rect.width(), control->sizeHint().width());
      EXPECT_GE(rect.height(), control->sizeHint().height());
      break;
    case Fit::kWrapped: {
      auto* label = qobject_cast<QLabel*>(control);
      ASSERT_NE(label, nullptr);
      EXPECT_TRUE(label->wordWrap());
      EXPECT_EQ(rect.topLeft(), c.place.topLeft());
      EXPECT_EQ(rect.width(), c.place.width());
      EXPECT_GE(rect.height(), c.place.height());
      EXPECT_GE(rect.height(), label->heightForWidth(rect.width()));
      break;
    }
    case Fit::kCount: {
      auto* label = qobject_cast<QLabel*>(control);
      ASSERT_NE(label, nullptr);
      EXPECT_TRUE(label->alignment().testFlag(Qt::AlignRight));
      EXPECT_EQ(rect.top(), c.place.top());
      int text_left = rect.right() + 1 - label->fontMetrics().horizontalAdvance(label->text());
      EXPECT_EQ(text_left, c.place.left());
      break;
    }
  }
  // A caption that does not fit would be cut off on screen.
  if (auto* button = qobject_cast<QPushButton*>(control)) {
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), rect.width() - 4);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryControl, ControlTest, ::testing::ValuesIn(kControls),
                         [](const ::testing::TestParamInfo<ControlCase>& info) {
                           return *info.param.name != '\0' ? std::string(info.param.name)
                                                           : std::string("UnnamedLabel");
                         });

TEST(MainWindowTest, ControlSettingsBeyondPlaceAndText) {
  RecordingDesktop desktop;
  TForm1 form(&desktop);
  form.show();
  EXPECT_TRUE(form.Label8->font().bold());
  EXPECT_EQ(form.Label8->font().pixelSize(), 19);
  EXPECT_TRUE(form.Label9->text().contains("\"songs.dbf\""));
  EXPECT_TRUE(form.Label9->text().contains("\"songs.dbt\""));
  EXPECT_EQ(form.ListTxtFiles->ItemHeight(), 13);
  EXPECT_EQ(form.DBMemo1->DataField(), "LYRICS");
  EXPECT_TRUE(form.DBMemo1->verticalScrollBar()->isVisible());
  EXPECT_TRUE(form.DBMemo1->horizontalScrollBar()->isVisible());
  // Nothing is open at start, so the navigator has nothing to act on.
  for (int i = 0; i < DbNavigator::kButtonCount; ++i) {
    EXPECT_FALSE(form.DBNavigator1->button(static_cast<DbNavigator::Button>(i))->isEnabled());
  }
}

class WindowCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<TForm1>(&desktop_);
    form_->show();
  }
  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  std::vector<std::string> ListedNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < form_->ListTxtFiles->count(); ++i) {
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
  const Case kCases[] = {
      {"empty folder", {}, {}, {}},
      {"mixed",
       {"a.txt", "B.TXT", ".hidden.txt", "notes.doc", "a.txt.bak"},
       {"old.txt", "drafts"},
       {".hidden.txt", "B.TXT", "a.txt", "old.txt"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(ws_.Path("files2convert"));
    ws_.MakeFolder("files2convert");
    for (const std::string& f : c.files) ws_.WriteFile("files2convert/" + f, "la la la");
    for (const std::string& d : c.folders) ws_.MakeFolder("files2convert/" + d);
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
  Click(form_->Button7);
  ASSERT_EQ(form_->ListTxtFiles->count(), 1);
  std::filesystem::remove_all(ws_.Path("files2convert"));
  Click(form_->Button7);
  EXPECT_EQ(form_->ListTxtFiles->count(), 0);
  EXPECT_EQ(form_->number_files->text(), "0");
  EXPECT_TRUE(desktop_.events.empty());
}

TEST_F(WindowCommandTest, RefreshFindsTheFolderWhateverItsCase) {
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
    bool desktop_accepts;
    const char* folder;  // below the workspace root
    std::string message;
  };
  const Case kCases[] = {
      {"files2convert", &TForm1::Button1, "8000", true, "files2convert/",
       "Please Choose filenames that you want to appear as \"Title_1\" in file2convert folder"},
      {"converted2db", &TForm1::Button2, "8000", true, "converted2db/",
       "Copy these files to Quorvane root folder"},
      {"the desktop refuses", &TForm1::Button2, "8000", false, "converted2db/",
       "Copy these files to Quorvane root folder"},
      {"database", &TForm1::Button3, "8000", true, "Database/",
       "Copy a database with which you would like to append text files to Here"},
      {"non converted, default limit", &TForm1::Button9, "8000", true, "notConverted/",
       "These files were moved from files2convert folder, reduce text size to 8000 or less, copy "
       "back to files2convert folder, then try converting again."},
      {"non converted, other limit", &TForm1::Button9, "12000", true, "notConverted/",
       "These files were moved from files2convert folder, reduce text size to 12000 or less, "
       "copy back to files2convert folder, then try converting again."},
      {"non converted, not a number", &TForm1::Button9, "lots", true, "notConverted/",
       "These files were moved from files2convert folder, reduce text size to lots or less, copy "
       "back to files2convert folder, then try converting again."},
      {"non converted, empty", &TForm1::Button9, "", true, "notConverted/",
       "These files were moved from files2convert folder, reduce text size to  or less, copy "
       "back to files2convert folder, then try converting again."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    desktop_.events.clear();
    desktop_.open_result = c.desktop_accepts;
    form_->Edit1->setText(c.edit1);
    Click(form_.get()->*c.button);
    EXPECT_EQ(desktop_.events, (std::vector<std::string>{"open " + ws_.Path(c.folder),
                                                         "message " + c.message}));
  }
}

TEST_F(WindowCommandTest, ShowFolderOfAMissingFolderStillExplains) {
  Click(form_->Button9);
  ASSERT_EQ(desktop_.events.size(), 2u);
  EXPECT_EQ(desktop_.events[0], "open " + ws_.Path("notConverted/"));
  EXPECT_EQ(desktop_.events[1].rfind("message These files were moved", 0), 0u);
}

TEST_F(WindowCommandTest, AnErrorInACommandIsShownAndTheWindowGoesOn) {
  desktop_.open_failure = "The desktop cannot show folders.";
  Click(form_->Button1);
  desktop_.open_failure.clear();
  Click(form_->Button2);
  EXPECT_EQ(desktop_.events,
            (std::vector<std::string>{"open " + ws_.Path("files2convert/"),
                                      "error The desktop cannot show folders.",
                                      "open " + ws_.Path("converted2db/"),
                                      "message Copy these files to Quorvane root folder"}));
}

TEST_F(WindowCommandTest, ExitEndsTheMessageLoop) {
  QTimer::singleShot(0, form_->Button8, [this] { Click(form_->Button8); });
  // Only reached when Exit does nothing; keeps the test from hanging.
  QTimer::singleShot(30000, qApp, [] { QApplication::exit(99); });
  EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
