/*
 * Keeps a copy of a data link's record window as cell texts and serves it to Qt views, so painting
 * never reads the data set. GridLink turns the data set's notices into one of three calls. Sync
 * re-reads the columns and every row. SyncActiveRow re-reads one row, and SyncIndicator repaints
 * only the header; each of these falls back to Sync when the active row or the columns no longer
 * match the cache. ReadRow reads a row by making it the link's active record for the read. setData
 * writes only into the active record's fields.
 */
#include "controls/db_grid_model.h"

#include <algorithm>
#include <utility>

#include "controls/ansi_text.h"
#include "controls/error_reporter.h"
#include "recordset/data_source.h"
#include "recordset/dataset.h"
#include "recordset/fields.h"

// The link turns the data set's notices into model updates. Every notice
// that can move the window re-reads it whole: the window is a screenful of
// records, and reading a record buffer costs no file access.
class DbGridModel::GridLink : public TDataLink {
 public:
  explicit GridLink(DbGridModel* model) : model_(model) {}

 protected:
  void ActiveChanged() override { model_->Sync(); }
  void LayoutChanged() override { model_->Sync(); }
  void DataSetChanged() override { model_->Sync(); }
  void DataSetScrolled(int /*distance*/) override { model_->Sync(); }
  // A changed value touches only the active record, so only its row is re-read; SyncActiveRow
  // falls back to Sync when more has moved.
  void RecordChanged(TField* /*field*/) override { model_->SyncActiveRow(); }
  void EditingChanged() override { model_->SyncIndicator(); }
  // A pending cell edit lives in the grid's editor; the grid stores it.
  void UpdateData() override { model_->StorePendingEdits(); }

 private:
  DbGridModel* model_;
};

namespace {

// Makes `row` the data set's active record for as long as it lives.
class ActiveRecordSwitch {
 public:
  // Remembers the current active record; the destructor switches back only when it differs, so
  // reading the active row makes no switch, and the restore also runs when a read throws.
  ActiveRecordSwitch(TDataLink& link, int row) : link_(link), saved_(link.ActiveRecord()) {
    if (row != saved_) link_.SetActiveRecord(row);
  }
  ~ActiveRecordSwitch() {
    if (link_.ActiveRecord() != saved_) link_.SetActiveRecord(saved_);
  }
  ActiveRecordSwitch(const ActiveRecordSwitch&) = delete;
  ActiveRecordSwitch& operator=(const ActiveRecordSwitch&) = delete;

 private:
  TDataLink& link_;
  int saved_;
};

// Blob fields show a placeholder instead of their content: kEmptyBlobText when null, kBlobText
// otherwise; other fields show DisplayText converted from ANSI.
QString CellText(const TField& field) {
  if (field.IsBlob()) {
    return QString::fromUtf8(field.IsNull() ? DbGridModel::kEmptyBlobText : DbGridModel::kBlobText);
  }
  return controls::FromAnsi(field.DisplayText());
}

}  // namespace

DbGridModel::DbGridModel(QObject* parent)
    : QAbstractTableModel(parent), link_(std::make_unique<GridLink>(this)) {}

DbGridModel::~DbGridModel() {
  // Detach while the model is whole; the link's destructor sends nothing.
  link_.reset();
}

TDataLink& DbGridModel::DataLink() const { return *link_; }

TDataSource* DbGridModel::DataSource() const { return link_->DataSource(); }

// Rebinding the same source does nothing; any other source, null included, re-reads the window,
// which without an active link leaves no rows and no columns.
void DbGridModel::SetDataSource(TDataSource* source) {
  if (source == link_->DataSource()) return;
  link_->SetDataSource(source);
  Sync();
}

TDataSet* DbGridModel::DataSet() const { return link_->Active() ? link_->DataSet() : nullptr; }

int DbGridModel::WindowSize() const { return link_->BufferCount(); }

void DbGridModel::SetWindowSize(int rows) {
  // Clamped to at least one row, so 0 or -3 become 1, which also keeps 0 free to mean that no
  // request is pending.
  rows = std::max(rows, 1);
  if (updating_) {
    // The view asks from within its handling of this model's signals (a
    // header that appeared shrank the viewport): change the window once
    // those signals are through.
    pending_window_size_ = rows;
    return;
  }
  if (rows == link_->BufferCount()) return;
  link_->SetBufferCount(rows);
  Sync();
}

int DbGridModel::ActiveRow() const {
  // -1 when the link is inactive or the window holds no records; otherwise the link's active
  // record, which is the model row.
  if (!link_->Active() || link_->RecordCount() == 0) return -1;
  return link_->ActiveRecord();
}

TField* DbGridModel::FieldAt(int column) const {
  if (column < 0 || column >= static_cast<int>(columns_.size())) return nullptr;
  return columns_[static_cast<size_t>(column)];
}

std::vector<TField*> DbGridModel::VisibleFields() const {
  std::vector<TField*> fields;
  TDataSet* data_set = DataSet();
  if (data_set == nullptr) return fields;
  for (int i = 0; i < data_set->FieldCount(); ++i) {
    TField& field = data_set->Fields()[i];
    if (field.Visible()) fields.push_back(&field);
  }
  return fields;
}

std::vector<QString> DbGridModel::ReadRow(int row) const {
  std::vector<QString> texts;
  texts.reserve(columns_.size());
  ActiveRecordSwitch at(*link_, row);
  for (const TField* field : columns_) texts.push_back(CellText(*field));
  return texts;
}

void DbGridModel::StorePendingEdits() {
  if (pending_edits_handler_) pending_edits_handler_();
}

// While capturing, only the first failure is kept until TakeError takes it; later ones are
// dropped.
void DbGridModel::Report(std::exception_ptr error) {
  if (capture_errors_) {
    if (!captured_error_) captured_error_ = error;
    return;
  }
  controls::Guarded([&] { std::rethrow_exception(error); });
}

void DbGridModel::Sync() {
  // Saving the old flag rather than clearing it at the end lets a nested Sync leave updating_ set
  // for the outer one.
  bool was_syncing = std::exchange(updating_, true);
  std::vector<TField*> columns = VisibleFields();
  int rows = link_->Active() ? link_->RecordCount() : 0;

  // Changed columns need a model reset; with the same columns only the row-count difference is
  // signalled: 3 rows becoming 5 inserts rows 3..4, and 5 becoming 3 removes rows 3..4.
  if (columns != columns_) {
    beginResetModel();
    columns_ = std::move(columns);
    rows_.assign(static_cast<size_t>(rows), std::vector<QString>(columns_.size()));
    endResetModel();
  } else {
    int old_rows = static_cast<int>(rows_.size());
    if (rows > old_rows) {
      beginInsertRows(QModelIndex(), old_rows, rows - 1);
      rows_.resize(static_cast<size_t>(rows), std::vector<QString>(columns_.size()));
      endInsertRows();
    } else if (rows < old_rows) {
      beginRemoveRows(QModelIndex(), rows, old_rows - 1);
      rows_.resize(static_cast<size_t>(rows));
      endRemoveRows();
    }
  }

  // A failed read stops the loop: earlier rows hold new texts, later ones keep old or empty texts,
  // and the failure is reported while the signals below still go out.
  try {
    for (int row = 0; row < rows; ++row) rows_[static_cast<size_t>(row)] = ReadRow(row);
  } catch (...) {
    Report(std::current_exception());
  }
  active_row_ = ActiveRow();
  if (rows > 0 && !columns_.empty()) {
    emit dataChanged(index(0, 0), index(rows - 1, static_cast<int>(columns_.size()) - 1));
  }
  if (rows > 0) emit headerDataChanged(Qt::Vertical, 0, rows - 1);
  // Restored before WindowChanged so its receivers see the update through, unless this Sync is
  // nested; a pending window size is applied only by the outermost one.
  updating_ = was_syncing;
  emit WindowChanged();
  ApplyPendingWindowSize();
}

void DbGridModel::ApplyPendingWindowSize() {
  // The request is cleared before SetWindowSize runs, so the Sync that SetWindowSize starts does
  // not apply it a second time.
  if (updating_ || pending_window_size_ == 0) return;
  SetWindowSize(std::exchange(pending_window_size_, 0));
}

void DbGridModel::SyncActiveRow() {
  int row = ActiveRow();
  // A single-row read is enough only when the active row exists, lies inside the cache, is the one
  // last synchronized and the columns are unchanged; otherwise a full Sync runs.
  if (row < 0 || row >= static_cast<int>(rows_.size()) || row != active_row_ ||
      VisibleFields() != columns_) {
    Sync();
    return;
  }
  bool was_syncing = std::exchange(updating_, true);
  try {
    rows_[static_cast<size_t>(row)] = ReadRow(row);
  } catch (...) {
    Report(std::current_exception());
  }
  if (!columns_.empty()) {
    emit dataChanged(index(row, 0), index(row, static_cast<int>(columns_.size()) - 1));
  }
  updating_ = was_syncing;
  emit WindowChanged();
  ApplyPendingWindowSize();
}

void DbGridModel::SyncIndicator() {
  int row = ActiveRow();
  // A state change keeps the rows; only a moved or out-of-cache active row needs Sync. Otherwise
  // just that row's mark is repainted, none when there is no active row.
  if (row != active_row_ || row >= static_cast<int>(rows_.size())) {
    Sync();
    return;
  }
  if (row >= 0) emit headerDataChanged(Qt::Vertical, row, row);
  emit WindowChanged();
}

int DbGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DbGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant DbGridModel::data(const QModelIndex& index, int role) const {
  // checkIndex keeps the row and column inside rows_ and columns_, so the cache lookup below stays
  // in range.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return QVariant();
  }
  const QString& cached =
      rows_[static_cast<size_t>(index.row())][static_cast<size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole:
      return cached;
    case Qt::EditRole: {
      // The editor starts from the field's text, which may differ from what
      // the cell displays.
      TField* field = FieldAt(index.column());
      // Only the active row is read live, since the link's fields show the active record; a
      // failing read falls back to the cached display text.
      if (index.row() == active_row_ && field != nullptr && !field->IsBlob()) {
        try {
          return controls::FromAnsi(field->Text());
        } catch (...) {
          return cached;
        }
      }
      return cached;
    }
    default:
      return QVariant();
  }
}

bool DbGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !checkIndex(index, CheckIndexOption::IndexIsValid) ||
      index.row() != ActiveRow()) {
    return false;
  }
  TField* field = FieldAt(index.column());
  if (field == nullptr || field->IsBlob()) return false;
  // Reset on each call, so TakeRefusal reports on the latest setData only.
  refused_ = false;
  try {
    std::string text = controls::ToFieldText(value.toString(), *field);
    // An unchanged text counts as stored without putting the data set into edit state.
    if (field->Text() == text) return true;
    if (!link_->Edit()) return false;
    field->SetText(text);
  } catch (...) {
    refused_ = true;
    Report(std::current_exception());
    return false;
  }
  return true;
}

QVariant DbGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QVariant();
  if (orientation == Qt::Horizontal) {
    TField* field = FieldAt(section);
    return field != nullptr ? controls::FromAnsi(field->DisplayLabel()) : QVariant();
  }
  // Rows other than the active one get an empty mark; the active row shows the edit or insert
  // mark, or the browse mark in any other state.
  if (section != active_row_ || DataSet() == nullptr) return QString();
  switch (DataSet()->State()) {
    case dsEdit:
      return QString::fromUtf8(kEditMark);
    case dsInsert:
      return QString::fromUtf8(kInsertMark);
    default:
      return QString::fromUtf8(kBrowseMark);
  }
}

Qt::ItemFlags DbGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  TField* field = FieldAt(index.column());
  // setData still turns away every row but the active one.
  if (field != nullptr && !field->IsBlob() && !field->ReadOnly() && !field->Calculated()) {
    flags |= Qt::ItemIsEditable;
  }
  return flags;
}
