// The converter's one main window with every control and every command:
// showing a workspace folder, listing the text files that wait for
// conversion, the conversion itself, preparing and re-pointing the working
// copies of the songs table, and leaving the program. The window owns the
// table component Dbf1 and its data source DataSource1, to which the grid,
// the memo editor and the navigator are bound.
//
// The window starts with a client area of 1014 x 716 pixels (less where the
// screen is smaller) and can be resized: the controls keep the arrangement
// of the form, and the grid and the memo editor take what the window gains.
// It uses the desktop's font. Controls keep the names the form gives them;
// each is also its Qt object name, so tests and tools find it with
// findChild(). Every child widget is owned by the window. Every button has
// an Alt+letter shortcut, underlined in its caption; Tab follows the steps.
//
// Beyond the form: a search box over the titles above the grid (Ctrl+F;
// Enter finds the next match) with a switch that shows only the matching
// songs, the position "song n of N" beside the navigator, and a line that
// says where a replaced table was backed up (app/backup.h). Closing the
// window or Exit with an edit pending asks whether to save it. The window
// carries the program's icon; an About button beside Exit (and F1) shows
// the version and where the manual is. Started without a workspace, the
// window offers to create it (CheckWorkspace); declined, the commands that
// need a missing folder say so.
//
// Every command runs through app::RunCommand(): an error ends the command,
// is shown in the error box, and the window goes on.
#ifndef APP_MAIN_FORM_H_
#define APP_MAIN_FORM_H_

#include <QElapsedTimer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DbGrid;
class DbMemo;
class DbNavigator;
class ListBox;
class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class TDataSource;
class TDbfTable;
class TField;
class TMemoField;
class TStringField;

namespace app {
class Desktop;
}

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // `desktop` shows the boxes and folders (not owned; must outlive the
  // window); null means the real desktop.
  explicit TForm1(app::Desktop* desktop = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;

  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Names the table and shows where it lives; run once by the constructor.
  void FormCreate();

  // Click handlers. They may throw; the buttons call them through
  // app::RunCommand().
  void btnConvertClick();  // convert files2convert into the table
  void Button4Click();  // copy the blank template into Database and converted2db, open
  void Button5Click();  // refresh the working copy from Database, open
  void Button6Click();  // close the table
  void Button10Click();  // choose a table file and point the editor at it
  void Button11Click();  // point the editor back at the working copy
  void Button12Click();  // make a new table from the template under a chosen name
  void Button1Click();  // show files2convert, then how to name the files
  void Button2Click();  // show converted2db, then where to copy the result
  void Button3Click();  // show Database, then what to put there
  void Button7Click();  // list files2convert's *.txt in ListTxtFiles
  void Button8Click();  // end the message loop
  void Button9Click();  // show notConverted, then what to do with its files
  void btnAboutClick();  // the About box

  // When the workspace root or one of its folders is missing, says so in
  // one box and offers to create what is missing, as dbftool
  // init-workspace does, with sample lyrics only when asked; once created,
  // the file list shows what files2convert holds. The program runs it once
  // the window is shown; nothing is asked when the workspace is complete.
  // Runs as a command: a failure is shown in the error box.
  void CheckWorkspace();

  // Moves to the first record whose title holds the search box's text
  // (case and accents ignored), or with `next` to the next one after the
  // current record, starting over at the first. Whether one was found.
  bool FindTitle(bool next);
  // What a click on a column header does: the grid follows a tag of the
  // table's production index over the column's field (the field itself or
  // UPPER of it), and a second click on that column goes back to the order
  // of the records. Without such a tag the window offers to make one in the
  // production index; it makes it only when the user agrees.
  void SortByColumn(TField* field);
  // The field the grid is sorted by; empty in the order of the records.
  const std::string& SortField() const { return sort_field_; }
  // Whether the window may close now: true when nothing is being edited, or
  // the user chose to save (and the post went through) or to discard.
  bool ConfirmLeave();

  // Step 1.
  QGroupBox* GroupBox2;
  QPushButton* Button4;
  QPushButton* Button3;
  QPushButton* Button5;
  QPushButton* Button6;
  // Step 2.
  QGroupBox* GroupBox1;
  QLabel* Label12;
  QPushButton* Button1;
  QPushButton* btnConvert;
  QPushButton* Button2;
  // Editor view.
  QLabel* Label3;
  DbNavigator* DBNavigator1;
  QLabel* Label5;
  QLabel* Label14;
  QLabel* lblconverted;  // files converted in the current or last run
  DbGrid* DBGrid1;
  QLabel* Label6;
  QPushButton* Button12;
  QPushButton* Button10;
  QLabel* Label16;
  QLabel* Label15;  // where the table lives
  QPushButton* Button11;
  DbMemo* DBMemo1;
  QLineEdit* Edit1;  // the character limit, as typed
  QLabel* Label13;
  QPushButton* Button8;
  QPushButton* btnAbout;  // beside Exit
  // Disclaimer and the files waiting for conversion.
  QLabel* Label8;
  QLabel* Label9;
  QLabel* Label4;
  QPushButton* Button7;
  QLabel* Label1;
  QLabel* number_files;  // count of ListTxtFiles' items
  ListBox* ListTxtFiles;  // full local path of every listed file
  QPushButton* Button9;
  // Files done of files listed, shown while a conversion runs.
  QProgressBar* ConvertProgress;
  // Finding songs.
  QLabel* LabelFind;
  QLineEdit* edtFind;          // part of a title
  QCheckBox* chkOnlyMatching;  // shows only the songs whose title matches
  QLabel* lblPosition;         // "song n of N"
  // Where the last replaced table was backed up.
  QLabel* lblBackup;

  // The table and its persistent fields (owned by Dbf1), in grid order.
  TDbfTable* Dbf1;
  TDataSource* DataSource1;
  TStringField* Dbf1TITLE_1;
  TStringField* Dbf1TITLE_2;
  TMemoField* Dbf1LYRICS;
  TStringField* Dbf1WRITER;
  TStringField* Dbf1COPYRIGHT;
  TStringField* Dbf1KEY;
  TStringField* Dbf1CATEGORY;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Runs `handler` when `button` is clicked, through app::RunCommand().
  void Wire(QPushButton* button, void (TForm1::*handler)());
  // Asks the desktop to show the workspace folder `path` ("C:\lyrdex\..."),
  // then shows `message` with the folder's path; when the desktop cannot
  // show it, says so first.
  void ShowFolder(const char* path, const std::string& message);
  void BuildLayout();
  void SetTabOrder();

  // Opens Dbf1 in the order of its records, then sorts it again by
  // SortField() when the table has a tag for it.
  void OpenTable();
  // The order for SortField() on the open table: its tag's, or the order of
  // the records (and no sort) when the table has none; the grid's header
  // shows it.
  void ApplySort();
  // The production-index tag whose key is `field` or UPPER(`field`); empty
  // when the open table has none.
  std::string TagForField(const std::string& field);
  // Makes a tag over `field` (UPPER of it for text) in the production index
  // while the table is held alone; false, with a message, when another
  // program has the table open or the user kept an edit pending.
  bool MakeSortTag(const TField& field);
  // Shows the location of the table Dbf1 points at in Label15.
  void ShowTableLocation();
  // Shows where replaced tables went (BackupNote texts); none clears it.
  void ShowBackups(const std::vector<std::string>& notes);
  // Copies the table `source` over `target` (app::ReplaceTable), adding a
  // backup note to `notes`.
  void ReplaceTable(const std::string& source, const std::string& target,
                    std::vector<std::string>& notes);
  void ApplyFilter();
  void OnSearchEdited();
  void ShowFindResult(bool found);
  void UpdatePosition();
  void FocusNewRecord();
  void ShowConversionProgress(int done, int total);
  // When the window last painted the conversion's progress; an invalid
  // timer paints at the next call.
  QElapsedTimer progress_painted_;

  std::unique_ptr<app::Desktop> own_desktop_;  // the real desktop, when none was given
  app::Desktop* desktop_;
  // Declared in this order so that the data source, and with it every link
  // of the controls, goes before the table does.
  std::unique_ptr<TDbfTable> table_;
  std::unique_ptr<TDataSource> data_source_;
  std::function<void(const std::string&)> previous_reporter_;  // given back at the end
  QString find_needle_;  // the search text without accents, in one case
  std::string sort_field_;  // the column the grid is sorted by; empty: none
};

#endif  // APP_MAIN_FORM_H_
