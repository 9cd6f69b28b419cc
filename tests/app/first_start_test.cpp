// The window's first start without a workspace, the workspace it makes, the
// commands' word on what is missing, and the About box.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/about.h"
#include "app/desktop.h"
#include "app/main_form.h"
#include "app/workspace_setup.h"
#include "controls/db_grid.h"
#include "controls/list_box.h"
#include "data/window_icon.h"
#include "dataset/dbf_table.h"
#include "dbf/dbf_file.h"
#include "platform/exception.h"
#include "tests/app/recording_desktop.h"
#include "tests/app/temp_workspace.h"
#include "tests/support/raises.h"

namespace {

namespace fs = std::filesystem;

// The five folders of a complete workspace, in the case the window gives them when it makes them.
// Tests that compare against Entries pass this through Sorted first, because Entries sorts what it
// reads.
const std::vector<std::string> kAllFolders = {"template", "Database", "converted2db",
                                              "files2convert", "notConverted"};

// What a command says when the folders it needs are missing, after the
// first words.
constexpr char kHowToMake[] =
    ": dbftool init-workspace makes what is missing, and the converter offers to when it starts.";

// Lists the names directly inside a folder, sorted by byte value, so uppercase names come before
// lowercase ones ("Database" before "converted2db"). The error_code overload turns a missing
// folder into an empty list instead of an exception, and the tests rely on that to check that
// nothing was made.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Takes its argument by value, so the caller's vector, for example kAllFolders, stays in its own
// order while the sorted copy is compared with Entries.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A window on the workspace of a TempWorkspace, shown as the program shows
// it, before it checks the workspace.
class FirstStartTest : public ::testing::Test {
 protected:
  // The order matters. The window is built and shown, and pending events are processed so that it
  // is on screen. Only then does CheckWorkspace run, so any offer the desktop records comes after
  // the window exists, as at program start. Tests that must click before any check build form_
  // themselves instead.
  void Start() {
    form_ = std::make_unique<TForm1>(&desktop_);
    form_->show();
    QApplication::processEvents();
    form_->CheckWorkspace();
  }
  // The root as the window names it (outside the home folder, so without
  // "~").
  const std::string& Root() const { return ws_.root(); }
  // A complete workspace without samples, made as the window makes it.
  void MakeWorkspace() { app::PrepareWorkspace(Root(), false); }
  // The last event the recording desktop captured, or "" when there is none. The tests test a
  // prefix with rfind(prefix, 0) == 0 on it.
  std::string Last() const { return desktop_.events.empty() ? "" : desktop_.events.back(); }
  // Reads converted2db/songs.dbf through its own read-only table, apart from the window's Dbf1, so
  // the count comes from the file itself. The caller closes the window's copy first (Button6)
  // before asking.
  int RecordsInWorkingCopy() const {
    TDbfFile table;
    table.SetFileName(ws_.Path("converted2db/songs.dbf"));
    table.SetMode(amReadOnly);
    table.Open();
    const int count = table.GetRecordCount();
    table.Close();
    return count;
  }

  // Members are destroyed in the reverse of this order, so the form goes first and the workspace
  // folder still exists while the window is torn down.
  TempWorkspace ws_;
  RecordingDesktop desktop_;
  std::unique_ptr<TForm1> form_;
};

// fs::remove deletes only an empty folder or a file, so this relies on the fresh root being empty;
// afterwards no root exists at all.
TEST_F(FirstStartTest, AMissingRootIsSaidInOneBoxAndCreatedWithoutSamples) {
  fs::remove(ws_.root());
  // The answer the recording desktop gives to the offer: create the workspace, without samples.
  desktop_.workspace_answer = {/*create=*/true, /*with_samples=*/false};
  Start();
  // A single event: the offer. Making the workspace records nothing more when it succeeds.
  ASSERT_EQ(desktop_.events.size(), 1u);
  EXPECT_EQ(desktop_.events[0].rfind("offer There is no workspace at " + Root() + " yet.\n\n", 0),
            0u)
      << desktop_.events[0];

  // Template and Database each get songs.dbf and songs.dbt, and the Database copies match the
  // template byte for byte.
  EXPECT_EQ(Entries(Root()), Sorted(kAllFolders));
  for (const char* name : {"songs.dbf", "songs.dbt"}) {
    EXPECT_TRUE(fs::is_regular_file(ws_.Path(std::string("template/") + name))) << name;
    EXPECT_EQ(ws_.ReadFile(std::string("template/") + name),
              ws_.ReadFile(std::string("Database/") + name))
        << name;
  }
  // Without samples, both the inbox and the output folder start empty.
  EXPECT_TRUE(Entries(ws_.Path("files2convert")).empty());
  EXPECT_TRUE(Entries(ws_.Path("converted2db")).empty());

  // The window works in it at once.
  ws_.WriteFile("files2convert/Shenandoah.txt", "Oh Shenandoah, I long to see you");
  // One text file converts to one record, whose TITLE_1 is the file name without ".txt".
  form_->btnConvert->click();
  EXPECT_EQ(Last().rfind("message 1 files converted/added to database, 0 text files", 0), 0u)
      << Last();
  EXPECT_EQ(form_->Dbf1->FieldByName("TITLE_1").AsString(), "Shenandoah");
  // Button4 loads the template as a blank database and leaves Dbf1 open.
  form_->Button4->click();
  EXPECT_EQ(Last().rfind("message A Blank Database has been created", 0), 0u) << Last();
  EXPECT_TRUE(form_->Dbf1->Active());
}

// With samples, four text files are placed in files2convert, and the start-up check refreshes the
// list itself: the list box and the count show 4 without a Refresh click.
TEST_F(FirstStartTest, SamplesOnlyWhenAskedAndTheListShowsThem) {
  fs::remove(ws_.root());
  desktop_.workspace_answer = {/*create=*/true, /*with_samples=*/true};
  Start();
  const std::vector<std::string> samples = Entries(ws_.Path("files2convert"));
  EXPECT_EQ(samples, (std::vector<std::string>{"Abide With Me.txt", "Amazing Grace.txt",
                                               "Long Medley.txt", "Silent Night.txt"}));
  EXPECT_EQ(form_->ListTxtFiles->count(), 4);
  EXPECT_EQ(form_->number_files->text(), "4");
}

// No workspace_answer is set here, so the recording desktop's default answer is used. The single
// event and the missing root show that this default declines.
TEST_F(FirstStartTest, DeclinedTheWindowOpensAndEachCommandSaysWhatItLacks) {
  fs::remove(ws_.root());
  Start();
  ASSERT_EQ(desktop_.events.size(), 1u);
  EXPECT_TRUE(form_->isVisible());
  EXPECT_FALSE(fs::exists(ws_.root())) << "declined, yet something was made";

  // Every command below must record exactly this one error and nothing else.
  const std::string no_workspace = "error There is no workspace at " + Root() + kHowToMake;
  struct Case {
    const char* name;
    // A pointer to member, so one loop can click each button on whatever form_ holds.
    QPushButton* TForm1::*button;
  };
  const Case kNeedTheWorkspace[] = {
      {"convert", &TForm1::btnConvert}, {"template", &TForm1::Button4},
      {"open", &TForm1::Button5},       {"reset", &TForm1::Button11},
      {"create new", &TForm1::Button12},
  };
  // Events are cleared before each click so that each command's output is checked on its own; none
  // of them may leave a dataset open.
  for (const Case& c : kNeedTheWorkspace) {
    SCOPED_TRACE(c.name);
    desktop_.events.clear();
    (form_.get()->*c.button)->click();
    EXPECT_EQ(desktop_.events, std::vector<std::string>{no_workspace});
    EXPECT_FALSE(form_->Dbf1->Active());
  }
  // Showing a folder still shows what it is for, then that it is missing.
  desktop_.events.clear();
  // Button1 records the folder open first and then its message, so the explanation is event 1.
  form_->Button1->click();
  ASSERT_EQ(desktop_.events.size(), 2u);
  EXPECT_EQ(desktop_.events[1],
            "message Please Choose filenames that you want to appear as \"Title_1\" in "
            "file2convert folder\n\n" +
                Root() +
                "files2convert/\n\nThis folder does not exist: the workspace lacks it. Start "
                "the converter again to have it created, or run dbftool init-workspace.");
  // Even after every command was tried, nothing was created on disk.
  EXPECT_FALSE(fs::exists(ws_.root()));
}

TEST_F(FirstStartTest, AFolderMissingIsNamedAndOnlyItIsMade) {
  MakeWorkspace();
  fs::remove(ws_.Path("notConverted"));
  ws_.WriteFile("files2convert/one.txt", "x");
  // The form is built without Start, so no check and no offer run before this click.
  form_ = std::make_unique<TForm1>(&desktop_);
  form_->btnConvert->click();  // refused before anything is touched
  EXPECT_EQ(desktop_.events, std::vector<std::string>{"error The workspace " + Root() +
                                                      " lacks the folder notConverted" +
                                                      kHowToMake});
  // The refused convert moved nothing into the output folder.
  EXPECT_TRUE(Entries(ws_.Path("converted2db")).empty());
  // What is there stays as it is when the rest is made.
  const std::string base = ws_.ReadFile("Database/songs.dbf");

  desktop_.events.clear();
  desktop_.workspace_answer = {/*create=*/true, /*with_samples=*/true};
  // Called directly on the existing form, the check offers only the one missing folder and names
  // it in the singular.
  form_->CheckWorkspace();
  ASSERT_EQ(desktop_.events.size(), 1u);
  EXPECT_EQ(desktop_.events[0].rfind("offer The workspace " + Root() +
                                         " lacks the folder notConverted.\n\nCreate it now?",
                                     0),
            0u)
      << desktop_.events[0];
  EXPECT_TRUE(fs::is_directory(ws_.Path("notConverted")));
  // The existing Database file survives the creation unchanged.
  EXPECT_EQ(ws_.ReadFile("Database/songs.dbf"), base);
  // Samples go only into an empty files2convert.
  EXPECT_EQ(Entries(ws_.Path("files2convert")), std::vector<std::string>{"one.txt"});

  desktop_.events.clear();
  form_->btnConvert->click();
  EXPECT_EQ(Last().rfind("message 1 files converted", 0), 0u) << Last();
  // Button6 closes the window's dataset before the record count is read from the file.
  form_->Button6->click();
  EXPECT_EQ(RecordsInWorkingCopy(), 1);
}

// Folders are matched case-insensitively: "database" and "Files2Convert" count as present. The
// template files are refilled and only converted2db is made. Entries lists "Files2Convert" first
// because uppercase sorts before lowercase.
TEST_F(FirstStartTest, FoldersAreFoundWhateverTheirCase) {
  MakeWorkspace();
  fs::rename(ws_.Path("Database"), ws_.Path("database"));
  fs::rename(ws_.Path("files2convert"), ws_.Path("Files2Convert"));
  fs::remove(ws_.Path("template/songs.dbf"));
  fs::remove(ws_.Path("template/songs.dbt"));
  fs::remove(ws_.Path("converted2db"));
  desktop_.workspace_answer = {/*create=*/true, /*with_samples=*/false};
  Start();
  ASSERT_EQ(desktop_.events.size(), 1u);
  EXPECT_EQ(desktop_.events[0].rfind("offer The workspace " + Root() +
                                         " lacks the folder converted2db.\n\n",
                                     0),
            0u)
      << desktop_.events[0];
  // No second Database beside the first, which would hide it from then on.
  EXPECT_EQ(Entries(Root()), (std::vector<std::string>{"Files2Convert", "converted2db",
                                                       "database", "notConverted", "template"}));
  // The emptied template holds songs.dbf and songs.dbt again.
  EXPECT_EQ(Entries(ws_.Path("template")), (std::vector<std::string>{"songs.dbf", "songs.dbt"}));
  // The renamed database folder keeps its files and has no "Database" twin beside it.
  EXPECT_EQ(Entries(ws_.Path("database")), (std::vector<std::string>{"songs.dbf", "songs.dbt"}));
}

// A complete workspace causes no offer, so the request for samples is never acted on and
// files2convert stays empty.
TEST_F(FirstStartTest, ACompleteWorkspaceIsNotMentioned) {
  MakeWorkspace();
  desktop_.workspace_answer = {/*create=*/true, /*with_samples=*/true};
  Start();
  EXPECT_TRUE(desktop_.events.empty());
  EXPECT_TRUE(Entries(ws_.Path("files2convert")).empty());
}

// A regular file named notConverted stands where the folder belongs. The offer is event 0 and the
// failure is event 1. The file's contents stay as they were, and the window stays open.
TEST_F(FirstStartTest, WhatCannotBeMadeIsShownAndTheWindowGoesOn) {
  MakeWorkspace();
  fs::remove(ws_.Path("notConverted"));
  ws_.WriteFile("notConverted", "a file where the folder belongs");
  desktop_.workspace_answer = {/*create=*/true, /*with_samples=*/false};
  Start();
  ASSERT_EQ(desktop_.events.size(), 2u);
  EXPECT_EQ(desktop_.events[1], "error cannot create folder " + Root() +
                                    "notConverted: a file of that name is in the way");
  EXPECT_EQ(ws_.ReadFile("notConverted"), "a file where the folder belongs");
  EXPECT_TRUE(form_->isVisible());
}

// ---- What is missing, without the window --------------------------------------

TEST(MissingWorkspaceTest, FindsTheRootAndEachFolder) {
  struct Case {
    const char* name;
    std::function<void(TempWorkspace&)> setup;
    bool root_missing;
    std::vector<std::string> folders;
  };
  // Each case builds a fresh TempWorkspace, changes it as its setup says, and gives the root state
  // and missing folders expected, missing ones in kAllFolders order.
  const Case kCases[] = {
      {"no root", [](TempWorkspace& ws) { fs::remove(ws.root()); }, true, kAllFolders},
      {"empty root", [](TempWorkspace&) {}, false, kAllFolders},
      {"complete",
       [](TempWorkspace& ws) {
         for (const std::string& f : kAllFolders) ws.MakeFolder(f);
       },
       false,
       {}},
      {"two missing, one in another case",
       [](TempWorkspace& ws) {
         // "TEMPLATE" and "database" count as template and Database, so only the last two are
         // missing.
         for (const char* f : {"TEMPLATE", "database", "files2convert"}) ws.MakeFolder(f);
       },
       false,
       {"converted2db", "notConverted"}},
      {"a file and a link to a folder",
       [](TempWorkspace& ws) {
         for (const std::string& f : kAllFolders) ws.MakeFolder(f);
         fs::remove(ws.Path("notConverted"));
         // A regular file where a folder belongs counts as missing, while a symlink to a real
         // folder counts as present.
         ws.WriteFile("notConverted", "");
         fs::rename(ws.Path("files2convert"), ws.Path("inbox"));
         fs::create_directory_symlink("inbox", ws.Path("files2convert"));
       },
       false,
       {"notConverted"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempWorkspace ws;
    c.setup(ws);
    // FindMissingParts takes no path. The expected root being ws.root() ties its result to the
    // TempWorkspace made in this iteration.
    const app::MissingWorkspace missing = app::FindMissingParts();
    EXPECT_EQ(missing.root, ws.root());
    EXPECT_EQ(missing.root_missing, c.root_missing);
    EXPECT_EQ(missing.folders, c.folders);
    // Complete holds only when the root exists and no folder is missing.
    EXPECT_EQ(missing.Complete(), !c.root_missing && c.folders.empty());
  }
}

// Only the folders passed in are checked. Database exists, so it is left out. Three missing
// folders give the plural "folders", listed in the order asked, joined by commas and a final
// "and".
TEST(MissingWorkspaceTest, CommandsNameOnlyTheFoldersTheyNeed) {
  TempWorkspace ws;
  ws.MakeFolder("template");
  ws.MakeFolder("Database");
  EXPECT_NO_THROW(app::RequireWorkspaceFolders({"template", "Database"}));
  EXPECT_THAT(
      [] {
        app::RequireWorkspaceFolders({"Database", "converted2db", "files2convert", "notConverted"});
      },
      Raises<platform::Exception>("The workspace " + ws.root() +
                                  " lacks the folders converted2db, files2convert and "
                                  "notConverted" + kHowToMake));
}

// ---- Icon and About -------------------------------------------------------------

TEST(AboutTest, TheWindowCarriesTheIcon) {
  RecordingDesktop desktop;
  TForm1 form(&desktop);
  const QList<QSize> sizes = form.windowIcon().availableSizes();
  EXPECT_FALSE(sizes.isEmpty());
  // The window's icon offers the same sizes as the shared app::WindowIcon.
  EXPECT_EQ(sizes, app::WindowIcon().availableSizes());
}

TEST(AboutTest, TheButtonBesideExitAndF1ShowTheVersionAndTheManual) {
  TempWorkspace ws;
  RecordingDesktop desktop;
  TForm1 form(&desktop);
  form.resize(1014, 716);
  form.show();
  QApplication::processEvents();
  // Beside Exit, on its row, and smaller.
  EXPECT_EQ(form.btnAbout->parentWidget(), &form);
  // About's right edge lies left of Exit, and its bottom lies below Exit's top, so the two share a
  // row, with About no taller than Exit.
  EXPECT_LT(form.btnAbout->geometry().right(), form.Button8->geometry().left());
  EXPECT_GT(form.btnAbout->geometry().bottom(), form.Button8->geometry().top());
  EXPECT_LE(form.btnAbout->height(), form.Button8->height());

  form.btnAbout->click();
  ASSERT_EQ(desktop.events.size(), 1u);
  const std::string about = desktop.events[0];
  // The About event starts with the program name and the build's version macro on separate lines,
  // and ProgramVersion gives the same string.
  EXPECT_EQ(about.rfind(std::string("about Tessivo Converter\nVersion ") + TESSIVO_VERSION + "\n",
                        0),
            0u)
      << about;
  EXPECT_EQ(std::string(app::ProgramVersion()), TESSIVO_VERSION);
  EXPECT_NE(about.find("The manual: "), std::string::npos) << about;
  EXPECT_NE(about.find("man tessivo-converter"), std::string::npos) << about;
  EXPECT_NE(about.find("The workspace: " + ws.root()), std::string::npos) << about;

  form.activateWindow();
  form.DBGrid1->setFocus();
  QApplication::processEvents();
  // F1 on the focused grid shows exactly the same About text as the button.
  QTest::keyClick(form.DBGrid1, Qt::Key_F1);
  ASSERT_EQ(desktop.events.size(), 2u);
  EXPECT_EQ(desktop.events[1], about);
}

// One workspace serves all three cases. Each case uses its own program folder, so a page made for
// one case cannot be found by another.
TEST(AboutTest, TheManualIsFoundInstalledOrInTheBuildFolder) {
  TempWorkspace ws;
  struct Case {
    const char* name;
    const char* program_folder;  // below the temporary folder
    const char* page;            // the page made there; null: none
    bool installed;
    const char* says;  // in the About text
  };
  const Case kCases[] = {
      {"installed", "usr/bin/", "usr/share/man/man1/tessivo-converter.1.gz", true,
       "The manual: man tessivo-converter\n"},
      {"build folder", "build/app/", "build/data/man/tessivo-converter.1", false,
       "The manual: man -l "},
      {"neither", "elsewhere/bin/", nullptr, false,
       "The manual: man tessivo-converter (not installed with this copy)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ws.MakeFolder(c.program_folder);
    std::string page;
    // WriteFile returns the full path it wrote. page stays empty when no page is made, and
    // FindManualPage must then report an empty path.
    if (c.page != nullptr) page = ws.WriteFile(c.page, ".TH TESSIVO-CONVERTER 1\n");
    const app::ManualPage found = app::FindManualPage(ws.Path(c.program_folder));
    EXPECT_EQ(found.path, page);
    EXPECT_EQ(found.installed, c.installed);
    const std::string text = app::AboutText(ws.Path(c.program_folder));
    // For the build-folder case, "man -l " is followed by the page's path. The installed and the
    // not-installed texts have nothing appended.
    EXPECT_NE(text.find(c.says + (c.installed || page.empty() ? "" : page)), std::string::npos)
        << text;
    if (!page.empty()) {
      EXPECT_NE(text.find(page), std::string::npos) << text;
    }
  }
}

// The real box: Create is the default, the samples are off until ticked.
TEST(WorkspaceOfferBoxTest, CreateByDefaultSamplesOff) {
  // Built with no parent. The checkbox for samples starts unticked, Enter accepts (Create), and
  // Escape maps to the reject role.
  std::unique_ptr<QMessageBox> box = app::NewWorkspaceOfferBox(nullptr, "No workspace.");
  ASSERT_NE(box->checkBox(), nullptr);
  EXPECT_FALSE(box->checkBox()->isChecked());
  ASSERT_NE(box->defaultButton(), nullptr);
  EXPECT_EQ(box->buttonRole(box->defaultButton()), QMessageBox::AcceptRole);
  EXPECT_EQ(box->buttonRole(qobject_cast<QAbstractButton*>(box->escapeButton())),
            QMessageBox::RejectRole);
  EXPECT_EQ(box->text(), "No workspace.");
}

}  // namespace
