#include "app/main_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/about.h"
#include "app/backup.h"
#include "app/command.h"
#include "app/conversion.h"
#include "app/desktop.h"
#include "app/file_routines.h"
#include "app/songs_table.h"
#include "app/workspace.h"
#include "app/workspace_setup.h"
#include "controls/ansi_text.h"
#include "controls/db_grid.h"
#include "controls/db_grid_model.h"
#include "controls/db_memo.h"
#include "controls/db_navigator.h"
#include "controls/error_reporter.h"
#include "controls/list_box.h"
#include "data/window_icon.h"
#include "dataset/dbf_table.h"
#include "dbf/dbf_file.h"
#include "platform/file.h"
#include "platform/system.h"
#include "recordset/data_source.h"
#include "recordset/fields.h"

namespace {

// The client area the form was drawn for.
constexpr int kClientWidth = 1014;
constexpr int kClientHeight = 716;
// The form's disclaimer heading is 19 pixels high in an 11-pixel font.
constexpr double kDisclaimerScale = 19.0 / 11.0;
constexpr int kNavigatorWidth = 240;
constexpr int kNavigatorHeight = 25;
constexpr int kLimitBoxChars = 7;

// A label that shows as much of a long text as fits, with an ellipsis in
// the middle, and the whole text as its tip. text() is the whole text.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override {
    return {fontMetrics().horizontalAdvance(QStringLiteral("M...M")),
            QLabel::minimumSizeHint().height()};
  }
  QSize sizeHint() const override {
    return {fontMetrics().horizontalAdvance(text()) + 4, QLabel::sizeHint().height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
  }
};

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption,
                        const char* hint = nullptr) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(name);
  if (hint != nullptr) button->setToolTip(QString::fromUtf8(hint));
  // The form's buttons are as wide as their captions need, never narrower.
  button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  return button;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromUtf8(text));
  return label;
}

QLabel* MakeWrappedLabel(QWidget* parent, const char* name, const char* text) {
  QLabel* label = MakeLabel(parent, name, text);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QLabel* MakeCountLabel(QWidget* parent, const char* name, const char* text) {
  QLabel* label = MakeLabel(parent, name, text);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Room for a few digits, so that the count does not push its row about.
  label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("00000")));
  return label;
}

constexpr char kSongsTable[] = "songs.dbf";

std::string LocalFile(const char* folder, const std::string& name) {
  return app::LocalPath(folder) + name;
}

QString Shown(const std::string& path) { return QString::fromStdString(app::DisplayPath(path)); }

// The text as the search compares it: letters without their accents (the
// decomposed form without its combining marks), in one case.
QString Folded(const QString& text) {
  const QString decomposed = text.normalized(QString::NormalizationForm_KD);
  QString folded;
  folded.reserve(decomposed.size());
  for (QChar c : decomposed) {
    const QChar::Category category = c.category();
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
        category == QChar::Mark_Enclosing) {
      continue;
    }
    folded += c;
  }
  return folded.toCaseFolded();
}

}  // namespace

TForm1::TForm1(app::Desktop* desktop, QWidget* parent) : QWidget(parent, Qt::Window) {
  if (desktop == nullptr) {
    own_desktop_ = std::make_unique<app::QtDesktop>(this);
    desktop = own_desktop_.get();
  }
  desktop_ = desktop;

  setObjectName("Form1");
  setWindowTitle(QStringLiteral("Multiple TXT files to DBF & DBT Converter & Database Editor") +
                 QString(32, QLatin1Char(' ')) + QStringLiteral("Version 0.5 Beta"));
  setWindowIcon(app::WindowIcon());

  // Step 1. Captions carry their Alt+letter shortcuts ('&').
  GroupBox2 = new QGroupBox("Step 1", this);
  GroupBox2->setObjectName("GroupBox2");
  Button4 = MakeButton(
      GroupBox2, "Button4",
      "&A. Click here to use database template (default is blank Songs.dbf,   .dbt",
      "Click here to load the template of Songs database that is currently in 'template' "
      "folder, these files are automatically copied to 'database. and 'converted2db' folder");
  Button3 = MakeButton(GroupBox2, "Button3",
                       "&B. Or Click Here to paste old database to add more records to");
  Button5 = MakeButton(GroupBox2, "Button5", "&Open",
                       "Click here to open database that is currently in 'converted2db' folder "
                       "copied automatically from 'Database' folder");
  Button6 = MakeButton(GroupBox2, "Button6", "Clo&se",
                       "Click here to close database that is currently in 'converted2db' folder "
                       "copied automatically from 'Database' folder");

  // Step 2.
  GroupBox1 = new QGroupBox("Step 2", this);
  GroupBox1->setObjectName("GroupBox1");
  Label12 = MakeWrappedLabel(GroupBox1, "Label12",
                             "Choose filenames which you like to appear as 'Title_'1");
  Button1 = MakeButton(GroupBox1, "Button1", "1. Click Here to &place text files to convert",
                       "Click here to open folder and paste text files which you want to append "
                       "into selected database, please use filenames which you would like to be "
                       "displayed in 'Title_1'");
  btnConvert = MakeButton(GroupBox1, "btnConvert",
                          "2. Click Here to &Convert Files to single \"songs.dbf\" file");
  Button2 = MakeButton(GroupBox1, "Button2",
                       "3. Click Here for Converted files to copy and paste to &Quorvane folder");
  ConvertProgress = new QProgressBar(GroupBox1);
  ConvertProgress->setObjectName("ConvertProgress");
  ConvertProgress->setFormat("%v of %m");
  ConvertProgress->hide();

  // The editor view.
  Label3 = MakeLabel(this, "Label3", "Use this navigation control to edit database:");
  DBNavigator1 = new DbNavigator(this);
  DBNavigator1->setObjectName("DBNavigator1");
  DBNavigator1->setToolTip("Use this navigation bar do manipulate the database");
  lblPosition = MakeLabel(this, "lblPosition", "");
  Label5 = MakeLabel(this, "Label5", "Result of Database Conversion:");
  LabelFind = MakeLabel(this, "LabelFind", "&Find:");
  LabelFind->setTextFormat(Qt::AutoText);  // the '&' marks the shortcut
  edtFind = new QLineEdit(this);
  edtFind->setObjectName("edtFind");
  edtFind->setPlaceholderText("part of a title (Ctrl+F)");
  edtFind->setClearButtonEnabled(true);
  edtFind->setToolTip("Moves to the first song whose title holds this text, case and accents "
                      "ignored; Enter finds the next");
  LabelFind->setBuddy(edtFind);
  chkOnlyMatching = new QCheckBox("Show only &matching", this);
  chkOnlyMatching->setObjectName("chkOnlyMatching");
  Label14 = MakeLabel(this, "Label14", "Number of text files converted to db::");
  lblconverted = MakeCountLabel(this, "lblconverted", "0");
  DBGrid1 = new DbGrid(this);
  DBGrid1->setObjectName("DBGrid1");
  DBGrid1->setToolTip(
      "Here is where you see all records currently stored in the database, click on the "
      "seperate cells to edit/change");

  Label6 = MakeLabel(
      this, "Label6",
      "L&yrics/Text field (Please not this field is limited to about 8000 ASCII Characters)");
  Label6->setTextFormat(Qt::AutoText);
  // Two lines where the row is too narrow for the note and the location.
  Label6->setWordWrap(true);
  Label6->setMinimumWidth(Label6->fontMetrics().horizontalAdvance(QString(36, 'x')));
  Button12 = MakeButton(this, "Button12", "Create Ne&w");
  Button10 = MakeButton(this, "Button10", "C&hange Output:");
  Label16 = MakeLabel(this, "Label16", "Output Location:");
  Label15 = new ElidedLabel(this);
  Label15->setObjectName("Label15");
  Label15->setTextFormat(Qt::PlainText);
  Label15->setText("Label15");
  Label15->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  Button11 = MakeButton(this, "Button11", "R&eset");
  DBMemo1 = new DbMemo(this);
  DBMemo1->setObjectName("DBMemo1");
  DBMemo1->SetDataField("LYRICS");
  DBMemo1->setToolTip("Here is where you input the lyric/text or etc");
  Label6->setBuddy(DBMemo1);

  Edit1 = new QLineEdit("8000", this);
  Edit1->setObjectName("Edit1");
  Edit1->setFixedWidth(Edit1->fontMetrics().horizontalAdvance(QString(kLimitBoxChars, '0')) +
                       2 * Edit1->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 8);
  Label13 = MakeLabel(this, "Label13", "Number of Characters &Limit check for memo");
  Label13->setTextFormat(Qt::AutoText);
  Label13->setBuddy(Edit1);
  MakeLabel(this, "", "Default is 8000, chosen to prevent Quorvane from Crashing");
  lblBackup = MakeWrappedLabel(this, "lblBackup", "");
  lblBackup->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  Button8 = MakeButton(this, "Button8", "E&xit");
  btnAbout = MakeButton(this, "btnAbout", "Abou&t",
                        "The program's version and where its manual is (F1)");

  // Disclaimer and the files waiting for conversion.
  Label8 = MakeLabel(this, "Label8", "Disclaimer");
  QFont bold = font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * kDisclaimerScale);
  Label8->setFont(bold);
  Label9 = MakeWrappedLabel(
      this, "Label9",
      "Back up your \"songs.dbf\" and \"songs.dbt\" files before you use this program: it "
      "changes them in place, and no responsibility is taken for lost or damaged data.");
  Label4 = MakeLabel(this, "Label4", "Files found in folder to convert:");
  Button7 = MakeButton(this, "Button7", "&Refresh File list",
                       "Refresh and displays details of files availabe to to be imported into "
                       "the Songs database");
  Label1 = MakeLabel(this, "Label1", "No of Files: ");
  number_files = MakeCountLabel(this, "number_files", "0");
  ListTxtFiles = new ListBox(this);
  ListTxtFiles->setObjectName("ListTxtFiles");
  // The form's 13-pixel rows, or taller where the desktop's font needs it.
  ListTxtFiles->SetItemHeight(std::max(13, ListTxtFiles->fontMetrics().height() + 2));
  Button9 = MakeButton(this, "Button9", "&Non converted  files",
                       "Click here to check files that weren't converted and added in to "
                       "Songs.dbf");

  BuildLayout();
  SetTabOrder();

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

  // The search: the same test serves moving to a match and, switched on,
  // showing only the matches.
  Dbf1->OnFilterRecord = [this](TDataSet&, bool& accept) {
    if (find_needle_.isEmpty()) return;
    accept = Folded(controls::FromAnsi(Dbf1TITLE_1->AsString())).contains(find_needle_) ||
             Folded(controls::FromAnsi(Dbf1TITLE_2->AsString())).contains(find_needle_);
  };
  connect(edtFind, &QLineEdit::textEdited, this, [this] { OnSearchEdited(); });
  connect(edtFind, &QLineEdit::returnPressed, this,
          [this] { app::RunCommand(*desktop_, [this] { ShowFindResult(FindTitle(true)); }); });
  connect(chkOnlyMatching, &QCheckBox::toggled, this,
          [this] { app::RunCommand(*desktop_, [this] { ApplyFilter(); }); });
  auto* find_shortcut = new QShortcut(QKeySequence::Find, this);
  connect(find_shortcut, &QShortcut::activated, this, [this] {
    edtFind->setFocus(Qt::ShortcutFocusReason);
    edtFind->selectAll();
  });
  auto* help_shortcut = new QShortcut(QKeySequence::HelpContents, this);
  connect(help_shortcut, &QShortcut::activated, this,
          [this] { app::RunCommand(*desktop_, [this] { btnAboutClick(); }); });
  connect(DBGrid1, &DbGrid::HeaderClicked, this, [this](int, TField* field) {
    app::RunCommand(*desktop_, [this, field] { SortByColumn(field); });
  });

  DataSource1->OnStateChange = [this](TDataSource& source) {
    UpdatePosition();
    // Insert and Append start a record the user fills in next: its title.
    // After the data set's own notices are through, so that the grid
    // shows the new row already.
    if (source.State() == dsInsert && !Dbf1->ControlsDisabled()) {
      QTimer::singleShot(0, this, [this] { FocusNewRecord(); });
    }
  };
  DataSource1->OnDataChange = [this](TDataSource&, TField* field) {
    if (field == nullptr) UpdatePosition();
  };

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
  Wire(btnAbout, &TForm1::btnAboutClick);

  // The form's size where the screen allows, at the form's place.
  QSize size(kClientWidth, kClientHeight);
  if (const QScreen* screen = QApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    size = size.boundedTo(available.size() - QSize(0, 28)).expandedTo(minimumSizeHint());
  }
  resize(size);
  move(0, 28);

  FormCreate();
}

TForm1::~TForm1() {
  DataSource1->OnStateChange = nullptr;
  DataSource1->OnDataChange = nullptr;
  Dbf1->OnFilterRecord = nullptr;
  // Controls first forget the data source; the table then closes without
  // posting what was not posted.
  DBGrid1->SetDataSource(nullptr);
  DBMemo1->SetDataSource(nullptr);
  DBNavigator1->SetDataSource(nullptr);
  controls::SetErrorReporter(std::move(previous_reporter_));
}

void TForm1::BuildLayout() {
  // Step 1: the template button across, the base-copy button under it with
  // Open and Close stacked at its right.
  auto* step1 = new QGridLayout(GroupBox2);
  step1->addWidget(Button4, 0, 0, 1, 3);
  step1->addWidget(Button3, 1, 0, 2, 1);
  step1->setColumnStretch(1, 1);
  step1->addWidget(Button5, 1, 2);
  step1->addWidget(Button6, 2, 2);
  step1->setVerticalSpacing(2);

  // Step 2: the three numbered buttons, the note beside the first and the
  // progress beside Convert.
  auto* step2 = new QGridLayout(GroupBox1);
  step2->addWidget(Button1, 0, 0);
  step2->addWidget(Label12, 0, 1);
  step2->addWidget(btnConvert, 1, 0);
  step2->addWidget(ConvertProgress, 1, 1);
  step2->addWidget(Button2, 2, 0, 1, 2);
  step2->setColumnStretch(1, 1);

  auto* steps = new QVBoxLayout;
  steps->addWidget(GroupBox2);
  steps->addWidget(GroupBox1);
  steps->addStretch(1);

  auto* files_head = new QHBoxLayout;
  files_head->addWidget(Button7);
  files_head->addWidget(Label4);
  files_head->addStretch(1);
  files_head->addWidget(Label1);
  files_head->addWidget(number_files);
  auto* files_foot = new QHBoxLayout;
  files_foot->addWidget(Button9);
  files_foot->addStretch(1);
  auto* files = new QVBoxLayout;
  files->addWidget(Label8);
  files->addWidget(Label9);
  files->addLayout(files_head);
  files->addWidget(ListTxtFiles, 1);
  files->addLayout(files_foot);
  ListTxtFiles->setMinimumHeight(3 * ListTxtFiles->ItemHeight() + 4);
  // The list takes the height the steps beside it need, no more.
  ListTxtFiles->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);

  auto* top = new QHBoxLayout;
  top->addLayout(steps, 0);
  top->addLayout(files, 1);

  // Above the grid: the navigator's caption with the search at its right;
  // the navigator with the position beside it, and the conversion's count.
  auto* search = new QHBoxLayout;
  search->addWidget(Label3);
  search->addStretch(1);
  search->addWidget(LabelFind);
  search->addWidget(edtFind, 1);
  search->addWidget(chkOnlyMatching);
  edtFind->setMinimumWidth(edtFind->fontMetrics().horizontalAdvance(QString(24, 'x')));
  DBNavigator1->setFixedSize(kNavigatorWidth, kNavigatorHeight);
  auto* editor_head = new QHBoxLayout;
  editor_head->addWidget(DBNavigator1);
  editor_head->addWidget(lblPosition);
  editor_head->addStretch(1);
  editor_head->addWidget(Label5);
  editor_head->addSpacing(12);
  editor_head->addWidget(Label14);
  editor_head->addWidget(lblconverted);
  lblPosition->setMinimumWidth(
      lblPosition->fontMetrics().horizontalAdvance("new song of 000000"));

  auto* memo_head = new QHBoxLayout;
  memo_head->addWidget(Label6, 1);
  memo_head->addWidget(Button12);
  memo_head->addWidget(Button10);
  memo_head->addWidget(Label16);
  memo_head->addWidget(Label15, 1);
  memo_head->addWidget(Button11);

  auto* notes = new QVBoxLayout;
  notes->setSpacing(0);
  for (QLabel* label : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (label->objectName().isEmpty()) {
      notes->addWidget(Label13);
      notes->addWidget(label);
    }
  }
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(Edit1, 0, Qt::AlignTop);
  bottom->addLayout(notes);
  bottom->addSpacing(12);
  bottom->addWidget(lblBackup, 1);
  bottom->addWidget(btnAbout, 0, Qt::AlignBottom);
  bottom->addWidget(Button8, 0, Qt::AlignBottom);
  Button8->setMinimumHeight(Button8->sizeHint().height() * 4 / 3);

  // The grid and the memo editor share what the window has beyond the
  // rest, as the form shares it (177 and 169 pixels).
  DBGrid1->setMinimumHeight(4 * DBGrid1->verticalHeader()->defaultSectionSize());
  DBMemo1->setMinimumHeight(4 * DBMemo1->fontMetrics().lineSpacing());
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(12, 8, 12, 8);
  root->setSpacing(4);
  root->addLayout(top);
  root->addLayout(search);
  root->addLayout(editor_head);
  root->addWidget(DBGrid1, 177);
  root->addLayout(memo_head);
  root->addWidget(DBMemo1, 169);
  root->addLayout(bottom);
}

void TForm1::SetTabOrder() {
  // The steps in their order, then the files, then the editor from the
  // navigator down to the limit and Exit.
  const std::vector<QWidget*> chain = {
      Button4,  Button3,  Button5, Button6, Button1,  btnConvert, Button2,  Button7,
      ListTxtFiles, Button9, DBNavigator1, edtFind, chkOnlyMatching, DBGrid1, Button12,
      Button10, Button11, DBMemo1, Edit1,   btnAbout, Button8};
  for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TForm1::FormCreate() {
  Dbf1->SetTableName(kSongsTable);
  ShowTableLocation();
}

void TForm1::ShowTableLocation() {
  const std::string path = Dbf1->FilePathFull() + Dbf1->TableName();
  Label15->setText(Shown(path));
  Label15->setToolTip(QString::fromStdString(path));
}

void TForm1::ShowBackups(const std::vector<std::string>& notes) {
  QStringList lines;
  for (const std::string& note : notes) lines << QString::fromStdString(note);
  lblBackup->setText(lines.join('\n'));
  lblBackup->setToolTip(lblBackup->text());
}

void TForm1::ReplaceTable(const std::string& source, const std::string& target,
                          std::vector<std::string>& notes) {
  if (std::optional<app::Backup> backup = app::ReplaceTable(source, target)) {
    notes.push_back(app::BackupNote(*backup));
    // Said at once: should a later step fail, the copy is still there.
    ShowBackups(notes);
  }
}

void TForm1::OpenTable() {
  // The table opened may lack the last one's tags: the sort is applied once
  // it is open.
  Dbf1->SetIndexName(std::string());
  Dbf1->Open();
  ApplySort();
  UpdatePosition();
}

void TForm1::closeEvent(QCloseEvent* event) {
  bool leave = false;
  app::RunCommand(*desktop_, [&] { leave = ConfirmLeave(); });
  if (leave) {
    event->accept();
  } else {
    event->ignore();
  }
}

bool TForm1::ConfirmLeave() {
  if (!Dbf1->Active() || !Dbf1->Editing()) return true;
  const char* question = Dbf1->State() == dsInsert
                             ? "The new song has not been saved. Save it before leaving?"
                             : "The changes to this song have not been saved. Save them before "
                               "leaving?";
  switch (desktop_->AskToSave(question)) {
    case app::SaveAnswer::kSave:
      Dbf1->Post();  // a failure is shown, and the window stays
      return true;
    case app::SaveAnswer::kDiscard:
      Dbf1->Cancel();
      return true;
    case app::SaveAnswer::kCancel:
      break;
  }
  return false;
}

void TForm1::FocusNewRecord() {
  if (!Dbf1->Active() || Dbf1->State() != dsInsert) return;
  DBGrid1->FocusField("TITLE_1");
}

void TForm1::UpdatePosition() {
  QString text;
  if (Dbf1->Active()) {
    controls::Guarded([&] {
      const int32_t count =
          sort_field_.empty() ? Dbf1->RecordCount() : Dbf1->DbfFile()->GetRecordCount();
      if (Dbf1->State() == dsInsert) {
        text = QStringLiteral("new song of %1").arg(count + 1);
      } else if (count <= 0 || Dbf1->IsEmpty()) {
        text = Dbf1->Filtered() ? QStringLiteral("no matching song") : QStringLiteral("no songs");
      } else {
        // In a tag's order the record numbers are estimates from the shape
        // of the tree: the window names the count alone.
        const int32_t rec_no = sort_field_.empty() ? Dbf1->RecNo() : -1;
        text = rec_no >= 1 ? QStringLiteral("song %1 of %2").arg(rec_no).arg(count)
                           : QStringLiteral("%1 songs").arg(count);
      }
    });
  }
  lblPosition->setText(text);
}

bool TForm1::FindTitle(bool next) {
  find_needle_ = Folded(edtFind->text().trimmed());
  if (!Dbf1->Active() || find_needle_.isEmpty()) return true;
  bool found = next ? Dbf1->FindNext() : Dbf1->FindFirst();
  // Enter past the last match starts over at the first.
  if (!found && next) found = Dbf1->FindFirst();
  return found;
}

void TForm1::ShowFindResult(bool found) {
  // A search that finds nothing shows in the box itself, as in editors.
  edtFind->setStyleSheet(found ? QString() : QStringLiteral("QLineEdit { background: #f6c8c8; }"));
  UpdatePosition();
}

void TForm1::OnSearchEdited() {
  app::RunCommand(*desktop_, [this] {
    if (chkOnlyMatching->isChecked()) {
      ApplyFilter();
    } else {
      ShowFindResult(FindTitle(false));
    }
  });
}

void TForm1::ApplyFilter() {
  find_needle_ = Folded(edtFind->text().trimmed());
  // Filtered is re-set so that the records are tested again with the text.
  Dbf1->SetFiltered(false);
  Dbf1->SetFiltered(chkOnlyMatching->isChecked());
  ShowFindResult(!Dbf1->Active() || !Dbf1->IsEmpty() || find_needle_.isEmpty());
}

// A click sorts by an index tag of the column's field. Without one the
// window offers to make it, and makes it only when the user agrees: a new
// tag changes songs.mdx (or makes it), a file the presentation program
// opens and keeps up to date with the table, and it can be made only while
// no other program has the table open.
void TForm1::SortByColumn(TField* field) {
  if (field == nullptr || !Dbf1->Active()) return;
  const std::string name = field->FieldName();
  if (name == sort_field_) {
    sort_field_.clear();  // a second click: the order of the records again
    ApplySort();
    UpdatePosition();
    return;
  }
  if (TagForField(name).empty()) {
    if (field->IsBlob()) {
      desktop_->ShowMessage("The songs cannot be sorted by " + name +
                            ": a memo field has no index order.");
      return;
    }
    if (!desktop_->AskYesNo("The songs table has no index on " + name +
                            " yet. Make one, so that the songs can be sorted by it?\n\n"
                            "The index is kept in " + Dbf1->TableName().substr(
                                0, Dbf1->TableName().find_last_of('.')) +
                            ".mdx beside the table, and every program that changes the "
                            "table keeps it up to date.")) {
      return;
    }
    if (!MakeSortTag(*field)) return;
  }
  sort_field_ = name;
  ApplySort();
  UpdatePosition();
}

bool TForm1::MakeSortTag(const TField& field) {
  // The tag is made from the records on the disk: a pending edit is saved
  // or dropped first, as when leaving the record.
  if (!ConfirmLeave() || Dbf1->Editing()) return false;
  const std::string name = field.FieldName();
  Dbf1->TryExclusive();
  if (IsSharedMode(Dbf1->DbfFile()->Mode())) {
    desktop_->ShowMessage("The index on " + name +
                          " cannot be made while another program has the table open. Close "
                          "the table there, then click the column again.");
    return false;
  }
  // A tag of that name with another key is the user's: the new one takes a
  // name of its own.
  std::string tag = name.substr(0, 10);
  for (int n = 1; n <= 9 && Dbf1->Indexes().FindByIndexFile(tag) != nullptr; ++n) {
    tag = name.substr(0, 9) + char('0' + n);
  }
  const bool text = field.DataType() == ftString || field.DataType() == ftFixedChar;
  try {
    Dbf1->AddIndex(tag, text ? "UPPER(" + name + ")" : name, TIndexOptions());
  } catch (...) {
    Dbf1->EndExclusive();
    throw;
  }
  Dbf1->EndExclusive();
  return !TagForField(name).empty();
}

std::string TForm1::TagForField(const std::string& field) {
  const std::string upper = "UPPER(" + field + ")";
  std::string found;
  TDbfIndexDefs& defs = Dbf1->Indexes();
  for (int i = 0; i < defs.Count(); ++i) {
    const TDbfIndexDef& def = defs.Items(i);
    std::string key;
    for (char c : def.SortField()) {
      if (c != ' ') key += c;
    }
    if (key == upper) return def.IndexFile();  // case left aside: preferred
    if (key == field && found.empty()) found = def.IndexFile();
  }
  return found;
}

void TForm1::ApplySort() {
  QHeaderView* header = DBGrid1->horizontalHeader();
  std::string tag;
  if (!sort_field_.empty() && Dbf1->Active()) tag = TagForField(sort_field_);
  if (tag.empty()) sort_field_.clear();
  if (Dbf1->Active() && Dbf1->IndexName() != tag) Dbf1->SetIndexName(tag);
  int column = -1;
  for (int i = 0; !tag.empty() && i < DBGrid1->GridModel()->columnCount(); ++i) {
    const TField* f = DBGrid1->GridModel()->FieldAt(i);
    if (f != nullptr && f->FieldName() == sort_field_) column = i;
  }
  header->setSortIndicatorShown(column >= 0);
  if (column >= 0) {
    const TDbfIndexDef* def = Dbf1->Indexes().FindByIndexFile(tag);
    const bool descending = def != nullptr && def->Options().Contains(ixDescending);
    header->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  }
}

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
  view.limit_name = "Number of Characters Limit check for memo";
  view.listed = [this](const std::vector<std::string>& files) {
    ListTxtFiles->clear();
    for (const std::string& file : files) ListTxtFiles->addItem(Shown(file));
    number_files->setText(QString::number(ListTxtFiles->count()));
    ShowConversionProgress(0, static_cast<int>(files.size()));
  };
  view.converted = [this](int converted) { lblconverted->setText(QString::number(converted)); };
  view.progress = [this](int done, int total) { ShowConversionProgress(done, total); };
  view.backed_up = [this](const std::string& note) { ShowBackups({note}); };
  view.show_message = [this](const std::string& text) { desktop_->ShowMessage(text); };
  struct AfterRun {
    TForm1* form;
    ~AfterRun() {
      form->ConvertProgress->hide();
      // Records are appended with every song in view; the switch applies
      // again afterwards.
      if (form->chkOnlyMatching->isChecked()) {
        controls::Guarded([this] { form->Dbf1->SetFiltered(true); });
      }
      controls::Guarded([this] { form->ApplySort(); });
      form->UpdatePosition();
    }
  } after_run{this};
  Dbf1->SetFiltered(false);
  // The run appends in the order of the records (the table it opens may
  // lack the tag); the sort applies again afterwards.
  Dbf1->SetIndexName(std::string());
  app::ConvertFiles(*Dbf1, view);
}

void TForm1::Button4Click() {
  app::RequireWorkspaceFolders({"template", "Database", "converted2db"});
  Dbf1->Close();
  const std::string dbf = LocalFile(app::kTemplateFolder, "songs.dbf");
  const std::string database = LocalFile(app::kDatabaseFolder, "songs.dbf");
  const std::string working = LocalFile(app::kConvertedFolder, "songs.dbf");
  std::vector<std::string> notes;
  ReplaceTable(dbf, database, notes);
  ReplaceTable(dbf, working, notes);
  ShowBackups(notes);
  desktop_->ShowMessage("A Blank Database has been created\n\nin " + app::DisplayPath(database) +
                        " and " + app::DisplayPath(working));
  OpenTable();
}

void TForm1::Button5Click() {
  app::RequireWorkspaceFolders({"Database", "converted2db"});
  Dbf1->Close();
  std::vector<std::string> notes;
  ReplaceTable(LocalFile(app::kDatabaseFolder, "songs.dbf"),
               LocalFile(app::kConvertedFolder, "songs.dbf"), notes);
  ShowBackups(notes);
  OpenTable();
}

void TForm1::Button6Click() {
  Dbf1->Close();
  UpdatePosition();
}

void TForm1::Button10Click() {
  app::FileDialogSettings dialog;
  dialog.default_ext = ".dbf";
  dialog.filter = "dbf";
  dialog.file_name = LocalFile(app::kConvertedFolder, kSongsTable);
  Dbf1->Close();
  UpdatePosition();
  std::optional<std::string> chosen = desktop_->ChooseFileToOpen(dialog);
  if (!chosen) return;
  std::string path = app::WithDefaultExtension(*chosen, dialog.default_ext);
  // A table without the songs fields is refused before the editor points
  // at it: the label keeps naming the table in use.
  app::CheckSongsTable(path);
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  Dbf1->DisableControls();
  Dbf1->SetTableName(name);
  Dbf1->SetFilePath(folder);
  Dbf1->EnableControls();
  OpenTable();
  ShowTableLocation();
}

void TForm1::Button11Click() {
  app::RequireWorkspaceFolders({"converted2db"});
  Dbf1->DisableControls();
  struct Resume {
    TDbfTable* table;
    ~Resume() { table->EnableControls(); }
  } resume{Dbf1};
  Dbf1->Close();
  Dbf1->SetTableName(kSongsTable);
  Dbf1->SetFilePath(app::LocalPath(app::kConvertedFolder));
  ShowTableLocation();
  OpenTable();
}

void TForm1::Button12Click() {
  app::RequireWorkspaceFolders({"template", "converted2db"});
  app::FileDialogSettings dialog;
  dialog.filter = "dbf";
  dialog.initial_dir = platform::ExecutableFolder() + "database/";
  dialog.default_ext = "dbf";
  std::optional<std::string> chosen = desktop_->ChooseFileToSave(dialog);
  if (!chosen) return;
  std::string path = app::WithDefaultExtension(*chosen, dialog.default_ext);
  Dbf1->Close();
  const std::string dbf = LocalFile(app::kTemplateFolder, "songs.dbf");
  std::vector<std::string> notes;
  ReplaceTable(dbf, path, notes);
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  Dbf1->SetTableName(name);
  ShowTableLocation();
  ReplaceTable(dbf, LocalFile(app::kConvertedFolder, name), notes);
  ShowBackups(notes);
  OpenTable();
}

void TForm1::Wire(QPushButton* button, void (TForm1::*handler)()) {
  connect(button, &QPushButton::clicked, this,
          [this, handler] { app::RunCommand(*desktop_, [this, handler] { (this->*handler)(); }); });
}

void TForm1::ShowFolder(const char* path, const std::string& message) {
  const std::string folder = app::LocalPath(path);
  const bool there = platform::FolderExists(folder);
  const bool shown = desktop_->OpenFolder(folder);
  if (!there) {
    // Said after the message, which stays as it is: what the folder is for.
    desktop_->ShowMessage(message + "\n\n" + app::DisplayPath(folder) +
                          "\n\nThis folder does not exist: the workspace lacks it. Start the "
                          "converter again to have it created, or run dbftool init-workspace.");
    return;
  }
  if (!shown) {
    desktop_->ShowMessage("The desktop could not show the folder " + app::DisplayPath(folder) +
                          ": open it with a file manager.\n\n" + message);
    return;
  }
  desktop_->ShowMessage(message + "\n\n" + app::DisplayPath(folder));
}

void TForm1::Button1Click() {
  ShowFolder(app::kFilesToConvertFolder,
             "Please Choose filenames that you want to appear as \"Title_1\" in file2convert "
             "folder");
}

void TForm1::Button2Click() {
  ShowFolder(app::kConvertedFolder, "Copy these files to Quorvane root folder");
}

void TForm1::Button3Click() {
  ShowFolder("C:\\lyrdex\\database\\",
             "Copy a database with which you would like to append text files to Here");
}

void TForm1::Button7Click() {
  ListTxtFiles->clear();
  for (const std::string& file : app::ListTextFiles(app::LocalPath(app::kFilesToConvertFolder))) {
    ListTxtFiles->addItem(Shown(file));
  }
  number_files->setText(QString::number(ListTxtFiles->count()));
}

void TForm1::btnAboutClick() {
  desktop_->ShowAbout(app::AboutText(platform::ExecutableFolder()));
}

void TForm1::CheckWorkspace() {
  app::RunCommand(*desktop_, [this] {
    const app::MissingWorkspace missing = app::FindMissingParts();
    if (missing.Complete()) return;
    const app::WorkspaceAnswer answer =
        desktop_->OfferToCreateWorkspace(app::MissingWorkspaceText(missing));
    if (!answer.create) return;
    app::PrepareWorkspace(missing.root, answer.with_samples);
    Button7Click();
  });
}

void TForm1::Button8Click() {
  if (ConfirmLeave()) QApplication::quit();
}

void TForm1::Button9Click() {
  ShowFolder(app::kNotConvertedFolder,
             "These files were moved from files2convert folder, reduce text size to " +
                 Edit1->text().toStdString() +
                 " or less, copy back to files2convert folder, then try converting again.");
}
