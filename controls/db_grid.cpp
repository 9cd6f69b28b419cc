#include "controls/db_grid.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <algorithm>
#include <exception>
#include <utility>

#include "controls/db_grid_model.h"
#include "controls/error_reporter.h"
#include "controls/scroll_bar_style.h"
#include "recordset/data_source.h"
#include "recordset/dataset.h"
#include "recordset/fields.h"

namespace {

constexpr int kRowHeight = 17;       // pixels at least; taller where the font needs it
constexpr int kIndicatorWidth = 11;  // the current-record marker column
// Column widths in average characters: the field's display width, but
// never so narrow that the label is cut or so wide that one column fills
// the grid.
constexpr int kMinColumnChars = 4;
constexpr int kMaxColumnChars = 40;
constexpr int kColumnPadding = 8;  // pixels

}  // namespace

// Opens an editor only after the grid has put the data set into edit state;
// remembers the open editor so that the grid can store it on request.
class DbGrid::Delegate : public QStyledItemDelegate {
 public:
  explicit Delegate(DbGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    if (!grid_->BeginCellEdit(index)) return nullptr;
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    TField* field = grid_->model_->FieldAt(index.column());
    if (auto* line = qobject_cast<QLineEdit*>(editor);
        line != nullptr && field != nullptr && field->DataType() == ftString && field->Size() > 0) {
      line->setMaxLength(field->Size());
    }
    grid_->editor_ = editor;
    return editor;
  }

  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    if (grid_->editor_ == editor) grid_->editor_ = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
  }

 private:
  DbGrid* grid_;
};

DbGrid::DbGrid(QWidget* parent) : QTableView(parent), model_(new DbGridModel(this)) {
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(std::max(kRowHeight, fontMetrics().height() + 4));
  verticalHeader()->setMinimumWidth(kIndicatorWidth);
  verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                  QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  setItemDelegate(new Delegate(this));
  controls::UseVisibleThumbs(this);
  setModel(model_);
  // Tab leaves the grid instead of walking its cells.
  setTabKeyNavigation(false);
  // A header click selects nothing here (the view would make a cell of the
  // first row current, which moves the data set); it is reported instead.
  disconnect(horizontalHeader(), SIGNAL(sectionPressed(int)), this, nullptr);
  disconnect(horizontalHeader(), SIGNAL(sectionEntered(int)), this, nullptr);
  horizontalHeader()->setSectionsClickable(true);
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { emit HeaderClicked(column, model_->FieldAt(column)); });

  model_->SetPendingEditsHandler([this] { StorePendingEdit(); });
  connect(model_, &DbGridModel::WindowChanged, this, &DbGrid::SyncView);
  connect(model_, &QAbstractItemModel::modelReset, this, &DbGrid::ApplyColumnWidths);
  connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, &DbGrid::OnScrollAction);
}

DbGrid::~DbGrid() {
  model_->SetPendingEditsHandler(nullptr);
  disconnect(model_, nullptr, this, nullptr);
}

TDataSource* DbGrid::DataSource() const { return model_->DataSource(); }

void DbGrid::SetDataSource(TDataSource* source) {
  controls::Guarded([&] {
    model_->SetDataSource(source);
    UpdateWindowSize();
  });
  SyncView();
}

int DbGrid::VisibleRows() const {
  return std::max(1, viewport()->height() / verticalHeader()->defaultSectionSize());
}

void DbGrid::UpdateWindowSize() {
  controls::Guarded([&] { model_->SetWindowSize(VisibleRows()); });
}

void DbGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  UpdateWindowSize();
}

void DbGrid::ApplyColumnWidths() {
  int char_width = fontMetrics().averageCharWidth();
  for (int column = 0; column < model_->columnCount(); ++column) {
    TField* field = model_->FieldAt(column);
    if (field->IsBlob()) {
      // Wide enough for the placeholder and the title as drawn: capitals are
      // wider than the average character.
      QFontMetrics metrics = fontMetrics();
      int width = std::max(metrics.horizontalAdvance(QString::fromLatin1(DbGridModel::kBlobText)),
                           horizontalHeader()->fontMetrics().horizontalAdvance(
                               QString::fromStdString(field->DisplayLabel())));
      setColumnWidth(column, width + 2 * kColumnPadding);
      continue;
    }
    int chars = std::max(field->DisplayWidth(), static_cast<int>(field->DisplayLabel().size()));
    chars = std::clamp(chars, kMinColumnChars, kMaxColumnChars);
    setColumnWidth(column, chars * char_width + kColumnPadding);
  }
}

void DbGrid::Move(const std::function<void(TDataSet&)>& action) {
  if (TDataSet* data_set = model_->DataSet()) {
    controls::Guarded([&] { action(*data_set); });
  }
  SyncView();
}

void DbGrid::SyncView() {
  if (syncing_) return;
  syncing_ = true;
  TDataSet* data_set = model_->DataSet();
  if (editor_ != nullptr && (data_set == nullptr || !data_set->Editing())) {
    // The edit ended elsewhere (a cancel): the open cell goes with it.
    QWidget* editor = editor_;
    editor_ = nullptr;
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
  }
  int row = model_->ActiveRow();
  QModelIndex current = currentIndex();
  if (row >= 0 && model_->columnCount() > 0) {
    int column = current.isValid() ? std::min(current.column(), model_->columnCount() - 1) : 0;
    if (current.row() != row || current.column() != column) {
      selectionModel()->setCurrentIndex(model_->index(row, column),
                                        QItemSelectionModel::ClearAndSelect);
    }
  } else if (current.isValid()) {
    selectionModel()->clear();
  }

  sequenced_ = false;
  scroll_max_ = 0;
  scroll_value_ = 0;
  if (data_set != nullptr) {
    controls::Guarded([&] {
      int32_t count = data_set->RecordCount();
      int32_t rec_no = data_set->RecNo();
      if (count > 0 && (rec_no >= 1 || data_set->State() == dsInsert)) {
        sequenced_ = true;
        scroll_max_ = count - 1;
        // A new record has no number yet: the bar stays where it was.
        scroll_value_ = rec_no >= 1 ? std::min(rec_no - 1, scroll_max_)
                                    : std::min(verticalScrollBar()->value(), scroll_max_);
      } else if (!data_set->IsEmpty()) {
        scroll_max_ = 2;
        scroll_value_ = data_set->Bof() ? 0 : data_set->Eof() ? 2 : 1;
      }
    });
  }
  ApplyScrollBar();
  verticalHeader()->viewport()->update();
  syncing_ = false;
}

void DbGrid::ApplyScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, scroll_max_);
  bar->setPageStep(std::max(1, model_->WindowSize()));
  bar->setSingleStep(1);
  bar->setValue(scroll_value_);
}

void DbGrid::OnScrollAction(int action) {
  QScrollBar* bar = verticalScrollBar();
  int rows = model_->WindowSize();
  int position = bar->sliderPosition();
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      Move([](TDataSet& data_set) { data_set.Next(); });
      break;
    case QAbstractSlider::SliderSingleStepSub:
      Move([](TDataSet& data_set) { data_set.Prior(); });
      break;
    case QAbstractSlider::SliderPageStepAdd:
      Move([rows](TDataSet& data_set) { data_set.MoveBy(rows); });
      break;
    case QAbstractSlider::SliderPageStepSub:
      Move([rows](TDataSet& data_set) { data_set.MoveBy(-rows); });
      break;
    case QAbstractSlider::SliderToMinimum:
      Move([](TDataSet& data_set) { data_set.First(); });
      break;
    case QAbstractSlider::SliderToMaximum:
      Move([](TDataSet& data_set) { data_set.Last(); });
      break;
    case QAbstractSlider::SliderMove:
      if (sequenced_) {
        Move([position](TDataSet& data_set) { data_set.SetRecNo(position + 1); });
      } else if (position <= 0) {
        Move([](TDataSet& data_set) { data_set.First(); });
      } else if (position >= scroll_max_) {
        Move([](TDataSet& data_set) { data_set.Last(); });
      }
      break;
    default:
      return;
  }
  // The slider shows where the data set went, not where it was pushed.
  bar->setSliderPosition(scroll_value_);
}

void DbGrid::updateGeometries() {
  QTableView::updateGeometries();
  // The base sized the bar for the rows of the window; it stands for the
  // whole record set.
  ApplyScrollBar();
}

void DbGrid::scrollContentsBy(int dx, int dy) {
  // The vertical bar moves the data set, never the rows.
  (void)dy;
  QTableView::scrollContentsBy(dx, 0);
}

void DbGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
  QScrollBar* bar = verticalScrollBar();
  QSignalBlocker block(bar);
  QTableView::scrollTo(index, hint);
  bar->setValue(scroll_value_);
}

void DbGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // The base stores an editor left on the previous cell first, into the
  // record that is still active.
  QTableView::currentChanged(current, previous);
  if (syncing_ || model_->Updating() || !current.isValid()) return;
  int active = model_->ActiveRow();
  if (active < 0 || current.row() == active) return;
  int distance = current.row() - active;
  Move([distance](TDataSet& data_set) { data_set.MoveBy(distance); });
}

void DbGrid::keyPressEvent(QKeyEvent* event) {
  const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
  if (ctrl && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
    focusNextPrevChild(event->key() == Qt::Key_Tab &&
                       !event->modifiers().testFlag(Qt::ShiftModifier));
    event->accept();
    return;
  }
  if (model_->DataSet() == nullptr) {
    QTableView::keyPressEvent(event);
    return;
  }
  const int rows = model_->WindowSize();
  switch (event->key()) {
    case Qt::Key_Up:
      Move([](TDataSet& data_set) { data_set.Prior(); });
      break;
    case Qt::Key_Down:
      Move([](TDataSet& data_set) { data_set.Next(); });
      break;
    case Qt::Key_PageUp:
      Move([rows](TDataSet& data_set) { data_set.MoveBy(-rows); });
      break;
    case Qt::Key_PageDown:
      Move([rows](TDataSet& data_set) { data_set.MoveBy(rows); });
      break;
    case Qt::Key_Home:
    case Qt::Key_End:
      if (!ctrl) {
        QTableView::keyPressEvent(event);
        return;
      }
      if (event->key() == Qt::Key_Home) {
        Move([](TDataSet& data_set) { data_set.First(); });
      } else {
        Move([](TDataSet& data_set) { data_set.Last(); });
      }
      break;
    case Qt::Key_Insert:
      if (event->modifiers() != Qt::NoModifier) {
        QTableView::keyPressEvent(event);
        return;
      }
      Move([](TDataSet& data_set) {
        if (data_set.CanModify()) data_set.Insert();
      });
      break;
    case Qt::Key_Escape:
      Move([](TDataSet& data_set) {
        if (data_set.Editing()) data_set.Cancel();
      });
      break;
    default:
      QTableView::keyPressEvent(event);
      return;
  }
  event->accept();
}

bool DbGrid::BeginCellEdit(const QModelIndex& index) {
  TField* field = model_->FieldAt(index.column());
  if (field == nullptr || field->IsBlob() || index.row() != model_->ActiveRow()) return false;
  bool editing = false;
  controls::Guarded([&] { editing = field->CanModify() && model_->DataLink().Edit(); });
  return editing;
}

void DbGrid::StorePendingEdit() {
  QWidget* editor = editor_;
  if (editor == nullptr) return;
  model_->SetCaptureErrors(true);
  commitData(editor);
  model_->SetCaptureErrors(false);
  model_->TakeRefusal();  // the caller hears of it through the error
  if (std::exception_ptr error = model_->TakeError()) std::rethrow_exception(error);
  editor_ = nullptr;
  QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool DbGrid::FocusField(const std::string& field_name) {
  const int row = model_->ActiveRow();
  if (row < 0) return false;
  for (int column = 0; column < model_->columnCount(); ++column) {
    TField* field = model_->FieldAt(column);
    if (field == nullptr || field->FieldName() != field_name) continue;
    // The active row: making it current moves nothing.
    selectionModel()->setCurrentIndex(model_->index(row, column),
                                      QItemSelectionModel::ClearAndSelect);
    setFocus(Qt::OtherFocusReason);
    return true;
  }
  return false;
}

void DbGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  if (model_->TakeRefusal() && hint != QAbstractItemDelegate::RevertModelCache) {
    // The text was refused (and said why): the cell stays open with it.
    editor->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (editor == editor_) editor_ = nullptr;
  if (hint == QAbstractItemDelegate::EditNextItem ||
      hint == QAbstractItemDelegate::EditPreviousItem) {
    // Tab in an open cell: the cell is stored, and the focus leaves the grid
    // as Tab does without a cell.
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    focusNextPrevChild(hint == QAbstractItemDelegate::EditNextItem);
    return;
  }
  QTableView::closeEditor(editor, hint);
  if (hint == QAbstractItemDelegate::RevertModelCache) {
    // Escape in the cell: an edit that the cell began and that changed
    // nothing ends with it.
    Move([](TDataSet& data_set) {
      if (data_set.Editing() && !data_set.Modified()) data_set.Cancel();
    });
  }
}
