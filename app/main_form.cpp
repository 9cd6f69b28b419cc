#include "app/main_form.h"

#include <QApplication>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/conversion.h"
#include "app/desktop.h"
#include "app/file_routines.h"
#include "app/workspace.h"
#include "controls/db_grid.h"
#include "controls/db_memo.h"
#include "controls/db_navigator.h"
#include "controls/error_reporter.h"
#include "controls/list_box.h"
#include "dataset/dbf_table.h"
#include "platform/system.h"
#include "recordset/data_source.h"
#include "recordset/fields.h"

namespace {

constexpr int kClientWidth = 1014;
constexpr int kClientHeight = 716;
constexpr int kFontPixels = 11;
constexpr int kDisclaimerPixels = 19;
// Room for the count labels, which grow to the left from a fixed right edge.
constexpr int kCountWidth = 40;

QFont WindowFont() {
  QFont font;
  // The form's font first; the others are metric-alike fallbacks, so that
  // the captions fit the buttons laid out for it.
  font.setFamilies({"MS Sans Serif", "Liberation Sans", "Arial", "DejaVu Sans"});
  font.setPixelSize(kFontPixels);
  return font;
}

QPushButton* MakeButton(QWidget* parent, const char* name, QRect place, const char* caption,
                        const char* hint = nullptr) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(name);
  button->setGeometry(place);
  if (hint != nullptr) button->setToolTip(QString::fromUtf8(hint));
  return button;
}

QLabel* NewLabel(QWidget* parent, const char* name, const char* text) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromUtf8(text));
  return label;
}

// A label whose size follows its text, with its top-left corner at `at`.
QLabel* MakeLabel(QWidget* parent, const char* name, QPoint at, const char* text) {
  QLabel* label = NewLabel(parent, name, text);
  label->move(at);
  label->adjustSize();
  return label;
}

// A word-wrapped label of the given width; it is made taller than `place`
// when its text needs more lines than fit.
QLabel* MakeWrappedLabel(QWidget* parent, const char* name, QRect place, const char* text) {
  QLabel* label = NewLabel(parent, name, text);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  place.setHeight(std::max(place.height(), label->heightForWidth(place.width())));
  label->setGeometry(place);
  return label;
}

// A right-aligned count whose initial text starts at `at`: the right edge
// stays where that text ends, and longer counts grow to the left.
QLabel* MakeCountLabel(QWidget* parent, const char* name, QPoint at, const char* text) {
  QLabel* label = NewLabel(parent, name, text);
  label->setAlignment(Qt::AlignRight | Qt::AlignTop);
  int right = at.x() + label->fontMetrics().horizontalAdvance(label->text());
  label->setGeometry(right - kCountWidth, at.y(), kCountWidth, label->sizeHint().height());
  return label;
}

constexpr char kSongsTable[] = "songs.dbf";

// The path of a table's memo file: `path` with the extension of its name
// (from the name's last '.') replaced by ".dbt".
std::string MemoPathOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < name_start) return path + ".dbt";
  return path.substr(0, dot) + ".dbt";
}

std::string LocalFile(const char* folder, const std::string& name) {
  return app::LocalPath(folder) + name;
}

}  // namespace

TForm1::TForm1(app::Desktop* desktop, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  if (desktop == nullptr) {
    own_desktop_ = std::make_unique<app::QtDesktop>(this);
    desktop = own_desktop_.get();
  }
  desktop_ = desktop;

  setObjectName("Form1");
  setWindowTitle(QStringLiteral("Multiple TXT files to DBF & DBT Converter & Database Editor") +
                 QString(32, QLatin1Char(' ')) + QStringLiteral("Version 0.5 Beta"));
  setFont(WindowFont());
  setFixedSize(kClientWidth, kClientHeight);
  move(0, 28);

  GroupBox2 = new QGroupBox("Step 1", this);
  GroupBox2->setObjectName("GroupBox2");
  GroupBox2->setGeometry(16, 8, 417, 105);
  Button4 = MakeButton(
      GroupBox2, "Button4", {16, 16, 385, 25},
      "A. Click here to use database template (default is blank Songs.dbf,   .dbt",
      "Click here to load the template of Songs database that is currently in 'template' "
      "folder, these files are automatically copied to 'database. and 'converted2db' folder");
  Button3 = MakeButton(GroupBox2, "Button3", {16, 56, 329, 33},
                       "B. Or Click Here to paste old database to add more records to");
  Button5 = MakeButton(this, "Button5", {368, 64, 49, 17}, "Open",
                       "Click here to open database that is currently in 'converted2db' folder "
                       "copied automatically from 'Database' folder");
  Button6 = MakeButton(this, "Button6", {368, 80, 49, 17}, "Close",
                       "Click here to close database that is currently in 'converted2db' folder "
                       "copied automatically from 'Database' folder");

  GroupBox1 = new QGroupBox("Step 2", this);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(16, 120, 417, 129);
  Label12 = MakeWrappedLabel(GroupBox1, "Label12", {272, 16, 137, 26},
                             "Choose filenames which you like to appear as 'Title_'1");
  Button1 = MakeButton(GroupBox1, "Button1", {16, 24, 249, 25},
                       "1. Click Here to place text files to convert",
                       "Click here to open folder and paste text files which you want to append "
                       "into selected database, please use filenames which you would like to be "
                       "displayed in 'Title_1'");
  btnConvert = MakeButton(GroupBox1, "btnConvert", {16, 56, 305, 25},
                          "2. Click Here to Convert Files to single \"songs.dbf\" file");
  Button2 = MakeButton(GroupBox1, "Button2", {16, 88, 377, 25},
                       "3. Click Here for Converted files to copy and paste to Quorvane folder");

  Label3 = MakeLabel(this, "Label3", {16, 264}, "Use this navigation control to edit database:");
  DBNavigator1 = new DbNavigator(this);
  DBNavigator1->setObjectName("DBNavigator1");
  DBNavigator1->setGeometry(16, 280, 240, 25);
  DBNavigator1->setToolTip("Use this navigation bar do manipulate the database");
  Label5 = MakeLabel(this, "Label5", {280, 288}, "Result of Database Conversion:");
  Label14 = MakeLabel(this, "Label14", {776, 288}, "Number of text files converted to db::");
  lblconverted = MakeCountLabel(this, "lblconverted", {984, 288}, "0");
  DBGrid1 = new DbGrid(this);
  DBGrid1->setObjectName("DBGrid1");
  DBGrid1->setGeometry(16, 304, 985, 177);
  DBGrid1->setToolTip(
      "Here is where you see all records currently stored in the database, click on the "
      "seperate cells to edit/change");

  Label6 = MakeLabel(
      this, "Label6", {16, 488},
      "Lyrics/Text field (Please not this field is limited to about 8000 ASCII Characters)");
  Button12 = MakeButton(this, "Button12", {400, 488, 65, 17}, "Create New");
  Button10 = MakeButton(this, "Button10", {464, 488, 83, 17}, "Change Output:");
  Label16 = MakeLabel(this, "Label16", {552, 488}, "Output Location:");
  // Shows paths of any length: it reaches up to the Reset button.
  Label15 = NewLabel(this, "Label15", "Label15");
  Label15->setGeometry(640, 488, 952 - 640, Label15->sizeHint().height());
  Button11 = MakeButton(this, "Button11", {952, 488, 49, 17}, "Reset");
  DBMemo1 = new DbMemo(this);
  DBMemo1->setObjectName("DBMemo1");
  DBMemo1->SetDataField("LYRICS");
  DBMemo1->setGeometry(16, 504, 985, 169);
  DBMemo1->setToolTip("Here is where you input the lyric/text or etc");

  Edit1 = new QLineEdit("8000", this);
  Edit1->setObjectName("Edit1");
  Edit1->setGeometry(16, 680, 49, 21);
  Label13 = MakeLabel(this, "Label13", {72, 680}, "Number of Characters Limit check for memo");
  MakeLabel(this, "", {72, 696}, "Default is 8000, chosen to prevent Quorvane from Crashing");
  Button8 = MakeButton(this, "Button8", {968, 680, 43, 33}, "Exit");

  Label8 = NewLabel(this, "Label8", "Disclaimer");
  QFont bold = font();
  bold.setBold(true);
  bold.setPixelSize(kDisclaimerPixels);
  Label8->setFont(bold);
  Label8->move(448, 8);
  Label8->adjustSize();
  Label9 = MakeWrappedLabel(
      this, "Label9", {448, 40, 543, 26},
      "Back up your \"songs.dbf\" and \"songs.dbt\" files before you use this program: it "
      "changes them in place, and no responsibility is taken for lost or damaged data.");

  Label4 = MakeLabel(this, "Label4", {552, 160}, "Files found in folder to convert:");
  Button7 = MakeButton(this, "Button7", {448, 160, 97, 17}, "Refresh File list",
                       "Refresh and displays details of files availabe to to be imported into "
                       "the Songs database");
  Label1 = MakeLabel(this, "Label1", {896, 160}, "No of Files: ");
  number_files = MakeCountLabel(this, "number_files", {987, 160}, "0");
  ListTxtFiles = new ListBox(this);
  ListTxtFiles->setObjectName("ListTxtFiles");
  ListTxtFiles->SetItemHeight(13);
  ListTxtFiles->setGeometry(448, 176, 553, 97);
  Button9 = MakeButton(this, "Button9", {448, 272, 137, 17}, "Non converted  files",
                       "Click here to check files that weren't converted and added in to "
                       "Songs.dbf");

  ConvertProgress = new QProgressBar(GroupBox1);
  ConvertProgress->setObjectName("ConvertProgress");
  ConvertProgress->setGeometry(328, 58, 81, 21);
  ConvertProgress->setFormat("%v of %m");
  ConvertProgress->hide();

  // The table component, closed, with the songs table's persistent fields
  // in grid order.
  table_ = std::make_unique<TDbfTable>();
  Dbf1 = table_.get();
  app::SetUpSongsTable(*Dbf1);
  auto string_field = [this](const char* name) {
    return static_cast<TStringField*>(Dbf1->FindField(name));
  };
  Dbf1TITLE_1 = string_field("TITLE_1");
  Dbf1TITLE_2 = string_field("TITLE_2");
  Dbf1LYRICS = static_cast<TMemoField*>(Dbf1->FindField("LYRICS"));
  Dbf1WRITER = string_field("WRITER");
  Dbf1COPYRIGHT = string_field("COPYRIGHT");
  Dbf1KEY = string_field("KEY");
  Dbf1CATEGORY = string_field("CATEGORY");
  data_source_ = std::make_unique<TDataSource>();
  DataSource1 = data_source_.get();
  DataSource1->SetDataSet(Dbf1);
  DBGrid1->SetDataSource(DataSource1);
  DBMemo1->SetDataSource(DataSource1);
  DBNavigator1->SetDataSource(DataSource1);
  // What the controls and the table cannot report to a caller goes to the
  // window's error box.
  previous_reporter_ = controls::SetErrorReporter(
      [this](const std::string& message) { desktop_->ShowError(message); });

  Wire(btnConvert, &TForm1::btnConvertClick);
  Wire(Button4, &TForm1::Button4Click);
  Wire(Button5, &TForm1::Button5Click);
  Wire(Button6, &TForm1::Button6Click);
  Wire(Button10, &TForm1::Button10Click);
  Wire(Button11, &TForm1::Button11Click);
  Wire(Button12, &TForm1::Button12Click);
  Wire(Button1, &TForm1::Button1Click);
  Wire(Button2, &TForm1::Button2Click);
  Wire(Button3, &TForm1::Button3Click);
  Wire(Button7, &TForm1::Button7Click);
  Wire(Button8, &TForm1::Button8Click);
  Wire(Button9, &TForm1::Button9Click);

  FormCreate();
}

TForm1::~TForm1() {
  // Controls first forget the data source; the table then closes without
  // posting what was not posted.
  DBGrid1->SetDataSource(nullptr);
  DBMemo1->SetDataSource(nullptr);
  DBNavigator1->SetDataSource(nullptr);
  controls::SetErrorReporter(std::move(previous_reporter_));
}

void TForm1::FormCreate() {
  Dbf1->SetTableName(kSongsTable);
  Label15->setText(QString::fromUtf8(app::kConvertedFolder) + kSongsTable);
}

void TForm1::OpenTable() { Dbf1->Open(); }

void TForm1::ShowConversionProgress(int done, int total) {
  ConvertProgress->setMaximum(std::max(total, 1));
  ConvertProgress->setValue(done);
  ConvertProgress->setVisible(done < total);
  // Paint now: the run keeps the window's thread until it ends. Input waits.
  // A few dozen paints a second are as smooth to the eye as one per file
  // and leave the time to the conversion.
  constexpr qint64 kPaintIntervalMs = 40;
  if (done == 0 || done >= total || !progress_painted_.isValid() ||
      progress_painted_.elapsed() >= kPaintIntervalMs) {
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    progress_painted_.start();
  }
}

void TForm1::btnConvertClick() {
  app::ConversionView view;
  view.limit_text = [this] { return Edit1->text().toStdString(); };
  view.listed = [this](const std::vector<std::string>& files) {
    ListTxtFiles->clear();
    for (const std::string& file : files) ListTxtFiles->addItem(QString::fromStdString(file));
    number_files->setText(QString::number(ListTxtFiles->count()));
    ShowConversionProgress(0, static_cast<int>(files.size()));
  };
  view.converted = [this](int converted) { lblconverted->setText(QString::number(converted)); };
  view.progress = [this](int done, int total) { ShowConversionProgress(done, total); };
  view.show_message = [this](const std::string& text) { desktop_->ShowMessage(text); };
  struct HideProgress {
    QProgressBar* bar;
    ~HideProgress() { bar->hide(); }
  } hide_progress{ConvertProgress};
  app::ConvertFiles(*Dbf1, view);
}

void TForm1::Button4Click() {
  Dbf1->Close();
  const std::string dbf = LocalFile(app::kTemplateFolder, "songs.dbf");
  const std::string dbt = LocalFile(app::kTemplateFolder, "songs.dbt");
  CopyFileContents(dbf, LocalFile(app::kDatabaseFolder, "songs.dbf"));
  CopyFileContents(dbt, LocalFile(app::kDatabaseFolder, "songs.dbt"));
  CopyFileContents(dbf, LocalFile(app::kConvertedFolder, "songs.dbf"));
  CopyFileContents(dbt, LocalFile(app::kConvertedFolder, "songs.dbt"));
  desktop_->ShowMessage("A Blank Database has been created");
  OpenTable();
}

void TForm1::Button5Click() {
  Dbf1->Close();
  CopyFileContents(LocalFile(app::kDatabaseFolder, "songs.dbf"),
                   LocalFile(app::kConvertedFolder, "songs.dbf"));
  CopyFileContents(LocalFile(app::kDatabaseFolder, "songs.dbt"),
                   LocalFile(app::kConvertedFolder, "songs.dbt"));
  OpenTable();
}

void TForm1::Button6Click() { Dbf1->Close(); }

void TForm1::Button10Click() {
  app::FileDialogSettings dialog;
  dialog.default_ext = ".dbf";
  dialog.filter = "dbf";
  dialog.file_name = LocalFile(app::kConvertedFolder, kSongsTable);
  Dbf1->Close();
  std::optional<std::string> chosen = desktop_->ChooseFileToOpen(dialog);
  if (!chosen) return;
  std::string path = app::WithDefaultExtension(*chosen, dialog.default_ext);
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  Dbf1->DisableControls();
  Dbf1->SetTableName(name);
  Dbf1->SetFilePath(folder);
  Dbf1->EnableControls();
  OpenTable();
  Label15->setText(QString::fromStdString(folder + name));
}

void TForm1::Button11Click() {
  Dbf1->DisableControls();
  struct Resume {
    TDbfTable* table;
    ~Resume() { table->EnableControls(); }
  } resume{Dbf1};
  Dbf1->Close();
  Dbf1->SetTableName(kSongsTable);
  Dbf1->SetFilePath(app::LocalPath(app::kConvertedFolder));
  OpenTable();
  Label15->setText(QString::fromUtf8(app::kConvertedFolder) + kSongsTable);
}

void TForm1::Button12Click() {
  app::FileDialogSettings dialog;
  dialog.filter = "dbf";
  dialog.initial_dir = platform::ExecutableFolder() + "database/";
  dialog.default_ext = "dbf";
  std::optional<std::string> chosen = desktop_->ChooseFileToSave(dialog);
  if (!chosen) return;
  std::string path = app::WithDefaultExtension(*chosen, dialog.default_ext);
  Dbf1->Close();
  const std::string dbf = LocalFile(app::kTemplateFolder, "songs.dbf");
  const std::string dbt = LocalFile(app::kTemplateFolder, "songs.dbt");
  CopyFileContents(dbf, path);
  CopyFileContents(dbt, MemoPathOf(path));
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  Label15->setText(QString::fromStdString(name));
  Dbf1->SetTableName(name);
  CopyFileContents(dbf, LocalFile(app::kConvertedFolder, name));
  CopyFileContents(dbt, MemoPathOf(LocalFile(app::kConvertedFolder, name)));
  OpenTable();
}

void TForm1::Wire(QPushButton* button, void (TForm1::*handler)()) {
  connect(button, &QPushButton::clicked, this,
          [this, handler] { app::RunCommand(*desktop_, [this, handler] { (this->*handler)(); }); });
}

void TForm1::ShowFolder(const char* path) {
  // Whether the desktop could show it makes no difference: the message
  // that follows is shown in any case.
  desktop_->OpenFolder(app::LocalPath(path));
}

void TForm1::Button1Click() {
  ShowFolder(app::kFilesToConvertFolder);
  desktop_->ShowMessage(
      "Please Choose filenames that you want to appear as \"Title_1\" in file2convert folder");
}

void TForm1::Button2Click() {
  ShowFolder(app::kConvertedFolder);
  desktop_->ShowMessage("Copy these files to Quorvane root folder");
}

void TForm1::Button3Click() {
  ShowFolder("C:\\lyrdex\\database\\");
  desktop_->ShowMessage("Copy a database with which you would like to append text files to Here");
}

void TForm1::Button7Click() {
  ListTxtFiles->clear();
  std::vector<std::string> files;
  ListMatchingFiles(files, app::LocalPath(app::kFilesToConvertFolder), "*.txt");
  for (const std::string& file : files) ListTxtFiles->addItem(QString::fromStdString(file));
  number_files->setText(QString::number(ListTxtFiles->count()));
}

void TForm1::Button8Click() { QApplication::quit(); }

void TForm1::Button9Click() {
  ShowFolder(app::kNotConvertedFolder);
  desktop_->ShowMessage(
      "These files were moved from files2convert folder, reduce text size to " +
      Edit1->text().toStdString() +
      " or less, copy back to files2convert folder, then try converting again.");
}
