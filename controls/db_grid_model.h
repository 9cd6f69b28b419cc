// The grid's item model: the window of records a data link holds, never the
// whole record set. Its rows are the link's records (at most BufferCount of
// them, the rows the grid can show at once), its columns the visible fields
// in field order with their display labels. The vertical header is the
// indicator column: it marks the data set's active record and its state.
//
// The model keeps the texts of its window, read from the record buffers when
// the data set reports a change, so painting never touches the data set.
// Moving through the records is the grid's business (it drives the data set
// and the model follows); the model only shows the window and writes edited
// cell texts into the fields of the active record.
#ifndef CONTROLS_DB_GRID_MODEL_H_
#define CONTROLS_DB_GRID_MODEL_H_

#include <QAbstractTableModel>
#include <QString>
#include <QVariant>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class TDataLink;
class TDataSet;
class TDataSource;
class TField;

class DbGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // What a memo or blob cell shows instead of its content (which is edited
  // in the memo editor): the upper-case text when the field holds a value,
  // the lower-case one when it is empty.
  static constexpr char kBlobText[] = "(MEMO)";
  static constexpr char kEmptyBlobText[] = "(memo)";
  // The indicator column's marks for the active record.
  static constexpr char kBrowseMark[] = "\u25B6";
  static constexpr char kEditMark[] = "\u270E";
  static constexpr char kInsertMark[] = "*";

  explicit DbGridModel(QObject* parent = nullptr);
  ~DbGridModel() override;

  TDataSource* DataSource() const;
  // Follows `source` (null: none). Not owned.
  void SetDataSource(TDataSource* source);
  // The data set while the link is active; null otherwise.
  TDataSet* DataSet() const;
  TDataLink& DataLink() const;

  // Records shown at once: the link's buffer count (at least 1). Asked for
  // while Updating(), the new size applies once the update is through.
  int WindowSize() const;
  void SetWindowSize(int rows);

  // The row of the data set's active record; -1 without one.
  int ActiveRow() const;
  // The field a column shows; null for a column out of range.
  TField* FieldAt(int column) const;
  // Whether the model is re-reading the window and sending its change
  // signals: a current-cell change the view makes meanwhile is not the
  // user's.
  bool Updating() const { return updating_; }

  // Called when the data set asks its controls to store pending edits
  // (before a post, also the one of the browse-mode check before a move,
  // and before an unchanged edit is cancelled there). It runs inside the
  // data set's operation: what it throws aborts that operation.
  void SetPendingEditsHandler(std::function<void()> handler) {
    pending_edits_handler_ = std::move(handler);
  }

  // While capturing, a failure of setData() is kept (TakeError) instead of
  // being reported, so that a caller outside Qt can rethrow it.
  void SetCaptureErrors(bool capture) { capture_errors_ = capture; }
  std::exception_ptr TakeError() { return std::exchange(captured_error_, nullptr); }
  // Whether a value was refused (it could not be stored: the field or the
  // table cannot hold it) since the last call.
  bool TakeRefusal() { return std::exchange(refused_, false); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // Only the active record's cells take values: the text goes into the field
  // with SetText (in the ANSI code page), after putting the data set into
  // edit state through the link. An unchanged text writes nothing; a text
  // with characters the field cannot hold is refused (controls::ToFieldText)
  // and nothing is written.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // The window, the active row or the state changed; sent after the model's
  // own change signals.
  void WindowChanged();

 private:
  class GridLink;
  friend class GridLink;

  // Re-reads the columns and the window, signalling the difference.
  void Sync();
  // Re-reads the active row only (a value of the active record changed).
  void SyncActiveRow();
  void SyncIndicator();
  void StorePendingEdits();
  void ApplyPendingWindowSize();
  std::vector<TField*> VisibleFields() const;
  // The texts of the link's row `row`; switches the active record for the
  // read and back.
  std::vector<QString> ReadRow(int row) const;
  void Report(std::exception_ptr error);

  std::unique_ptr<GridLink> link_;
  std::vector<TField*> columns_;            // not owned
  std::vector<std::vector<QString>> rows_;  // cell texts of the window
  int active_row_ = -1;                     // as last synchronized
  bool updating_ = false;
  int pending_window_size_ = 0;  // asked for while updating; applied after
  bool capture_errors_ = false;
  bool refused_ = false;
  std::exception_ptr captured_error_;
  std::function<void()> pending_edits_handler_;
};

#endif  // CONTROLS_DB_GRID_MODEL_H_
