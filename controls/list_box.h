// A list of text items with one fixed row height, as the desktop toolkit's
// list box has: rows keep their height whatever the font, so a fixed-size
// window shows the number of rows it was laid out for.
#ifndef CONTROLS_LIST_BOX_H_
#define CONTROLS_LIST_BOX_H_

#include <QListWidget>

class ListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit ListBox(QWidget* parent = nullptr);

  int ItemHeight() const { return item_height_; }
  // REQUIRES: height > 0.
  void SetItemHeight(int height);

 private:
  int item_height_;  // pixels per row
};

#endif  // CONTROLS_LIST_BOX_H_
