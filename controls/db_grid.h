// The grid over a record set: one row per record, one column per visible
// field with its display label, and the narrow indicator column in front
// that marks the current record (browse, edit or insert). Until a record set
// is bound and open it shows an empty grid.
//
// The grid never loads the record set. Its rows are the window of records
// the data set keeps in its buffer ring for the grid's data link: exactly as
// many as fit in the viewport (DbGridModel). The rows themselves never
// scroll; moving is done by the data set, and the window follows it. The
// vertical scroll bar stands for the whole record set: its range is the
// record count and its value the current record's number (RecNo - 1), and
// its actions move the data set (step: Next/Prior, page: MoveBy of a
// window, ends: First/Last, dragging: SetRecNo). When the data set cannot
// number its records the bar has three positions: first, between, last.
//
// The current cell's row is always the data set's active record: clicking a
// row moves the data set to it (MoveBy within the window), and the keys move
// the data set: Up/Down one record, PageUp/PageDown one window, Ctrl+Home /
// Ctrl+End to the first / last record (Home and End move between columns).
// Insert starts a new record; Escape drops the cell being edited and cancels
// a record edit that changed nothing (without an open cell: cancels the
// edit or insert).
//
// Editing: typing into a cell (or F2, a double click) opens an editor on the
// active record's cell, after putting the data set into edit state through
// the data link; if that is refused (read-only field or data set, no
// AutoEdit, the record is locked) the cell does not open and the failure, if
// any, is reported. The editor's text goes into the field with SetText when
// the editor commits (Enter, leaving the cell) or when the data set asks its
// controls for pending edits (before a post, and in the browse-mode check of
// every move), so moving to another record posts the edit. Memo columns show
// DbGridModel's placeholder texts and do not edit.
//
// A text with characters the field cannot hold is refused with a message
// (controls::ToFieldText) and the cell stays open for it to be corrected.
//
// Keyboard focus: Tab and Shift+Tab leave the grid for the next or previous
// control, also from an open cell (which is stored first), as do Ctrl+Tab
// and Ctrl+Shift+Tab. The column headers do not select: a click on one is
// reported (HeaderClicked) for the window to decide what it means.
//
// Failures of the operations the grid starts go to controls::ReportError.
#ifndef CONTROLS_DB_GRID_H_
#define CONTROLS_DB_GRID_H_

#include <QAbstractItemDelegate>
#include <QPointer>
#include <QTableView>
#include <functional>
#include <string>

class DbGridModel;
class TDataSet;
class TField;
class TDataSource;

class DbGrid : public QTableView {
  Q_OBJECT

 public:
  explicit DbGrid(QWidget* parent = nullptr);
  ~DbGrid() override;

  TDataSource* DataSource() const;
  // Follows `source` (null: none). Not owned; it must outlive the binding.
  void SetDataSource(TDataSource* source);
  // The grid's own model (owned by the grid).
  DbGridModel* GridModel() const { return model_; }
  // Rows that fit in the viewport: the records the grid asks the data set
  // to keep in its window.
  int VisibleRows() const;

  // Scrolls columns only: rows never scroll inside the view.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

  // Puts the keyboard focus on the active record's cell of the field named
  // `field_name` (no change of record). False when there is no such column
  // or no active record.
  bool FocusField(const std::string& field_name);

 signals:
  // A column header was clicked; `field` is the column's field (not owned).
  void HeaderClicked(int column, TField* field);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void scrollContentsBy(int dx, int dy) override;
  void updateGeometries() override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  class Delegate;
  friend class Delegate;

  // Called by the delegate before it opens an editor on `index`.
  bool BeginCellEdit(const QModelIndex& index);
  // Stores the open editor's text into its field and closes the editor.
  // Throws what storing the value raised (the editor then stays open).
  void StorePendingEdit();
  // Runs `action` on the data set (if open); failures are reported.
  void Move(const std::function<void(TDataSet&)>& action);
  void OnScrollAction(int action);
  // Current cell and scroll bar from the data set.
  void SyncView();
  void ApplyScrollBar();
  void UpdateWindowSize();
  void ApplyColumnWidths();

  DbGridModel* model_;        // owned through the QObject tree
  QPointer<QWidget> editor_;  // the open cell editor
  bool syncing_ = false;      // the view is being set from the data set
  bool sequenced_ = false;    // the scroll bar numbers records
  int scroll_max_ = 0;
  int scroll_value_ = 0;
};

#endif  // CONTROLS_DB_GRID_H_
