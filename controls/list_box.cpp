#include "controls/list_box.h"

#include <QStyledItemDelegate>

namespace {

// Sizes every row to the list's item height; painting is the default one.
class FixedRowDelegate : public QStyledItemDelegate {
 public:
  FixedRowDelegate(const ListBox* list, QObject* parent)
      : QStyledItemDelegate(parent), list_(list) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(list_->ItemHeight());
    return size;
  }

 private:
  const ListBox* list_;
};

}  // namespace

ListBox::ListBox(QWidget* parent) : QListWidget(parent), item_height_(13) {
  setItemDelegate(new FixedRowDelegate(this, this));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
}

void ListBox::SetItemHeight(int height) {
  item_height_ = height;
  // The view caches row sizes; a layout pass picks up the new height.
  doItemsLayout();
}
