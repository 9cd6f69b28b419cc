// The grid over a record set: one row per record, one column per field,
// with the narrow indicator column in front that marks the current record.
// Until a record set is bound it shows an empty grid.
#ifndef CONTROLS_DB_GRID_H_
#define CONTROLS_DB_GRID_H_

#include <QTableView>

class DbGrid : public QTableView {
  Q_OBJECT

 public:
  explicit DbGrid(QWidget* parent = nullptr);
};

#endif  // CONTROLS_DB_GRID_H_
