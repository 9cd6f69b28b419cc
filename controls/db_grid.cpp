#include "controls/db_grid.h"

#include <QHeaderView>

namespace {

constexpr int kRowHeight = 17;       // pixels; matches the window's 11-pixel font
constexpr int kIndicatorWidth = 11;  // the current-record marker column

}  // namespace

DbGrid::DbGrid(QWidget* parent) : QTableView(parent) {
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  verticalHeader()->setMinimumWidth(kIndicatorWidth);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
}
