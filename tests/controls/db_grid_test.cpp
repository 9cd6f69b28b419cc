/*
 * Drives a DbGrid bound through a TDataSource to a memory data set, and checks that the view, its
 * model and the data set agree. Bind builds a fresh data set each time and attaches a
 * QAbstractItemModelTester, so any inconsistent model signal fails the test at once.
 * RecordedErrors collects reported errors, and every test expects it to stay empty. The tests
 * cover reading only the visible window of a million records, moving the record by keys, clicks,
 * the wheel and the scroll bar, cell edits that end by moving, posting, Escape or cancelling,
 * inserting, and closing.
 */
#include "controls/db_grid.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <memory>

#include "controls/db_grid_model.h"
#include "recordset/data_source.h"
#include "tests/controls/control_test_support.h"
#include "tests/controls/memory_dataset.h"

namespace {

// A grid shown off screen over a memory data set of `count` records.
class GridTest : public ::testing::Test {
 protected:
  // The old data set is detached from the source before the pointer replaces it, so the source
  // never refers to a freed set. The grid is sized and shown before binding, so the visible row
  // count comes from a real viewport. The tester is created last, so it watches the model the grid
  // now reports.
  void Bind(int32_t count) {
    source_.SetDataSet(nullptr);
    data_set_ = std::make_unique<MemoryDataSet>(count);
    source_.SetDataSet(data_set_.get());
    grid_.resize(600, 220);
    grid_.show();
    grid_.SetDataSource(&source_);
    tester_ = std::make_unique<QAbstractItemModelTester>(
        grid_.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }

  // Unbinds the grid first and then the source while the data set still exists, because the
  // members are destroyed only after TearDown.
  void TearDown() override {
    grid_.SetDataSource(nullptr);
    source_.SetDataSet(nullptr);
  }

  QString Cell(int row, int column) const {
    return grid_.model()->index(row, column).data().toString();
  }
  // The row mark comes from the vertical header data: the active row carries the browse, edit or
  // insert mark, and other rows carry an empty string.
  QString Mark(int row) const { return grid_.model()->headerData(row, Qt::Vertical).toString(); }
  // The title the grid shows on the current row.
  QString CurrentTitle() const { return Cell(grid_.currentIndex().row(), 0); }
  // The delta is in eighths of a degree, as for Qt's angleDelta, so -120 is one notch turned
  // toward the user, which scrolls down.
  void TurnWheel(int delta) {
    QPoint center = grid_.viewport()->rect().center();
    QWheelEvent wheel(center, grid_.viewport()->mapToGlobal(center), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid_.viewport(), &wheel);
  }
  // The open cell editor (closed ones linger, hidden, until deleted later).
  QLineEdit* Editor() const {
    for (QLineEdit* editor : grid_.viewport()->findChildren<QLineEdit*>()) {
      if (editor->isVisible()) return editor;
    }
    return nullptr;
  }

  // Members are destroyed in reverse order: the tester first, then the grid, the source and the
  // data set, and the error recorder last. Errors raised while the others are torn down therefore
  // still reach the recorder.
  RecordedErrors errors_;
  std::unique_ptr<MemoryDataSet> data_set_;
  TDataSource source_;
  DbGrid grid_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(GridTest, OverAMillionRecordsReadsOnlyTheRecordsItShows) {
  Bind(1'000'000);
  // Only record 2 gets lyrics, so row 0 must show the empty-blob text and row 1 the blob text.
  data_set_->Put(2, {"Song 2", "lyrics", ""});
  data_set_->Open();
  // The rows that fit once the column headers show.
  const int rows = grid_.VisibleRows();
  ASSERT_GT(rows, 3);
  ASSERT_LT(rows, 20);
  // Some slack for the data set's own re-reads around a move; nothing that
  // grows with the table.
  const int64_t budget = 3 * rows + 4;
  // With 10 visible rows the budget is 3*10+4 = 34 fetches, the same no matter how many records
  // the table holds.
  EXPECT_LE(data_set_->fetches, budget);
  EXPECT_EQ(grid_.GridModel()->WindowSize(), rows);
  EXPECT_EQ(grid_.model()->rowCount(), rows);
  ASSERT_EQ(grid_.model()->columnCount(), 3);
  EXPECT_EQ(grid_.model()->headerData(0, Qt::Horizontal).toString(), "TITLE");
  EXPECT_EQ(grid_.model()->headerData(1, Qt::Horizontal).toString(), "LYRICS");
  EXPECT_EQ(grid_.model()->headerData(2, Qt::Horizontal).toString(), "WRITER");
  EXPECT_EQ(Cell(0, 0), "Song 1");
  EXPECT_EQ(Cell(rows - 1, 0), QString("Song %1").arg(rows));
  EXPECT_EQ(Cell(0, 1), DbGridModel::kEmptyBlobText);
  EXPECT_EQ(Cell(1, 1), DbGridModel::kBlobText);
  EXPECT_EQ(Mark(0), QString::fromUtf8(DbGridModel::kBrowseMark));
  EXPECT_EQ(Mark(1), "");
  QScrollBar* bar = grid_.verticalScrollBar();
  // Each scroll-bar step is one record and the value is RecNo minus one, so a million records give
  // a maximum of 999'999.
  EXPECT_EQ(bar->maximum(), 999'999);
  EXPECT_EQ(bar->value(), 0);

  struct Step {
    const char* what;
    std::function<void()> act;
    int32_t rec_no;
  };
  // Each step starts where the previous one ended. The slider at 499'999 selects record 500'000,
  // and PageDown adds one page of rows. The page area above the slider takes a page back off: with
  // 10 rows and 3 wheel lines, it goes from 500'014 to 500'004.
  const Step kSteps[] = {
      {"Ctrl+End", [&] { QTest::keyClick(&grid_, Qt::Key_End, Qt::ControlModifier); }, 1'000'000},
      {"drag the slider to the middle", [&] { bar->setSliderPosition(499'999); }, 500'000},
      {"PageDown", [&] { QTest::keyClick(&grid_, Qt::Key_PageDown); }, 500'000 + rows},
      {"the bar's down arrow", [&] { bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); },
       500'001 + rows},
      {"the wheel, one notch down", [&] { TurnWheel(-120); },
       500'001 + rows + QApplication::wheelScrollLines()},
      {"page area above the slider",
       [&] { bar->triggerAction(QAbstractSlider::SliderPageStepSub); },
       500'001 + QApplication::wheelScrollLines()},
      {"Ctrl+Home", [&] { QTest::keyClick(&grid_, Qt::Key_Home, Qt::ControlModifier); }, 1},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    // The counter is reset before each step, so each move is held to the budget on its own.
    data_set_->fetches = 0;
    step.act();
    EXPECT_LE(data_set_->fetches, budget);
    EXPECT_EQ(data_set_->RecNo(), step.rec_no);
    EXPECT_EQ(CurrentTitle(), QString("Song %1").arg(step.rec_no));
    EXPECT_EQ(bar->value(), step.rec_no - 1);
    EXPECT_EQ(grid_.model()->rowCount(), rows);
    // The window is the view: its rows never scroll away.
    EXPECT_EQ(grid_.verticalHeader()->offset(), 0);
  }
  EXPECT_TRUE(errors_.messages.empty());
}

TEST_F(GridTest, KeysAndClicksMoveTheDataSet) {
  Bind(100);
  data_set_->Open();
  const int rows = grid_.VisibleRows();
  // Each case starts on record 50 and gives the record it should end on.
  struct Case {
    const char* what;
    std::function<int32_t()> act;
  };
  const auto key = [&](Qt::Key k, Qt::KeyboardModifiers modifiers, int32_t rec_no) {
    // The inner lambda copies the key, the modifiers and the record number because it runs after
    // key returns; grid_ is reached through the test object.
    return [&, k, modifiers, rec_no] {
      QTest::keyClick(&grid_, k, modifiers);
      return rec_no;
    };
  };
  const Case kCases[] = {
      {"Down", key(Qt::Key_Down, {}, 51)},
      {"Up", key(Qt::Key_Up, {}, 49)},
      {"PageDown", key(Qt::Key_PageDown, {}, 50 + rows)},
      {"PageUp", key(Qt::Key_PageUp, {}, 50 - rows)},
      {"Ctrl+Home", key(Qt::Key_Home, Qt::ControlModifier, 1)},
      {"Ctrl+End", key(Qt::Key_End, Qt::ControlModifier, 100)},
      {"click on another row",
       [&] {
         int row = grid_.currentIndex().row();
         // Aims two rows up when there is room and two rows down otherwise, so the target is
         // always a different row. For example, active row 4 targets row 2, which is record 48.
         int target = row >= 2 ? row - 2 : row + 2;
         QModelIndex cell = grid_.model()->index(target, 2);
         QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, grid_.visualRect(cell).center());
         return 50 + target - row;
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Every case restarts from record 50, so PageUp and PageDown stay inside the hundred records
    // for any window of fewer than 50 rows.
    data_set_->SetRecNo(50);
    int32_t rec_no = c.act();
    EXPECT_EQ(data_set_->RecNo(), rec_no);
    // Whatever window position the move leaves, the view's current row must be the model's active
    // row.
    EXPECT_EQ(grid_.currentIndex().row(), grid_.GridModel()->ActiveRow());
    EXPECT_EQ(CurrentTitle(), QString("Song %1").arg(rec_no));
    EXPECT_EQ(Mark(grid_.currentIndex().row()), QString::fromUtf8(DbGridModel::kBrowseMark));
  }
  EXPECT_TRUE(errors_.messages.empty());
}

TEST_F(GridTest, TypingEditsTheCellAndTheEditEndsWithTheRecord) {
  enum class End { kRowChange, kPost, kEscape, kCancel };
  struct Case {
    const char* what;
    bool read_only;
    End end;
    const char* stored_title;
  };
  const Case kCases[] = {
      {"moving to another row posts", false, End::kRowChange, "XYZ"},
      {"a post stores the open cell", false, End::kPost, "XYZ"},
      {"escape drops it", false, End::kEscape, "Song 2"},
      {"a cancel elsewhere closes the cell", false, End::kCancel, "Song 2"},
      {"a read-only data set opens no cell", true, End::kRowChange, "Song 2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case rebinds a fresh five-record set, so a title stored in an earlier case cannot carry
    // over.
    Bind(5);
    data_set_->read_only = c.read_only;
    data_set_->Open();
    data_set_->SetRecNo(2);
    const int row = grid_.currentIndex().row();

    // Typing a printable key on the grid opens the current cell's editor with that key as its
    // first character and puts the data set into edit. On a read-only set, no editor opens and the
    // set stays in browse.
    TypeText(&grid_, "X");
    QLineEdit* editor = Editor();
    if (c.read_only) {
      EXPECT_EQ(editor, nullptr);
      EXPECT_EQ(data_set_->State(), dsBrowse);
    } else {
      ASSERT_NE(editor, nullptr);
      EXPECT_EQ(data_set_->State(), dsEdit);
      EXPECT_EQ(Mark(row), QString::fromUtf8(DbGridModel::kEditMark));
      TypeText(editor, "YZ");
      EXPECT_EQ(editor->text(), "XYZ");
      switch (c.end) {
        case End::kRowChange:
          // Down inside the editor moves the record, and the edit is posted as record 2 is left.
          QTest::keyClick(editor, Qt::Key_Down);
          EXPECT_EQ(data_set_->RecNo(), 3);
          break;
        case End::kPost:
          data_set_->Post();
          break;
        case End::kEscape:
          QTest::keyClick(editor, Qt::Key_Escape);
          break;
        case End::kCancel:
          // A cancel issued on the data set, not through the grid, must still close the editor and
          // restore the shown title.
          data_set_->Cancel();
          break;
      }
      EXPECT_EQ(data_set_->State(), dsBrowse);
      EXPECT_EQ(Editor(), nullptr);
    }
    EXPECT_EQ(data_set_->Get(2).title, c.stored_title);
    EXPECT_EQ(Cell(row, 0), c.stored_title);
    data_set_->Close();
  }
  EXPECT_TRUE(errors_.messages.empty());
}

TEST_F(GridTest, InsertKeyStartsANewRecordAndEscapeDropsIt) {
  Bind(3);
  data_set_->Open();
  data_set_->Last();
  // Insert adds a blank row marked for insert, taking the model from 3 rows to 4. Escape then
  // drops it, and RawCount confirms that nothing was stored.
  QTest::keyClick(&grid_, Qt::Key_Insert);
  ASSERT_EQ(data_set_->State(), dsInsert);
  const int row = grid_.currentIndex().row();
  EXPECT_EQ(row, grid_.GridModel()->ActiveRow());
  EXPECT_EQ(Mark(row), DbGridModel::kInsertMark);
  EXPECT_EQ(Cell(row, 0), "");
  EXPECT_EQ(grid_.model()->rowCount(), 4);

  QTest::keyClick(&grid_, Qt::Key_Escape);
  EXPECT_EQ(data_set_->State(), dsBrowse);
  EXPECT_EQ(grid_.model()->rowCount(), 3);
  EXPECT_EQ(data_set_->RawCount(), 3);
  EXPECT_TRUE(errors_.messages.empty());
}

TEST_F(GridTest, ClosingEmptiesTheGrid) {
  Bind(3);
  data_set_->Open();
  ASSERT_EQ(grid_.model()->rowCount(), 3);
  data_set_->Close();
  // Closing the set clears the columns as well as the rows and leaves no current index.
  EXPECT_EQ(grid_.model()->rowCount(), 0);
  EXPECT_EQ(grid_.model()->columnCount(), 0);
  EXPECT_FALSE(grid_.currentIndex().isValid());
  QTest::keyClick(&grid_, Qt::Key_Down);  // nothing to move, nothing to fail
  EXPECT_TRUE(errors_.messages.empty());
}

}  // namespace
