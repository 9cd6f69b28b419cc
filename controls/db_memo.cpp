#include "controls/db_memo.h"

DbMemo::DbMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Lyrics are line-oriented: long lines wrap at the edge rather than
  // hiding behind the horizontal bar.
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setTabChangesFocus(false);
}
